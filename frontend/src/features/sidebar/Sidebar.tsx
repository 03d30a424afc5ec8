// The left column of the browser: places to open in the active pane, the shelf, the user's
// groups and recent folders, and the way to the settings. It keeps no state of its own.
import type { DragEvent, MouseEvent, ReactNode } from "react";
import type { AppState, DriveInfo } from "../../api/types";
import type { DialogState } from "../../stores/dialogState";
import { ClockIcon, CloseIcon, DriveIcon, GearIcon, ServerIcon, ShelfIcon, StarIcon } from "../../components/icons";
import { SIGNS } from "../../i18n/fixedTexts";
import { translate } from "../../i18n/translate";
import { failureText, formatSize } from "../../utils/format";
import { containingFolder, samePath } from "../../utils/paths";
import { sideGroupItemRemove, shelfRemove } from "../../api/commands";
import { carriesPaths, readDragPayload } from "../../utils/dragDrop";
import type { PaneApi } from "../../stores/workspace";
import { DriveName } from "./DriveName";
import { connKind, connLocation, driveTexts, RECENT_LIMIT } from "./places";
import { dropOnShelf, transferShelf, type ShelfContext } from "./shelfActions";

export interface SidebarProps {
  readonly drives: readonly DriveInfo[];
  readonly state: AppState | null;
  /** The folder of the active pane. */
  readonly activePath: string;
  /** The active pane, which the shelf copies and moves into. */
  readonly activePane: () => PaneApi | undefined;
  readonly onNavigate: (path: string) => void;
  readonly onSettings: () => void;
  readonly onState: (state: AppState) => void;
  readonly onNote: (text: string) => void;
  readonly onDialogs: (patch: Partial<DialogState>) => void;
}

const NONE: readonly never[] = [];

function Title({ icon, text, children }: { icon?: ReactNode; text: string; children?: ReactNode }) {
  return (
    <h2 className="side-title">
      {icon}
      {icon ? " " : null}
      {text}
      {children}
    </h2>
  );
}

/** A heading button; its click stays inside the sidebar. */
function TitleButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  const click = (e: MouseEvent) => {
    e.stopPropagation();
    onClick();
  };
  return (
    <button type="button" className="side-title-btn" title={label} aria-label={label} onClick={click}>
      {children}
    </button>
  );
}

interface ItemProps {
  readonly name: ReactNode;
  readonly title: string;
  readonly meta?: string;
  readonly active?: boolean;
  readonly onOpen: () => void;
}

function Item({ name, title, meta, active, onOpen }: ItemProps) {
  return (
    <button type="button" className={`side-item${active ? " active" : ""}`} title={title} onClick={onOpen}>
      <span className="side-item-name">{name}</span>
      {meta !== undefined && <span className="side-item-meta">{meta}</span>}
    </button>
  );
}

/** An item with a remove button at its right, shown while the row is under the pointer. */
function RemovableItem({ removeLabel, onRemove, ...item }: ItemProps & { removeLabel: string; onRemove: () => void }) {
  return (
    <li className="side-shelf-item">
      <Item {...item} />
      <button type="button" className="side-shelf-x" title={removeLabel} aria-label={removeLabel} onClick={onRemove}>
        <CloseIcon />
      </button>
    </li>
  );
}

const Empty = ({ text }: { text: string }) => <li className="side-empty">{text}</li>;

export function Sidebar(props: SidebarProps) {
  const { drives, state, activePath, onNavigate, onDialogs } = props;
  const ctx: ShelfContext = { note: props.onNote, adopt: props.onState };
  const conns = state?.remoteConns ?? NONE;
  const shelf = state?.shelf ?? NONE;
  const favorites = state?.favorites ?? NONE;
  const groups = state?.sideGroups ?? NONE;
  const recents = (state?.recents ?? NONE).slice(0, RECENT_LIMIT);

  // Groups and favourites take files too: a file opens its folder with it selected.
  const openPlace = (path: string) => props.activePane()?.openPlace(path);
  const adoptOrNote = (pending: Promise<AppState>) => pending.then(props.onState, (e) => props.onNote(failureText(e)));

  const onShelfDragOver = (e: DragEvent) => {
    if (!carriesPaths(e.dataTransfer)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  };
  const onShelfDrop = (e: DragEvent) => {
    if (!carriesPaths(e.dataTransfer)) return;
    e.preventDefault();
    e.stopPropagation();
    const payload = readDragPayload(e.dataTransfer);
    if (payload) void dropOnShelf(ctx, payload.paths);
  };
  const names = driveTexts(drives);
  const transfer = (action: "copy" | "move") => void transferShelf(ctx, action, shelf, props.activePane());

  return (
    <aside className="sidebar">
      <div className="side-scroll">
        <section className="side-sec">
          <Title icon={<DriveIcon />} text={translate("side.drives")} />
          <ul className="side-list">
            {drives.length === 0 && <Empty text={SIGNS.absent} />}
            {drives.map((d, i) => (
              <li key={d.root}>
                <Item
                  name={<DriveName text={names[i]} />}
                  title={`${d.root} ${d.label ?? ""}`}
                  meta={formatSize(d.freeBytes)}
                  active={activePath === d.root}
                  onOpen={() => onNavigate(d.root)}
                />
              </li>
            ))}
          </ul>
        </section>

        <section className="side-sec">
          <Title icon={<ServerIcon />} text={translate("side.remote")}>
            <TitleButton label={translate("remote.manage")} onClick={() => onDialogs({ remoteConnections: true })}>
              <GearIcon />
            </TitleButton>
          </Title>
          <ul className="side-list">
            {conns.length === 0 && <Empty text={translate("remote.empty")} />}
            {conns.map((c) => {
              const location = connLocation(c);
              return (
                <li key={c.id}>
                  <Item
                    name={c.name}
                    title={`${c.username}@${c.host}:${c.port}`}
                    meta={connKind(c)}
                    active={activePath === location}
                    onOpen={() => onNavigate(location)}
                  />
                </li>
              );
            })}
          </ul>
        </section>

        <section className="side-sec">
          <Title icon={<ShelfIcon />} text={translate("side.shelf")}>
            {shelf.length > 0 && (
              <>
                <span className="side-count">{shelf.length}</span>
                <TitleButton label={translate("shelf.clear")} onClick={() => onDialogs({ shelfClear: true })}>
                  <CloseIcon />
                </TitleButton>
              </>
            )}
          </Title>
          <ul className="side-list side-shelf" onDragOver={onShelfDragOver} onDrop={onShelfDrop}>
            {shelf.length === 0 && <Empty text={translate("shelf.empty")} />}
            {shelf.map((item) => (
              <RemovableItem
                key={item.path}
                name={item.name}
                title={item.path}
                onOpen={() => {
                  const folder = containingFolder(item.path);
                  if (folder !== null) onNavigate(folder);
                }}
                removeLabel={translate("shelf.remove")}
                onRemove={() => void adoptOrNote(shelfRemove([item.path]))}
              />
            ))}
            {shelf.length > 0 && (
              <li className="side-shelf-actions">
                <button type="button" className="btn" onClick={() => transfer("copy")}>
                  {translate("shelf.copyHere")}
                </button>
                <button type="button" className="btn" onClick={() => transfer("move")}>
                  {translate("shelf.moveHere")}
                </button>
              </li>
            )}
          </ul>
        </section>

        <section className="side-sec">
          <Title icon={<StarIcon />} text={translate("side.favorites")} />
          <ul className="side-list">
            {favorites.length === 0 && <Empty text={translate("side.emptyFav")} />}
            {favorites.map((f) => (
              <li key={f.path}>
                <Item
                  name={f.name}
                  title={f.path}
                  active={samePath(activePath, f.path)}
                  onOpen={() => openPlace(f.path)}
                />
              </li>
            ))}
          </ul>
        </section>

        {groups.map((g) => (
          <section className="side-sec" key={g.id}>
            <Title text={g.name}>
              <TitleButton
                label={translate("group.rename")}
                onClick={() => onDialogs({ sideGroup: { mode: "rename", id: g.id, name: g.name } })}
              >
                ✎
              </TitleButton>
              <TitleButton
                label={translate("group.delete")}
                onClick={() => onDialogs({ sideGroup: { mode: "delete", id: g.id, name: g.name } })}
              >
                <CloseIcon />
              </TitleButton>
            </Title>
            <ul className="side-list">
              {g.items.length === 0 && <Empty text={translate("group.empty")} />}
              {g.items.map((item) => (
                <RemovableItem
                  key={item.path}
                  name={item.name}
                  title={item.path}
                  onOpen={() => openPlace(item.path)}
                  removeLabel={translate("group.removeItem")}
                  onRemove={() => void adoptOrNote(sideGroupItemRemove(g.id, item.path))}
                />
              ))}
            </ul>
          </section>
        ))}
        <div className="side-sec">
          <button
            type="button"
            className="side-item group-add"
            onClick={() => onDialogs({ sideGroup: { mode: "create", id: "", name: "" } })}
          >
            {"+ "}
            {translate("group.create")}
          </button>
        </div>

        <section className="side-sec">
          <Title icon={<ClockIcon />} text={translate("side.recents")} />
          <ul className="side-list">
            {recents.map((r) => (
              <li key={r.path}>
                <Item name={r.name} title={r.path} onOpen={() => onNavigate(r.path)} />
              </li>
            ))}
          </ul>
        </section>
      </div>
      <div className="side-foot">
        <button
          type="button"
          className="side-item"
          title={translate("nav.settings")}
          aria-label={translate("nav.settings")}
          onClick={props.onSettings}
        >
          <GearIcon /> {translate("nav.settings")}
        </button>
      </div>
    </aside>
  );
}
