// The Chinese-to-pinyin converter, in a chunk of its own: the page loads it only when a folder
// shows a Chinese name.
import { pinyin } from "pinyin-pro";

/** The toneless readings of one character, the most common first. */
export function readingsOf(ch: string): string[] {
  return pinyin(ch, { toneType: "none", type: "array", multiple: true });
}
