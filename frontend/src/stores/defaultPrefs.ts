import type { ViewPrefs } from "../api/types";
import { DEFAULTS } from "../api/wire";

/** The preferences of a first start, before the state has any: the back end's defaults. */
export const DEFAULT_PREFS: ViewPrefs = DEFAULTS.ViewPrefs;
