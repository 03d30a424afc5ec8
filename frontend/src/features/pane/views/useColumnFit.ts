// The widths the detail columns need, measured from their real texts in the list's own font:
// once per language, with a hidden probe laid out beside the list, so long listings cost nothing.
import { useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { DetailColumn } from "../../../i18n/fixedTexts";
import { ALL_COLUMNS } from "./cells";
import { columnSamples, fitColumns, type ColumnFit, type ColumnNeeds } from "./columnFit";

const measured = new Map<string, ColumnNeeds>();

/**
 * Lays the samples of every column out in `host` (inside the list area, so they take its font),
 * reads their widths and takes the probe away again. Null where nothing was laid out (no layout
 * engine, or a host not on show), which is not kept.
 */
function measure(host: HTMLElement, lang: string): ColumnNeeds | null {
  const probe = document.createElement("div");
  probe.className = "col-probe";
  probe.setAttribute("aria-hidden", "true");
  const spans = ALL_COLUMNS.map((column) => {
    const { head, values } = columnSamples(column, lang);
    const make = (text: string, className: string) => {
      const span = document.createElement("span");
      span.className = className;
      span.textContent = text;
      probe.appendChild(span);
      return span;
    };
    return [
      column,
      [...head.map((t) => make(t, "col-probe-head")), ...values.map((t) => make(t, `col-probe-cell col-${column}`))],
    ] as const;
  });
  host.appendChild(probe);
  const needs = {} as Record<DetailColumn, number>;
  for (const [column, list] of spans) {
    needs[column] = Math.ceil(Math.max(...list.map((s) => s.getBoundingClientRect().width)));
  }
  probe.remove();
  // A list area not on show (behind the settings page, say) lays nothing out: measured again later.
  return Object.values(needs).every((w) => w > 0) ? needs : null;
}

/** The needs of the detail columns in language `lang`, measured in the list area of the table `tableRef`. */
function useColumnNeeds(tableRef: RefObject<HTMLElement | null>, lang: string): ColumnNeeds | null {
  const [, redraw] = useState(0);
  const needs = measured.get(lang) ?? null;
  useLayoutEffect(() => {
    const host = tableRef.current?.parentElement ?? null;
    if (measured.has(lang) || host === null) return;
    const measureNow = () => {
      const found = measured.get(lang) ?? measure(host, lang);
      if (found === null) return false;
      measured.set(lang, found);
      redraw((n) => n + 1);
      return true;
    };
    if (measureNow() || typeof ResizeObserver === "undefined") return;
    // A list not on show when the language changed (behind the settings page) lays nothing out:
    // it is measured once it shows again.
    const observer = new ResizeObserver(() => {
      if (measureNow()) observer.disconnect();
    });
    observer.observe(host);
    return () => observer.disconnect();
  }, [tableRef, lang]);
  return needs;
}

/**
 * The detail columns a list shows and their widths, for a list area `width` pixels wide inside
 * (without its scrollbar) and `outerWidth` wide in all; the list's table takes `tableRef`.
 */
export function useColumnFit(
  columns: readonly DetailColumn[],
  lang: string,
  width: number,
  outerWidth: number,
): { tableRef: RefObject<HTMLTableElement | null>; fit: ColumnFit } {
  const tableRef = useRef<HTMLTableElement>(null);
  const needs = useColumnNeeds(tableRef, lang);
  const fit = useMemo(() => fitColumns(columns, needs, width, outerWidth), [columns, needs, width, outerWidth]);
  return { tableRef, fit };
}
