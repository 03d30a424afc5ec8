// The settings cards' decisions, kept apart from their views: column toggles, preset records,
// launcher and colour-rule records, and what the shortcut recorder does with a key press.
import type { QlEntryIn, QlItem, QlScope, ViewPrefs, ViewPreset, ViewPresetIn } from "../../api/types";
import { COLOR_KIND_LABELS, kindTakesValue, type ColorRule } from "../../utils/colorRules";
import { SHORTCUT_ACTIONS, effectiveShortcuts } from "../../actions/registry";
import { comboFromEvent, type KeyPress } from "../../utils/shortcuts";

/** The detail columns a list shows when the stored list is empty. */
export const DEFAULT_COLUMNS: readonly string[] = ["size", "mtime", "type"];

/** The six switchable columns in card order, with their label keys. */
export const COLUMN_SWITCHES = [
  { column: "size", labelKey: "col.size" },
  { column: "mtime", labelKey: "col.modified" },
  { column: "created", labelKey: "col.created" },
  { column: "type", labelKey: "col.type" },
  { column: "ext", labelKey: "col.ext" },
  { column: "attrs", labelKey: "col.attrs" },
] as const;

/** The visible columns after a click on `column`'s switch, or null when nothing may change. */
export function toggleColumn(columns: readonly string[] | null | undefined, column: string): string[] | null {
  const current = columns && columns.length > 0 ? [...columns] : [...DEFAULT_COLUMNS];
  const next = current.includes(column) ? current.filter((c) => c !== column) : [...current, column];
  return next.length === 0 ? null : next;
}

/** A grouping as the segmented group and the preset badge read it: empty counts as "none". */
export function groupingOf<G extends string>(groupBy: G | null | undefined): G | "none" {
  return groupBy ? groupBy : "none";
}

/** The preset a save sends: the view settings of the preferences in effect. */
export function presetFromPrefs(prefs: ViewPrefs): ViewPresetIn {
  return {
    viewMode: prefs.viewMode,
    sortBy: prefs.sortBy,
    sortDir: prefs.sortDir,
    groupBy: groupingOf(prefs.groupBy),
    columns: prefs.columns.length > 0 ? [...prefs.columns] : [...DEFAULT_COLUMNS],
  };
}

/** The preference change that applies a preset. */
export function prefsOfPreset(p: ViewPreset): Partial<ViewPrefs> {
  return { viewMode: p.viewMode, sortBy: p.sortBy, sortDir: p.sortDir, groupBy: p.groupBy, columns: [...p.columns] };
}

let lastIdMs = 0;

/**
 * A new entry id: `prefix` and the time in milliseconds in base 36. Two ids made within one
 * millisecond would collide, and the back end refuses a second entry with the same id, so a
 * later id always takes a later millisecond.
 */
export function newEntryId(prefix: "c-" | "cr-", now: number = Date.now()): string {
  lastIdMs = Math.max(now, lastIdMs + 1);
  return prefix + lastIdMs.toString(36);
}

/** What the launcher dialog edits; args is one text, an argument per line. */
export interface LauncherEdit {
  readonly id: string | null;
  readonly name: string;
  readonly program: string;
  readonly args: string;
  readonly scope: QlScope;
}

export const NEW_LAUNCHER: LauncherEdit = { id: null, name: "", program: "", args: "", scope: "both" };

/** A scope as the dialog shows it: "dir" and "file" as they are, anything else as "both". */
export function scopeOf(scope: string): QlScope {
  return scope === "dir" || scope === "file" ? scope : "both";
}

export function launcherEditOf(item: QlItem): LauncherEdit {
  return {
    id: item.id,
    name: item.name,
    program: item.program,
    args: item.args.join("\n"),
    scope: scopeOf(item.scope),
  };
}

/** The arguments of the dialog's text: one per line, each trimmed, empty lines dropped. */
export function splitArgs(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** The entry a save sends, or the key of the text that says what is missing. */
export function launcherEntry(
  edit: LauncherEdit,
  makeId: () => string = () => newEntryId("c-"),
): { entry: QlEntryIn } | { missing: "ql.nameRequired" | "ql.programRequired" } {
  const name = edit.name.trim();
  const program = edit.program.trim();
  if (name === "") return { missing: "ql.nameRequired" };
  if (program === "") return { missing: "ql.programRequired" };
  return { entry: { id: edit.id ?? makeId(), name, program, args: splitArgs(edit.args), scope: edit.scope } };
}

/** What the colour-rule dialog edits. */
export interface RuleEdit {
  readonly id: string | null;
  readonly kind: string;
  readonly value: string;
  readonly color: string;
}

export const NEW_RULE: RuleEdit = { id: null, kind: "ext", value: "", color: "blue" };

/** The rule a save sends; the back end judges the value. */
export function ruleOf(edit: RuleEdit, makeId: () => string = () => newEntryId("cr-")): ColorRule & { id: string } {
  return {
    id: edit.id ?? makeId(),
    kind: edit.kind,
    value: kindTakesValue(edit.kind) ? edit.value.trim() : "",
    color: edit.color,
  };
}

/** The label key of a rule kind; an unknown kind is its own label. */
export function kindLabelKey(kind: string): string {
  return Object.hasOwn(COLOR_KIND_LABELS, kind) ? COLOR_KIND_LABELS[kind as keyof typeof COLOR_KIND_LABELS] : kind;
}

/** What the shortcut recorder does with one key press while it records `action`. */
export type RecordStep =
  | { readonly kind: "stop" }
  | { readonly kind: "ignore" }
  | { readonly kind: "conflict"; readonly combo: string; readonly labelKey: string }
  | { readonly kind: "send"; readonly combo: string };

export function recordStep(
  press: KeyPress,
  action: string,
  overrides: Readonly<Record<string, unknown>> | null | undefined,
): RecordStep {
  if (press.key === "Escape") return { kind: "stop" };
  const combo = comboFromEvent(press);
  if (combo === null) return { kind: "ignore" };
  const bindings = effectiveShortcuts(overrides);
  const taken = SHORTCUT_ACTIONS.find((a) => a.action !== action && bindings[a.action] === combo);
  if (taken) return { kind: "conflict", combo, labelKey: taken.labelKey };
  return { kind: "send", combo };
}
