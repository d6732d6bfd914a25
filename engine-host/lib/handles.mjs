// The engines a host has built, by handle.

import {HostError} from "./errors.mjs";

export class Handles {
  constructor() {
    this.entries = new Map();
    this.next = 1;
  }
  add(kind, object, dispose = async () => {}) {
    const handle = this.next++;
    this.entries.set(handle, {kind, object, dispose});
    return handle;
  }
  get(handle, kind) {
    const entry = this.entries.get(handle);
    if (!entry || entry.kind !== kind) throw new HostError("unknownHandle", `No ${kind} with handle ${handle}.`);
    return entry.object;
  }
  async remove(handle) {
    const entry = this.entries.get(handle);
    if (!entry) throw new HostError("unknownHandle", `No engine with handle ${handle}.`);
    this.entries.delete(handle);
    await entry.dispose();
  }
}
