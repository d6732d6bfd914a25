// Speech engines of sherpa-onnx: offline recognisers, offline diarisation, speaker embeddings and
// Silero voice-activity detection. Every file is checked before a constructor sees it: its
// framing, and that it is the kind of model the engine reads. With `trial` set (the first load
// of these files), the engine is first built in a child process (lib/trial.mjs).

import {createRequire} from "node:module";
import {checkFolder, checkOnnx, checkTokensFile} from "./modelFiles.mjs";
import {HostError, withPayload} from "./errors.mjs";
import {joinerMismatch} from "./modelKinds.mjs";
import {numberParam, ranges} from "./params.mjs";
import {standInRecognizer} from "./standIn.mjs";
import {loadInChildProcess} from "./trial.mjs";

const require = createRequire(import.meta.url);
let toolkit = null;

// Loaded on first use so that the language-model host never maps it. The binding's own module is
// kept beside it: its results come from there as JSON text that the host parses itself.
function sherpa() {
  if (!toolkit) toolkit = {...require("sherpa-onnx-node"), addon: require("sherpa-onnx-node/addon.js")};
  return toolkit;
}

// The binding writes a recogniser's words into its JSON as they are: a line break or a tab in a
// word is a raw control character inside a string, which JSON.parse refuses. Escaping those (and
// only inside strings, where whitespace between tokens is fine) keeps every character.
//
// The binding hands its JSON over as a C string: a NUL in the words ends the text there, inside a
// string. What came before is still the recogniser's: the cut string and what it stood in are
// closed, so that a NUL never fails a dictation (the words after it are lost with the binding).
export function parseResultJson(text) {
  let out = "";
  let inString = false;
  let escaped = false;
  const open = [];
  for (const ch of text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (ch === "\\") escaped = true;
      else if (ch === '"') inString = false;
      else if (ch < " ") {
        out += `\\u${ch.charCodeAt(0).toString(16).padStart(4, "0")}`;
        continue;
      }
    } else if (ch === '"') {
      inString = true;
    } else if (ch === "{" || ch === "[") {
      open.push(ch === "{" ? "}" : "]");
    } else if (ch === "}" || ch === "]") {
      open.pop();
    }
    out += ch;
  }
  if (!inString && open.length === 0) return JSON.parse(out);
  if (inString) {
    if (escaped) out = out.slice(0, -1);
    out += '"';
  }
  // A key cut before its value has none.
  out = out.replace(/,\s*"(?:[^"\\]|\\.)*"\s*:?\s*$/, "").replace(/,\s*$/, "");
  return JSON.parse(out + open.reverse().join(""));
}

// A transcript is text only: what a model gives may hold terminal escape sequences, control
// characters (a CR ends a terminal's line and runs what follows) or bidirectional overrides that
// make what is shown differ from what is sent. Those go, whole sequences at once; tabs and line
// breaks stay.
const controlSequence = new RegExp(
  [
    "\\u001b\\[[\\u0020-\\u003f]*[\\u0040-\\u007e]?",  // CSI
    "\\u009b[\\u0020-\\u003f]*[\\u0040-\\u007e]?",
    "(?:\\u001b[\\]PX^_]|[\\u0090\\u0098\\u009d\\u009e\\u009f])[^\\u0007\\u009c\\u001b]*(?:\\u0007|\\u009c|\\u001b\\\\)",  // OSC, DCS, SOS, PM, APC
    "\\u001b[\\u0020-\\u002f]*[\\u0030-\\u007e]?",  // any other escape
  ].join("|"),
  "g",
);
const droppedCharacters = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069\ufeff]/g;

export function plainTranscriptText(text) {
  return String(text).replace(controlSequence, "").replace(droppedCharacters, "");
}

async function decoded(recognizer, stream) {
  const {addon} = sherpa();
  // Stand-ins for the toolkit in tests may give the parsed result directly.
  if (!addon) return recognizer.decodeAsync(stream);
  return parseResultJson(await addon.decodeOfflineStreamAsync(recognizer.handle, stream.handle));
}

// Tests put a stand-in for the toolkit here.
export function useToolkit(replacement) {
  toolkit = replacement;
}

function requireSamples(payload) {
  if (!payload || payload.length === 0) throw new HostError("badRequest", "No samples given.");
  return payload;
}

function sampleRateOf(params) {
  return numberParam(params, "sampleRate", ranges.sampleRate, 16000);
}

function numThreads(params, fallback) {
  return numberParam(params, "numThreads", ranges.threads, fallback);
}

function asrModelConfig(params) {
  const f = params.files ?? {};
  const common = {numThreads: numThreads(params, 2), provider: "cpu", debug: 0};
  switch (params.type) {
    case "whisper":
      checkOnnx(f.encoder, "encoder", "whisperEncoder");
      checkOnnx(f.decoder, "decoder", "whisperDecoder");
      checkTokensFile(f.tokens, "tokens");
      return {
        ...common,
        whisper: {encoder: f.encoder, decoder: f.decoder, language: params.language ?? "", task: params.task ?? "transcribe",
                  tailPaddings: numberParam(params, "tailPaddings", ranges.tailPaddings, -1)},
        tokens: f.tokens,
      };
    case "transducer": {
      const encoder = checkOnnx(f.encoder, "encoder", "transducerEncoder");
      checkOnnx(f.decoder, "decoder", "transducerDecoder");
      const joiner = checkOnnx(f.joiner, "joiner", "transducerJoiner");
      const mismatch = joinerMismatch(encoder, joiner);
      if (mismatch) throw new HostError("modelFileInvalid", `The joiner file ${f.joiner} cannot be used: ${mismatch}.`, f.joiner);
      checkTokensFile(f.tokens, "tokens");
      return {
        ...common,
        transducer: {encoder: f.encoder, decoder: f.decoder, joiner: f.joiner},
        tokens: f.tokens,
        modelType: params.modelType ?? "nemo_transducer",
      };
    }
    case "qwen3Asr": {
      const maxNewTokens = numberParam(params, "maxNewTokens", ranges.maxNewTokens);
      checkOnnx(f.convFrontend, "front-end", "qwen3AsrFrontEnd");
      checkOnnx(f.encoder, "encoder", "qwen3AsrEncoder");
      checkOnnx(f.decoder, "decoder", "qwen3AsrDecoder");
      checkFolder(f.tokenizer, "tokenizer", ["vocab.json", "merges.txt", "tokenizer_config.json"]);
      return {
        ...common,
        qwen3Asr: {convFrontend: f.convFrontend, encoder: f.encoder, decoder: f.decoder, tokenizer: f.tokenizer,
                   ...(maxNewTokens !== undefined ? {maxNewTokens} : {})},
        tokens: "",
      };
    }
    default:
      throw new HostError("badRequest", `Unknown recogniser type ${params.type}.`);
  }
}

// The model settings with this call's decoding choices, or null when they are the loaded ones.
// Qwen3-ASR's token limit is not among them: the recogniser keeps its own copy of it, so it goes to
// each stream instead.
function decodingChanges(modelConfig, params) {
  if (modelConfig.whisper) {
    const language = typeof params.language === "string" ? params.language : modelConfig.whisper.language;
    const task = typeof params.task === "string" ? params.task : modelConfig.whisper.task;
    if (language === modelConfig.whisper.language && task === modelConfig.whisper.task) return null;
    return {...modelConfig, whisper: {...modelConfig.whisper, language, task}};
  }
  return null;
}

function clusteringOf(params) {
  const numClusters = numberParam(params, "numClusters", ranges.numClusters, -1);
  if (numClusters === 0) throw new HostError("badRequest", "numClusters must be -1 (by threshold) or at least 1, not 0.");
  return {numClusters, threshold: numberParam(params, "threshold", ranges.clusterThreshold, 0.5)};
}

const recognizerNames = {whisper: "Whisper recogniser", transducer: "Parakeet recogniser", qwen3Asr: "Qwen3-ASR recogniser"};

// The model files of a load, for a trial in a child process; folders are left out.
function modelFiles(params) {
  const files = [params.files?.encoder, params.files?.decoder, params.files?.joiner, params.files?.convFrontend,
                 params.files?.tokens, params.segmentation, params.embedding, params.model];
  return files.filter((file) => typeof file === "string" && file.length > 0);
}

async function trialFirst(method, params, what) {
  if (params.trial === true) await loadInChildProcess(method, params, modelFiles(params), what);
}

// The one file of the load that the engine's error names, if it names exactly one.
function namedFile(error, params) {
  const named = modelFiles(params).filter((file) => String(error?.message ?? "").includes(file));
  return named.length === 1 ? named[0] : undefined;
}

function constructed(what, make, params) {
  try {
    return make();
  } catch (e) {
    throw new HostError("loadFailed", `The ${what} could not be created: ${e.message}`, namedFile(e, params));
  }
}

export function makeSpeechHandlers(handles) {
  return {
    async "asr.load"(params) {
      const featureDim = numberParam(params, "featureDim", ranges.featureDim, 80);
      const standIn = standInRecognizer(params);
      if (standIn) return {handle: handles.add("asr", standIn)};
      const config = {featConfig: {sampleRate: 16000, featureDim}, modelConfig: asrModelConfig(params)};
      await trialFirst("asr.load", params, recognizerNames[params.type]);
      const {OfflineRecognizer} = sherpa();
      let recognizer;
      try {
        recognizer = await OfflineRecognizer.createAsync(config);
      } catch (e) {
        throw new HostError("loadFailed", `The recogniser could not be created: ${e.message}`, namedFile(e, params));
      }
      return {handle: handles.add("asr", {recognizer, config})};
    },

    async "asr.transcribe"(params, payload) {
      const entry = handles.get(params.handle, "asr");
      const samples = requireSamples(payload);
      const sampleRate = sampleRateOf(params);
      const maxNewTokens = numberParam(params, "maxNewTokens", ranges.maxNewTokens);
      if (entry.standIn) return entry.transcribe(samples, sampleRate);
      const {recognizer} = entry;
      const changed = decodingChanges(entry.config.modelConfig, params);
      if (changed) {
        const config = {...entry.config, modelConfig: changed};
        try {
          recognizer.setConfig(config);
        } catch (e) {
          throw new HostError("badRequest", `The recogniser's settings could not be changed: ${e.message}`);
        }
        entry.config = config;
      }
      const stream = recognizer.createStream();
      const qwen3Asr = entry.config.modelConfig.qwen3Asr;
      if (qwen3Asr) {
        const limit = maxNewTokens ?? qwen3Asr.maxNewTokens;
        if (limit !== undefined) stream.setOption("max_new_tokens", String(limit));
      }
      stream.acceptWaveform({samples, sampleRate});
      const result = await decoded(recognizer, stream);
      return {text: plainTranscriptText(result.text ?? ""), tokens: result.tokens ?? [], timestamps: result.timestamps ?? [],
              lang: result.lang ?? ""};
    },

    async "diar.load"(params) {
      const threads = numThreads(params, 1);
      const clustering = clusteringOf(params);
      const minDurationOn = numberParam(params, "minDurationOn", ranges.seconds, 0.3);
      const minDurationOff = numberParam(params, "minDurationOff", ranges.seconds, 0.5);
      checkOnnx(params.segmentation, "segmentation", "segmentation");
      checkOnnx(params.embedding, "speaker embedding", "speakerEmbedding");
      await trialFirst("diar.load", params, "diariser");
      const {OfflineSpeakerDiarization} = sherpa();
      const diarizer = constructed("diariser", () => new OfflineSpeakerDiarization({
        segmentation: {pyannote: {model: params.segmentation}, numThreads: threads, debug: 0, provider: "cpu"},
        embedding: {model: params.embedding, numThreads: threads, debug: 0, provider: "cpu"},
        clustering,
        minDurationOn,
        minDurationOff,
      }), params);
      return {handle: handles.add("diar", diarizer), sampleRate: diarizer.sampleRate};
    },

    async "diar.process"(params, payload) {
      const diarizer = handles.get(params.handle, "diar");
      const samples = requireSamples(payload);
      if ((params.sampleRate ?? diarizer.sampleRate) !== diarizer.sampleRate) {
        throw new HostError("badRequest", `The diariser takes ${diarizer.sampleRate} Hz samples.`);
      }
      if (params.numClusters !== undefined || params.threshold !== undefined) {
        diarizer.setConfig({clustering: clusteringOf(params)});
      }
      const segments = diarizer.process(samples).map((s) => ({start: s.start, end: s.end, speaker: s.speaker}));
      return {segments};
    },

    async "embed.load"(params) {
      const threads = numThreads(params, 1);
      checkOnnx(params.model, "speaker embedding", "speakerEmbedding");
      await trialFirst("embed.load", params, "speaker embedding extractor");
      const {SpeakerEmbeddingExtractor} = sherpa();
      const extractor = constructed("speaker embedding extractor",
        () => new SpeakerEmbeddingExtractor({model: params.model, numThreads: threads, debug: 0, provider: "cpu"}), params);
      return {handle: handles.add("embed", extractor), dim: extractor.dim};
    },

    async "embed.compute"(params, payload) {
      const extractor = handles.get(params.handle, "embed");
      const samples = requireSamples(payload);
      const stream = extractor.createStream();
      stream.acceptWaveform({samples, sampleRate: sampleRateOf(params)});
      stream.inputFinished();
      if (!extractor.isReady(stream)) throw new HostError("badRequest", "Too little audio for a speaker embedding.");
      const embedding = Float32Array.from(extractor.compute(stream, false));
      return withPayload({dim: embedding.length}, embedding);
    },

    async "vad.load"(params) {
      const sampleRate = numberParam(params, "sampleRate", ranges.vadSampleRate, 16000);
      const windowSize = numberParam(params, "windowSize", ranges.vadWindowSize, 512);
      const sileroVad = {
        model: params.model,
        threshold: numberParam(params, "threshold", ranges.vadThreshold, 0.5),
        minSpeechDuration: numberParam(params, "minSpeechDuration", ranges.seconds, 0.25),
        minSilenceDuration: numberParam(params, "minSilenceDuration", ranges.seconds, 0.5),
        maxSpeechDuration: numberParam(params, "maxSpeechDuration", ranges.maxSpeechDuration, 20),
        windowSize,
      };
      const threads = numThreads(params, 1);
      const bufferSeconds = numberParam(params, "bufferSeconds", ranges.bufferSeconds, 60);
      const model = checkOnnx(params.model, "voice-activity", "voiceActivity");
      // The current Silero models read windows of 512 samples only; the toolkit ends the process
      // on any other size.
      if (model.inputs.length === 3 && windowSize !== 512) {
        throw new HostError("badRequest", `windowSize must be 512 for the voice-activity model ${params.model}.`);
      }
      await trialFirst("vad.load", params, "voice-activity detector");
      const {Vad} = sherpa();
      const vad = constructed("voice-activity detector",
        () => new Vad({sileroVad, sampleRate, numThreads: threads, debug: 0}, bufferSeconds), params);
      return {handle: handles.add("vad", {vad, sampleRate, windowSize})};
    },

    async "vad.detect"(params, payload) {
      const {vad, sampleRate, windowSize} = handles.get(params.handle, "vad");
      const samples = requireSamples(payload);
      const segments = [];
      const drain = () => {
        while (!vad.isEmpty()) {
          const segment = vad.front(false);
          segments.push({start: segment.start / sampleRate, end: (segment.start + segment.samples.length) / sampleRate});
          vad.pop();
        }
      };
      vad.reset();
      for (let i = 0; i < samples.length; i += windowSize) {
        vad.acceptWaveform(samples.subarray(i, i + windowSize));
        drain();
      }
      vad.flush();
      drain();
      vad.reset();
      return {segments};
    },
  };
}
