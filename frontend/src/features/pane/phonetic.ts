// The names of the shown entries as type-ahead matches them: lower-cased, and for names with
// Chinese characters also by the full pinyin of each character and by its initial letters.

export interface PhoneticRecord {
  readonly name: string;
  readonly lower: string;
  /** Each Chinese character replaced by its syllable, everything else lower-cased. */
  readonly full: string;
  /** Each Chinese character replaced by its syllable's first letter. */
  readonly initials: string;
  /** Whether `full` and `initials` were made. */
  readonly hasPinyin: boolean;
}

/** The syllable of one Chinese character. */
export type Converter = (ch: string) => string;

const CJK = /[\u3400-\u4DBF\u4E00-\u9FFF]/;

export function hasChinese(name: string): boolean {
  return CJK.test(name);
}

function record(name: string, convert: Converter | null): PhoneticRecord {
  const lower = name.toLowerCase();
  if (!convert || !hasChinese(name)) return { name, lower, full: "", initials: "", hasPinyin: false };
  let full = "";
  let initials = "";
  for (const ch of name) {
    if (CJK.test(ch)) {
      const syllable = (convert(ch) || ch).toLowerCase();
      full += syllable;
      initials += [...syllable][0] ?? "";
    } else {
      const low = ch.toLowerCase();
      full += low;
      initials += low;
    }
  }
  return { name, lower, full, initials, hasPinyin: true };
}

export function buildPhoneticIndex(names: readonly string[], convert: Converter | null): PhoneticRecord[] {
  return names.map((name) => record(name, convert));
}

type Loader = () => Promise<{ readingsOf(ch: string): string[] }>;

const loadChunk: Loader = () => import("./pinyinConverter");
let loader: Loader = loadChunk;
let loading: Promise<Converter> | null = null;

/** The converter, loaded once per page; after a failed load it leaves every character as it is. */
export function loadConverter(): Promise<Converter> {
  loading ??= loader().then(
    (m): Converter =>
      (ch) => {
        const readings = m.readingsOf(ch);
        return readings.length > 0 && readings[0] !== "" ? readings[0] : ch;
      },
    (err): Converter => {
      console.error("pinyin converter load failed", err);
      return (ch) => ch;
    },
  );
  return loading;
}

/** Test hook: the next `loadConverter` uses `next` (the real chunk when none is given). */
export function resetConverter(next: Loader = loadChunk): void {
  loader = next;
  loading = null;
}

/** The records rebuilt with the converter where they have none; loads it only when needed. */
export async function enrichPhoneticIndex(records: readonly PhoneticRecord[]): Promise<PhoneticRecord[]> {
  if (!records.some((r) => !r.hasPinyin && hasChinese(r.name))) return [...records];
  const convert = await loadConverter();
  return records.map((r) => (r.hasPinyin ? r : record(r.name, convert)));
}
