// The language model: llama.cpp through node-llama-cpp. One context with one sequence per loaded
// model; the caller drives it (clear, evaluate a prefix, generate a continuation).

import {checkLanguageModel} from "./modelFiles.mjs";
import {HostError} from "./errors.mjs";
import {numberParam, ranges} from "./params.mjs";

let llamaPromise = null;

// llama.cpp's binding, loaded on first use so that a speech host never pays for it.
async function llamaInstance() {
  if (!llamaPromise) {
    llamaPromise = (async () => {
      const {getLlama, LlamaLogLevel} = await import("node-llama-cpp");
      return getLlama({
        gpu: false,
        build: "never",
        logLevel: LlamaLogLevel.warn,
        logger: (level, message) => process.stderr.write(`[llama ${level}] ${message}\n`),
      });
    })();
    llamaPromise.catch(() => (llamaPromise = null));
  }
  return llamaPromise;
}

// `sequence` gives the context sequence once there is one.
function samplerOptions(sampler = {}, sequence) {
  if (typeof sampler !== "object" || sampler === null) throw new HostError("badRequest", "The sampler must be an object.");
  const options = {};
  for (const key of ["temperature", "topK", "topP", "minP", "seed"]) {
    const value = numberParam(sampler, key, ranges[key]);
    if (value !== undefined) options[key] = value;
  }
  const lastTokens = numberParam(sampler, "repeatLastTokens", ranges.repeatLastTokens, 64);
  const frequencyPenalty = numberParam(sampler, "frequencyPenalty", ranges.penalty);
  const presencePenalty = numberParam(sampler, "presencePenalty", ranges.penalty);
  const penalty = numberParam(sampler, "repeatPenalty", ranges.repeatPenalty);
  if (penalty !== undefined && penalty !== 1) {
    options.repeatPenalty = {
      punishTokens: () => (lastTokens > 0 ? sequence().contextTokens.slice(-lastTokens) : []),
      penalty,
      frequencyPenalty,
      presencePenalty,
    };
  }
  // Never drop the start of the context to make room: the caller's prefix must stay intact.
  options.contextShift = {
    strategy: () => {
      throw new HostError("contextFull", "The context window is full.");
    },
  };
  return options;
}

function textTokens(entry, text) {
  const {model, sequence} = entry;
  const tokens = model.tokenize(text, true);
  // llama.cpp's own convention for models that want a start token: only at the context's start.
  if (sequence.nextTokenIndex === 0 && model.tokens.shouldPrependBosToken && model.tokens.bos !== null &&
      tokens[0] !== model.tokens.bos) {
    tokens.unshift(model.tokens.bos);
  }
  return tokens;
}

// llama.cpp through node-llama-cpp keeps one cell of the context free.
function room(sequence) {
  return sequence.contextSize - 1 - sequence.nextTokenIndex;
}

function contextFull(tokens, sequence) {
  return new HostError("contextFull",
    `The text (${tokens.length} tokens) does not fit the context (${sequence.nextTokenIndex} of ${sequence.contextSize} tokens in use).`);
}

function requireText(params) {
  if (typeof params.text !== "string" || params.text.length === 0) throw new HostError("badRequest", "No text given.");
  return params.text;
}

export function makeLlmHandlers(handles) {
  const llm = (params) => handles.get(params.handle, "llm");

  return {
    async "llm.load"(params) {
      const contextSize = numberParam(params, "contextSize", ranges.contextSize);
      const batchSize = numberParam(params, "batchSize", ranges.batchSize);
      const threads = numberParam(params, "threads", ranges.threads);
      checkLanguageModel(params.model);
      const llama = await llamaInstance();
      let model;
      try {
        model = await llama.loadModel({modelPath: params.model, gpuLayers: 0});
      } catch (e) {
        throw new HostError("loadFailed", `The model ${params.model} could not be loaded: ${e.message}`);
      }
      let context;
      try {
        context = await model.createContext({
          contextSize: contextSize ?? Math.min(model.trainContextSize, 4096),
          batchSize,
          threads,
          sequences: 1,
          // Off unless asked for: on the CPU it made evaluating a short text after a long prefix
          // slower than evaluating everything from the start.
          flashAttention: params.flashAttention ?? false,
          failedCreationRemedy: false,
        });
      } catch (e) {
        await model.dispose();
        // Memory, more often than the file: the model itself loaded.
        throw new HostError("contextFailed", `No context could be made for ${params.model}: ${e.message}`);
      }
      let template = null;
      const source = model.fileInfo.metadata?.tokenizer?.chat_template;
      if (typeof source === "string" && source.length > 0) {
        const {Template} = await import("@huggingface/jinja");
        try {
          template = new Template(source);
        } catch (e) {
          process.stderr.write(`chat template of ${params.model} does not parse: ${e.message}\n`);
        }
      }
      const entry = {model, context, sequence: context.getSequence(), template};
      const handle = handles.add("llm", entry, async () => {
        await context.dispose();
        await model.dispose();
      });
      return {
        handle,
        contextSize: entry.sequence.contextSize,
        trainContextSize: model.trainContextSize,
        architecture: model.fileInfo.metadata?.general?.architecture ?? "",
        hasChatTemplate: template !== null,
        bosToken: model.tokens.bosString,
        eosToken: model.tokens.eosString,
      };
    },

    async "llm.applyTemplate"(params) {
      const entry = llm(params);
      if (!entry.template) throw new HostError("noChatTemplate", "The model has no chat template.");
      if (!Array.isArray(params.messages)) throw new HostError("badRequest", "No messages given.");
      try {
        const text = entry.template.render({
          ...(params.variables ?? {}),
          messages: params.messages,
          add_generation_prompt: params.addGenerationPrompt ?? true,
          bos_token: entry.model.tokens.bosString ?? "",
          eos_token: entry.model.tokens.eosString ?? "",
        });
        return {text};
      } catch (e) {
        throw new HostError("templateFailed", `The chat template failed: ${e.message}`);
      }
    },

    async "llm.tokenize"(params) {
      const entry = llm(params);
      if (typeof params.text !== "string") throw new HostError("badRequest", "No text given.");
      return {tokens: entry.model.tokenize(params.text, params.specialTokens ?? true)};
    },

    async "llm.clear"(params) {
      await llm(params).sequence.clearHistory();
      return {};
    },

    async "llm.evaluate"(params) {
      const entry = llm(params);
      const tokens = textTokens(entry, requireText(params));
      const {sequence} = entry;
      if (tokens.length > room(sequence)) throw contextFull(tokens, sequence);
      try {
        await sequence.evaluateWithoutGeneratingNewTokens(tokens, samplerOptions({}, () => sequence));
      } catch (e) {
        throw e instanceof HostError ? e : new HostError("evaluationFailed", `Evaluation failed: ${e.message}`);
      }
      return {tokenCount: tokens.length, contextTokenCount: sequence.nextTokenIndex};
    },

    async "llm.generate"(params, payload, request) {
      const maxTokens = numberParam(params, "maxTokens", ranges.maxTokens, Infinity);
      const options = samplerOptions(params.sampler, () => sequence);
      const entry = llm(params);
      const {model, sequence} = entry;
      const tokens = textTokens(entry, requireText(params));
      if (tokens.length > room(sequence)) throw contextFull(tokens, sequence);
      // Each generated token but the last is fed back into the context.
      const limit = Math.min(maxTokens, room(sequence) - tokens.length + 1);
      const stream = params.stream ?? true;

      const generated = [];
      let pending = [];
      let text = "";
      let stopReason = "maxTokens";
      const flush = () => {
        const piece = model.detokenize(pending, false, generated.slice(-pending.length - 16, -pending.length));
        pending = [];
        if (piece.length === 0) return;
        text += piece;
        if (stream) request.partial({text: piece});
      };
      try {
        // Without the end-of-generation token the loop just ends, which reads the same as a limit.
        for await (const token of sequence.evaluate(tokens, {...options, yieldEogToken: true})) {
          if (request.cancelled) {
            stopReason = "cancelled";
            break;
          }
          if (model.isEogToken(token)) {
            stopReason = "endOfText";
            break;
          }
          generated.push(token);
          pending.push(token);
          // Hold back a piece that ends inside a multi-byte character (up to 4 byte tokens).
          const probe = model.detokenize(pending, false, generated.slice(-pending.length - 16, -pending.length));
          if (!probe.endsWith("\uFFFD") || pending.length >= 4) flush();
          if (generated.length >= limit) {
            stopReason = limit < maxTokens ? "contextFull" : "maxTokens";
            break;
          }
        }
      } catch (e) {
        throw e instanceof HostError ? e : new HostError("evaluationFailed", `Generation failed: ${e.message}`);
      }
      if (pending.length > 0) flush();
      if (request.cancelled) stopReason = "cancelled";
      return {text, tokenCount: generated.length, stopReason, contextTokenCount: sequence.nextTokenIndex};
    },
  };
}
