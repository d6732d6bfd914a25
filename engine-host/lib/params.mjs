// Numeric request parameters, checked before an engine sees them: llama.cpp and the speech toolkit
// take whatever they are given, and a huge context or a zero window exhausts or hangs the host.

import {HostError} from "./errors.mjs";

function describe(range) {
  if (range.allowed) return `one of ${range.allowed.join(", ")}`;
  return `${range.integer ? "a whole number" : "a number"} from ${range.min} to ${range.max}`;
}

// The value of `params[name]`, or `fallback` when it is absent (undefined or null); anything else
// outside the range is a `badRequest`.
export function numberParam(params, name, range, fallback = undefined) {
  const value = params?.[name];
  if (value === undefined || value === null) return fallback;
  const fits = typeof value === "number" && Number.isFinite(value) &&
               (!range.integer || Number.isInteger(value)) &&
               (range.allowed ? range.allowed.includes(value) : value >= range.min && value <= range.max);
  if (!fits) throw new HostError("badRequest", `${name} must be ${describe(range)}, not ${JSON.stringify(value)}.`);
  return value;
}

// The ranges every method shares.
export const ranges = {
  contextSize: {integer: true, min: 32, max: 32768},
  batchSize: {integer: true, min: 1, max: 8192},
  threads: {integer: true, min: 1, max: 64},
  maxTokens: {integer: true, min: 1, max: 32768},
  temperature: {min: 0, max: 10},
  topK: {integer: true, min: 0, max: 100000},
  topP: {min: 0, max: 1},
  minP: {min: 0, max: 1},
  seed: {integer: true, min: 0, max: 0xffffffff},
  repeatPenalty: {min: 0.01, max: 10},
  repeatLastTokens: {integer: true, min: 0, max: 32768},
  penalty: {min: -10, max: 10},
  sampleRate: {integer: true, min: 1000, max: 192000},
  featureDim: {integer: true, min: 1, max: 1024},
  maxNewTokens: {integer: true, min: 1, max: 8192},
  tailPaddings: {integer: true, min: -1, max: 10000},
  numClusters: {integer: true, min: -1, max: 100},
  clusterThreshold: {min: 0, max: 10},
  seconds: {min: 0, max: 3600},
  vadThreshold: {min: 0, max: 1},
  maxSpeechDuration: {min: 0.1, max: 3600},
  // Silero reads windows of these sizes only (512 for the current models, these for the legacy one).
  vadWindowSize: {integer: true, allowed: [512, 768, 1024, 1536]},
  // The toolkit's detector ends the process at any other rate.
  vadSampleRate: {integer: true, allowed: [16000]},
  bufferSeconds: {min: 1, max: 600},
};
