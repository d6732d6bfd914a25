#include "support/TinyGguf.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <random>
#include <vector>

namespace wendril::test {

namespace {

constexpr uint32_t kEmbedding = 64;
constexpr uint32_t kLayers = 2;
constexpr uint32_t kHeads = 4;
constexpr uint32_t kFeedForward = 128;
constexpr uint32_t kAlignment = 32;
constexpr uint32_t kEndOfTextToken = 2;

enum ValueType : uint32_t { u32 = 4, i32 = 5, f32 = 6, boolean = 7, string = 8, array = 9 };
enum TokenType : int32_t { normal = 1, unknown = 2, control = 3, byte = 6 };

class Writer {
 public:
  QByteArray bytes;

  template <typename T>
  void raw(T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));  // the format is little-endian, as is x86-64
  }
  void str(const QByteArray& text) {
    raw<uint64_t>(static_cast<uint64_t>(text.size()));
    bytes.append(text);
  }
  int keys = 0;
  void key(const char* name, ValueType type) {
    ++keys;
    str(name);
    raw<uint32_t>(type);
  }
  void pad() {
    while (bytes.size() % kAlignment != 0) bytes.append('\0');
  }
};

struct Vocabulary {
  std::vector<QByteArray> tokens;
  std::vector<float> scores;
  std::vector<int32_t> types;

  void add(const QByteArray& text, float score, TokenType type) {
    tokens.push_back(text);
    scores.push_back(score);
    types.push_back(type);
  }
};

// <unk>, <s>, </s>, the 256 byte tokens, the two ChatML markers, then pieces of English.
Vocabulary makeVocabulary() {
  Vocabulary v;
  v.add("<unk>", 0, unknown);
  v.add("<s>", 0, control);
  v.add("</s>", 0, control);
  for (int b = 0; b < 256; ++b)
    v.add("<0x" + QByteArray::number(b, 16).rightJustified(2, '0').toUpper() + ">", 0, byte);
  v.add("<|im_start|>", 0, control);
  v.add("<|im_end|>", 0, control);
  const QByteArray space = "\xe2\x96\x81";  // the SPM word-start mark
  QList<QByteArray> pieces{space};
  for (char c = 'a'; c <= 'z'; ++c) pieces << QByteArray(1, c) << space + QByteArray(1, c);
  for (char c = 'A'; c <= 'Z'; ++c) pieces << QByteArray(1, c);
  for (const char* w :
       {"the", "and",  "to",   "of",   "is",    "in",    "it",   "you",   "that", "we",     "he",
        "she", "was",  "for",  "on",   "are",   "with",  "as",   "his",   "they", "be",     "at",
        "one", "have", "this", "from", "hello", "world", "text", "clean", "user", "system", "assistant"}) {
    pieces << space + QByteArray(w);
  }
  for (const char* p : {"er", "in", "on", "an", "re", "ed", "ing", "th", "\n", ".", ",", "!", "?", ":", "'", "-"}) {
    pieces << QByteArray(p);
  }
  float score = -1;
  for (const QByteArray& piece : pieces) v.add(piece, score--, normal);
  return v;
}

struct Tensor {
  QByteArray name;
  std::vector<uint64_t> dims;  // innermost first, as ggml counts them
  bool ones = false;           // norm weights start at 1
  uint64_t count() const {
    uint64_t n = 1;
    for (uint64_t d : dims) n *= d;
    return n;
  }
};

}  // namespace

QString TinyGgufOptions::chatMlTemplate() {
  return QStringLiteral(
      "{% for message in messages %}{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + "
      "'<|im_end|>' + '\\n' }}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}"
      "{% if enable_thinking is defined and enable_thinking is false %}{{ '<think>\\n\\n</think>\\n\\n' }}"
      "{% endif %}{% endif %}");
}

QByteArray tinyGgufBytes(const TinyGgufOptions& options) {
  const Vocabulary vocab = makeVocabulary();
  const uint64_t n = vocab.tokens.size();

  std::vector<Tensor> tensors{{"token_embd.weight", {kEmbedding, n}},
                              {"output_norm.weight", {kEmbedding}, true},
                              {"output.weight", {kEmbedding, n}}};
  for (uint32_t i = 0; i < kLayers; ++i) {
    const QByteArray p = "blk." + QByteArray::number(i) + ".";
    tensors.push_back({p + "attn_norm.weight", {kEmbedding}, true});
    tensors.push_back({p + "attn_q.weight", {kEmbedding, kEmbedding}});
    tensors.push_back({p + "attn_k.weight", {kEmbedding, kEmbedding}});
    tensors.push_back({p + "attn_v.weight", {kEmbedding, kEmbedding}});
    tensors.push_back({p + "attn_output.weight", {kEmbedding, kEmbedding}});
    tensors.push_back({p + "ffn_norm.weight", {kEmbedding}, true});
    tensors.push_back({p + "ffn_gate.weight", {kEmbedding, kFeedForward}});
    tensors.push_back({p + "ffn_down.weight", {kFeedForward, kEmbedding}});
    tensors.push_back({p + "ffn_up.weight", {kEmbedding, kFeedForward}});
  }

  const bool withTemplate = !options.chatTemplate.isEmpty();
  Writer w;  // the key-value section, counted as it is written

  auto u32Key = [&](const char* name, uint32_t value) {
    w.key(name, u32);
    w.raw<uint32_t>(value);
  };
  w.key("general.architecture", string);
  w.str(options.architecture.toUtf8());
  w.key("general.name", string);
  w.str("tiny test model");
  u32Key("general.alignment", kAlignment);
  u32Key("llama.context_length", options.contextLength);
  u32Key("llama.embedding_length", kEmbedding);
  u32Key("llama.block_count", kLayers);
  u32Key("llama.feed_forward_length", kFeedForward);
  u32Key("llama.attention.head_count", kHeads);
  u32Key("llama.attention.head_count_kv", kHeads);
  u32Key("llama.rope.dimension_count", kEmbedding / kHeads);
  w.key("llama.attention.layer_norm_rms_epsilon", f32);
  w.raw<float>(1e-5f);
  w.key("tokenizer.ggml.model", string);
  w.str("llama");
  w.key("tokenizer.ggml.tokens", array);
  w.raw<uint32_t>(string);
  w.raw<uint64_t>(n);
  for (const QByteArray& t : vocab.tokens) w.str(t);
  w.key("tokenizer.ggml.scores", array);
  w.raw<uint32_t>(f32);
  w.raw<uint64_t>(n);
  for (float s : vocab.scores) w.raw<float>(s);
  w.key("tokenizer.ggml.token_type", array);
  w.raw<uint32_t>(i32);
  w.raw<uint64_t>(n);
  for (int32_t t : vocab.types) w.raw<int32_t>(t);
  u32Key("tokenizer.ggml.bos_token_id", 1);
  u32Key("tokenizer.ggml.eos_token_id", kEndOfTextToken);
  u32Key("tokenizer.ggml.unknown_token_id", 0);
  w.key("tokenizer.ggml.add_bos_token", boolean);
  w.raw<uint8_t>(1);
  w.key("tokenizer.ggml.add_space_prefix", boolean);  // keep text after a control token as written
  w.raw<uint8_t>(0);
  if (withTemplate) {
    w.key("tokenizer.chat_template", string);
    w.str(options.chatTemplate.toUtf8());
  }

  Writer head;
  head.bytes.append("GGUF", 4);
  head.raw<uint32_t>(3);
  head.raw<uint64_t>(tensors.size());
  head.raw<uint64_t>(w.keys);
  w.bytes.prepend(head.bytes);

  uint64_t offset = 0;
  for (const Tensor& t : tensors) {
    w.str(t.name);
    w.raw<uint32_t>(static_cast<uint32_t>(t.dims.size()));
    for (uint64_t d : t.dims) w.raw<uint64_t>(d);
    w.raw<uint32_t>(0);  // F32
    w.raw<uint64_t>(offset);
    offset += (t.count() * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
  }
  w.pad();

  std::mt19937 random(options.seed);
  std::normal_distribution<float> weight(0.0f, 0.08f);
  for (const Tensor& t : tensors) {
    for (uint64_t i = 0; i < t.count(); ++i) {
      float value = t.ones ? 1.0f : weight(random);
      if (options.endsAtOnce) {
        // Layers add nothing to the residual, every token embeds alike, and only the end
        // token's output row answers it.
        if (t.name == "token_embd.weight") value = 0.5f;
        if (t.name.endsWith("attn_output.weight") || t.name.endsWith("ffn_down.weight")) value = 0.0f;
        if (t.name == "output.weight") value = i / kEmbedding == kEndOfTextToken ? 1.0f : 0.0f;
      }
      w.raw<float>(value);
    }
    w.pad();
  }
  return w.bytes;
}

bool writeTinyGguf(const QString& path, const TinyGgufOptions& options, QString* error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(tinyGgufBytes(options)) < 0 || !file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace wendril::test
