import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { format, resolveConfig } from "prettier";
import contract from "./contract.json";
import { wireSource } from "../test/wireSource";

const FILE = path.join(import.meta.dirname, "wire.ts");
// Made while the file is collected: loading the formatter is slow, and no test waits on it.
const made = await format(wireSource(contract as never), { ...(await resolveConfig(FILE)), filepath: FILE });
if (process.env.CORVANE_WRITE_CONTRACT === "1") writeFileSync(FILE, made);

test("wire.ts is what contract.json makes of it: its words, records and defaults", () => {
  // A contract written again must be followed by the page's types, or its words go unchecked.
  expect(readFileSync(FILE, "utf8"), "api/wire.ts: rerun this test with CORVANE_WRITE_CONTRACT=1").toBe(made);
});
