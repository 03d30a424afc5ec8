// Which breadcrumbs a narrow path bar shows: the root and the current folder always, the middle
// folders as far as there is room, the rest folded into one stand-in after the root.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

const sum = (values: readonly number[]) => values.reduce((a, b) => a + b, 0);

/**
 * How many crumbs after the first a bar `room` pixels wide leaves out, for crumbs `widths`
 * pixels wide (each with its separator) and a stand-in `standIn` wide for the ones left out:
 * none when all fit. Else the first and the last stay whatever the room, and the ones just
 * before the last stay while they fit, so the folders nearest the current one are the ones seen.
 */
export function crumbsLeftOut(widths: readonly number[], standIn: number, room: number): number {
  const n = widths.length;
  if (n <= 2 || sum(widths) <= room + 0.5) return 0;
  let used = widths[0] + standIn + widths[n - 1];
  // The first crumb kept after the stand-in; at least one crumb is folded.
  let first = n - 1;
  while (first > 2 && used + widths[first - 1] <= room + 0.5) {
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
 * where the current folder then fits whole, else the current folder alone where it fits whole.
 * A current folder too long for the bar on its own is cut after the root and the stand-in, which
 * keep the way up.
 */
export function crumbLead(widths: readonly number[], standIn: number, room: number): CrumbLead {
  const n = widths.length;
  if (n <= 1) return "root";
  const last = widths[n - 1];
  const fits = (width: number) => width <= room + 0.5;
  if (fits(widths[0] + (n > 2 ? standIn : 0) + last)) return "root";
  if (n > 2 && fits(standIn + last)) return "fold";
  return fits(last) ? "none" : "root";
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
 * read while the bar was not laid out (a pane not on show).
 */
export function useCrumbFit(
  navRef: RefObject<HTMLElement | null>,
  path: string,
): { leftOut: number; lead: CrumbLead; measuring: boolean } {
  const [fit, setFit] = useState<{ key: string; leftOut: number; lead: CrumbLead }>({
    key: "",
    leftOut: 0,
    lead: "root",
  });
  const [round, setRound] = useState(0);
  const measured = useRef<Measured | null>(null);
  const key = `${round} ${path}`;
  const measuring = fit.key !== key;

  useLayoutEffect(() => {
    const nav = navRef.current;
    if (!nav) return;
    if (measured.current?.key !== key) {
      const width = (el: Element) => el.getBoundingClientRect().width;
      const widths = [...nav.querySelectorAll(":scope > .crumb-item:not(.crumb-fold)")].map(width);
      const standIn = [...nav.querySelectorAll(":scope > .crumb-fold")].map(width)[0] ?? 0;
      // Two crumbs or fewer never fold, whatever their widths.
      measured.current = widths.length <= 2 || widths.some((w) => w > 0) ? { key, widths, standIn } : null;
    }
    const apply = () => {
      const cs = getComputedStyle(nav);
      const room = nav.clientWidth - parseFloat(cs.paddingLeft || "0") - parseFloat(cs.paddingRight || "0");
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
    apply();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(apply);
    observer.observe(nav);
    return () => observer.disconnect();
  }, [navRef, key]);

  return { leftOut: measuring ? 0 : fit.leftOut, lead: measuring ? "root" : fit.lead, measuring };
}
