// Display texts of back-end records. They follow the current interface language.
import type { MessageKey } from "../i18n/messages";
import { hasMessage, translate, translateKey } from "../i18n/translate";
import { SIGNS } from "../i18n/fixedTexts";
import { failureOf } from "./failure";

const SIZE_UNITS = ["KB", "MB", "GB", "TB"] as const;

/** A size in bytes as "512 B", "1.5 KB", "100 KB", ... up to TB. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 100 ? value.toFixed(1) : value.toFixed(0)} ${SIZE_UNITS[unit]}`;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Milliseconds since the epoch as local "YYYY-MM-DD HH:MM"; "—" for 0 or no value. */
export function formatTime(ms: number | null | undefined): string {
  if (!ms || !Number.isFinite(ms)) return SIGNS.absent;
  const d = new Date(ms);
  const date = `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
  return `${date} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/**
 * The extension of a file name as written: the text after the last dot, or empty when there is
 * no dot, the only dot opens the name (".profile") or the name ends in a dot.
 */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1);
}

/** The type column's text: folder, file, or the upper-cased extension. */
export function typeLabel(entry: { readonly name: string; readonly isDir: boolean }): string {
  if (entry.isDir) return translate("type.dir");
  const ext = extensionOf(entry.name);
  return ext === "" ? translate("type.file") : ext.toUpperCase();
}

// Keys of the err family that label the error card rather than name an error code.
const NOT_CODES = new Set(["title", "dismiss"]);

/** Failures told by the start of their message rather than by their code alone: the system
 * keyring's, whose reason follows, and a connection without a saved password. */
const BY_MESSAGE: readonly { readonly code: string; readonly start: string; readonly key: MessageKey }[] = [
  { code: "io", start: "keyring set: ", key: "keyring.set" },
  { code: "io", start: "keyring delete: ", key: "keyring.delete" },
  { code: "io", start: "keyring get: ", key: "keyring.noPasswordWhy" },
  { code: "auth", start: "no password saved for conn ", key: "keyring.noPassword" },
  // SFTP's and FTP's words for a saved connection opened without a password.
  { code: "auth", start: "no password available", key: "keyring.noPassword" },
];

/** A remote failure's message as the back end writes it, "{code}: {text}", without its code. */
const withoutCode = (code: string, message: string) =>
  message.startsWith(`${code}: `) ? message.slice(code.length + 2) : message;

const byMessage = (code: string, message: string) => {
  const text = withoutCode(code, message);
  const known = BY_MESSAGE.find((m) => m.code === code && text.startsWith(m.start));
  return known && { key: known.key, reason: text.slice(known.start.length) };
};

/** The text shown for a failure: the text of its message where it has one, else of its code, else
 * the generic text and the message. */
export function errorText(code: string, message: string): string {
  const known = byMessage(code, message);
  if (known) return translateKey(known.key, { reason: known.reason });
  const key = "err." + code;
  if (!NOT_CODES.has(code) && hasMessage(key)) return translateKey(key);
  return `${translate("err.io")} (${message})`;
}

/** The start of a timeout's message that names what did not answer (a mount, say) after it. */
const TIMEOUT_NAMING = "directory read timed out: ";

/** The back end's words for a failure whose code only says that it failed ("io"), or what a
 * timeout names, shown beside that text; empty for a failure whose text names the cause or
 * already holds the message. */
export function errorDetail(code: string, message: string): string {
  if (code === "timeout") return message.startsWith(TIMEOUT_NAMING) ? message.slice(TIMEOUT_NAMING.length) : "";
  return code === "io" && message !== "" && message !== code && !byMessage(code, message) ? message : "";
}

/** The text shown for any rejection of a command. */
export function failureText(rejection: unknown): string {
  const { code, message } = failureOf(rejection);
  return errorText(code, message);
}

/** What the status line reads of the back end's update state. */
interface UpdateLine {
  readonly phase: string;
  readonly version: string | null;
  readonly percent: number | null;
  readonly error: string | null;
}

/** One line telling the update state, or empty for a phase with nothing to tell. */
export function updateStatusText(state: UpdateLine | null | undefined): string {
  switch (state?.phase) {
    case "available":
      return translate("update.available", { version: state.version ?? "" });
    case "downloading":
      return translate("update.downloading", { percent: Math.round(state.percent ?? 0) });
    case "ready":
      return translate("update.ready");
    case "error":
      return translate("update.error", { error: state.error ?? "" });
    default:
      return "";
  }
}
