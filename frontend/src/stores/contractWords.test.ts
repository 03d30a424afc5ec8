// The page's own words and defaults below the api layer, held to the back end's.
import { RECORDS, type RecordSpec } from "../api/contract";
import type { Theme } from "../api/types";
import type { ThemePref } from "../utils/theme";
import { DEFAULT_PREFS } from "./defaultPrefs";

/** True exactly when A and B are the same set of words. */
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;

test("a first start's preferences are the back end's defaults", () => {
  expect(DEFAULT_PREFS).toEqual((RECORDS.get("ViewPrefs") as RecordSpec).default);
});

test("the theme words the style sheets follow are the back end's", () => {
  // The utilities cannot import the api; a word renamed on either side fails the type check.
  const same: Same<ThemePref, Theme> = true;
  expect(same).toBe(true);
});
