// A failure while drawing one region of the window (a pane, the sidebar, a dialog, the settings
// page) shows that region's error card with a way to draw it again; the rest of the window stays.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { translate } from "../i18n/translate";
import { errorText } from "../utils/format";
import { failureOf } from "../utils/failure";

export interface RegionBoundaryProps {
  /** Names the region in the console. */
  readonly region: string;
  /** Classes of the card's frame, so it takes the region's place in the layout. */
  readonly className?: string;
  /** Fetches afresh what the region draws, before the card's reload draws it again; a failure
   * keeps the card, with the reason. */
  readonly refetch?: () => Promise<unknown>;
  /** A way on from the card to what the region would otherwise lead to. */
  readonly extraAction?: { readonly label: string; readonly onClick: () => void };
  readonly children?: ReactNode;
}

interface RegionState {
  readonly failure: { readonly message: string } | null;
  /** Whether the card waits for `refetch`. */
  readonly reloading: boolean;
  /** Counts the reloads: a new one draws the region afresh. */
  readonly epoch: number;
}

const messageOf = (thrown: unknown) => (thrown instanceof Error ? thrown.message : String(thrown));

export class RegionBoundary extends Component<RegionBoundaryProps, RegionState> {
  state: RegionState = { failure: null, reloading: false, epoch: 0 };

  static getDerivedStateFromError(thrown: unknown): Partial<RegionState> {
    return { failure: { message: messageOf(thrown) } };
  }

  componentDidCatch(thrown: unknown, info: ErrorInfo): void {
    console.error(`${this.props.region} failed to draw`, thrown, info.componentStack);
  }

  private readonly redraw = () => this.setState((s) => ({ failure: null, reloading: false, epoch: s.epoch + 1 }));

  private readonly reload = () => {
    const refetch = this.props.refetch;
    if (!refetch) return this.redraw();
    this.setState({ reloading: true });
    refetch().then(this.redraw, (e: unknown) =>
      this.setState({ reloading: false, failure: { message: failureOf(e).message } }),
    );
  };

  render(): ReactNode {
    const { failure, reloading, epoch } = this.state;
    const extra = this.props.extraAction;
    if (failure === null) return <Fragment key={epoch}>{this.props.children}</Fragment>;
    const frame = this.props.className ? `region-error ${this.props.className}` : "region-error";
    return (
      <div className={frame} data-region={this.props.region}>
        <div className="error-card" role="alert">
          <div className="error-body">
            <div className="error-title">{translate("err.title")}</div>
            <div className="error-text">{errorText("io", failure.message)}</div>
          </div>
          <div className="error-actions">
            {extra && (
              <button type="button" className="btn" onClick={extra.onClick}>
                {extra.label}
              </button>
            )}
            <button type="button" className="btn" disabled={reloading} onClick={this.reload}>
              {translate("nav.refresh")}
            </button>
          </div>
        </div>
      </div>
    );
  }
}
