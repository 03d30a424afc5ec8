// Folder synchronisation through the page's bridge on real folders: preview, then apply, in
// each direction; deleted files land in the back end's own trash.
import { existsSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { expect, test } from "./harness.mjs";

// Writes `files` ({rel: [contents, mtime seconds]}) below `root`.
function tree(root, files) {
  mkdirSync(root, { recursive: true });
  for (const [rel, [contents, mtime]] of Object.entries(files)) {
    const path = join(root, rel);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, contents);
    utimesSync(path, mtime, mtime);
  }
}

// The original paths of everything in the trash of the back end's HOME.
function trashed(home) {
  const info = join(home, ".local/share/Trash/info");
  if (!existsSync(info)) return [];
  return readdirSync(info).map((f) => /\nPath=(.*)\n/.exec(readFileSync(join(info, f), "utf8"))[1]);
}

async function openMain(ctx) {
  const page = await ctx.newPage();
  await page.goto(ctx.server.url);
  await page.waitForFunction(() => window.__corvaneHost !== undefined);
  return page;
}

// Previews and then applies one sync through the bridge.
function previewAndApply(page, args) {
  return page.evaluate(async (a) => {
    const { invoke } = window.__corvaneHost;
    const settle = (p) =>
      p.then(
        (ok) => ({ ok }),
        (error) => ({ error }),
      );
    const preview = await settle(invoke("sync_preview_cmd", { args: a }));
    const apply = await settle(invoke("sync_apply_cmd", { args: a }));
    const again = await settle(invoke("sync_preview_cmd", { args: a }));
    return { preview, apply, again };
  }, args);
}

test("sync: previews and applies each direction on real folders, deletions to the trash", async (ctx) => {
  const page = await openMain(ctx);
  const base = join(ctx.server.home, "sync-e2e");
  const cases = [
    {
      direction: "ltr",
      left: { "docs/a.txt": ["left a", 1_700_000_100], "same.txt": ["same", 1_700_000_000] },
      right: { "same.txt": ["same", 1_700_000_000], "old/extra.txt": ["extra", 1_700_000_000] },
      ops: [
        { action: "copyLtr", rel: "docs/a.txt", reason: "missing" },
        { action: "deleteR", rel: "old/extra.txt", reason: "extra" },
      ],
      check: (l, r) => {
        expect(readFileSync(join(r, "docs/a.txt"), "utf8")).toBe("left a");
        expect(existsSync(join(r, "old"))).toBe(false);
      },
      gone: ["right/old/extra.txt"],
    },
    {
      direction: "rtl",
      left: { "stale.txt": ["stale", 1_700_000_000], "n.txt": ["new on left", 1_700_000_900] },
      right: { "n.txt": ["older", 1_700_000_100], "r.txt": ["from right", 1_700_000_000] },
      ops: [
        { action: "copyRtl", rel: "r.txt", reason: "missing" },
        { action: "deleteL", rel: "stale.txt", reason: "extra" },
      ],
      check: (l) => {
        expect(readFileSync(join(l, "r.txt"), "utf8")).toBe("from right");
        expect(readFileSync(join(l, "n.txt"), "utf8")).toBe("new on left");
      },
      gone: ["left/stale.txt"],
    },
    {
      direction: "both",
      left: { "l.txt": ["only left", 1_700_000_000], "m.txt": ["newer left", 1_700_000_500] },
      right: { "R.TXT": ["only right", 1_700_000_000], "m.txt": ["older", 1_700_000_000] },
      ops: [
        { action: "copyRtl", rel: "R.TXT", reason: "missing" },
        { action: "copyLtr", rel: "l.txt", reason: "missing" },
        { action: "copyLtr", rel: "m.txt", reason: "newer" },
      ],
      check: (l, r) => {
        expect(readFileSync(join(l, "R.TXT"), "utf8")).toBe("only right");
        expect(readFileSync(join(r, "l.txt"), "utf8")).toBe("only left");
        expect(readFileSync(join(r, "m.txt"), "utf8")).toBe("newer left");
      },
      gone: [],
    },
  ];
  for (const c of cases) {
    const left = join(base, c.direction, "left");
    const right = join(base, c.direction, "right");
    tree(left, c.left);
    tree(right, c.right);
    const { preview, apply, again } = await previewAndApply(page, {
      left,
      right,
      direction: c.direction,
      deleteExtras: true,
    });
    expect(preview.ok.left).toBe(left);
    expect(preview.ok.direction).toBe(c.direction);
    expect(preview.ok.ops).toEqual(c.ops);
    expect(preview.ok.truncated).toBe(false);
    expect(apply).toEqual({ ok: { done: c.ops.length, failed: 0, errors: [] } });
    c.check(left, right);
    expect(again.ok.ops).toEqual([]);
    const inTrash = trashed(ctx.server.home);
    for (const rel of c.gone) {
      const original = join(base, c.direction, rel);
      expect(existsSync(original)).toBe(false);
      expect(inTrash.includes(original)).toBe(true);
    }
  }
});

test("sync: refusals reach the page as {code, message} or the dispatcher's text", async (ctx) => {
  const page = await openMain(ctx);
  const answers = await page.evaluate(async () => {
    const { invoke } = window.__corvaneHost;
    const settle = (p) =>
      p.then(
        (ok) => ({ ok }),
        (error) => ({ error }),
      );
    return {
      direction: await settle(
        invoke("sync_preview_cmd", { args: { left: "/a", right: "/b", direction: "LTR", deleteExtras: false } }),
      ),
      remote: await settle(invoke("sync_apply_cmd", { args: ["sftp://nas/x", "/b", "ltr", true] })),
      short: await settle(invoke("sync_preview_cmd", { args: ["/a", "/b", "ltr"] })),
    };
  });
  expect(answers.direction).toEqual({
    error: { code: "badDirection", message: "direction must be ltr|rtl|both, got: LTR" },
  });
  expect(answers.remote).toEqual({
    error: { code: "unsupported", message: "remote path not supported in sync (v1): sftp://nas/x" },
  });
  expect(answers.short).toEqual({
    error:
      "invalid args `args` for command `sync_preview_cmd`: invalid length 3, expected struct SyncArgs with 4 elements",
  });
});
