// What the list area says besides its entries: an empty folder or filter, a cut-off listing,
// the search's count, and the card of the last failure.
import { translate } from "../../i18n/translate";
import { errorDetail, errorText } from "../../utils/format";
import type { PaneModel, PaneState } from "./paneModel";

export function PaneNotes({ model, state, empty }: { model: PaneModel; state: PaneState; empty: boolean }) {
  const filterText = state.filter.trim();
  const { search, error } = state;
  return (
    <>
      {empty && (
        <div className="empty">
          {filterText !== "" ? translate("empty.filter", { filter: filterText }) : translate("empty.dir")}
        </div>
      )}
      {state.listing?.truncated && (
        <div className="trunc-note">{translate("status.truncated", { count: state.listing.entries.length })}</div>
      )}
      {search && (
        <div className="trunc-note">
          {translate("search.matches", { query: search.query, count: search.result.hits.length }) +
            (search.result.truncated
              ? ` · ${translate("status.truncated", { count: search.result.hits.length })}`
              : "")}
        </div>
      )}
      {error && (
        <div className="error-card" role="alert">
          <div className="error-body">
            <div className="error-title">{translate("err.title")}</div>
            <div className="error-text">{errorText(error.code, error.message)}</div>
            {errorDetail(error.code, error.message) !== "" && (
              <div className="error-detail">{errorDetail(error.code, error.message)}</div>
            )}
            {error.path !== "" && <div className="error-path">{error.path}</div>}
          </div>
          <div className="error-actions">
            <button type="button" className="btn" onClick={() => model.dismissError()}>
              {translate("err.dismiss")}
            </button>
          </div>
        </div>
      )}
    </>
  );
}
