// ONNX files written byte by byte: a model with metadata and a graph of named inputs and outputs
// and no nodes. Enough for the host's checks, which read only that; no engine can run them.

function varint(value) {
  let v = BigInt.asUintN(64, BigInt(value));
  const out = [];
  do {
    let byte = Number(v & 0x7fn);
    v >>= 7n;
    if (v > 0n) byte |= 0x80;
    out.push(byte);
  } while (v > 0n);
  return Buffer.from(out);
}

const number = (field, value) => Buffer.concat([varint(field << 3), varint(value)]);
const message = (field, body) => Buffer.concat([varint((field << 3) | 2), varint(body.length), body]);
const text = (field, value) => message(field, Buffer.from(value, "utf8"));

// {name, elemType (1: float), dims: numbers or symbolic names}
function valueInfo({name, elemType = 1, dims = []}) {
  const shape = Buffer.concat(dims.map((dim) => message(1, typeof dim === "number" ? number(1, dim) : text(2, dim))));
  const tensor = Buffer.concat([number(1, elemType), message(2, shape)]);
  return Buffer.concat([text(1, name), message(2, message(1, tensor))]);
}

// An ONNX model; `inputs` and `outputs` are names or value descriptions, `metadata` an object.
export function onnxModel({metadata = {}, inputs = [], outputs = [], weights = []} = {}) {
  const describe = (value) => (typeof value === "string" ? {name: value} : value);
  const graph = Buffer.concat([
    text(2, "graph"),
    // A weight whose name follows its data, as exporters write them, and which old exporters also list as an input.
    ...weights.map((name) => message(5, Buffer.concat([number(2, 1), message(9, Buffer.alloc(64)), text(8, name)]))),
    ...inputs.map((input) => message(11, valueInfo(describe(input)))),
    ...outputs.map((output) => message(12, valueInfo(describe(output)))),
  ]);
  const entries = Object.entries(metadata).map(([key, value]) => message(14, Buffer.concat([text(1, key), text(2, String(value))])));
  return Buffer.concat([number(1, 8), text(2, "fixture"), message(7, graph), ...entries]);
}

const whisperEncoderMetadata = {
  n_mels: 80, n_text_layer: 4, n_text_ctx: 448, n_text_state: 384, n_vocab: 51864, sot: 50257, eot: 50256,
  blank_id: 220, translate: 50358, transcribe: 50359, is_multilingual: 0, no_timestamps: 50362, no_speech: 50361,
  sot_sequence: "50257",
};

// One shell of every kind the speech engines read, as their exporters make them.
export const shells = {
  whisperEncoder: () => onnxModel({metadata: whisperEncoderMetadata, inputs: ["mel"],
                                   outputs: ["n_layer_cross_k", "n_layer_cross_v"]}),
  whisperDecoder: () => onnxModel({inputs: ["tokens", "in_n_layer_self_k_cache", "in_n_layer_self_v_cache",
                                            "n_layer_cross_k", "n_layer_cross_v", "offset"],
                                   outputs: ["logits", "out_n_layer_self_k_cache", "out_n_layer_self_v_cache"]}),
  transducerEncoder: ({vocabulary = 8192, url = "nemo parakeet-tdt-0.6b-v3"} = {}) =>
    onnxModel({metadata: {vocab_size: vocabulary, subsampling_factor: 8, normalize_type: "per_feature", pred_rnn_layers: 2,
                          pred_hidden: 640, url},
               inputs: ["audio_signal", "length"], outputs: ["outputs", "encoded_lengths"]}),
  transducerDecoder: () => onnxModel({inputs: ["targets", "target_length", "states.1", "onnx::Slice_3"],
                                      outputs: ["outputs", "prednet_lengths", "states", "162"]}),
  transducerJoiner: ({outputs = 8198} = {}) =>
    onnxModel({inputs: ["encoder_outputs", "decoder_outputs"], outputs: [{name: "outputs", dims: [1, "T", 1, outputs]}]}),
  qwen3AsrFrontEnd: () => onnxModel({inputs: ["input_features"], outputs: ["conv_output"]}),
  qwen3AsrEncoder: () => onnxModel({inputs: ["conv_output", "feature_attention_mask"],
                                    outputs: [{name: "audio_features", dims: [1, "T", 1024]}]}),
  qwen3AsrDecoder: () => onnxModel({
    metadata: {num_layers: 2, max_total_len: 512, vocab_size: 151936},
    inputs: ["input_ids", "audio_features", "attention_mask", "cache_position", "past_key_0", "past_value_0", "past_key_1",
             "past_value_1"],
    outputs: ["logits", "present_key_0", "present_value_0", "present_key_1", "present_value_1"],
  }),
  segmentation: () => onnxModel({
    metadata: {sample_rate: 16000, window_size: 160000, receptive_field_size: 991, receptive_field_shift: 270, num_speakers: 3,
               powerset_max_classes: 2, num_classes: 7},
    inputs: ["x"], outputs: ["y"],
  }),
  speakerEmbedding: () => onnxModel({
    metadata: {framework: "3d-speaker", output_dim: 192, sample_rate: 16000, normalize_samples: 1, language: "English"},
    inputs: ["x"], outputs: ["embedding"],
  }),
};
