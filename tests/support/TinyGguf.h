#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace wendril::test {

// A tiny random-weight llama model in GGUF v3: 64-wide, 2 layers, 4 heads, a ~390-token SPM
// vocabulary (byte fallback, ChatML control tokens) and a ChatML chat template. llama.cpp runs
// it for real; what it writes is gibberish, which is all the engine plumbing needs.
struct TinyGgufOptions {
  uint32_t seed = 20240601;
  uint32_t contextLength = 256;
  // Empty: no `tokenizer.chat_template` key at all.
  QString chatTemplate = chatMlTemplate();
  // Weights that make the end-of-text token the most likely next token after any text, so a
  // generation ends by itself at once.
  bool endsAtOnce = false;
  // The architecture the file names; its keys stay llama's (another name makes a file of
  // another kind, such as a "clip" vision projector).
  QString architecture = QStringLiteral("llama");

  // ChatML, with the `enable_thinking` switch that reasoning models read.
  static QString chatMlTemplate();
};

// The model file's bytes.
QByteArray tinyGgufBytes(const TinyGgufOptions& options = {});

// Writes the model to `path`; false with `error` set when the file cannot be written.
bool writeTinyGguf(const QString& path, const TinyGgufOptions& options = {}, QString* error = nullptr);

}  // namespace wendril::test
