// Work that can wait until the page has drawn what it was doing.

/** Resolves once what the page has drawn so far is on screen (at once where it cannot tell). */
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== "function") return resolve();
    // A timer set from a frame callback fires once that frame is on screen.
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

/** Runs `fn` when the page is idle, or after the next frame where it cannot tell; answers a cancel. */
export function whenIdle(fn: () => void): () => void {
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback(() => fn(), { timeout: 1000 });
    return () => cancelIdleCallback(id);
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A timer set from a frame callback fires once that frame is on screen.
  const frame =
    typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => (timer = setTimeout(fn, 0))) : undefined;
  if (frame === undefined) timer = setTimeout(fn, 0);
  return () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
