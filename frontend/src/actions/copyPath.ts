import { translate } from "../i18n/translate";
import type { WindowAction } from "./types";

/** Puts the entry's path on the system clipboard. */
export const copyPath: WindowAction = {
  kind: "window",
  name: "copyPath",
  labelKey: "menu.copyPath",
  run: async (ctx, { path }) => {
    if (await copyText(path)) ctx.note(translate("menu.copyPath"));
  },
};

/** Puts `text` on the system clipboard; a copy through a hidden field where the clipboard interface refuses. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const field = document.createElement("textarea");
    field.value = text;
    field.style.position = "fixed";
    field.style.opacity = "0";
    document.body.appendChild(field);
    field.select();
    let ok: boolean;
    try {
      ok = document.execCommand("copy");
    } catch {
      ok = false;
    }
    field.remove();
    return ok;
  }
}
