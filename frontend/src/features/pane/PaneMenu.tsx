// The in-app context menu: a layer over the window that closes it on any click, and the menu
// at the pointer. Arrow keys move between its items; Escape reaches the pane, which closes it.
// The item Enter acts on is the focused one, painted as the one under the pointer; the pointer
// moves the focus along, so only one item is ever painted.
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { MenuItem } from "./menus";

export interface PaneMenuProps {
  readonly x: number;
  readonly y: number;
  readonly items: readonly MenuItem[];
  readonly onChoose: (action: string) => void;
  readonly onClose: () => void;
}

export function PaneMenu({ x, y, items, onChoose, onClose }: PaneMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState({ left: x, top: y });

  // Kept inside the window, and the first item focused for the keyboard.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setAt({
      left: Math.max(0, Math.min(x, window.innerWidth - r.width)),
      top: Math.max(0, Math.min(y, window.innerHeight - r.height)),
    });
    el.querySelector<HTMLButtonElement>(".ctx-item")?.focus();
  }, [x, y]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") {
      // Letters would reach the pane's type-ahead under the open menu.
      if (e.key !== "Escape") e.stopPropagation();
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>(".ctx-item") ?? [])];
    const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = (i + (e.key === "ArrowDown" ? 1 : buttons.length - 1)) % buttons.length;
    buttons[i < 0 ? 0 : next]?.focus();
  };

  const close = (e: { preventDefault(): void; stopPropagation(): void }) => {
    e.preventDefault();
    e.stopPropagation();
    onClose();
  };

  return (
    <>
      <div className="ctx-backdrop" onClick={close} onContextMenu={close} />
      <div
        ref={ref}
        className="ctxmenu"
        role="menu"
        style={{ left: at.left, top: at.top }}
        onContextMenu={(e) => e.preventDefault()}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={onKeyDown}
      >
        {items.map((item) => (
          <button
            key={item.action}
            type="button"
            role="menuitem"
            className={item.danger ? "ctx-item danger" : "ctx-item"}
            onClick={() => onChoose(item.action)}
            onPointerMove={(e) => {
              if (document.activeElement !== e.currentTarget) e.currentTarget.focus({ preventScroll: true });
            }}
          >
            {item.label}
          </button>
        ))}
      </div>
    </>
  );
}
