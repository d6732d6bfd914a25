// Loads one speech engine from the request on stdin ({method, params}) and exits: 0 when it
// loaded, 3 when the toolkit raised an error. Any other end (a signal, the toolkit's own exit)
// means the files bring the toolkit down. See lib/trial.mjs.

import {Handles} from "./lib/handles.mjs";
import {makeSpeechHandlers} from "./lib/speech.mjs";
import {trialRaisedError} from "./lib/trial.mjs";

for (const name of ["log", "info", "debug", "warn"]) console[name] = console.error;

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  input += chunk;
});
process.stdin.on("end", async () => {
  try {
    const {method, params} = JSON.parse(input);
    await makeSpeechHandlers(new Handles())[method](params);
    process.exit(0);
  } catch (e) {
    process.stderr.write(`${e.message ?? e}\n`);
    process.exit(trialRaisedError);
  }
});
