import { MessageTable } from "./messages";

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

test("every key has a Chinese and an English text with the same placeholders", () => {
  const faults: string[] = [];
  for (const [key, [zh, en]] of Object.entries(MessageTable)) {
    if (zh.trim() === "" || en.trim() === "") faults.push(`${key}: empty text`);
    if (placeholders(zh).join() !== placeholders(en).join()) faults.push(`${key}: placeholders differ`);
    if (zh !== zh.trim() || en !== en.trim()) faults.push(`${key}: surrounding blanks`);
  }
  expect(faults).toEqual([]);
});

test("keys are a family and a dotted name", () => {
  const bad = Object.keys(MessageTable).filter((k) => !/^[a-z]+(\.[A-Za-z]+)+$/.test(k));
  expect(bad).toEqual([]);
});
