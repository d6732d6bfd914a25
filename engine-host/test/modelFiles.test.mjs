import {test} from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {checkGguf, checkTokensFile} from "../lib/modelFiles.mjs";
import {bytes, gguf} from "./ggufFixture.mjs";

const {u32, u64, str} = bytes;
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "gguf-check-"));
process.on("exit", () => fs.rmSync(folder, {recursive: true, force: true}));

function written(name, content) {
  const file = path.join(folder, name);
  fs.writeFileSync(file, content);
  return file;
}

test("a sound GGUF file passes", () => {
  checkGguf(written("sound.gguf", gguf()));
});

test("damaged GGUF headers are refused before any engine reads them", () => {
  // The reported file: 88 bytes whose header claims 2^63 metadata entries.
  const claimsHugeKeyCount = Buffer.concat([Buffer.from("GGUF"), u32(3), u64(0), u64(2n ** 63n), Buffer.alloc(64)]);
  const cases = [
    ["2^63 metadata entries in 88 bytes", claimsHugeKeyCount, /metadata entries cannot fit/],
    ["more tensors than the file can hold", gguf({tensorCount: u64(2n ** 40n)}), /tensors cannot fit/],
    ["a key whose length runs past the end", gguf({keys: Buffer.concat([u64(2n ** 62n), Buffer.alloc(40)])}), /past the end/],
    ["an array longer than the file",
     gguf({keyCount: u64(1), keys: Buffer.concat([str("tokens"), u32(9), u32(4), u64(2n ** 60n)])}), /array runs past/],
    ["an array of strings longer than the file",
     gguf({keyCount: u64(1), keys: Buffer.concat([str("tokens"), u32(9), u32(8), u64(2n ** 50n)])}), /array runs past/],
    ["an unknown metadata type", gguf({keyCount: u64(1), keys: Buffer.concat([str("x"), u32(77), u32(0)])}), /unknown metadata type/],
    ["a tensor with no dimensions", gguf({tensors: Buffer.concat([str("w"), u32(0), u32(0), u64(0)])}), /0 dimensions/],
    ["tensor data past the end", gguf({tensors: Buffer.concat([str("w"), u32(1), u64(8), u32(0), u64(4096)])}), /outside the file/],
    ["tensor data cut short", gguf({data: Buffer.alloc(16, 1)}), /outside the file/],
    ["a header cut in the middle", gguf().subarray(0, 60), /ends inside its header|past the end/],
    ["not GGUF at all", Buffer.from("<html><body>Not found</body></html>"), /not a GGUF model/],
    ["an unknown version", gguf({version: u32(7)}), /not a GGUF model/],
  ];
  for (const [name, content, message] of cases) {
    const file = written(`${name.replace(/\W+/g, "-")}.gguf`, content);
    assert.throws(() => checkGguf(file), (e) => e.code === "modelFileInvalid" && message.test(e.message), name);
  }
});

test("a token table must be one token and its number a line", () => {
  checkTokensFile(written("tokens.txt", "<blk> 0\n▁the 1\n  2\nA 3\r\n"));
  const page = "<!DOCTYPE html>\n<html><body>Rate limited</body></html>\n";
  const cases = [
    ["an HTML page padded to the table's size", page + " ".repeat(800)],
    ["a token without its number", "a 0\nb\n"],
    ["binary data", "a 0\n\u0000\u0001 1\n"],
    ["only blank lines", "\n\n"],
  ];
  for (const [name, content] of cases) {
    const file = written(`${name.replace(/\W+/g, "-")}.txt`, content);
    assert.throws(() => checkTokensFile(file), (e) => e.code === "modelFileInvalid" && e.file === file, name);
  }
});
