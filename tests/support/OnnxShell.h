#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <utility>

namespace wendril::test {

// ONNX files written byte by byte: metadata and a graph of named inputs and outputs, no nodes.
// They pass for a model of their kind wherever only the metadata and the graph's inputs and
// outputs are read, and no engine can run them.
struct OnnxShellValue {
  QString name;
  // Fixed sizes as numbers, symbolic ones as names.
  QList<QVariant> dims;
};

QByteArray onnxShell(const QList<std::pair<QString, QString>>& metadata, const QList<OnnxShellValue>& inputs,
                     const QList<OnnxShellValue>& outputs);

// The files of each export the speech engines read, as shells.
QByteArray parakeetEncoderShell();
QByteArray parakeetDecoderShell();
QByteArray parakeetJoinerShell();
QByteArray whisperEncoderShell();
QByteArray whisperDecoderShell();
QByteArray qwen3AsrFrontEndShell();
QByteArray qwen3AsrEncoderShell();
QByteArray qwen3AsrDecoderShell();
QByteArray segmentationShell();
QByteArray speakerEmbeddingShell();

// `model` (a whole ONNX model) with the body of its graph's first node overwritten: every length
// and field of the model and its graph stays in place, but the node no longer parses.
QByteArray withBrokenFirstNode(QByteArray model);

}  // namespace wendril::test
