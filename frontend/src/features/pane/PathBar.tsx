// The pane folder as breadcrumbs; a click on one opens that folder.
import { splitCrumbs, isSlashPath } from "../../utils/paths";
import { isRemote } from "../../utils/remote";

export interface PathBarProps {
  readonly path: string;
  readonly onNavigate: (path: string) => void;
}

function separatorOf(path: string): string {
  return isRemote(path) || isSlashPath(path) ? "/" : "\\";
}

export function PathBar({ path, onNavigate }: PathBarProps) {
  const crumbs = splitCrumbs(path);
  return (
    <div className="crumbbar">
      <nav className="crumbs" aria-label="breadcrumb">
        {crumbs.map((crumb, i) => {
          const bare = i === 0 || crumbs[i - 1].label === "/";
          return (
            <span key={crumb.path} className="crumb-item">
              {!bare && <span className="crumb-sep">{separatorOf(crumb.path)}</span>}
              <button type="button" className="crumb" onClick={() => onNavigate(crumb.path)}>
                {crumb.label}
              </button>
            </span>
          );
        })}
      </nav>
    </div>
  );
}
