// A page of every token, rule colour and kit control, for screenshots of both themes. The main
// entry renders it instead of the application for "?swatch" (with "&theme=light" or "=dark").
import { useEffect, type CSSProperties } from "react";
import { translate } from "../i18n/translate";
import { PRODUCT_NAME, titleCaptions } from "../i18n/fixedTexts";
import { CloseIcon, FileIcon, FolderIcon, MaximizeIcon, MinimizeIcon } from "../components/icons";
import { useLanguage } from "../stores/LanguageStore";
import { RULE_COLORS, ruleColorValue } from "../utils/colorRules";
import { applyTheme, type Theme } from "../utils/theme";
import "./tokens.css";
import "../styles/main.css";

/** The tokens of the token sheet, in its order. */
export const TOKEN_NAMES = [
  "--brand",
  "--brand-strong",
  "--bg",
  "--surface",
  "--surface-2",
  "--border",
  "--border-strong",
  "--text",
  "--text-2",
  "--danger",
  "--ok",
  "--warn",
  "--focus-ring",
  "--on-accent",
  "--backdrop",
] as const;

/** Whether a page address asks for the swatch page. */
export function isSwatchRequest(search: string): boolean {
  return new URLSearchParams(search).has("swatch");
}

/** The theme a swatch address asks for, if any. */
export function swatchThemeOf(search: string): Theme | undefined {
  const theme = new URLSearchParams(search).get("theme");
  return theme === "light" || theme === "dark" ? theme : undefined;
}

const grid: CSSProperties = { display: "flex", flexWrap: "wrap", gap: 12, alignItems: "center" };
const section: CSSProperties = { padding: "12px 16px" };
const chip: CSSProperties = { width: 56, height: 32, borderRadius: 6, border: "1px solid var(--border)" };
// Overlays drawn in the flow of the page instead of at the pointer.
const inFlow: CSSProperties = { position: "static", transform: "none" };

export function Swatch({ theme }: { theme?: Theme }) {
  const lang = useLanguage();
  const captions = titleCaptions(lang);
  useEffect(() => {
    if (theme) applyTheme(theme);
  }, [theme]);

  return (
    <main className="app" style={{ overflowY: "auto" }}>
      <header className="zev-winheader">
        <span className="zev-winheader-brand">{PRODUCT_NAME}</span>
        <div className="zev-winheader-controls">
          <button className="zev-winheader-btn" title={captions.minimize} aria-label={captions.minimize}>
            <MinimizeIcon />
          </button>
          <button className="zev-winheader-btn" title={captions.maximize} aria-label={captions.maximize}>
            <MaximizeIcon />
          </button>
          <button className="zev-winheader-btn zev-winheader-close" title={captions.close} aria-label={captions.close}>
            <CloseIcon />
          </button>
        </div>
      </header>

      <section style={section} aria-label="tokens">
        <div style={grid}>
          {TOKEN_NAMES.map((name) => (
            <figure key={name} style={{ margin: 0, fontSize: 11 }}>
              <div style={{ ...chip, background: `var(${name})` }} />
              <figcaption>{name}</figcaption>
            </figure>
          ))}
        </div>
      </section>

      <section style={section} aria-label="rule colours">
        <div style={grid}>
          {RULE_COLORS.map((c) => (
            <span key={c} style={{ display: "inline-flex", gap: 6, alignItems: "center" }}>
              <span className={`color-swatch c-${c}`} />
              <span style={{ color: ruleColorValue(c) }}>{c}</span>
            </span>
          ))}
        </div>
      </section>

      <section style={section} aria-label="controls">
        <div style={grid}>
          <button className="btn">{translate("common.edit")}</button>
          <button className="btn btn-primary">{translate("common.save")}</button>
          <button className="btn btn-danger">{translate("common.delete")}</button>
          <button className="btn" disabled>
            {translate("common.cancel")}
          </button>
          <span className="badge">{translate("batch.preview")}</span>
          <span className="badge st-ok">{translate("batch.status.ok")}</span>
          <span className="badge st-unchanged">{translate("batch.status.unchanged")}</span>
          <span className="badge st-conflict">{translate("batch.status.conflict")}</span>
          <span className="badge st-invalid">{translate("batch.status.invalid")}</span>
        </div>
        <div style={{ ...grid, marginTop: 12 }}>
          <input type="text" placeholder={translate("filter.placeholder")} />
          <input type="text" disabled value={translate("path.hint")} readOnly />
          <select defaultValue="ltr" aria-label={translate("sync.direction")}>
            <option value="ltr">{translate("sync.dir.ltr")}</option>
            <option value="both">{translate("sync.dir.both")}</option>
          </select>
          <input type="number" defaultValue={3} aria-label={translate("batch.pad")} />
          <input type="checkbox" aria-label="off" />
          <input type="checkbox" defaultChecked aria-label="on" />
          <input type="radio" name="swatch-radio" aria-label="a" />
          <input type="radio" name="swatch-radio" defaultChecked aria-label="b" />
          <input type="range" aria-label="range" />
          <div className="seg" role="radiogroup" aria-label={translate("settings.theme")}>
            <button className="seg-btn on">{translate("settings.theme.dark")}</button>
            <button className="seg-btn">{translate("settings.theme.light")}</button>
          </div>
          <button className="kbd-btn recording">{translate("sc.recording")}</button>
        </div>
      </section>

      <section style={{ ...section, display: "flex", gap: 16, alignItems: "flex-start" }} aria-label="views">
        <table className="list" style={{ width: 420 }}>
          <thead>
            <tr>
              <th>
                <button className="th-btn active">{translate("col.name")} ↑</button>
              </th>
              <th className="col-size">
                <button className="th-btn">{translate("col.size")}</button>
              </th>
            </tr>
          </thead>
          <tbody>
            <tr className="row">
              <td className="cell-name">
                <FolderIcon />
                <span className="name-text">docs</span>
              </td>
              <td className="col-size" />
            </tr>
            <tr className="row sel">
              <td className="cell-name">
                <FileIcon />
                <span className="name-text" style={{ color: ruleColorValue("blue") }}>
                  notes.txt
                </span>
              </td>
              <td className="col-size">1.5 KB</td>
            </tr>
            <tr className="row hidden-item">
              <td className="cell-name">
                <FileIcon />
                <span className="name-text">.profile</span>
              </td>
              <td className="col-size">220 B</td>
            </tr>
          </tbody>
        </table>
        <div className="ctxmenu" style={inFlow}>
          <button className="ctx-item">{translate("menu.open")}</button>
          <button className="ctx-item">{translate("menu.rename")}</button>
          <button className="ctx-item danger">{translate("common.delete")}</button>
        </div>
        <div className="error-card" style={inFlow}>
          <div className="error-title">{translate("err.title")}</div>
          <div className="error-text">{translate("err.notFound")}</div>
          <div className="error-path">/home/me/missing</div>
          <div className="error-actions">
            <button className="btn">{translate("err.dismiss")}</button>
          </div>
        </div>
      </section>

      <footer className="statusbar">
        <span>{translate("status.items", { count: 3 })}</span>
        <span className="status-sel">{translate("status.selected", { name: "notes.txt" })}</span>
        <span className="status-spacer" />
        <span className="status-note">{translate("clip.clipboardEmpty")}</span>
      </footer>
    </main>
  );
}
