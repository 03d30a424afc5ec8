// The rule records of the batch-rename dialog and the value sets its selectors offer.
import type { CaseMode, RenameRule, RenameRuleKind, RulePosition, RuleScope } from "../../api/types";

export const RULE_KINDS: readonly RenameRuleKind[] = ["replace", "insert", "number", "case"];
export const SCOPES: readonly RuleScope[] = ["stem", "ext", "all"];
export const POSITIONS: readonly RulePosition[] = ["prefix", "suffix"];
export const CASE_MODES: readonly CaseMode[] = ["lower", "upper", "capitalize"];

/** A new rule of `kind` with its default fields. */
export function defaultRenameRule(kind: RenameRuleKind): RenameRule {
  switch (kind) {
    case "replace":
      return { kind, find: "", replacement: "", regex: false, caseSensitive: false, scope: "stem" };
    case "insert":
      return { kind, position: "prefix", text: "" };
    case "number":
      return { kind, position: "suffix", start: 1, step: 1, pad: 3, sep: "-" };
    case "case":
      return { kind, mode: "lower", scope: "all" };
  }
}

/**
 * The number a typed field stores, or null to leave the rule as it is: an empty field is 0, any
 * number is rounded to the nearest integer (the field's bounds only guide its spinner), and a
 * text that is not a number changes nothing.
 */
export function typedNumber(text: string): number | null {
  if (text.trim() === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) ? Math.round(n) : null;
}
