import { buildPhoneticIndex, enrichPhoneticIndex, loadConverter, resetConverter } from "./phonetic";

afterEach(() => resetConverter());

test("records romanise Chinese characters and lower-case everything else", () => {
  const fake = (ch: string) => ({ 北: "Bei", 京: "jing", 㐀: "" })[ch] ?? "";
  expect(buildPhoneticIndex(["北京A-1.txt", "Plain", "㐀x"], fake)).toEqual([
    { name: "北京A-1.txt", lower: "北京a-1.txt", full: "beijinga-1.txt", initials: "bja-1.txt", hasPinyin: true },
    { name: "Plain", lower: "plain", full: "", initials: "", hasPinyin: false },
    // A character without a reading stands for itself.
    { name: "㐀x", lower: "㐀x", full: "㐀x", initials: "㐀x", hasPinyin: true },
  ]);
  expect(buildPhoneticIndex(["北京"], null)[0].hasPinyin).toBe(false);
});

test("the real converter gives beijing and bj for 北京", async () => {
  const [record] = await enrichPhoneticIndex(buildPhoneticIndex(["北京"], null));
  expect(record).toMatchObject({ full: "beijing", initials: "bj", hasPinyin: true });
});

test("the converter is loaded once, only for Chinese names, and a failed load is not tried again", async () => {
  const loads = vi.fn(() => Promise.reject(new Error("chunk missing")));
  resetConverter(loads);
  vi.spyOn(console, "error").mockImplementation(() => {});
  expect(await enrichPhoneticIndex(buildPhoneticIndex(["apple"], null))).toHaveLength(1);
  expect(loads).not.toHaveBeenCalled();

  const [a, b] = await Promise.all([
    enrichPhoneticIndex(buildPhoneticIndex(["北京"], null)),
    enrichPhoneticIndex(buildPhoneticIndex(["南京"], null)),
  ]);
  expect(a[0]).toMatchObject({ full: "北京", initials: "北京", hasPinyin: true });
  expect(b[0].full).toBe("南京");
  expect((await loadConverter())("北")).toBe("北");
  expect(loads).toHaveBeenCalledTimes(1);
});
