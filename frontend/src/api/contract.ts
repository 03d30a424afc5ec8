// The back end's command surface, as its command table describes it (contract.json is written
// from that table by a back-end test, which fails when the two differ). Page tests hold every
// call against it, so a command or key renamed on either side fails a test.
import contract from "./contract.json";

/** Where a command runs in the back end: on its loop thread or as a task. */
export type Runs = "loop" | "task";

/** One command of the back end's table. */
export interface CommandSpec {
  readonly name: string;
  readonly runs: Runs;
  /** The argument keys the command reads, in order. */
  readonly keys: readonly string[];
}

/** Every command of the back end, by name. */
export const COMMANDS: ReadonlyMap<string, CommandSpec> = new Map(
  (contract.commands as CommandSpec[]).map((c) => [c.name, c]),
);

/** Why a call breaks the contract: a command the back end lacks or a key it does not read;
 * null when it keeps to it. */
export function contractBreach(cmd: string, args: Record<string, unknown>): string | null {
  const spec = COMMANDS.get(cmd);
  if (!spec) return `the back end has no command "${cmd}"`;
  const unknown = Object.keys(args).filter((k) => !spec.keys.includes(k));
  if (unknown.length > 0) return `"${cmd}" reads no key ${unknown.map((k) => `"${k}"`).join(", ")}`;
  return null;
}
