// Which breadcrumbs a narrow path bar shows: the current folder whole wherever it fits, the
// middle folders as far as there is room, the rest folded into one stand-in after the root; with
// less room the root goes, then the stand-in, and a name wider than the bar shows alone.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

const sum = (values: readonly number[]) => values.reduce((a, b) => a + b, 0);

// Widths are read in fractions of a pixel; a crumb counts as fitting only where it does, or the
// engine shrinks the current folder by that fraction and cuts its last letter.
const fitsIn = (width: number, room: number) => width <= room + 0.01;

/**
 * How many crumbs after the first a bar `room` pixels wide leaves out, for crumbs `widths`
 * pixels wide (each with its separator) and a stand-in `standIn` wide for the ones left out:
 * none when all fit. Else the first and the last stay whatever the room, and the ones just
 * before the last stay while they fit, so the folders nearest the current one are the ones seen.
 */
export function crumbsLeftOut(widths: readonly number[], standIn: number, room: number): number {
  const n = widths.length;
  if (n <= 2 || fitsIn(sum(widths), room)) return 0;
  let used = widths[0] + standIn + widths[n - 1];
  // The first crumb kept after the stand-in; at least one crumb is folded.
  let first = n - 1;
  while (first > 2 && fitsIn(used + widths[first - 1], room)) {
    used += widths[first - 1];
    first--;
  }
  return first - 1;
}

/** What stands before the crumbs kept after the fold: the root, the stand-in alone (for every
 * folder before the current one), or nothing. */
export type CrumbLead = "root" | "fold" | "none";

/**
 * What leads the crumbs in a bar `room` pixels wide, by the same widths as `crumbsLeftOut`: the
 * root where it fits beside the stand-in and the current folder whole; else the stand-in alone
 * where the current folder then fits whole; else the current folder alone, cut at its end where
 * even alone it is wider than the bar.
 */
export function crumbLead(widths: readonly number[], standIn: number, room: number): CrumbLead {
  const n = widths.length;
  if (n <= 1) return "root";
  const last = widths[n - 1];
  if (fitsIn(widths[0] + (n > 2 ? standIn : 0) + last, room)) return "root";
  if (n > 2 && fitsIn(standIn + last, room)) return "fold";
  return "none";
}

/** One thing the bar shows: a crumb by its index, or the stand-in for the folders up to
 * `fold` (the deepest it opens), `leading` where it opens the bar. */
export type CrumbShown = { readonly crumb: number } | { readonly fold: number; readonly leading: boolean };

/** What a bar shows of `count` crumbs with `leftOut` of them left out after `lead`. */
export function crumbsShown(count: number, leftOut: number, lead: CrumbLead): CrumbShown[] {
  const last = count - 1;
  if (count <= 1) return count === 1 ? [{ crumb: 0 }] : [];
  if (lead === "none") return [{ crumb: last }];
  if (lead === "fold") return [{ fold: last - 1, leading: true }, { crumb: last }];
  const kept = Array.from({ length: count - leftOut - 1 }, (_, j) => ({ crumb: j + leftOut + 1 }));
  return leftOut > 0 ? [{ crumb: 0 }, { fold: leftOut, leading: false }, ...kept] : [{ crumb: 0 }, ...kept];
}

interface Measured {
  readonly key: string;
  readonly widths: number[];
  readonly standIn: number;
}

/**
 * The number of crumbs of `path` the bar `navRef` leaves out, kept to its width as the pane is
 * resized. While `measuring` the bar shows every crumb and the stand-in at their own widths; the
 * widths are read then, before the page is painted, once per folder, and again where they were
 * read while the bar was not laid out (a pane not on show). A new width of the bar reuses them.
 */
export function useCrumbFit(
  navRef: RefObject<HTMLElement | null>,
  path: string,
  count: number,
): { leftOut: number; lead: CrumbLead; measuring: boolean } {
  const [fit, setFit] = useState<{ key: string; leftOut: number; lead: CrumbLead }>({
    key: "",
    leftOut: 0,
    lead: "root",
  });
  const [round, setRound] = useState(0);
  const measured = useRef<Measured | null>(null);
  const key = `${round} ${path}`;
  // A bar of one crumb or none (a pane before its first folder) has nothing to fold and is not
  // measured: the window's first drawing then needs no layout of its own.
  const fixed = count <= 1;
  const measuring = !fixed && fit.key !== key;

  useLayoutEffect(() => {
    const nav = navRef.current;
    if (!nav || fixed) return;
    // One read of the laid-out bar per folder (or per round): every crumb and the bar's room at
    // once, so the page is laid out once for it.
    const readRoom = () => {
      const cs = getComputedStyle(nav);
      return nav.getBoundingClientRect().width - parseFloat(cs.paddingLeft || "0") - parseFloat(cs.paddingRight || "0");
    };
    if (measured.current?.key !== key) {
      const width = (el: Element) => el.getBoundingClientRect().width;
      const widths = [...nav.querySelectorAll(":scope > .crumb-item:not(.crumb-fold)")].map(width);
      const standIn = [...nav.querySelectorAll(":scope > .crumb-fold")].map(width)[0] ?? 0;
      // Two crumbs or fewer never fold, whatever their widths.
      measured.current = widths.length <= 2 || widths.some((w) => w > 0) ? { key, widths, standIn } : null;
    }
    const apply = (room: number) => {
      const m = measured.current;
      if (m === null && room > 0) {
        setRound((r) => r + 1);
        return;
      }
      // Without a layout (no engine, or a bar not on show) every crumb shows.
      const laidOut = m !== null && room > 0;
      const leftOut = laidOut ? crumbsLeftOut(m.widths, m.standIn, room) : 0;
      const lead = laidOut ? crumbLead(m.widths, m.standIn, room) : "root";
      setFit((f) => (f.key === key && f.leftOut === leftOut && f.lead === lead ? f : { key, leftOut, lead }));
    };
    apply(readRoom());
    if (typeof ResizeObserver === "undefined") return;
    // A new width comes with the observer's entry, which holds the room without a new layout.
    const observer = new ResizeObserver(([entry]) => apply(entry ? entry.contentRect.width : readRoom()));
    observer.observe(nav);
    return () => observer.disconnect();
  }, [navRef, key, fixed]);

  if (fixed || measuring) return { leftOut: 0, lead: "root", measuring };
  return { leftOut: fit.leftOut, lead: fit.lead, measuring };
}
