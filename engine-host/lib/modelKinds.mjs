// What each speech engine needs its model files to be. The speech toolkit does not raise an error
// for a sound ONNX model of another kind: it reads the metadata and graph it expects and, when
// they are not there, ends the process (exit code 255) or crashes. So before a file reaches it,
// its metadata and its graph's inputs and outputs are compared with what the toolkit will read.

const whisperEncoderKeys = ["n_mels", "n_text_layer", "n_text_ctx", "n_text_state", "n_vocab", "sot", "eot", "blank_id",
                            "translate", "transcribe", "is_multilingual", "no_timestamps", "no_speech", "sot_sequence"];
const transducerEncoderKeys = ["vocab_size", "subsampling_factor", "pred_rnn_layers", "pred_hidden"];
const segmentationKeys = ["sample_rate", "window_size", "receptive_field_size", "receptive_field_shift", "num_speakers",
                          "powerset_max_classes", "num_classes"];
const embeddingKeys = {
  "wespeaker": ["output_dim", "sample_rate", "normalize_samples", "language"],
  "3d-speaker": ["output_dim", "sample_rate", "normalize_samples", "language"],
  "nemo": ["output_dim", "sample_rate"],
};
// Element types of a key-value cache the Qwen3-ASR decoder accepts: float, uint16, float16.
const cacheElementTypes = [1, 4, 10];

function missingKeys(model, keys) {
  return keys.filter((key) => !model.metadata.has(key));
}

function names(values) {
  return values.map((value) => value.name);
}

function sameNames(values, expected) {
  return values.length === expected.length && values.every((value, i) => value.name === expected[i]);
}

function commaCount(text) {
  return text.trim() === "" ? 0 : text.split(",").length;
}

function lastDim(value) {
  const dim = value?.dims?.at(-1);
  return typeof dim === "number" && dim > 0 ? dim : null;
}

// The toolkit reads a size it is not told from the third or else the second dimension of an output.
function knownTrailingDim(value) {
  return [value.dims[2], value.dims[1]].some((dim) => typeof dim === "number" && dim > 0);
}

// Each kind: why a model is not one (null when it is one, as far as the toolkit will look), and
// whether a model that passes can be called one in messages.
export const kinds = {
  whisperEncoder: {
    distinctive: true,
    title: "a Whisper encoder",
    problem(model) {
      const missing = missingKeys(model, whisperEncoderKeys);
      if (missing.length > 0) return `its metadata lacks ${missing.join(", ")}`;
      if (model.metadata.get("is_multilingual") !== "0") {
        const tokens = model.metadata.get("all_language_tokens");
        const codes = model.metadata.get("all_language_codes");
        if (tokens === undefined || codes === undefined) return "it is multilingual but lists no languages";
        if (commaCount(tokens) !== commaCount(codes)) return "its language tokens and codes do not match";
      }
      if (model.inputs.length !== 1 || model.outputs.length !== 2) return "its graph has the wrong inputs or outputs";
      return null;
    },
  },
  whisperDecoder: {
    title: "a Whisper decoder",
    problem(model) {
      if (model.inputs.length !== 6 || model.outputs.length < 3) return "its graph has the wrong inputs or outputs";
      return null;
    },
  },
  transducerEncoder: {
    distinctive: true,
    title: "a NeMo transducer encoder",
    problem(model) {
      const missing = missingKeys(model, transducerEncoderKeys);
      if (missing.length > 0) return `its metadata lacks ${missing.join(", ")}`;
      if (model.inputs.length !== 2 || model.outputs.length < 1) return "its graph has the wrong inputs or outputs";
      return null;
    },
  },
  transducerDecoder: {
    title: "a NeMo transducer decoder",
    problem(model) {
      // Targets, their lengths and two states in; the output, its length and the two states out.
      if (model.inputs.length !== 4 || model.outputs.length < 4) return "its graph has the wrong inputs or outputs";
      return null;
    },
  },
  transducerJoiner: {
    title: "a NeMo transducer joiner",
    problem(model) {
      if (model.inputs.length !== 2 || model.outputs.length !== 1) return "its graph has the wrong inputs or outputs";
      return null;
    },
  },
  qwen3AsrFrontEnd: {
    title: "a Qwen3-ASR front-end",
    problem(model) {
      if (model.inputs.length < 1 || model.outputs.length < 1) return "its graph has no inputs or outputs";
      return null;
    },
  },
  qwen3AsrEncoder: {
    title: "a Qwen3-ASR encoder",
    problem(model) {
      if (model.inputs.length < 2 || model.outputs.length < 1) return "its graph has the wrong inputs or outputs";
      if (!model.metadata.has("hidden_size") && !knownTrailingDim(model.outputs[0])) {
        return "it does not say its hidden size";
      }
      return null;
    },
  },
  qwen3AsrDecoder: {
    distinctive: true,
    title: "a Qwen3-ASR decoder",
    problem(model) {
      const outputs = model.outputs.length;
      if (outputs < 3 || (outputs - 1) % 2 !== 0) return "its graph has the wrong outputs";
      const layers = (outputs - 1) / 2;
      if (model.metadata.has("num_layers") && Number(model.metadata.get("num_layers")) !== layers) {
        return "its layer count does not match its graph";
      }
      if (model.inputs.length !== 4 + 2 * layers) return "its graph has the wrong inputs";
      if (!cacheElementTypes.includes(model.inputs[4].elemType) || !cacheElementTypes.includes(model.inputs[5].elemType)) {
        return "its cache inputs have an unsupported type";
      }
      if (!model.metadata.has("vocab_size") && !knownTrailingDim(model.outputs[0])) {
        return "it does not say its vocabulary size";
      }
      return null;
    },
  },
  segmentation: {
    distinctive: true,
    title: "a pyannote segmentation model",
    problem(model) {
      const missing = missingKeys(model, segmentationKeys);
      if (missing.length > 0) return `its metadata lacks ${missing.join(", ")}`;
      if (model.inputs.length < 1 || model.outputs.length < 1) return "its graph has no inputs or outputs";
      return null;
    },
  },
  speakerEmbedding: {
    distinctive: true,
    title: "a speaker embedding model",
    problem(model) {
      const framework = model.metadata.get("framework");
      if (!framework) return "its metadata names no framework";
      const keys = embeddingKeys[framework];
      if (!keys) return `its framework ${framework} is not one the toolkit runs`;
      const missing = missingKeys(model, keys);
      if (missing.length > 0) return `its metadata lacks ${missing.join(", ")}`;
      if (model.inputs.length < 1 || model.outputs.length < 1) return "its graph has no inputs or outputs";
      return null;
    },
  },
  voiceActivity: {
    distinctive: true,
    title: "a Silero voice-activity model",
    problem(model) {
      const legacy = sameNames(model.inputs, ["input", "sr", "h", "c"]) && sameNames(model.outputs, ["output", "hn", "cn"]);
      const current = sameNames(model.inputs, ["input", "state", "sr"]) && sameNames(model.outputs, ["output", "stateN"]);
      if (!legacy && !current) {
        return `its graph takes ${names(model.inputs).join(", ") || "nothing"} and gives ${names(model.outputs).join(", ") || "nothing"}`;
      }
      return null;
    },
  },
};

// The title of the kind the model is, for messages; null when it is none that can be told by its
// metadata or graph alone (a decoder's or a front-end's few inputs say little).
export function recognisedKind(model) {
  for (const kind of Object.values(kinds)) {
    if (kind.distinctive && kind.problem(model) === null) return kind.title;
  }
  return null;
}

// Why `model` cannot serve as `kind`, worded for a message; null when it can.
export function kindProblem(model, kind) {
  const problem = kinds[kind].problem(model);
  if (problem === null) return null;
  const actually = recognisedKind(model);
  return actually ? `it is ${actually}, not ${kinds[kind].title}` : `it is not ${kinds[kind].title}: ${problem}`;
}

// A transducer's joiner must answer for every token of its encoder's vocabulary (and, for a
// TDT model, for its durations too); the toolkit ends the process otherwise.
export function joinerMismatch(encoder, joiner) {
  const size = lastDim(joiner.outputs[0]);
  if (size === null) return null;
  const vocabulary = Number(encoder.metadata.get("vocab_size")) + 1;
  const tdt = (encoder.metadata.get("url") ?? "").includes("tdt");
  if (tdt ? size === vocabulary : size !== vocabulary) {
    return `its output of ${size} does not fit the encoder's vocabulary of ${vocabulary}`;
  }
  return null;
}
