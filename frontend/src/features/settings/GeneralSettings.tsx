import { useEffect, useState } from "react";
import { openPath } from "../../api";
import type { ViewPrefs } from "../../api/types";
import { templateList } from "../../api/commands";
import { KEY_SCHEMES } from "../../actions/registry";
import { LANGUAGE_OPTIONS } from "../../i18n/fixedTexts";
import { translate } from "../../i18n/translate";
import { normalizeTheme, prefersDark, resolveTheme } from "../../utils/theme";
import { Card, Note, Row, Seg, refusal } from "./controls";

export interface GeneralSettingsProps {
  readonly theme: string;
  readonly lang: string;
  readonly keymap: string;
  readonly onPrefs: (patch: Partial<ViewPrefs>) => void;
}

export function GeneralSettings({ theme, lang, keymap, onPrefs }: GeneralSettingsProps) {
  const [error, setError] = useState("");
  // The folder follows the data folder the back end uses (XDG_DATA_HOME), so only it can say
  // where that is; its listing also makes the folder when it is missing, as opening it does.
  const [templatesDir, setTemplatesDir] = useState("");
  useEffect(() => {
    let live = true;
    templateList().then(
      (list) => {
        if (live) setTemplatesDir(list.dir);
      },
      // Without the folder the hint is left out; opening it reports the failure.
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const pref = normalizeTheme(theme);
  const inEffect = resolveTheme(pref, prefersDark());
  const themeTitle = `${translate("settings.theme")} (${translate(inEffect === "light" ? "settings.theme.light" : "settings.theme.dark")})`;

  // The templates folder is made and seeded by the listing when it is missing.
  const openTemplates = async () => {
    setError("");
    try {
      const list = await templateList();
      await openPath(String(list.dir), true);
    } catch (e) {
      setError(refusal(e));
    }
  };

  return (
    <Card title={translate("settings.group.general")}>
      <Row label={translate("settings.theme")}>
        <Seg
          label={translate("settings.theme")}
          title={themeTitle}
          chosen={pref}
          onChoose={(value) => onPrefs({ theme: value })}
          options={[
            { value: "system", label: translate("settings.theme.system") },
            { value: "light", label: translate("settings.theme.light") },
            { value: "dark", label: translate("settings.theme.dark") },
          ]}
        />
      </Row>
      <Row label={translate("settings.language")}>
        <Seg
          label={translate("settings.language")}
          chosen={lang}
          onChoose={(value) => onPrefs({ lang: value })}
          options={LANGUAGE_OPTIONS}
        />
      </Row>
      <Row label={translate("settings.keymap")}>
        <Seg
          label={translate("settings.keymap")}
          chosen={keymap}
          onChoose={(value) => onPrefs({ keymap: value })}
          options={KEY_SCHEMES.map((scheme) => ({ value: scheme, label: translate(`settings.keymap.${scheme}`) }))}
        />
      </Row>
      <Row
        label={
          <>
            {translate("menu.newFromTemplate")}{" "}
            {templatesDir !== "" && <span className="tpl-hint">{translate("tpl.hint", { dir: templatesDir })}</span>}
          </>
        }
      >
        <button type="button" className="btn" onClick={() => void openTemplates()}>
          {translate("tpl.openFolder")}
        </button>
      </Row>
      <Note text={error} error />
    </Card>
  );
}
