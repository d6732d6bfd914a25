// Reads what an ONNX file says about itself without loading it: its metadata (the key-value
// pairs exporters add) and its graph's inputs and outputs. The file is walked field by field
// through a window, skipping node and weight bodies, so a model of hundreds of megabytes costs
// a few reads. The walk also checks the protocol-buffer framing of the model and its graph.

import fs from "node:fs";
import {FileWindow} from "./fileWindow.mjs";

// Small windows: between two fields there is often a weight of megabytes to skip.
const windowBytes = 16 << 10;
// ValueInfo entries and metadata are small; a larger one means the file is not what it claims.
const maxSmallMessage = 64 << 20;

// A position in the file and a window of bytes read around it.
class Cursor extends FileWindow {
  constructor(fd, size, invalid) {
    super(fd, size, invalid, windowBytes);
  }
  varint(limit) {
    this.fill(10);
    let value = 0n;
    for (let i = 0; i < 10; ++i) {
      const offset = this.position - this.bufferStart + i;
      if (this.position + i >= limit || offset >= this.buffer.length) throw this.invalid("truncated");
      const byte = this.buffer[offset];
      value |= BigInt(byte & 0x7f) << BigInt(7 * i);
      if ((byte & 0x80) === 0) {
        this.position += i + 1;
        return value;
      }
    }
    throw this.invalid("broken field");
  }
  bytes(length) {
    this.fill(length);
    const offset = this.position - this.bufferStart;
    this.position += length;
    return this.buffer.subarray(offset, offset + length);
  }
}

// The fields of the message between the cursor and `end`: calls `visit(field, wireType, value)`
// for each, where value is a BigInt for varints and the body's length for length-delimited
// fields (the cursor then stands at the body, and is moved past it if `visit` did not read it).
function walk(cursor, end, visit) {
  while (cursor.position < end) {
    const tag = cursor.varint(end);
    const field = Number(tag >> 3n);
    const wireType = Number(tag & 7n);
    if (field === 0) throw cursor.invalid("broken field");
    if (wireType === 0) {
      visit(field, wireType, cursor.varint(end));
    } else if (wireType === 1 || wireType === 5) {
      cursor.position += wireType === 1 ? 8 : 4;
    } else if (wireType === 2) {
      const length = cursor.varint(end);
      if (length > BigInt(end - cursor.position)) throw cursor.invalid("truncated");
      const bodyEnd = cursor.position + Number(length);
      visit(field, wireType, Number(length));
      cursor.position = bodyEnd;
    } else {
      throw cursor.invalid("broken field");
    }
    if (cursor.position > end) throw cursor.invalid("truncated");
  }
}

// A small nested message read whole: a list of [field, wireType, value] where value is a BigInt
// (varint) or a Buffer (length-delimited).
function smallMessage(buffer, invalid) {
  const fields = [];
  let position = 0;
  const varint = () => {
    let value = 0n;
    for (let i = 0; i < 10 && position < buffer.length; ++i) {
      const byte = buffer[position++];
      value |= BigInt(byte & 0x7f) << BigInt(7 * i);
      if ((byte & 0x80) === 0) return value;
    }
    throw invalid("broken field");
  };
  while (position < buffer.length) {
    const tag = varint();
    const field = Number(tag >> 3n);
    const wireType = Number(tag & 7n);
    if (field === 0) throw invalid("broken field");
    if (wireType === 0) {
      fields.push([field, wireType, varint()]);
    } else if (wireType === 1 || wireType === 5) {
      position += wireType === 1 ? 8 : 4;
    } else if (wireType === 2) {
      const length = Number(varint());
      if (position + length > buffer.length) throw invalid("truncated");
      fields.push([field, wireType, buffer.subarray(position, position + length)]);
      position += length;
    } else {
      throw invalid("broken field");
    }
    if (position > buffer.length) throw invalid("truncated");
  }
  return fields;
}

// A graph input or output: its name, element type (0 when not a tensor) and dimensions (a
// number, or the symbolic name of a dimension that is not fixed).
function valueInfo(buffer, invalid) {
  const info = {name: "", elemType: 0, dims: []};
  for (const [field, wireType, value] of smallMessage(buffer, invalid)) {
    if (field === 1 && wireType === 2) info.name = value.toString("utf8");
    if (field !== 2 || wireType !== 2) continue;
    for (const [typeField, typeWire, tensor] of smallMessage(value, invalid)) {
      if (typeField !== 1 || typeWire !== 2) continue;  // TypeProto.tensor_type
      for (const [tensorField, tensorWire, tensorValue] of smallMessage(tensor, invalid)) {
        if (tensorField === 1 && tensorWire === 0) info.elemType = Number(tensorValue);
        if (tensorField !== 2 || tensorWire !== 2) continue;
        for (const [shapeField, shapeWire, dim] of smallMessage(tensorValue, invalid)) {
          if (shapeField !== 1 || shapeWire !== 2) continue;
          let size = null;
          for (const [dimField, dimWire, dimValue] of smallMessage(dim, invalid)) {
            if (dimField === 1 && dimWire === 0) size = Number(BigInt.asIntN(64, dimValue));
            if (dimField === 2 && dimWire === 2) size = dimValue.toString("utf8");
          }
          info.dims.push(size);
        }
      }
    }
  }
  return info;
}

// {metadata: Map<string, string>, inputs: [valueInfo], outputs: [valueInfo]} of an ONNX model
// file, or an error from `invalid(why)` when its framing is broken. Graph inputs that are only
// initializers (old exporters list them too) are left out.
export function readOnnxModel(file, size, invalid) {
  const fd = fs.openSync(file, "r");
  try {
    const cursor = new Cursor(fd, size, invalid);
    const metadata = new Map();
    let inputs = [];
    let outputs = [];
    const initializers = new Set();
    let fields = 0;
    let hasGraph = false;
    walk(cursor, size, (field, wireType, value) => {
      if (fields++ === 0 && (field !== 1 || wireType !== 0)) throw invalid("no IR version");
      if (wireType !== 2) return;
      if (field === 14) {
        if (value > maxSmallMessage) throw invalid("broken metadata");
        let key = null;
        let text = "";
        for (const [entryField, entryWire, entryValue] of smallMessage(cursor.bytes(value), invalid)) {
          if (entryField === 1 && entryWire === 2) key = entryValue.toString("utf8");
          if (entryField === 2 && entryWire === 2) text = entryValue.toString("utf8");
        }
        if (key !== null) metadata.set(key, text);
      } else if (field === 7) {
        hasGraph = true;
        const graphEnd = cursor.position + value;
        walk(cursor, graphEnd, (graphField, graphWire, length) => {
          if (graphWire !== 2) return;
          if (graphField === 11 || graphField === 12) {
            if (length > maxSmallMessage) throw invalid("broken graph");
            (graphField === 11 ? inputs : outputs).push(valueInfo(cursor.bytes(length), invalid));
          } else if (graphField === 5) {
            // A weight (TensorProto): only its name (field 8) is read, its data skipped.
            walk(cursor, cursor.position + length, (tensorField, tensorWire, nameLength) => {
              if (tensorField !== 8 || tensorWire !== 2) return;
              if (nameLength > maxSmallMessage) throw invalid("broken weight");
              initializers.add(cursor.bytes(nameLength).toString("utf8"));
            });
          }
        });
      }
    });
    if (!hasGraph) throw invalid("no graph");
    inputs = inputs.filter((input) => !initializers.has(input.name));
    return {metadata, inputs, outputs};
  } finally {
    fs.closeSync(fd);
  }
}
