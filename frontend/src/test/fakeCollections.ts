// The fake back end's collection commands of the settings page: view presets, colour rules,
// shortcut overrides and custom launchers, with the back end's refusals that the cards show.
import type { AppState, ColorRule, QuickLaunchEntry, ViewPreset } from "../api/types";

type Handler = (args: Record<string, unknown>) => unknown;

/** What the commands change: the state and the detected launchers. */
export interface CollectionHost {
  state: AppState;
  launchers: unknown[];
}

const refuse = (code: string, message: string) => ({ code, message });
const KINDS = ["ext", "hidden", "readonly", "path"];
const COLORS = ["red", "orange", "amber", "green", "blue", "purple", "teal", "pink"];
const ACTIONS = ["rename", "refresh", "goUp", "copy", "cut", "paste", "selectAll"];
const NAMED =
  /^(F([1-9]|1[0-9]|2[0-4])|Backspace|Delete|Enter|Escape|Tab|Up|Down|Left|Right|Home|End|PageUp|PageDown|Insert|[A-Z0-9])$/;

function presetName(raw: unknown, presets: readonly ViewPreset[], except?: string): string {
  const name = String(raw).trim();
  if (name.length === 0 || [...name].length > 40) throw refuse("invalidEntry", "group name required (≤40 chars)");
  if (presets.some((p) => p.id !== except && p.name.toLowerCase() === name.toLowerCase())) {
    throw refuse("duplicate", `preset name exists: ${name}`);
  }
  return name;
}

function checkRule(rule: ColorRule): void {
  if (!KINDS.includes(rule.kind))
    throw refuse("invalidEntry", `kind must be ext|hidden|readonly|path, got: ${rule.kind}`);
  if (!COLORS.includes(rule.color)) throw refuse("invalidEntry", "color must be one of the eight");
  if ((rule.kind === "ext" || rule.kind === "path") && rule.value.trim().replace(/^\.+/, "") === "") {
    throw refuse("invalidEntry", `${rule.kind} rule requires a value`);
  }
}

function checkCombo(combo: string): void {
  const parts = combo.split("+");
  const key = parts.pop()!;
  if (!NAMED.test(key) || parts.some((m) => !["Ctrl", "Alt", "Shift", "Meta"].includes(m))) {
    throw refuse("invalidEntry", `unsupported key: ${key}`);
  }
}

/** The commands over `host`; each edit answers the whole changed state. */
export function collectionCommands(host: CollectionHost): Record<string, Handler> {
  const adopt = (patch: Partial<AppState>) => (host.state = { ...host.state, ...patch });
  const find = <T extends { id: string }>(list: readonly T[], id: unknown, what: string): T => {
    const found = list.find((x) => x.id === id);
    if (!found) throw refuse("notFound", `${what} id not found: ${String(id)}`);
    return found;
  };
  const customOf = (entry: QuickLaunchEntry): QuickLaunchEntry => {
    if (entry.scope !== "dir" && entry.scope !== "file" && entry.scope !== "both") {
      throw refuse("invalidEntry", `scope must be dir|file|both, got: ${entry.scope}`);
    }
    return { ...entry, args: [...entry.args] };
  };
  // The detected list follows the custom launchers, as a new detection would.
  const redetect = () => {
    const builtins = host.launchers.filter((l) => (l as { builtin: boolean }).builtin);
    const disabled = host.state.quickLaunch.disabled;
    const custom = host.state.quickLaunch.custom.map((e) => ({
      ...e,
      builtin: false,
      available: true,
      enabled: !disabled.includes(e.id),
    }));
    host.launchers = [
      ...builtins.map((b) => ({ ...(b as object), enabled: !disabled.includes((b as { id: string }).id) })),
      ...custom,
    ];
  };
  const quickLaunch = (patch: Partial<AppState["quickLaunch"]>) => {
    const next = adopt({ quickLaunch: { ...host.state.quickLaunch, ...patch } });
    redetect();
    return next;
  };

  return {
    preset_add_cmd: (a) => {
      const presets = host.state.viewPresets;
      const name = presetName(a.name, presets);
      const next = 1 + Math.max(0, ...presets.map((p) => Number(p.id.slice(3))));
      const p = a.preset as Partial<ViewPreset>;
      const preset: ViewPreset = {
        id: `vp-${next}`,
        name,
        viewMode: p.viewMode ?? "details",
        sortBy: p.sortBy ?? "name",
        sortDir: p.sortDir ?? "asc",
        groupBy: p.groupBy ?? "none",
        columns: p.columns ?? ["size", "mtime", "type"],
      };
      return adopt({ viewPresets: [...presets, preset] });
    },
    preset_rename_cmd: (a) => {
      const presets = host.state.viewPresets;
      const target = find(presets, a.id, "preset");
      const name = presetName(a.name, presets, target.id);
      return adopt({ viewPresets: presets.map((p) => (p === target ? { ...p, name } : p)) });
    },
    preset_remove_cmd: (a) => adopt({ viewPresets: host.state.viewPresets.filter((p) => p.id !== a.id) }),

    color_add_cmd: (a) => {
      const rule = a.rule as ColorRule;
      checkRule(rule);
      if (host.state.colorRules.some((r) => r.id === rule.id))
        throw refuse("duplicate", `color rule id exists: ${rule.id}`);
      return adopt({ colorRules: [...host.state.colorRules, { ...rule }] });
    },
    color_update_cmd: (a) => {
      const rule = { ...(a.rule as ColorRule), id: String(a.id) };
      checkRule(rule);
      const target = find(host.state.colorRules, a.id, "color rule");
      return adopt({ colorRules: host.state.colorRules.map((r) => (r === target ? rule : r)) });
    },
    color_move_cmd: (a) => {
      const rules = [...host.state.colorRules];
      const at = rules.indexOf(find(rules, a.id, "color rule"));
      const to = a.up ? at - 1 : at + 1;
      if (to >= 0 && to < rules.length) [rules[at], rules[to]] = [rules[to], rules[at]];
      return adopt({ colorRules: rules });
    },
    color_remove_cmd: (a) => adopt({ colorRules: host.state.colorRules.filter((r) => r.id !== a.id) }),

    shortcuts_set_cmd: (a) => {
      const action = String(a.action);
      if (!ACTIONS.includes(action)) throw refuse("invalidEntry", `unknown action: ${action}`);
      const shortcuts = { ...host.state.shortcuts };
      if (a.combo === null) delete shortcuts[action];
      else {
        checkCombo(String(a.combo));
        shortcuts[action] = String(a.combo);
      }
      return adopt({ shortcuts });
    },

    quick_launch_add_cmd: (a) => {
      const entry = customOf(a.entry as QuickLaunchEntry);
      if (host.state.quickLaunch.custom.some((e) => e.id === entry.id))
        throw refuse("duplicate", `quick launch id exists: ${entry.id}`);
      return quickLaunch({ custom: [...host.state.quickLaunch.custom, entry] });
    },
    quick_launch_update_cmd: (a) => {
      const custom = host.state.quickLaunch.custom;
      const target = find(custom, a.id, "quick launch");
      const entry = { ...customOf(a.entry as QuickLaunchEntry), id: target.id };
      return quickLaunch({ custom: custom.map((e) => (e === target ? entry : e)) });
    },
    quick_launch_remove_cmd: (a) =>
      quickLaunch({
        custom: host.state.quickLaunch.custom.filter((e) => e.id !== a.id),
        disabled: host.state.quickLaunch.disabled.filter((id) => id !== a.id),
      }),
    quick_launch_set_enabled_cmd: (a) => {
      const id = String(a.id);
      const disabled = host.state.quickLaunch.disabled.filter((d) => d !== id);
      return quickLaunch({ disabled: a.enabled ? disabled : [...disabled, id] });
    },

    template_list_cmd: () => ({ dir: "/home/u/.local/share/com.corvane.app/templates", templates: [] }),
    open_url_cmd: () => null,
    about_links_cmd: () => ({
      terms: "https://corvane.invalid/terms",
      privacy: "https://corvane.invalid/privacy",
      contact: "mailto:support@corvane.invalid",
      report: "mailto:support@corvane.invalid?subject=Corvane%20Report",
    }),
    update_check_now: () => ({ status: "up-to-date", version: null, currentVersion: "0.1.0", error: null }),
  };
}
