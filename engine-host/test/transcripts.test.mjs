import {test} from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {Handles} from "../lib/handles.mjs";
import {makeSpeechHandlers, parseResultJson, useToolkit} from "../lib/speech.mjs";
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

// Transcribes once with a recogniser whose binding gives `json`.
async function transcribeWith(json) {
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
    return await host["asr.transcribe"]({handle}, new Float32Array(1600));
  } finally {
    fs.rmSync(folder, {recursive: true});
  }
}

test("a transcript holding line breaks, a blank line and a tab reaches the app whole", async () => {
  const words = "Dear Sam,\n\nthe list:\n\tmilk\r\nand \u0001 bread";
  const json = bindingJson(words);
  assert.throws(() => JSON.parse(json), SyntaxError, "the fixture holds what JSON.parse refuses");
  const result = await transcribeWith(json);
  // Line breaks and tabs are the words'; a CR and other control characters are not.
  assert.equal(result.text, "Dear Sam,\n\nthe list:\n\tmilk\nand  bread");
  assert.deepEqual(result.tokens, ["a", '"q"', "b\\"]);
  assert.deepEqual(result.timestamps, [0.1, 0.5]);
});

// What a model said reached a terminal raw: a title set, the screen cleared, a CR that ends the
// line, a bell, and an override that shows the words reversed. A NUL ends the binding's C string
// inside the words, and failed the whole dictation.
test("a transcript with escape sequences, CR, BEL, an RTL override and a NUL gives the words without them", async () => {
  const words = "\u001b]0;owned\u0007\u001b[2J\u001b[31mbuy oats\u001b[0m\r\u0007 and \u202emilk\u202c\u009b1mnow\u007f\ufeff.";
  const result = await transcribeWith(bindingJson(words));
  assert.equal(result.text, "buy oats and milknow.");
  // As the binding hands it over: cut at the NUL, mid-string.
  const cut = bindingJson(`${words}\u0000 and more`);
  const atNul = cut.slice(0, cut.indexOf("\u0000"));
  assert.throws(() => JSON.parse(atNul), SyntaxError, "the fixture is cut as the binding cuts it");
  const whole = await transcribeWith(atNul);
  assert.equal(whole.text, "buy oats and milknow.");
  assert.deepEqual(whole.tokens, []);
});

test("a result cut anywhere in a string still reads as what came before", () => {
  const json = bindingJson("words");
  for (const at of ["\"text\": \"wo", "\"tokens\": [\"a\", \"\\\"q", "\"timestamps\": [0.1, 0.5], \"tok"]) {
    const cut = json.slice(0, json.indexOf(at) + at.length);
    assert.doesNotThrow(() => parseResultJson(cut), cut);
  }
  assert.equal(parseResultJson(json.slice(0, json.indexOf("\"text\": \"wo") + 11)).text, "wo");
});
