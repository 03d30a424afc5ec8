import { ApiError } from "./ApiError";
import { setInvoke } from "./bridge";
import * as commands from "./commands";
import { transferAll } from "./transfer";
import { updateBackend } from "./update";

test("the single-view commands and the update commands reject with an ApiError; a transfer passes the value on and its series reports an ApiError", async () => {
  const refusal = { code: "permission", message: "denied" };
  setInvoke(async () => {
    throw refusal;
  });
  const { onUpdateState: _listens, ...updates } = updateBackend();
  const fns = { ...commands, ...updates } as Record<string, (...args: unknown[]) => Promise<unknown>>;
  const failures: Record<string, unknown> = {};
  for (const [name, fn] of Object.entries(fns)) {
    const args = Array.from({ length: fn.length }, () => "/tmp/x");
    const failure = await fn(...args).then(
      () => "resolved",
      (e: unknown) => e,
    );
    failures[name] = failure instanceof ApiError ? `ApiError ${failure.code}: ${failure.message}` : failure;
  }
  const expected = Object.fromEntries(Object.keys(fns).map((name) => [name, "ApiError permission: denied"]));
  expect(failures).toEqual({ ...expected, fsTransfer: refusal, remoteTransfer: refusal });

  const { firstError } = await transferAll("copy", ["/a/x", "/a/y"], "/b");
  expect([firstError instanceof ApiError, firstError?.code, firstError?.message]).toEqual([
    true,
    "permission",
    "denied",
  ]);
});
