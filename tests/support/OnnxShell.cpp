#include "support/OnnxShell.h"

namespace wendril::test {

namespace {

QByteArray varint(quint64 value) {
  QByteArray out;
  do {
    char byte = char(value & 0x7f);
    value >>= 7;
    if (value) byte = char(byte | 0x80);
    out.append(byte);
  } while (value);
  return out;
}

QByteArray number(int field, quint64 value) { return varint(quint64(field) << 3) + varint(value); }

QByteArray message(int field, const QByteArray& body) {
  return varint((quint64(field) << 3) | 2) + varint(quint64(body.size())) + body;
}

QByteArray text(int field, const QString& value) { return message(field, value.toUtf8()); }

QByteArray valueInfo(const OnnxShellValue& value) {
  QByteArray shape;
  for (const QVariant& dim : value.dims) {
    shape += message(1, dim.typeId() == QMetaType::QString ? text(2, dim.toString()) : number(1, dim.toULongLong()));
  }
  const QByteArray tensor = number(1, 1) + message(2, shape);  // float
  return text(1, value.name) + message(2, message(1, tensor));
}

OnnxShellValue named(const char* name) { return {QString::fromLatin1(name), {}}; }

}  // namespace

QByteArray onnxShell(const QList<std::pair<QString, QString>>& metadata, const QList<OnnxShellValue>& inputs,
                     const QList<OnnxShellValue>& outputs) {
  QByteArray graph = text(2, QStringLiteral("graph"));
  for (const OnnxShellValue& input : inputs) graph += message(11, valueInfo(input));
  for (const OnnxShellValue& output : outputs) graph += message(12, valueInfo(output));
  QByteArray model = number(1, 8) + text(2, QStringLiteral("shell")) + message(7, graph);
  for (const auto& [key, value] : metadata) model += message(14, text(1, key) + text(2, value));
  return model;
}

QByteArray parakeetEncoderShell() {
  return onnxShell({{"vocab_size", "8192"},
                    {"subsampling_factor", "8"},
                    {"normalize_type", "per_feature"},
                    {"pred_rnn_layers", "2"},
                    {"pred_hidden", "640"},
                    {"url", "parakeet-tdt-0.6b-v3"}},
                   {named("audio_signal"), named("length")}, {named("outputs"), named("encoded_lengths")});
}

QByteArray parakeetDecoderShell() {
  return onnxShell({}, {named("targets"), named("target_length"), named("states.1"), named("onnx::Slice_3")},
                   {named("outputs"), named("prednet_lengths"), named("states"), named("162")});
}

QByteArray parakeetJoinerShell() {
  return onnxShell({}, {named("encoder_outputs"), named("decoder_outputs")},
                   {{QStringLiteral("outputs"), {1, QStringLiteral("T"), 1, 8198}}});
}

QByteArray whisperEncoderShell() {
  return onnxShell({{"n_mels", "80"},
                    {"n_text_layer", "4"},
                    {"n_text_ctx", "448"},
                    {"n_text_state", "384"},
                    {"n_vocab", "51864"},
                    {"sot", "50257"},
                    {"eot", "50256"},
                    {"blank_id", "220"},
                    {"translate", "50358"},
                    {"transcribe", "50359"},
                    {"is_multilingual", "0"},
                    {"no_timestamps", "50362"},
                    {"no_speech", "50361"},
                    {"sot_sequence", "50257"}},
                   {named("mel")}, {named("n_layer_cross_k"), named("n_layer_cross_v")});
}

QByteArray whisperDecoderShell() {
  return onnxShell({},
                   {named("tokens"), named("in_n_layer_self_k_cache"), named("in_n_layer_self_v_cache"),
                    named("n_layer_cross_k"), named("n_layer_cross_v"), named("offset")},
                   {named("logits"), named("out_n_layer_self_k_cache"), named("out_n_layer_self_v_cache")});
}

QByteArray qwen3AsrFrontEndShell() { return onnxShell({}, {named("input_features")}, {named("conv_output")}); }

QByteArray qwen3AsrEncoderShell() {
  return onnxShell({}, {named("conv_output"), named("feature_attention_mask")},
                   {{QStringLiteral("audio_features"), {1, QStringLiteral("T"), 1024}}});
}

QByteArray qwen3AsrDecoderShell() {
  return onnxShell({{"num_layers", "1"}, {"vocab_size", "151936"}},
                   {named("input_ids"), named("audio_features"), named("attention_mask"), named("cache_position"),
                    named("past_key_0"), named("past_value_0")},
                   {named("logits"), named("present_key_0"), named("present_value_0")});
}

QByteArray segmentationShell() {
  return onnxShell({{"sample_rate", "16000"},
                    {"window_size", "160000"},
                    {"receptive_field_size", "991"},
                    {"receptive_field_shift", "270"},
                    {"num_speakers", "3"},
                    {"powerset_max_classes", "2"},
                    {"num_classes", "7"}},
                   {named("x")}, {named("y")});
}

QByteArray speakerEmbeddingShell() {
  return onnxShell({{"framework", "3d-speaker"},
                    {"output_dim", "192"},
                    {"sample_rate", "16000"},
                    {"normalize_samples", "1"},
                    {"language", "English"}},
                   {named("x")}, {named("embedding")});
}

QByteArray withBrokenFirstNode(QByteArray model) {
  qsizetype position = 0;
  const auto varint = [&]() -> quint64 {
    quint64 value = 0;
    for (int shift = 0; position < model.size(); shift += 7) {
      const auto byte = quint8(model[position++]);
      value |= quint64(byte & 0x7f) << shift;
      if (!(byte & 0x80)) break;
    }
    return value;
  };
  const auto skip = [&](quint64 wireType) {
    if (wireType == 0) {
      varint();
    } else if (wireType == 1) {
      position += 8;
    } else if (wireType == 5) {
      position += 4;
    } else {
      const quint64 length = varint();
      position += qsizetype(length);
    }
  };
  // To the graph (field 7), into it, to its first node (field 1).
  for (quint64 tag = varint(); position < model.size() && tag != ((7 << 3) | 2); tag = varint()) skip(tag & 7);
  varint();
  for (quint64 tag = varint(); position < model.size() && tag != ((1 << 3) | 2); tag = varint()) skip(tag & 7);
  const qsizetype length = qsizetype(varint());
  for (qsizetype i = position; i < position + length && i < model.size(); ++i) model[i] = char(0xff);
  return model;
}

}  // namespace wendril::test
