// Small GGUF files written byte by byte, so each test can break exactly one field.

const u32 = (v) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v);
  return b;
};
const u64 = (v) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(v));
  return b;
};
const str = (s) => Buffer.concat([u64(Buffer.byteLength(s)), Buffer.from(s)]);

// A GGUF v3 file with a name, an alignment and one F32 tensor of `elements` values. `override`
// replaces any of the parts it is built from.
export function gguf(override = {}) {
  const parts = {
    magic: Buffer.from("GGUF"),
    version: u32(3),
    tensorCount: u64(1),
    keyCount: u64(2),
    keys: Buffer.concat([str("general.name"), u32(8), str("tiny"), str("general.alignment"), u32(4), u32(32)]),
    tensors: Buffer.concat([str("weights"), u32(1), u64(8), u32(0), u64(0)]),
    data: Buffer.alloc(32, 1),
    ...override,
  };
  const head = Buffer.concat([parts.magic, parts.version, parts.tensorCount, parts.keyCount, parts.keys, parts.tensors]);
  const padding = Buffer.alloc((32 - (head.length % 32)) % 32);
  return Buffer.concat([head, padding, parts.data]);
}

export const bytes = {u32, u64, str};
