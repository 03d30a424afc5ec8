// What the remote end-to-end tests share: the throw-away OpenSSH server and the keyring look-up.
import { execFileSync, spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const sshdFixture = join(dirname(fileURLToPath(import.meta.url)), "../../backend/testing/sshd_fixture.py");

/** Starts the sshd fixture; resolves to its description and a stop function. */
export function startSshd() {
  const proc = spawn("/usr/bin/python3", [sshdFixture], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  return new Promise((resolve, reject) => {
    proc.on("exit", (code) => reject(new Error(`sshd fixture exited with ${code}`)));
    createInterface({ input: proc.stdout }).once("line", (line) =>
      resolve({
        ...JSON.parse(line),
        async stop() {
          proc.stdin.end();
          await exited;
        },
      }),
    );
  });
}

/** The password stored for a connection id in the session's keyring, or null. */
export function keyringLookup(id) {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "corvane/remote", "account", id], {
      encoding: "utf8",
    });
  } catch {
    return null; // secret-tool fails when nothing matches
  }
}
