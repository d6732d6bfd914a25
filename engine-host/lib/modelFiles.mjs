// Checks a model file before an engine sees it. The speech toolkit does not raise an error for a
// damaged or foreign file: it aborts the whole process, or (the voice-activity detector) quietly
// does nothing. So every path is looked at here first.

import fs from "node:fs";
import path from "node:path";
import {HostError} from "./errors.mjs";
import {FileWindow} from "./fileWindow.mjs";
import {kindProblem} from "./modelKinds.mjs";
import {readOnnxModel} from "./onnxModel.mjs";

function statFile(file, what) {
  if (typeof file !== "string" || file.length === 0) throw new HostError("badRequest", `No ${what} file given.`);
  let stat;
  try {
    stat = fs.statSync(file);
  } catch {
    throw new HostError("modelFileMissing", `The ${what} file ${file} does not exist.`);
  }
  return stat;
}

// Bytes per block and values per block of the GGML tensor types whose layout is known here; a tensor
// of another type is only checked to start within the file.
const ggmlTypes = new Map([
  [0, [4, 1]], [1, [2, 1]], [2, [18, 32]], [3, [20, 32]], [6, [22, 32]], [7, [24, 32]], [8, [34, 32]],
  [9, [36, 32]], [10, [84, 256]], [11, [110, 256]], [12, [144, 256]], [13, [176, 256]], [14, [210, 256]],
  [15, [292, 256]], [24, [1, 1]], [25, [2, 1]], [26, [4, 1]], [27, [8, 1]], [28, [8, 1]], [30, [2, 1]],
]);
// Sizes of the GGUF metadata value types with a fixed size.
const ggufScalarSizes = new Map([[0, 1], [1, 1], [2, 2], [3, 2], [4, 4], [5, 4], [6, 4], [7, 1], [10, 8], [11, 8], [12, 8]]);
const ggufString = 8;
const ggufArray = 9;
const maxTensorDims = 4;

// Reads a file front to back through a window, so a header of many megabytes costs no more than
// its size in reads.
class FileCursor extends FileWindow {
  constructor(fd, size, invalid) {
    super(fd, size, invalid, 1 << 20);
  }
  need(length) {
    if (length > this.size - this.position) throw this.invalid("it ends inside its header");
    this.fill(length);
  }
  take(length) {
    this.need(length);
    const offset = this.position - this.bufferStart;
    this.position += length;
    return offset;
  }
  u32() {
    return this.buffer.readUInt32LE(this.take(4));
  }
  u64() {
    return this.buffer.readBigUInt64LE(this.take(8));
  }
  // A length that must fit in what is left of the file.
  length(what) {
    const value = this.u64();
    if (value > BigInt(this.size - this.position)) throw this.invalid(`a ${what} runs past the end of the file`);
    return Number(value);
  }
  skip(length) {
    if (length > this.size - this.position) throw this.invalid("it ends inside its header");
    this.position += length;
  }
  string(what) {
    const length = this.length(what);
    const offset = this.take(length);
    return this.buffer.toString("utf8", offset, offset + length);
  }
}

function skipGgufValue(cursor, type, depth = 0) {
  const fixed = ggufScalarSizes.get(type);
  if (fixed !== undefined) return cursor.skip(fixed);
  if (type === ggufString) return cursor.skip(cursor.length("string"));
  if (type !== ggufArray || depth > 2) throw cursor.invalid(`unknown metadata type ${type}`);
  const elementType = cursor.u32();
  const count = cursor.u64();
  const elementSize = ggufScalarSizes.get(elementType);
  if (elementSize !== undefined) {
    if (count * BigInt(elementSize) > BigInt(cursor.size - cursor.position)) {
      throw cursor.invalid("an array runs past the end of the file");
    }
    return cursor.skip(Number(count) * elementSize);
  }
  // Each element takes at least eight bytes (a string's length, an array's header).
  if (count * 8n > BigInt(cursor.size - cursor.position)) throw cursor.invalid("an array runs past the end of the file");
  for (let i = 0; i < Number(count); ++i) skipGgufValue(cursor, elementType, depth + 1);
}

// A GGUF file: the magic, version 2 or 3, and a header that agrees with the file. Its counts of
// tensors and metadata entries must fit the file, every string and array must end within it, and
// every tensor's data must lie inside it. llama.cpp trusts these numbers: a header claiming 2^63
// entries keeps it busy for minutes. Returns the file's architecture (general.architecture, or
// null) and the set of its metadata keys.
export function checkGguf(file, what = "model") {
  const stat = statFile(file, what);
  if (!stat.isFile()) throw new HostError("modelFileInvalid", `The ${what} file ${file} is not a file.`, file);
  const invalid = (why) => new HostError("modelFileInvalid", `The ${what} file ${file} is not a usable GGUF model (${why}).`, file);
  if (stat.size < 24) throw invalid("too short");
  const fd = fs.openSync(file, "r");
  try {
    const cursor = new FileCursor(fd, stat.size, invalid);
    cursor.need(24);
    const magic = cursor.buffer.toString("latin1", 0, 4);
    cursor.take(4);
    const version = cursor.u32();
    if (magic !== "GGUF" || version < 2 || version > 3) {
      throw new HostError("modelFileInvalid", `The ${what} file ${file} is not a GGUF model.`, file);
    }
    const tensorCount = cursor.u64();
    const keyCount = cursor.u64();
    // The smallest entry: a key of one byte with a one-byte value; the smallest tensor record:
    // a one-byte name, one dimension, its type and offset.
    const room = BigInt(stat.size - cursor.position);
    if (keyCount * 14n > room) throw invalid(`its ${keyCount} metadata entries cannot fit in the file`);
    if (tensorCount * 33n > room) throw invalid(`its ${tensorCount} tensors cannot fit in the file`);

    let alignment = 32;
    let architecture = null;
    const keys = new Set();
    for (let i = 0; i < Number(keyCount); ++i) {
      const key = cursor.string("metadata key");
      const type = cursor.u32();
      keys.add(key);
      if (key === "general.architecture" && type === ggufString) {
        architecture = cursor.string("architecture");
      } else if (key === "general.alignment" && type === 4) {
        alignment = cursor.u32();
        if (alignment === 0 || (alignment & (alignment - 1)) !== 0) throw invalid(`bad alignment ${alignment}`);
      } else {
        skipGgufValue(cursor, type);
      }
    }
    const tensors = [];
    for (let i = 0; i < Number(tensorCount); ++i) {
      const name = cursor.string("tensor name");
      const dims = cursor.u32();
      if (dims < 1 || dims > maxTensorDims) throw invalid(`tensor ${name} has ${dims} dimensions`);
      let elements = 1n;
      for (let d = 0; d < dims; ++d) elements *= cursor.u64();
      const type = cursor.u32();
      const offset = cursor.u64();
      tensors.push({name, elements, type, offset});
    }
    const dataStart = BigInt(Math.ceil(cursor.position / alignment) * alignment);
    const dataSize = BigInt(stat.size) - dataStart;
    if (tensorCount > 0n && dataSize < 0n) throw invalid("it has no room for its tensor data");
    for (const tensor of tensors) {
      const layout = ggmlTypes.get(tensor.type);
      const bytes = layout ? (tensor.elements + BigInt(layout[1] - 1)) / BigInt(layout[1]) * BigInt(layout[0]) : 1n;
      if (tensor.offset + bytes > dataSize) throw invalid(`the data of tensor ${tensor.name} lies outside the file`);
    }
    return {architecture, keys};
  } finally {
    fs.closeSync(fd);
  }
}

// Architectures llama.cpp loads that cannot write text: vision and audio projectors (a chat model's
// companion file, often fetched by mistake), encoders and embedders, audio decoders.
const nonGenerativeArchitectures = new Set(["clip", "bert", "nomic-bert", "nomic-bert-moe", "jina-bert-v2", "neo-bert",
  "modern-bert", "t5encoder", "wavtokenizer-dec", "dream-embed"]);

// A GGUF file that llama.cpp can load as a model that writes text: sound (checkGguf), with an
// architecture, its size keys and a vocabulary. Other GGUF files (a vision projector, an
// embedding model) load or fail in ways that end the process later.
export function checkLanguageModel(file, what = "model") {
  const {architecture, keys} = checkGguf(file, what);
  const unusable = (why) => new HostError("modelFileInvalid", `The ${what} file ${file} cannot be used: ${why}.`, file);
  if (!architecture) throw unusable("it names no architecture");
  if (nonGenerativeArchitectures.has(architecture)) {
    throw unusable(`it is a model of the ${architecture} architecture, which does not write text`);
  }
  const missing = ["block_count", "embedding_length"].map((key) => `${architecture}.${key}`).filter((key) => !keys.has(key));
  if (!keys.has("tokenizer.ggml.tokens")) missing.push("tokenizer.ggml.tokens");
  if (missing.length > 0) throw unusable(`its metadata lacks ${missing.join(", ")}`);
  return {architecture, keys};
}

// An ONNX model is a protocol-buffer ModelProto. Walking its fields (skipping node and weight
// bodies) is cheap and catches text files, HTML error pages, other formats and truncation: the
// fields must start with the IR version, hold a graph and end exactly at the end of the file.
// With `kind` (see modelKinds.mjs) the model must also be what that engine reads. Returns what
// the file says about itself (readOnnxModel).
export function checkOnnx(file, what = "model", kind = undefined) {
  const stat = statFile(file, what);
  if (!stat.isFile()) throw new HostError("modelFileInvalid", `The ${what} file ${file} is not a file.`, file);
  const invalid = (why) => new HostError("modelFileInvalid", `The ${what} file ${file} is not a usable ONNX model (${why}).`, file);
  if (stat.size < 16) throw invalid("too short");
  const model = readOnnxModel(file, stat.size, invalid);
  if (kind) {
    const problem = kindProblem(model, kind);
    if (problem) throw new HostError("modelFileInvalid", `The ${what} file ${file} cannot be used: ${problem}.`, file);
  }
  return model;
}

export function checkTextFile(file, what) {
  const stat = statFile(file, what);
  if (!stat.isFile() || stat.size === 0) throw new HostError("modelFileInvalid", `The ${what} file ${file} is empty.`, file);
  return stat;
}

// A recogniser's token table: one token and its number a line. The toolkit ends the whole process
// on anything else (an HTML error page saved under the file's name, say).
export function checkTokensFile(file, what = "tokens") {
  const stat = checkTextFile(file, what);
  const invalid = (why) => new HostError("modelFileInvalid", `The ${what} file ${file} is not a token table (${why}).`, file);
  if (stat.size > 64 * 1024 * 1024) throw invalid("too large");
  const text = fs.readFileSync(file);
  if (text.includes(0)) throw invalid("binary data");
  const lines = text.toString("utf8").split("\n");
  let entries = 0;
  for (let i = 0; i < lines.length; ++i) {
    const line = lines[i].replace(/\r$/, "");
    if (line.length === 0) continue;
    if (!/(^|\s)-?\d+\s*$/.test(line)) throw invalid(`line ${i + 1} holds no token number`);
    ++entries;
  }
  if (entries === 0) throw invalid("no tokens");
}

export function checkFolder(folder, what, required) {
  const stat = statFile(folder, what);
  if (!stat.isDirectory()) throw new HostError("modelFileInvalid", `The ${what} folder ${folder} is not a folder.`, folder);
  for (const name of required) checkTextFile(path.join(folder, name), `${what} ${name}`);
}
