// The calls and answers of the fake back end that broke the real one's command contract: a
// command it lacks or a key it does not read. The test set-up fails a test that made any.
export const breaches: string[] = [];

/** The breaches since the last look. */
export function takeContractBreaches(): string[] {
  return breaches.splice(0);
}
