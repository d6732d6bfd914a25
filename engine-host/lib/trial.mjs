// The first load of a speech model's files runs in a child process (engine-host/trial.mjs) before
// the host builds the engine itself. The speech toolkit ends its process on a file it cannot use
// (a damaged graph aborts it, missing metadata exits it, a wrong extractor crashes it), and the
// checks before a load cannot see every such file; the child's end is then the answer, and the
// host lives on.

import {spawn} from "node:child_process";
import {fileURLToPath} from "node:url";
import {HostError} from "./errors.mjs";

const trialScript = fileURLToPath(new URL("../trial.mjs", import.meta.url));
// The child's exit code when the toolkit raised an error: the load in the host will raise it too.
export const trialRaisedError = 3;

// Resolves when `method` with `params` loads in a child process, or fails there with an error the
// toolkit raises; rejects with `modelFileInvalid` when the load ended the child. The error names
// the file at fault when the toolkit's last words name exactly one of `files`, else all of them.
export function loadInChildProcess(method, params, files, what) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [trialScript], {stdio: ["pipe", "ignore", "pipe"]});
    let stderr = "";
    child.stderr.on("data", (chunk) => {
      stderr = (stderr + chunk).slice(-16384);
    });
    child.on("error", (e) => reject(new HostError("internal", `The trial load could not start: ${e.message}`)));
    child.on("close", (code, signal) => {
      if (code === 0 || code === trialRaisedError) {
        resolve();
        return;
      }
      const lines = stderr.split("\n").map((line) => line.trim()).filter((line) => line.length > 0);
      const last = lines.at(-1);
      const named = files.filter((file) => stderr.includes(file));
      const how = signal ? `it crashed the speech toolkit (${signal})` : `the speech toolkit stopped on it (exit code ${code})`;
      const message = `The ${what} could not be loaded from its files: ${how}${last ? `: ${last}` : ""}`;
      if (named.length === 1) {
        reject(new HostError("modelFileInvalid", message, named[0]));
      } else {
        reject(new HostError("modelFileInvalid", message, undefined, files));
      }
    });
    child.stdin.on("error", () => {});
    child.stdin.end(JSON.stringify({method, params: {...params, trial: false}}));
  });
}
