// Colour rules tint entry names: the first rule that matches an entry decides its colour.
import type { MessageKey } from "../i18n/messages";
import { extensionOf } from "./format";

/** The kinds of rule, in the order the rule card offers them. */
export const COLOR_RULE_KINDS = ["ext", "hidden", "readonly", "path"] as const;
export type ColorRuleKind = (typeof COLOR_RULE_KINDS)[number];

/** The rule colours, in palette order; colour c is drawn with the token --c-c. */
export const RULE_COLORS = ["red", "orange", "amber", "green", "blue", "purple", "teal", "pink"] as const;
export type RuleColor = (typeof RULE_COLORS)[number];

/** A stored colour rule; kind and colour are texts, since stored values may be anything. */
export interface ColorRule {
  readonly id?: string;
  readonly kind: string;
  readonly value: string;
  readonly color: string;
}

/** What a rule looks at in an entry. */
export interface ColorableEntry {
  readonly name: string;
  readonly path: string;
  readonly isDir: boolean;
  readonly isHidden?: boolean;
  readonly readonly?: boolean;
}

/** Whether a kind takes a match value. */
export function kindTakesValue(kind: string): boolean {
  return kind === "ext" || kind === "path";
}

/** The label key of each kind. */
export const COLOR_KIND_LABELS = {
  ext: "color.kindExt",
  hidden: "color.kindHidden",
  readonly: "color.kindReadonly",
  path: "color.kindPath",
} as const satisfies Record<ColorRuleKind, MessageKey>;

/** The CSS colour of a rule colour name; a colour outside the eight is used as written. */
export function ruleColorValue(color: string): string {
  return (RULE_COLORS as readonly string[]).includes(color) ? `var(--c-${color})` : color;
}

function matches(entry: ColorableEntry, rule: ColorRule): boolean {
  switch (rule.kind) {
    case "ext": {
      const want = rule.value.trim().replace(/^\.+/, "").toLowerCase();
      return !entry.isDir && extensionOf(entry.name).toLowerCase() === want;
    }
    case "hidden":
      return entry.isHidden === true;
    case "readonly":
      return entry.readonly === true;
    case "path":
      return entry.path.toLowerCase().includes(rule.value.trim().toLowerCase());
    default:
      return false;
  }
}

/**
 * The colour in which `entry`'s name is drawn, or null when no rule matches. The result is a
 * CSS value for a style property only, never spliced into a style sheet.
 */
export function matchColorRule(entry: ColorableEntry, rules: readonly ColorRule[] | null | undefined): string | null {
  const rule = rules?.find((r) => matches(entry, r));
  return rule ? ruleColorValue(rule.color) : null;
}
