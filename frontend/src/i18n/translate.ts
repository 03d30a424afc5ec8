import { textLanguage } from "./language";
import { MessageTable, type MessageKey } from "./messages";

type Text<K extends MessageKey> = (typeof MessageTable)[K][number];
type Placeholders<S extends string> = S extends `${string}{${infer Name}}${infer Rest}`
  ? Name | Placeholders<Rest>
  : never;

/** The values that may fill the placeholders of a key's text. */
export type MessageParams<K extends MessageKey> = {
  readonly [Name in Placeholders<Text<K>>]?: string | number;
};

/** Untyped placeholder values, for keys only known at run time. */
export type AnyParams = Readonly<Record<string, string | number>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Whether the message table holds `key`. */
export function hasMessage(key: string): key is MessageKey {
  return Object.hasOwn(MessageTable, key);
}

/** Fills placeholders in one pass: a filled value is never read again, and "$" means nothing. */
export function fillPlaceholders(text: string, params?: AnyParams): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

/** The text of `key` in the current language, with its placeholders filled from `params`. */
export function translate<K extends MessageKey>(key: K, params?: MessageParams<K>): string {
  return translateKey(key, params as AnyParams | undefined);
}

/** Like `translate` for a key that arrives at run time; a key the table lacks shows as itself. */
export function translateKey(key: string, params?: AnyParams): string {
  if (!hasMessage(key)) return key;
  const [zh, en] = MessageTable[key];
  return fillPlaceholders(textLanguage() === "zh" ? zh : en, params);
}
