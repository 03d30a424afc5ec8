// The row cap shared by the preview tables of the tool dialogs.
import { translate } from "../i18n/translate";

/** At most this many rows of a plan are drawn; the counts always cover the whole plan. */
export const PREVIEW_ROWS = 200;

/** The line under a table that shows only the first rows. */
export function PreviewMore({ total }: { total: number }) {
  if (total <= PREVIEW_ROWS) return null;
  return <div className="batch-more">{translate("batch.previewMore", { count: PREVIEW_ROWS })}</div>;
}
