import { FakeBackend } from "../test/fakeBackend";
import { transferPath } from "./transfer";

test.each([
  [
    "/home/u/a.txt",
    "sftp://host/up",
    "remote_transfer_cmd",
    { src: "/home/u/a.txt", destDir: "sftp://host/up", action: "copy" },
  ],
  [
    "/home/u/a.txt",
    "webdav://dav/x",
    "remote_transfer_cmd",
    { src: "/home/u/a.txt", destDir: "webdav://dav/x", action: "copy" },
  ],
  ["ftp://h/a.txt", "/home/u", "remote_transfer_cmd", { src: "ftp://h/a.txt", destDir: "/home/u", action: "copy" }],
  [
    "/home/u/a.txt",
    "/srv",
    "fs_transfer",
    { args: { action: "copy", src: "/home/u/a.txt", destDir: "/srv", overwrite: false } },
  ],
])("a copy from %s into %s goes to %s", async (src, destDir, cmd, args) => {
  const backend = new FakeBackend().add("/home/u/a.txt", "/srv/");
  await transferPath({ action: "copy", src, destDir, overwrite: false });
  expect(backend.host.calls).toEqual([{ cmd, args }]);
});

test("answers and rejections come back as the command gave them", async () => {
  const backend = new FakeBackend().add("/home/u/a.txt", "/srv/a.txt");
  expect(await transferPath({ action: "move", src: "/home/u/a.txt", destDir: "sftp://h/in", overwrite: false })).toBe(
    "sftp://h/in/a.txt",
  );
  await expect(
    transferPath({ action: "copy", src: "/home/u/a.txt", destDir: "/srv", overwrite: false }),
  ).rejects.toEqual({
    code: "destExists",
    message: "destination already exists",
  });
  await expect(
    transferPath({ action: "copy", src: "sftp://a/x", destDir: "ftp://b/", overwrite: false }),
  ).rejects.toMatchObject({
    code: "unsupported",
  });
  expect(backend.calls("fs_transfer")).toHaveLength(1);
});
