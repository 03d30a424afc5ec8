// A test that runs out of time goes on in the background, and what it still awaits would run
// inside the tests after it: React's act scope is global, so an act left open by an ended test
// keeps a later test's render from being committed, and its next steps would act on that
// test's document and fake clock. The page tests' steps go through here: a step of an ended
// test never returns, and a test's end waits for the step in flight to close.

// Taken before any test fakes the clock.
const realSetTimeout = globalThis.setTimeout;

let current = { over: false };
let inFlight: Promise<unknown> = Promise.resolve();
const never = new Promise<never>(() => {});

export function beginTest(): void {
  current = { over: false };
}

export async function endTest(): Promise<void> {
  current.over = true;
  await inFlight.catch(() => {});
  // Scopes opened outside these steps close within a turn of the event loop.
  await new Promise((resolve) => realSetTimeout(resolve, 0));
}

/** Runs one step of the current test; once that test has ended, the step never returns. */
export async function testStep<T>(start: () => PromiseLike<T>): Promise<T> {
  const mine = current;
  if (mine.over) return never;
  const step = Promise.resolve(start());
  inFlight = step;
  const value = await step;
  return mine.over ? never : value;
}
