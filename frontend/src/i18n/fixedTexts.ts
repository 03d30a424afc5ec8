// Texts that live outside the message table: they read the same in both interface languages,
// or follow a language table of their own.
import type { Language } from "./language";

/** The product name, in every language. */
export const PRODUCT_NAME = "Corvane";

export interface TitleCaptions {
  readonly minimize: string;
  readonly maximize: string;
  readonly restore: string;
  readonly close: string;
}

const TITLE_CAPTIONS: Readonly<Record<string, TitleCaptions>> = {
  zh: { minimize: "最小化", maximize: "最大化", restore: "还原", close: "关闭" },
  en: { minimize: "Minimize", maximize: "Maximize", restore: "Restore", close: "Close" },
  de: { minimize: "Minimieren", maximize: "Maximieren", restore: "Wiederherstellen", close: "Schließen" },
  ja: { minimize: "最小化", maximize: "最大化", restore: "元に戻す", close: "閉じる" },
  es: { minimize: "Minimizar", maximize: "Maximizar", restore: "Restaurar", close: "Cerrar" },
};

/** The title bar's button captions for a language code; English for any code not in the table. */
export function titleCaptions(lang: string): TitleCaptions {
  return Object.hasOwn(TITLE_CAPTIONS, lang) ? TITLE_CAPTIONS[lang] : TITLE_CAPTIONS.en;
}

/** The language choices, each named in its own language. */
export const LANGUAGE_OPTIONS: ReadonlyArray<{ readonly value: Language; readonly label: string }> = [
  { value: "en", label: "English" },
  { value: "zh", label: "中文" },
];

/** The detail columns other than the name column. */
export type DetailColumn = "size" | "mtime" | "created" | "type" | "ext" | "attrs";

const DETAIL_HEADERS: Readonly<Record<DetailColumn, readonly [zh: string, en: string]>> = {
  size: ["大小", "Size"],
  mtime: ["修改时间", "Modified"],
  created: ["创建时间", "Created"],
  type: ["类型", "Type"],
  ext: ["扩展名", "Ext"],
  attrs: ["属性", "Attrs"],
};

/** The header of a detail column: Chinese for "zh", English otherwise. */
export function detailHeader(column: DetailColumn, lang: string): string {
  const [zh, en] = DETAIL_HEADERS[column];
  return lang === "zh" ? zh : en;
}

/** Group labels of grouped listings, the same in both languages, in display order. */
export const KIND_GROUP_LABELS = [
  "文件夹",
  "图片",
  "视频",
  "音频",
  "文档",
  "压缩包",
  "可执行",
  "代码",
  "其他文件",
] as const;
export const DATE_GROUP_LABELS = ["今天", "昨天", "本周", "本月", "更早"] as const;
export const NO_EXTENSION_LABEL = "无扩展名";

/** The label of an extension group: the upper-case extension and " 文件", or "无扩展名". */
export function extensionGroupLabel(ext: string): string {
  return ext === "" ? NO_EXTENSION_LABEL : `${ext.toUpperCase()} 文件`;
}

/** Labels of the remote-connection form, the same in both languages. */
export const REMOTE_FORM_TEXTS = {
  protocol: "协议",
  kinds: { sftp: "SFTP (SSH 文件传输)", ftp: "FTP（标准文件传输）", webdav: "WebDAV（HTTP 文件访问）" },
  auth: { password: "密码", key: "私钥" },
} as const;

/** Signs shown in place of text. */
export const SIGNS = {
  /** An absent time, an empty drive list, a pane without a folder. */
  absent: "—",
  /** Something still loading. */
  loading: "…",
  /** Folders of a path left out for want of room. */
  folded: "…",
  moveUp: "↑",
  moveDown: "↓",
  rename: "✎",
  readonly: "R",
  hidden: "H",
} as const;
