// Wendril's engine host: runs the speech toolkit and llama.cpp out of the app's process and
// answers requests on stdin/stdout (PROTOCOL.md). It holds no product logic.

import fs from "node:fs";
import {FrameError, FrameReader, encodeFrame} from "./lib/framing.mjs";
import {HostError, payloadKey} from "./lib/errors.mjs";
import {Handles} from "./lib/handles.mjs";
import {makeLlmHandlers} from "./lib/llm.mjs";
import {makeSpeechHandlers} from "./lib/speech.mjs";

export const protocolVersion = 1;

// Anything printed to stdout would break the frames: route the console to stderr.
for (const name of ["log", "info", "debug", "warn"]) console[name] = console.error;

const out = process.stdout;
function send(header, payload) {
  out.write(encodeFrame(header, payload));
}

const handles = new Handles();
const handlers = {
  ...makeLlmHandlers(handles),
  ...makeSpeechHandlers(handles),
  async unload(params) {
    await handles.remove(params.handle);
    return {};
  },
};

// Requests run one at a time in arrival order: one engine process, one engine at work.
const queue = [];
const pending = new Map();  // id -> request, queued or running
let running = false;

function reply(request, type, body, payload) {
  if (request.done) return;
  if (type !== "partial") {
    request.done = true;
    pending.delete(request.id);
  }
  send({id: request.id, type, [type]: body}, payload);
}

function replyError(request, error) {
  const code = error instanceof HostError ? error.code : "internal";
  if (code === "internal") process.stderr.write(`${error.stack ?? error}\n`);
  const body = {code, message: error.message ?? String(error)};
  if (error instanceof HostError && typeof error.file === "string") body.file = error.file;
  if (error instanceof HostError && Array.isArray(error.files)) body.files = error.files;
  reply(request, "error", body);
}

async function runQueue() {
  if (running) return;
  running = true;
  while (queue.length > 0) {
    const request = queue.shift();
    if (request.done) continue;
    request.started = true;
    try {
      const handler = handlers[request.method];
      const result = await handler(request.params, request.payload, request);
      reply(request, "result", result, result[payloadKey]);
    } catch (e) {
      replyError(request, e);
    }
  }
  running = false;
}

function accept({header, payload}) {
  const {id, method} = header;
  const params = header.params && typeof header.params === "object" ? header.params : {};
  if (method === "cancel") {
    const target = pending.get(params.id);
    if (!target) return;
    target.cancelled = true;
    if (!target.started) replyError(target, new HostError("cancelled", "Cancelled before it started."));
    return;
  }
  if (!Number.isSafeInteger(id) || id <= 0 || pending.has(id)) {
    send({id: 0, type: "error", error: {code: "badRequest", message: `Bad or reused request id ${JSON.stringify(id)}.`}});
    return;
  }
  const request = {
    id, method, params, payload, cancelled: false, started: false, done: false,
    partial(body) {
      reply(request, "partial", body);
    },
  };
  pending.set(id, request);
  if (method === "echo") {
    reply(request, "result", {samples: payload ? payload.length : 0}, payload);
    return;
  }
  if (typeof method !== "string" || !Object.hasOwn(handlers, method)) {
    replyError(request, new HostError("unknownMethod", `Unknown method ${JSON.stringify(method)}.`));
    return;
  }
  queue.push(request);
  void runQueue();
}

function readVersions() {
  try {
    const manifest = JSON.parse(fs.readFileSync(new URL("./package.json", import.meta.url), "utf8"));
    return manifest.dependencies ?? {};
  } catch {
    return {};
  }
}

send({id: 0, type: "hello", hello: {protocol: protocolVersion, pid: process.pid, node: process.versions.node, engines: readVersions()}});

const reader = new FrameReader();
process.stdin.on("data", (chunk) => {
  reader.push(chunk);
  try {
    for (let frame = reader.next(); frame; frame = reader.next()) accept(frame);
  } catch (e) {
    if (!(e instanceof FrameError)) throw e;
    // The stream cannot be trusted past a broken frame: say why and stop.
    send({id: 0, type: "error", error: {code: "protocol", message: e.message}});
    process.stderr.write(`engine host: ${e.message}\n`);
    out.end(() => process.exit(2));
    process.stdin.pause();
  }
});
// The app closed our stdin (it quit or dropped us): nothing more will come, and whatever runs has
// nobody to answer to.
process.stdin.on("end", () => process.exit(0));
process.stdin.on("close", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));
