// The settings page: a navigation column and one card at a time. Every change takes effect at
// once: preferences through the shell's `onPrefs`, collections through their own commands,
// whose answered state the shell adopts through `onState`.
import { useEffect, useRef, useState } from "react";
import type { AppState, QlItem, ViewPrefs } from "../../api/types";
import { BackIcon } from "../../components/icons";
import type { MessageKey } from "../../i18n/messages";
import { translate } from "../../i18n/translate";
import { AboutSettings, type AboutProps } from "./AboutSettings";
import { ColorRuleSettings } from "./ColorRuleSettings";
import { GeneralSettings } from "./GeneralSettings";
import { QuickLaunchSettings } from "./QuickLaunchSettings";
import { ShortcutSettings } from "./ShortcutSettings";
import { ViewSettings } from "./ViewSettings";

export interface SettingsPageProps {
  /** The shell's working copy of the preferences. */
  readonly prefs: ViewPrefs;
  readonly onPrefs: (patch: Partial<ViewPrefs>) => void;
  readonly onBack: () => void;
  /** The shell's copy of the state, null before the first answer. */
  readonly state: AppState | null;
  readonly onState: (state: AppState) => void;
  readonly version: string;
  readonly about: Omit<AboutProps, "version">;
  readonly ql: { readonly items: readonly QlItem[]; readonly reload: () => void };
}

export const SECTIONS = ["general", "view", "quickLaunch", "color", "shortcuts", "about"] as const;
export type Section = (typeof SECTIONS)[number];

const NAV_TEXT: Record<Section, MessageKey> = {
  general: "settings.group.general",
  view: "settings.group.view",
  quickLaunch: "settings.group.quickLaunch",
  color: "settings.group.color",
  shortcuts: "settings.group.shortcuts",
  about: "settings.group.about",
};

const NO_OVERRIDES: Readonly<Record<string, string>> = {};

export function SettingsPage({ prefs, onPrefs, onBack, state, onState, version, about, ql }: SettingsPageProps) {
  const [section, setSection] = useState<Section>("general");
  // The page replaces the view that held the keyboard: it takes it, on its first section, as a
  // dialog takes it on its first control.
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);

  const card = () => {
    switch (section) {
      case "general":
        return <GeneralSettings theme={prefs.theme} lang={prefs.lang} keymap={prefs.keymap} onPrefs={onPrefs} />;
      case "view":
        return <ViewSettings prefs={prefs} presets={state?.viewPresets ?? []} onPrefs={onPrefs} onState={onState} />;
      case "quickLaunch":
        return <QuickLaunchSettings items={ql.items} reload={ql.reload} onState={onState} />;
      case "color":
        return <ColorRuleSettings rules={state?.colorRules ?? []} onState={onState} />;
      case "shortcuts":
        return <ShortcutSettings overrides={state?.shortcuts ?? NO_OVERRIDES} onState={onState} />;
      case "about":
        return <AboutSettings version={version} {...about} />;
    }
  };

  return (
    <div className="settings">
      <aside className="set-nav">
        {SECTIONS.map((s) => (
          <button
            key={s}
            ref={s === SECTIONS[0] ? first : undefined}
            type="button"
            className={s === section ? "set-nav-item active" : "set-nav-item"}
            onClick={() => setSection(s)}
          >
            {translate(NAV_TEXT[s])}
          </button>
        ))}
      </aside>
      <section className="set-main">
        <header className="set-head">
          <button type="button" className="btn set-back" onClick={onBack}>
            <BackIcon /> {translate("settings.back")}
          </button>
          <h1 className="set-title">{translate("settings.title")}</h1>
        </header>
        {card()}
      </section>
    </div>
  );
}
