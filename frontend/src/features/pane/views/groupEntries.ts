// Grouping of a listing by kind, by modification date or by extension. Groups keep the
// listing's order inside them; the labels are the same in both interface languages.
import { DATE_GROUP_LABELS, KIND_GROUP_LABELS, extensionGroupLabel } from "../../../i18n/fixedTexts";
import { extensionOf } from "../../../utils/format";

export type GroupBy = "none" | "kind" | "date" | "ext";

export interface Group<T> {
  readonly key: string;
  readonly label: string;
  readonly items: T[];
}

interface Groupable {
  readonly name: string;
  readonly isDir: boolean;
  readonly mtimeMs: number;
}

type KindLabel = (typeof KIND_GROUP_LABELS)[number];

const KIND_EXTENSIONS: ReadonlyArray<readonly [KindLabel, readonly string[]]> = [
  ["图片", ["png", "jpg", "jpeg", "gif", "bmp", "webp", "svg", "ico", "tif", "tiff"]],
  ["视频", ["mp4", "mkv", "avi", "mov", "webm", "wmv", "flv", "m4v"]],
  ["音频", ["mp3", "wav", "flac", "aac", "ogg", "m4a", "wma"]],
  ["文档", ["doc", "docx", "pdf", "txt", "md", "xls", "xlsx", "ppt", "pptx", "csv", "rtf"]],
  ["压缩包", ["zip", "rar", "7z", "tar", "gz", "bz2", "xz"]],
  ["可执行", ["exe", "msi", "bat", "cmd", "dll", "sys", "scr"]],
  ["代码", ["js", "ts", "jsx", "tsx", "py", "rs", "go", "java", "c", "cpp", "h", "html", "css", "json", "sql", "sh"]],
];

/** The extensions the kind groups know, lower-cased: the usual ones of a listing. */
export const KNOWN_EXTENSIONS: readonly string[] = KIND_EXTENSIONS.flatMap(([, exts]) => exts);

const KIND_OF_EXTENSION = new Map<string, KindLabel>(
  KIND_EXTENSIONS.flatMap(([label, exts]) => exts.map((e) => [e, label] as const)),
);

const DAY_MS = 24 * 60 * 60 * 1000;
const NO_EXTENSION_KEY = "-";

export function kindOf(entry: { readonly name: string; readonly isDir: boolean }): KindLabel {
  if (entry.isDir) return "文件夹";
  return KIND_OF_EXTENSION.get(extensionOf(entry.name).toLowerCase()) ?? "其他文件";
}

/** The date bucket of a modification time, counted back in whole days from today's midnight. */
export function dateBucketOf(mtimeMs: number, now: number): (typeof DATE_GROUP_LABELS)[number] {
  if (mtimeMs === 0) return "更早";
  const today = new Date(now);
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  if (mtimeMs >= midnight) return "今天";
  if (mtimeMs >= midnight - DAY_MS) return "昨天";
  if (mtimeMs >= midnight - 6 * DAY_MS) return "本周";
  if (mtimeMs >= midnight - 30 * DAY_MS) return "本月";
  return "更早";
}

function keyAndLabel(entry: Groupable, groupBy: GroupBy, now: number): [string, string] {
  switch (groupBy) {
    case "kind": {
      const kind = kindOf(entry);
      return [kind, kind];
    }
    case "date": {
      const bucket = dateBucketOf(entry.mtimeMs, now);
      return [bucket, bucket];
    }
    default: {
      const ext = extensionOf(entry.name).toLowerCase();
      return [ext === "" ? NO_EXTENSION_KEY : ext.toUpperCase(), extensionGroupLabel(ext)];
    }
  }
}

/** The groups of `entries`; none for "none" (or any unknown grouping), which views show ungrouped. */
export function groupEntries<T extends Groupable>(
  entries: readonly T[],
  groupBy: string,
  now = Date.now(),
): Group<T>[] {
  if (groupBy !== "kind" && groupBy !== "date" && groupBy !== "ext") return [];
  const groups = new Map<string, Group<T>>();
  for (const entry of entries) {
    const [key, label] = keyAndLabel(entry, groupBy, now);
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { key, label, items: [] }));
    group.items.push(entry);
  }
  const list = [...groups.values()];
  if (groupBy === "kind") return sortByOrder(list, KIND_GROUP_LABELS);
  if (groupBy === "date") return sortByOrder(list, DATE_GROUP_LABELS);
  list.sort((a, b) => a.label.toLowerCase().localeCompare(b.label.toLowerCase()));
  return [...list.filter((g) => g.key !== NO_EXTENSION_KEY), ...list.filter((g) => g.key === NO_EXTENSION_KEY)];
}

function sortByOrder<T>(groups: Group<T>[], order: readonly string[]): Group<T>[] {
  return groups.sort((a, b) => order.indexOf(a.key) - order.indexOf(b.key));
}
