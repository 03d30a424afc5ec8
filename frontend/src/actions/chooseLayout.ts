import type { ToolbarAction } from "./types";

/** Opens the layout menu 4 px under its button, or closes it when it is open. */
export const chooseLayout: ToolbarAction = {
  kind: "toolbar",
  name: "chooseLayout",
  labelKey: "layout.pick",
  opensMenu: true,
  run: (ws, button) => ws.toggleLayoutMenu({ x: button.left, y: button.bottom + 4 }),
};
