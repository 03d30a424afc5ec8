import { translate } from "../i18n/translate";

/** The status note after a series of transfers. */
export function transferNote(action: "copy" | "move", done: number, failed: number): string {
  const text = translate(action === "move" ? "clip.cutDone" : "clip.copyDone", { count: done });
  return failed > 0 ? `${text} · ${translate("err.io")} ×${failed}` : text;
}
