// Length-prefixed frames: u32 header length, u32 payload length (both little-endian), the JSON
// header, then the payload (float32 little-endian samples). See PROTOCOL.md.

export const maxHeaderBytes = 16 * 1024 * 1024;
export const maxPayloadBytes = 1024 * 1024 * 1024;

export class FrameError extends Error {}

export function encodeFrame(header, payload) {
  const json = Buffer.from(JSON.stringify(header), "utf8");
  const body = payload ? Buffer.from(payload.buffer, payload.byteOffset, payload.byteLength) : Buffer.alloc(0);
  const prefix = Buffer.alloc(8);
  prefix.writeUInt32LE(json.length, 0);
  prefix.writeUInt32LE(body.length, 4);
  return Buffer.concat([prefix, json, body]);
}

// Collects bytes and hands out whole frames. A frame that breaks the limits cannot be skipped
// (the stream has no resynchronisation point), so it throws and the reader is done.
export class FrameReader {
  constructor() {
    this.chunks = [];
    this.buffered = 0;
  }

  push(chunk) {
    this.chunks.push(chunk);
    this.buffered += chunk.length;
  }

  // The next frame as {header, payload: Float32Array|null}, or null when it is not all here.
  next() {
    if (this.buffered < 8) return null;
    const prefix = this.#peek(8);
    const headerLength = prefix.readUInt32LE(0);
    const payloadLength = prefix.readUInt32LE(4);
    if (headerLength === 0 || headerLength > maxHeaderBytes) throw new FrameError(`bad header length ${headerLength}`);
    if (payloadLength > maxPayloadBytes || payloadLength % 4 !== 0) {
      throw new FrameError(`bad payload length ${payloadLength}`);
    }
    if (this.buffered < 8 + headerLength + payloadLength) return null;
    const frame = this.#take(8 + headerLength + payloadLength);
    let header;
    try {
      header = JSON.parse(frame.toString("utf8", 8, 8 + headerLength));
    } catch (e) {
      throw new FrameError(`header is not JSON: ${e.message}`);
    }
    if (header === null || typeof header !== "object" || Array.isArray(header)) {
      throw new FrameError("header is not a JSON object");
    }
    let payload = null;
    if (payloadLength > 0) {
      // Copy into an aligned buffer of its own: Float32Array needs 4-byte alignment.
      const bytes = new Uint8Array(payloadLength);
      frame.copy(bytes, 0, 8 + headerLength);
      payload = new Float32Array(bytes.buffer);
    }
    return {header, payload};
  }

  #peek(n) {
    if (this.chunks[0].length < n) this.chunks = [Buffer.concat(this.chunks)];
    return this.chunks[0].subarray(0, n);
  }

  #take(n) {
    const all = this.chunks.length === 1 ? this.chunks[0] : Buffer.concat(this.chunks);
    const frame = all.subarray(0, n);
    const rest = all.subarray(n);
    this.chunks = rest.length > 0 ? [rest] : [];
    this.buffered = rest.length;
    return frame;
  }
}
