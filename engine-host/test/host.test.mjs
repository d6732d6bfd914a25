import {test} from "node:test";
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {fileURLToPath} from "node:url";
import {FrameReader, encodeFrame} from "../lib/framing.mjs";

const hostScript = fileURLToPath(new URL("../host.mjs", import.meta.url));

// A host whose recognisers are stand-ins taking `secondsPerAudioSecond`; `next()` gives its frames.
function startHost(secondsPerAudioSecond) {
  const child = spawn(process.execPath, [hostScript], {
    env: {...process.env, WENDRIL_STAND_IN_RECOGNIZER: JSON.stringify({secondsPerAudioSecond})},
    stdio: ["pipe", "pipe", "inherit"],
  });
  const reader = new FrameReader();
  const waiting = [];
  const frames = [];
  child.stdout.on("data", (chunk) => {
    reader.push(chunk);
    for (let frame = reader.next(); frame; frame = reader.next()) {
      if (waiting.length > 0) waiting.shift()(frame);
      else frames.push(frame);
    }
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({code, signal})));
  return {
    child,
    exited,
    next: () => (frames.length > 0 ? Promise.resolve(frames.shift()) : new Promise((resolve) => waiting.push(resolve))),
    send: (header, payload) => child.stdin.write(encodeFrame(header, payload)),
  };
}

test("the host leaves when its input closes, also in the middle of a request", {timeout: 30000}, async () => {
  const host = startHost(1000);
  assert.equal((await host.next()).header.type, "hello");
  host.send({id: 1, method: "asr.load", params: {type: "transducer"}});
  const loaded = await host.next();
  assert.equal(loaded.header.type, "result");
  // 0.1 s of audio at a thousand times its length: the pass would take 100 s.
  host.send({id: 2, method: "asr.transcribe", params: {handle: loaded.header.result.handle}}, new Float32Array(1600));
  host.child.stdin.end();
  assert.deepEqual(await host.exited, {code: 0, signal: null});
});
