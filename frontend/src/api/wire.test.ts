import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { format, resolveConfig } from "prettier";
import contract from "./contract.json";
import { wireSource } from "../test/wireSource";

const FILE = path.join(import.meta.dirname, "wire.ts");

test("wire.ts is what contract.json makes of it: its words, records and defaults", async () => {
  const options = await resolveConfig(FILE);
  const made = await format(wireSource(contract as never), { ...options, filepath: FILE });
  if (process.env.CORVANE_WRITE_CONTRACT === "1") writeFileSync(FILE, made);
  // A contract written again must be followed by the page's types, or its words go unchecked.
  expect(readFileSync(FILE, "utf8"), "api/wire.ts: rerun this test with CORVANE_WRITE_CONTRACT=1").toBe(made);
});
