// The keyboard stays with the pane: when what held it inside the pane goes away (a rename field,
// a crumb of the folder left, the path field, a menu or a dialog of the pane), the page would be
// left holding it, and the pane's keys, type-ahead and select-all with them.
import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from "react";

/** `focusVisible` is newer than the DOM types: whether the focus ring shows. */
type RingOptions = FocusOptions & { focusVisible?: boolean };

/** Keeps the keyboard with the pane; answers how to give it back to the pane. */
export function usePaneFocus(paneRef: RefObject<HTMLElement | null>): () => void {
  // Whether the last focus of the window was inside the pane and went nowhere else since, and
  // whether the keyboard or the pointer was used last (unknown until the pane sees either).
  const seen = useRef<{ holds: boolean; byKey?: boolean }>({ holds: false });

  useEffect(() => {
    const pane = paneRef.current;
    if (!pane) return;
    const inside = (e: Event) => e.target instanceof Node && pane.contains(e.target);
    const focusIn = (e: Event) => void (seen.current.holds = inside(e));
    // A press on the page outside the pane gives the keyboard up, even where nothing takes it.
    const pointerDown = (e: Event) => void (seen.current = { holds: inside(e), byKey: false });
    const keyDown = () => void (seen.current.byKey = true);
    document.addEventListener("focusin", focusIn);
    document.addEventListener("pointerdown", pointerDown, true);
    document.addEventListener("keydown", keyDown, true);
    return () => {
      document.removeEventListener("focusin", focusIn);
      document.removeEventListener("pointerdown", pointerDown, true);
      document.removeEventListener("keydown", keyDown, true);
    };
  }, [paneRef]);

  // Taken back after a key, the pane shows its ring, as a browser shows it for focus the
  // keyboard moved; before the pane has seen either, the browser decides as it does for any.
  const focusPane = useCallback(() => {
    const { byKey } = seen.current;
    const options: RingOptions =
      byKey === undefined ? { preventScroll: true } : { preventScroll: true, focusVisible: byKey };
    paneRef.current?.focus(options);
  }, [paneRef]);

  // After every drawing of the pane, which is when its elements go away.
  useLayoutEffect(() => {
    if (!seen.current.holds) return;
    const at = document.activeElement;
    if (at === null || at === document.body) focusPane();
  });
  return focusPane;
}
