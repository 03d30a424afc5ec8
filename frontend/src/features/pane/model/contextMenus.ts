// The context menus of entries and of the folder background, in-app or the system's own, and
// the deletion they may ask for.
import { shellContextMenu, trash } from "../../../api";
import { emitAppAction } from "../../../api/events";
import type { Entry } from "../../../api/types";
import { PRODUCT_NAME } from "../../../i18n/fixedTexts";
import { translate } from "../../../i18n/translate";
import { samePath } from "../../../utils/paths";
import { isRemote } from "../../../utils/remote";
import { backgroundMenuItems, entryMenuItems, paneEntryMenuItems } from "../menus";
import type { Navigation } from "./navigation";
import type { PaneStore } from "./paneStore";
import type { Rename } from "./rename";
import type { Selection } from "./selection";
import type { MenuEnv } from "./state";

const NO_MENU_ENV: MenuEnv = { paneId: 0, nativeShell: false, favorites: [], launchers: [], groups: [] };

/** The submenu that holds the application's actions in the system's menu. */
const SUBMENU_LABEL = PRODUCT_NAME;

export class ContextMenus {
  constructor(
    private readonly store: PaneStore,
    private readonly navigation: Navigation,
    private readonly selection: Selection,
    private readonly rename: Rename,
  ) {}

  private menuEnv(): MenuEnv {
    return this.store.env().menus ?? NO_MENU_ENV;
  }

  /**
   * `build` run on the window's favourites, groups and launchers; where they are not of the shape
   * the menu reads (a state the back end answered malformed, which the sidebar's card shows),
   * run without them, so the menu still offers the rest.
   */
  private withEnv<T>(build: (m: MenuEnv, isFavourite: (path: string) => boolean) => T): T {
    const run = (m: MenuEnv) => build(m, (path) => m.favorites.some((f) => samePath(f.path, path)));
    try {
      return run(this.menuEnv());
    } catch (err) {
      console.error("menu built without the window's state", err);
      return run({ ...this.menuEnv(), favorites: [], launchers: [], groups: [] });
    }
  }

  /** A right click on an entry (or the menu key with the entry selected). */
  openEntryMenu(entry: Entry, index: number, x: number, y: number): void {
    this.selection.selectForMenu(entry.path, index);
    const m = this.menuEnv();
    const local = !isRemote(entry.path);
    const inAppItems = this.withEnv((e, isFav) =>
      paneEntryMenuItems(entry, local, isFav(entry.path), e.launchers, e.groups),
    );
    const inApp = () => this.store.set({ menu: { x, y, entry, items: inAppItems } });
    if (!m.nativeShell) return inApp();
    // The system's menu has nothing to offer for a remote entry.
    if (!local) return;
    const items = this.withEnv((e, isFav) => entryMenuItems(entry, isFav(entry.path), e.launchers, e.groups));
    // The command only queues the menu; where the system has none, the in-app menu serves.
    shellContextMenu(entry.path, SUBMENU_LABEL, items, m.paneId, false).catch(inApp);
  }

  /** A right click on the empty space of the list area. */
  openBackgroundMenu(x: number, y: number): void {
    const folder = this.store.derived().workingFolder;
    if (folder === "" || isRemote(folder)) return;
    const m = this.menuEnv();
    const items = this.withEnv((e, isFav) => backgroundMenuItems(isFav(folder), e.launchers, e.groups));
    const inApp = () => this.store.set({ menu: { x, y, entry: null, items } });
    if (!m.nativeShell) return inApp();
    shellContextMenu(folder, SUBMENU_LABEL, items, m.paneId, true).catch(inApp);
  }

  closeMenu(): void {
    if (this.store.get().menu) this.store.set({ menu: null });
  }

  /** A choice in the in-app menu. */
  chooseMenuItem(action: string): void {
    const menu = this.store.get().menu;
    if (!menu) return;
    this.store.set({ menu: null });
    const entry = menu.entry;
    if (entry && action === "open") return void this.navigation.open(entry);
    if (entry && action === "rename") return this.rename.startRename(entry.path, entry.name);
    if (entry && action === "delete") return this.store.set({ deleting: [entry.path] });
    const path = entry ? entry.path : this.store.derived().workingFolder;
    emitAppAction({ action, path, paneId: this.menuEnv().paneId }).catch((err) =>
      console.error("ctx-app-action emit failed", err),
    );
  }

  cancelDelete(): void {
    if (this.store.get().deleting) this.store.set({ deleting: null });
  }

  /** Moves the pending entries to the trash one after another; a failure is only counted. */
  async confirmDelete(): Promise<void> {
    const paths = this.store.get().deleting;
    if (!paths) return;
    this.store.set({ deleting: null });
    let failed = 0;
    for (const path of paths) {
      try {
        await trash(path);
      } catch {
        failed++;
      }
    }
    this.navigation.refresh();
    this.store.note(
      failed > 0 ? `${translate("common.delete")} ×${failed}` : translate("ctx.deleted", { count: paths.length }),
    );
  }
}
