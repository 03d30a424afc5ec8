// The pane folder as breadcrumbs; a click on one opens that folder. A double click, or the edit
// button, turns the bar into a path field that completes folder and file names.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { listDir } from "../../api";
import { FileIcon, FolderIcon, PencilIcon } from "../../components/icons";
import { translate } from "../../i18n/translate";
import { SIGNS } from "../../i18n/fixedTexts";
import { splitCrumbs, isSlashPath, type Crumb } from "../../utils/paths";
import { isRemote } from "../../utils/remote";
import { PathEditor, type CompletionEntry } from "./completion";
import { crumbsShown, useCrumbFit } from "./crumbFit";

export interface PathBarProps {
  readonly path: string;
  readonly editing: boolean;
  readonly onEditingChange: (editing: boolean) => void;
  readonly onNavigate: (path: string) => void;
  /** Editing ended by Enter or Escape: the keyboard goes back to the pane. */
  readonly onDone?: () => void;
}

function separatorOf(path: string): string {
  return isRemote(path) || isSlashPath(path) ? "/" : "\\";
}

/** Lists a folder for completion; each listing also counts as a visit of that folder. */
async function listForCompletion(dir: string): Promise<CompletionEntry[]> {
  const listing = await listDir(dir, true, "name", "asc");
  return listing.entries.map(({ name, isDir }) => ({ name, isDir }));
}

/**
 * The folder's crumbs. Where they do not all fit, the root and the current folder stay and the
 * middle folders fold into one crumb, which opens the deepest of them; where the current folder
 * still would not show whole, the root folds too, and then the fold itself: a name wider than
 * the bar shows alone, cut at its end.
 */
function Crumbs({
  path,
  onNavigate,
  onEdit,
}: {
  path: string;
  onNavigate: (path: string) => void;
  onEdit: () => void;
}) {
  const navRef = useRef<HTMLElement>(null);
  const crumbs = splitCrumbs(path);
  const { leftOut, lead, measuring } = useCrumbFit(navRef, path, crumbs.length);
  const last = crumbs.length - 1;
  const item = (crumb: Crumb, i: number, alone = false) => {
    const bare = alone || i === 0 || crumbs[i - 1].label === "/";
    return (
      <span key={crumb.path} className="crumb-item">
        {!bare && <span className="crumb-sep">{separatorOf(crumb.path)}</span>}
        <button type="button" className="crumb" onClick={() => onNavigate(crumb.path)}>
          {crumb.label}
        </button>
      </span>
    );
  };
  // The fold stands where the second crumb would, with that crumb's separator; leading the bar,
  // it stands for every folder before the current one.
  const fold = (deepest: Crumb, leading = false) => (
    <span key="…fold" className="crumb-item crumb-fold">
      {!leading && crumbs[0].label !== "/" && <span className="crumb-sep">{separatorOf(deepest.path)}</span>}
      <button type="button" className="crumb" title={deepest.path} onClick={() => onNavigate(deepest.path)}>
        {SIGNS.folded}
      </button>
    </span>
  );
  const shown =
    measuring && crumbs.length > 2
      ? [...crumbs.map((c, i) => item(c, i)), fold(crumbs[1])]
      : crumbsShown(crumbs.length, leftOut, lead).map((s) =>
          "crumb" in s
            ? item(crumbs[s.crumb], s.crumb, s.crumb === last && lead === "none")
            : fold(crumbs[s.fold], s.leading),
        );
  return (
    <nav
      ref={navRef}
      className={measuring ? "crumbs measuring" : "crumbs"}
      aria-label="breadcrumb"
      onDoubleClick={onEdit}
    >
      {shown}
    </nav>
  );
}

export function PathBar({ path, editing, onEditingChange, onNavigate, onDone }: PathBarProps) {
  const editor = useMemo(() => new PathEditor(listForCompletion), []);
  const { text } = useSyncExternalStore(editor.subscribe, editor.get, editor.get);
  const inputRef = useRef<HTMLInputElement>(null);

  const latestPath = useRef(path);
  latestPath.current = path;
  useEffect(() => {
    if (editing) {
      editor.begin(latestPath.current);
      inputRef.current?.focus();
    } else {
      editor.end();
    }
  }, [editing, editor]);

  const stop = () => onEditingChange(false);

  if (!editing) {
    return (
      <div className="crumbbar">
        <Crumbs path={path} onNavigate={onNavigate} onEdit={() => onEditingChange(true)} />
        <button
          type="button"
          className="tbtn crumb-edit"
          title={translate("path.hint")}
          aria-label={translate("path.hint")}
          onClick={() => onEditingChange(true)}
        >
          <PencilIcon />
        </button>
      </div>
    );
  }

  const { items, highlighted } = editor.candidates();
  return (
    <div className="crumbbar">
      <div className="path-ac-wrap">
        <input
          ref={inputRef}
          className="path-input"
          value={text}
          placeholder={translate("path.hint")}
          spellCheck={false}
          autoComplete="off"
          role="combobox"
          aria-expanded={items.length > 0}
          aria-autocomplete="list"
          onChange={(e) => editor.change(e.target.value)}
          onBlur={stop}
          onKeyDown={(e) => {
            // The pane's keys (type-ahead, shortcuts) do not apply to typing in the field.
            e.stopPropagation();
            const handled =
              e.key === "Tab"
                ? editor.complete()
                : e.key === "ArrowDown"
                  ? editor.move(1)
                  : e.key === "ArrowUp"
                    ? editor.move(-1)
                    : false;
            if (handled) {
              e.preventDefault();
            } else if (e.key === "Enter") {
              e.preventDefault();
              const target = text.trim();
              if (target === "") return;
              stop();
              onDone?.();
              onNavigate(target);
            } else if (e.key === "Escape") {
              e.preventDefault();
              stop();
              onDone?.();
            }
          }}
        />
        {items.length > 0 && (
          <div className="ac-list" role="listbox">
            {items.map((entry, i) => (
              <button
                key={entry.name}
                type="button"
                role="option"
                aria-selected={i === highlighted}
                className={i === highlighted ? "ac-item on" : "ac-item"}
                tabIndex={-1}
                onMouseDown={(e) => {
                  e.preventDefault();
                  editor.pick(i);
                }}
              >
                {entry.isDir ? <FolderIcon size={12} /> : <FileIcon size={12} />} {entry.name}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
