// The popup menu's page: the items the back end supplies, drawn with plain DOM calls; the
// chosen action goes back to the back end, which also hides the popup.
import { resizeTrayMenu, trayMenuAction, trayMenuItems, updateVersion } from "../api/commands";
import type { MenuItemDto } from "../api/types";
import { translateKey } from "../i18n/translate";
import { languageFromLocale, setLanguage } from "../stores/LanguageStore";
import { prefersDark, watchColorScheme } from "../utils/theme";

export const MENU_WIDTH = 292;

/** The popup follows the system's colour scheme, not the user's theme preference. */
function applyTheme(doc: Document, dark: boolean): void {
  doc.documentElement.classList.toggle("light", !dark);
}

function element(doc: Document, id: string): HTMLElement {
  const el = doc.getElementById(id);
  if (!el) throw new Error(`the popup document has no #${id}`);
  return el;
}

/** Draws the items; labels and actions are set as text and data, never as markup. */
export function renderItems(doc: Document, items: readonly MenuItemDto[]): void {
  const list = element(doc, "items");
  list.replaceChildren();
  for (const item of items) {
    const row = doc.createElement("div");
    row.className = item.danger ? "item danger" : "item";
    row.setAttribute("role", "menuitem");
    row.dataset.action = item.action;
    const label = doc.createElement("span");
    label.className = "label";
    label.textContent = translateKey(item.i18nKey);
    row.append(label);
    list.append(row);
  }
}

/** Theme, language, items and version, drawn afresh; then the entrance and the window size. */
export async function refresh(doc: Document = document): Promise<void> {
  applyTheme(doc, prefersDark());
  setLanguage(languageFromLocale(navigator.language));
  const items = await trayMenuItems().catch((err: unknown) => {
    console.error("tray_menu_items invoke failed", err);
    return [] as MenuItemDto[];
  });
  const version = await updateVersion().catch(() => "");
  renderItems(doc, items);
  element(doc, "ver").textContent = version;

  const menu = element(doc, "menu");
  menu.classList.remove("show");
  requestAnimationFrame(() => requestAnimationFrame(() => menu.classList.add("show")));

  const height = Math.ceil(menu.scrollHeight) + 2;
  await resizeTrayMenu(MENU_WIDTH, height).catch(() => {});
}

/** Wires clicks, Escape and the colour-scheme watch, and runs the first refresh. */
export function startTrayMenuPage(doc: Document = document): void {
  element(doc, "menu").addEventListener("click", (e) => {
    const target = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-action]") : null;
    const action = target?.dataset.action;
    if (action) trayMenuAction(action).catch(() => {});
  });
  doc.addEventListener("keydown", (e) => {
    if (e.key === "Escape") trayMenuAction("hide").catch(() => {});
  });
  watchColorScheme((dark) => applyTheme(doc, dark));
  (window as Window & { __trayMenuRefresh?: () => Promise<void> }).__trayMenuRefresh = () => refresh(doc);
  void refresh(doc);
}
