// A drive's name cut to its item's width so that what tells two drives apart stays in view: an
// ellipsis at the end of the text, as other names have, would hide the end of the mount point.
import { useLayoutEffect, useRef, useState } from "react";
import { fitDriveText, type DriveText } from "./places";

let canvas: CanvasRenderingContext2D | null = null;

/** How wide a text is in the font of `el`. */
function widthIn(el: Element): (text: string) => number {
  canvas ??= document.createElement("canvas").getContext("2d");
  const cs = getComputedStyle(el);
  const ctx = canvas!;
  ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  return (text) => ctx.measureText(text).width;
}

export function DriveName({ text }: { text: DriveText }) {
  const ref = useRef<HTMLSpanElement>(null);
  const { label, head, tail } = text;
  const [shown, setShown] = useState(label + head + tail);

  useLayoutEffect(() => {
    // The item's name box, whose width its text does not change.
    const box = ref.current?.parentElement;
    if (!box) return;
    const fit = () => {
      // Without a layout (no engine, or an item not on show) the whole name stands.
      const room = box.clientWidth;
      // A pixel to spare for the rounding between the measure and the layout.
      setShown(room > 0 ? fitDriveText({ label, head, tail }, room - 1, widthIn(box)) : label + head + tail);
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    observer.observe(box);
    return () => observer.disconnect();
  }, [label, head, tail]);

  return <span ref={ref}>{shown}</span>;
}
