// Speech engines of sherpa-onnx: offline recognisers, offline diarisation, speaker embeddings and
// Silero voice-activity detection. Every file is checked before a constructor sees it.

import {createRequire} from "node:module";
import {checkFolder, checkOnnx, checkTextFile} from "./modelFiles.mjs";
import {HostError, withPayload} from "./errors.mjs";

const require = createRequire(import.meta.url);
let toolkit = null;

// Loaded on first use so that the language-model host never maps it.
function sherpa() {
  if (!toolkit) toolkit = require("sherpa-onnx-node");
  return toolkit;
}

function requireSamples(payload) {
  if (!payload || payload.length === 0) throw new HostError("badRequest", "No samples given.");
  return payload;
}

function sampleRateOf(params) {
  const rate = params.sampleRate ?? 16000;
  if (!Number.isInteger(rate) || rate <= 0) throw new HostError("badRequest", `Bad sample rate ${rate}.`);
  return rate;
}

function numThreads(params, fallback) {
  return Number.isInteger(params.numThreads) && params.numThreads > 0 ? params.numThreads : fallback;
}

function asrModelConfig(params) {
  const f = params.files ?? {};
  const common = {numThreads: numThreads(params, 2), provider: "cpu", debug: 0};
  switch (params.type) {
    case "whisper":
      checkOnnx(f.encoder, "encoder");
      checkOnnx(f.decoder, "decoder");
      checkTextFile(f.tokens, "tokens");
      return {
        ...common,
        whisper: {encoder: f.encoder, decoder: f.decoder, language: params.language ?? "", task: params.task ?? "transcribe",
                  tailPaddings: params.tailPaddings ?? -1},
        tokens: f.tokens,
      };
    case "transducer":
      checkOnnx(f.encoder, "encoder");
      checkOnnx(f.decoder, "decoder");
      checkOnnx(f.joiner, "joiner");
      checkTextFile(f.tokens, "tokens");
      return {
        ...common,
        transducer: {encoder: f.encoder, decoder: f.decoder, joiner: f.joiner},
        tokens: f.tokens,
        modelType: params.modelType ?? "nemo_transducer",
      };
    case "qwen3Asr":
      checkOnnx(f.convFrontend, "front-end");
      checkOnnx(f.encoder, "encoder");
      checkOnnx(f.decoder, "decoder");
      checkFolder(f.tokenizer, "tokenizer", ["vocab.json", "merges.txt", "tokenizer_config.json"]);
      return {
        ...common,
        qwen3Asr: {convFrontend: f.convFrontend, encoder: f.encoder, decoder: f.decoder, tokenizer: f.tokenizer,
                   ...(Number.isInteger(params.maxNewTokens) ? {maxNewTokens: params.maxNewTokens} : {})},
        tokens: "",
      };
    default:
      throw new HostError("badRequest", `Unknown recogniser type ${params.type}.`);
  }
}

// The model settings with this call's decoding choices, or null when they are the loaded ones.
function decodingChanges(modelConfig, params) {
  if (modelConfig.whisper) {
    const language = typeof params.language === "string" ? params.language : modelConfig.whisper.language;
    const task = typeof params.task === "string" ? params.task : modelConfig.whisper.task;
    if (language === modelConfig.whisper.language && task === modelConfig.whisper.task) return null;
    return {...modelConfig, whisper: {...modelConfig.whisper, language, task}};
  }
  if (modelConfig.qwen3Asr && Number.isInteger(params.maxNewTokens) &&
      params.maxNewTokens !== modelConfig.qwen3Asr.maxNewTokens) {
    return {...modelConfig, qwen3Asr: {...modelConfig.qwen3Asr, maxNewTokens: params.maxNewTokens}};
  }
  return null;
}

function constructed(what, make) {
  try {
    return make();
  } catch (e) {
    throw new HostError("loadFailed", `The ${what} could not be created: ${e.message}`);
  }
}

export function makeSpeechHandlers(handles) {
  return {
    async "asr.load"(params) {
      const config = {featConfig: {sampleRate: 16000, featureDim: params.featureDim ?? 80}, modelConfig: asrModelConfig(params)};
      const {OfflineRecognizer} = sherpa();
      let recognizer;
      try {
        recognizer = await OfflineRecognizer.createAsync(config);
      } catch (e) {
        throw new HostError("loadFailed", `The recogniser could not be created: ${e.message}`);
      }
      return {handle: handles.add("asr", {recognizer, config})};
    },

    async "asr.transcribe"(params, payload) {
      const entry = handles.get(params.handle, "asr");
      const {recognizer} = entry;
      const samples = requireSamples(payload);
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
      stream.acceptWaveform({samples, sampleRate: sampleRateOf(params)});
      const result = await recognizer.decodeAsync(stream);
      return {text: result.text ?? "", tokens: result.tokens ?? [], timestamps: result.timestamps ?? [], lang: result.lang ?? ""};
    },

    async "diar.load"(params) {
      checkOnnx(params.segmentation, "segmentation");
      checkOnnx(params.embedding, "speaker embedding");
      const {OfflineSpeakerDiarization} = sherpa();
      const threads = numThreads(params, 1);
      const diarizer = constructed("diariser", () => new OfflineSpeakerDiarization({
        segmentation: {pyannote: {model: params.segmentation}, numThreads: threads, debug: 0, provider: "cpu"},
        embedding: {model: params.embedding, numThreads: threads, debug: 0, provider: "cpu"},
        clustering: {numClusters: params.numClusters ?? -1, threshold: params.threshold ?? 0.5},
        minDurationOn: params.minDurationOn ?? 0.3,
        minDurationOff: params.minDurationOff ?? 0.5,
      }));
      return {handle: handles.add("diar", diarizer), sampleRate: diarizer.sampleRate};
    },

    async "diar.process"(params, payload) {
      const diarizer = handles.get(params.handle, "diar");
      const samples = requireSamples(payload);
      if ((params.sampleRate ?? diarizer.sampleRate) !== diarizer.sampleRate) {
        throw new HostError("badRequest", `The diariser takes ${diarizer.sampleRate} Hz samples.`);
      }
      if (params.numClusters !== undefined || params.threshold !== undefined) {
        diarizer.setConfig({clustering: {numClusters: params.numClusters ?? -1, threshold: params.threshold ?? 0.5}});
      }
      const segments = diarizer.process(samples).map((s) => ({start: s.start, end: s.end, speaker: s.speaker}));
      return {segments};
    },

    async "embed.load"(params) {
      checkOnnx(params.model, "speaker embedding");
      const {SpeakerEmbeddingExtractor} = sherpa();
      const extractor = constructed("speaker embedding extractor",
        () => new SpeakerEmbeddingExtractor({model: params.model, numThreads: numThreads(params, 1), debug: 0, provider: "cpu"}));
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
      checkOnnx(params.model, "voice-activity");
      const {Vad} = sherpa();
      const sampleRate = sampleRateOf(params);
      const windowSize = params.windowSize ?? 512;
      const vad = constructed("voice-activity detector", () => new Vad({
        sileroVad: {
          model: params.model,
          threshold: params.threshold ?? 0.5,
          minSpeechDuration: params.minSpeechDuration ?? 0.25,
          minSilenceDuration: params.minSilenceDuration ?? 0.5,
          maxSpeechDuration: params.maxSpeechDuration ?? 20,
          windowSize,
        },
        sampleRate,
        numThreads: numThreads(params, 1),
        debug: 0,
      }, params.bufferSeconds ?? 60));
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
