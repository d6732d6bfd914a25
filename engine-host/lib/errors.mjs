// An error with a code the client can act on (see PROTOCOL.md).
// `file` names the model file a `modelFileInvalid` error is about; `files`, when the fault could
// lie in any of several files (the host could not tell which), names all of them.
export class HostError extends Error {
  constructor(code, message, file = undefined, files = undefined) {
    super(message);
    this.code = code;
    this.file = file;
    this.files = files;
  }
}

export const payloadKey = Symbol("payload");

// A result that carries float32 samples after its JSON.
export function withPayload(result, payload) {
  result[payloadKey] = payload;
  return result;
}
