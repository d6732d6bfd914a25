// An error with a code the client can act on (see PROTOCOL.md).
export class HostError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

export const payloadKey = Symbol("payload");

// A result that carries float32 samples after its JSON.
export function withPayload(result, payload) {
  result[payloadKey] = payload;
  return result;
}
