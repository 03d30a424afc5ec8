import { updateBackendOf, type CommandHost } from "../api/update";
import { POLL_MS, UpdateMonitor, type UpdateState } from "./UpdateMonitor";

const state = (phase: UpdateState["phase"], patch: Partial<UpdateState> = {}): UpdateState => ({
  phase,
  version: "0.2.0",
  currentVersion: "0.1.0",
  percent: null,
  error: null,
  notes: null,
  ...patch,
});

/** A host whose update commands answer from `current` and record every call. */
function fakeHost() {
  const calls: string[] = [];
  let emit: ((payload: UpdateState) => void) | null = null;
  const host = {
    calls,
    current: state("idle") as UpdateState,
    failState: false,
    failDownload: false,
    unlistened: 0,
    emit: (s: UpdateState) => emit?.(s),
    invoke: async (cmd: string) => {
      calls.push(cmd);
      if (cmd === "update_state" && host.failState) throw new Error("bridge down");
      if (cmd === "update_download_start" && host.failDownload) throw "no available update to download";
      if (cmd === "update_check_now")
        return { status: "available", version: "0.2.0", currentVersion: "0.1.0", error: null };
      return host.current;
    },
    listen: async (_event: string, handler: (e: { payload: unknown }) => void) => {
      emit = (payload) => handler({ payload });
      return () => {
        host.unlistened++;
        emit = null;
      };
    },
  };
  return host;
}

const polls = (host: ReturnType<typeof fakeHost>) => host.calls.filter((c) => c === "update_state").length;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function started(host = fakeHost()) {
  const monitor = new UpdateMonitor(updateBackendOf(host as CommandHost));
  monitor.start();
  await vi.advanceTimersByTimeAsync(0);
  return { host, monitor };
}

test("asks once at start, then polls only while a download runs", async () => {
  const { host, monitor } = await started();
  expect(polls(host)).toBe(1);
  expect(monitor.state?.phase).toBe("idle");

  host.current = state("downloading", { percent: 10 });
  host.emit(state("downloading", { percent: 0 }));
  await vi.advanceTimersByTimeAsync(POLL_MS * 3);
  expect(polls(host)).toBe(4);
  expect(monitor.state?.percent).toBe(10);

  host.emit(state("error", { error: "bad signature" }));
  await vi.advanceTimersByTimeAsync(POLL_MS * 3);
  expect(polls(host)).toBe(4);
  expect(monitor.state?.error).toBe("bad signature");
});

test("an answer asked for before an event does not replace what the event said", async () => {
  const host = fakeHost();
  let answer: (s: UpdateState) => void = () => {};
  const slow = {
    ...host,
    invoke: (cmd: string) =>
      cmd === "update_state" ? new Promise<UpdateState>((r) => (answer = r)) : host.invoke(cmd),
  };
  const monitor = new UpdateMonitor(updateBackendOf(slow as CommandHost));
  monitor.start();
  await vi.advanceTimersByTimeAsync(0);
  host.emit(state("available"));
  answer(state("idle"));
  await vi.advanceTimersByTimeAsync(0);
  expect(monitor.state?.phase).toBe("available");

  // A later answer is taken again.
  void monitor.refresh();
  answer(state("ready"));
  await vi.advanceTimersByTimeAsync(0);
  expect(monitor.state?.phase).toBe("ready");
});

test("a failed poll keeps the last state", async () => {
  const { host, monitor } = await started();
  host.emit(state("downloading", { percent: 5 }));
  host.failState = true;
  await vi.advanceTimersByTimeAsync(POLL_MS);
  expect(monitor.state).toEqual(state("downloading", { percent: 5 }));
  expect(console.error).toHaveBeenCalledWith("update_state invoke failed", expect.any(Error));
});

test("accepting an update during polling runs one timer, and polling ends when the download does", async () => {
  const { host, monitor } = await started();
  host.emit(state("downloading"));
  host.current = state("downloading", { percent: 50 });
  await monitor.acceptUpdate();
  const before = polls(host);
  await vi.advanceTimersByTimeAsync(POLL_MS);
  expect(polls(host) - before).toBe(1);

  host.current = state("ready", { percent: 100 });
  await vi.advanceTimersByTimeAsync(POLL_MS);
  expect(monitor.polling).toBe(false);
  expect(monitor.state?.phase).toBe("ready");
});

test("a refused download stops polling and reaches the caller", async () => {
  const { host, monitor } = await started();
  host.failDownload = true;
  await expect(monitor.acceptUpdate()).rejects.toBe("no available update to download");
  expect(monitor.polling).toBe(false);
  expect(console.error).toHaveBeenCalledWith("update_download_start failed", "no available update to download");
});

test("checkNow shows checking while it runs and refreshes the state", async () => {
  const { host, monitor } = await started();
  host.current = state("available");
  const seen: boolean[] = [];
  monitor.subscribe(() => seen.push(monitor.checking));
  const result = await monitor.checkNow();
  expect(result.status).toBe("available");
  expect(monitor.state?.phase).toBe("available");
  expect(seen[0]).toBe(true);
  expect(monitor.checking).toBe(false);
});

test("stop ends listening and polling, also when it comes before the listen answers", async () => {
  const { host, monitor } = await started();
  host.emit(state("downloading"));
  monitor.stop();
  await vi.advanceTimersByTimeAsync(POLL_MS * 2);
  expect(host.unlistened).toBe(1);
  expect(monitor.polling).toBe(false);

  const early = new UpdateMonitor(updateBackendOf(host as CommandHost));
  early.start();
  early.stop();
  await vi.advanceTimersByTimeAsync(0);
  expect(host.unlistened).toBe(2);
});
