// A language-model engine host that speaks the protocol but runs no model, for tests and
// benchmarks of what a host that hangs costs. WENDRIL_STUB_HANG chooses what it never answers:
// "load" (llm.load) or "generate" (llm.generate, cancels ignored); anything else answers
// everything at once. With WENDRIL_STUB_HANG_ONCE naming a file, only a host that finds that
// file hangs, and it removes the file, so the host started after it answers.

import fs from "node:fs";

let hang = process.env.WENDRIL_STUB_HANG ?? "";
const once = process.env.WENDRIL_STUB_HANG_ONCE;
if (once) {
  if (fs.existsSync(once)) {
    fs.rmSync(once);
  } else {
    hang = "";
  }
}

function send(header) {
  const json = Buffer.from(JSON.stringify(header));
  const lengths = Buffer.alloc(8);
  lengths.writeUInt32LE(json.length, 0);
  process.stdout.write(Buffer.concat([lengths, json]));
}

const answers = {
  "llm.load": () => ({handle: 1, contextSize: 2048, trainContextSize: 2048, architecture: "llama",
                      hasChatTemplate: true, bosToken: "", eosToken: ""}),
  "llm.applyTemplate": (params) => ({text: (params.messages ?? []).map((m) => `<${m.role}>${m.content}`).join("")}),
  "llm.tokenize": () => ({tokens: [1]}),
  "llm.clear": () => ({}),
  "llm.evaluate": () => ({tokenCount: 1, contextTokenCount: 1}),
  "llm.generate": () => ({text: "Cleaned by the stub.", tokenCount: 4, stopReason: "endOfText", contextTokenCount: 5}),
  "unload": () => ({}),
};

function accept(header) {
  if (header.method === "cancel") return;
  if ((hang === "load" && header.method === "llm.load") || (hang === "generate" && header.method === "llm.generate")) {
    process.stderr.write(`stub host: holding ${header.method}\n`);
    return;
  }
  const answer = answers[header.method];
  if (!answer) {
    send({id: header.id, type: "error", error: {code: "unknownMethod", message: `No ${header.method} here.`}});
    return;
  }
  send({id: header.id, type: "result", result: answer(header.params ?? {})});
}

send({id: 0, type: "hello", hello: {protocol: 1, pid: process.pid}});

let pending = Buffer.alloc(0);
process.stdin.on("data", (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  while (pending.length >= 8) {
    const headerLength = pending.readUInt32LE(0);
    const payloadLength = pending.readUInt32LE(4);
    if (pending.length < 8 + headerLength + payloadLength) break;
    const header = JSON.parse(pending.subarray(8, 8 + headerLength).toString("utf8"));
    pending = pending.subarray(8 + headerLength + payloadLength);
    accept(header);
  }
});
process.stdin.on("end", () => process.exit(0));
