// Checks a model file before an engine sees it. The speech toolkit does not raise an error for a
// damaged or foreign file: it aborts the whole process, or (the voice-activity detector) quietly
// does nothing. So every path is looked at here first.

import fs from "node:fs";
import path from "node:path";
import {HostError} from "./errors.mjs";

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

function readAt(fd, position, length) {
  const buffer = Buffer.alloc(length);
  const n = fs.readSync(fd, buffer, 0, length, position);
  return buffer.subarray(0, n);
}

export function checkGguf(file, what = "model") {
  const stat = statFile(file, what);
  if (!stat.isFile()) throw new HostError("modelFileInvalid", `The ${what} file ${file} is not a file.`);
  if (stat.size < 24) throw new HostError("modelFileInvalid", `The ${what} file ${file} is too short to be a GGUF model.`);
  const fd = fs.openSync(file, "r");
  try {
    const head = readAt(fd, 0, 8);
    const version = head.readUInt32LE(4);
    if (head.toString("latin1", 0, 4) !== "GGUF" || version < 2 || version > 3) {
      throw new HostError("modelFileInvalid", `The ${what} file ${file} is not a GGUF model.`);
    }
  } finally {
    fs.closeSync(fd);
  }
}

// An ONNX model is a protocol-buffer ModelProto. Walking its top-level fields (skipping their
// bodies) is cheap and catches text files, HTML error pages, other formats and truncation: the
// fields must start with the IR version, hold a graph and end exactly at the end of the file.
export function checkOnnx(file, what = "model") {
  const stat = statFile(file, what);
  if (!stat.isFile()) throw new HostError("modelFileInvalid", `The ${what} file ${file} is not a file.`);
  const invalid = (why) => new HostError("modelFileInvalid", `The ${what} file ${file} is not a usable ONNX model (${why}).`);
  if (stat.size < 16) throw invalid("too short");
  const fd = fs.openSync(file, "r");
  try {
    const size = stat.size;
    let position = 0;
    const varint = () => {
      const bytes = readAt(fd, position, 10);
      let value = 0n;
      for (let i = 0; i < bytes.length; ++i) {
        value |= BigInt(bytes[i] & 0x7f) << BigInt(7 * i);
        if ((bytes[i] & 0x80) === 0) {
          position += i + 1;
          return value;
        }
      }
      throw invalid("broken field");
    };
    let fields = 0;
    let hasGraph = false;
    while (position < size) {
      const tag = varint();
      const field = Number(tag >> 3n);
      const wireType = Number(tag & 7n);
      if (fields === 0 && (field !== 1 || wireType !== 0)) throw invalid("no IR version");
      if (field === 0) throw invalid("broken field");
      if (wireType === 0) {
        varint();
      } else if (wireType === 1) {
        position += 8;
      } else if (wireType === 5) {
        position += 4;
      } else if (wireType === 2) {
        const length = varint();
        if (length > BigInt(size - position)) throw invalid("truncated");
        if (field === 7) hasGraph = true;
        position += Number(length);
      } else {
        throw invalid("broken field");
      }
      if (position > size) throw invalid("truncated");
      ++fields;
    }
    if (!hasGraph) throw invalid("no graph");
  } finally {
    fs.closeSync(fd);
  }
}

export function checkTextFile(file, what) {
  const stat = statFile(file, what);
  if (!stat.isFile() || stat.size === 0) throw new HostError("modelFileInvalid", `The ${what} file ${file} is empty.`);
}

export function checkFolder(folder, what, required) {
  const stat = statFile(folder, what);
  if (!stat.isDirectory()) throw new HostError("modelFileInvalid", `The ${what} folder ${folder} is not a folder.`);
  for (const name of required) checkTextFile(path.join(folder, name), `${what} ${name}`);
}
