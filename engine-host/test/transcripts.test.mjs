import {test} from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {Handles} from "../lib/handles.mjs";
import {makeSpeechHandlers, useToolkit} from "../lib/speech.mjs";
import {shells} from "./onnxFixture.mjs";

// The binding's result as it writes it: the words go into the JSON unescaped, with JSON's own
// whitespace between the fields.
function bindingJson(text) {
  return `{\n\t"lang": "", "emotion": "", "event": "", "text": "${text}",\n"timestamps": [0.1, 0.5], "tokens": ["a", "\\"q\\"", "b\\\\"]}`;
}

// Shaped as the real toolkit: a recogniser object with a handle, and its addon giving JSON text.
function toolkitReturning(json) {
  return {
    OfflineRecognizer: class {
      static async createAsync() {
        return Object.assign(new this(), {handle: {}});
      }
      createStream() {
        return {handle: {}, setOption() {}, acceptWaveform() {}};
      }
      async decodeAsync() {
        return JSON.parse(json);
      }
    },
    addon: {decodeOfflineStreamAsync: async () => json},
  };
}

test("a transcript holding line breaks, a blank line and a tab reaches the app whole", async () => {
  const words = "Dear Sam,\n\nthe list:\n\tmilk\r\nand \u0001 bread";
  const json = bindingJson(words);
  assert.throws(() => JSON.parse(json), SyntaxError, "the fixture holds what JSON.parse refuses");
  useToolkit(toolkitReturning(json));
  const host = makeSpeechHandlers(new Handles());
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "qwen-tokenizer-"));
  try {
    for (const name of ["vocab.json", "merges.txt", "tokenizer_config.json"]) fs.writeFileSync(path.join(folder, name), "{}");
    const shell = (name) => {
      const file = path.join(folder, `${name}.onnx`);
      fs.writeFileSync(file, shells[name]());
      return file;
    };
    const files = {convFrontend: shell("qwen3AsrFrontEnd"), encoder: shell("qwen3AsrEncoder"), decoder: shell("qwen3AsrDecoder"),
                   tokenizer: folder};
    const {handle} = await host["asr.load"]({type: "qwen3Asr", files});
    const result = await host["asr.transcribe"]({handle}, new Float32Array(1600));
    assert.equal(result.text, words);
    assert.deepEqual(result.tokens, ["a", '"q"', "b\\"]);
    assert.deepEqual(result.timestamps, [0.1, 0.5]);
  } finally {
    fs.rmSync(folder, {recursive: true});
  }
});
