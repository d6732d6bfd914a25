/*
 * Carries one step of an agent's answer as a flat record in which `kind` tells which fields count.
 * The static makers fill just the fields of their kind and leave the others at their defaults; the
 * kinds with text go through withText().
 */
#pragma once

#include <QJsonObject>
#include <QString>

#include "cleanup/QAUsage.h"

namespace wendril {

// One thing that happened while the meeting Q&A agent answered.
struct QAEvent {
  enum class Case { status, toolCall, toolResult, text, usage, error };

  Case kind = Case::status;
  // status, text, error: the text; toolCall: the input summary; toolResult: the summary.
  QString text;
  // toolCall, toolResult.
  QString id;
  // toolCall only.
  QString name;
  QJsonObject fullInput;
  // toolResult only.
  QString fullOutput;
  bool isError = false;
  // usage only.
  QAUsage usage;

  static QAEvent makeStatus(QString text) { return withText(Case::status, std::move(text)); }
  static QAEvent toolCall(QString id, QString name, QString inputSummary, QJsonObject fullInput) {
    QAEvent event = withText(Case::toolCall, std::move(inputSummary));
    event.id = std::move(id);
    event.name = std::move(name);
    event.fullInput = std::move(fullInput);
    return event;
  }
  static QAEvent toolResult(QString id, QString summary, QString fullOutput, bool isError) {
    QAEvent event = withText(Case::toolResult, std::move(summary));
    event.id = std::move(id);
    event.fullOutput = std::move(fullOutput);
    event.isError = isError;
    return event;
  }
  // Named with "make" because a static function cannot share its name with the data member `text`;
  // the same holds for makeUsage().
  static QAEvent makeText(QString text) { return withText(Case::text, std::move(text)); }
  static QAEvent makeUsage(QAUsage usage) {
    QAEvent event;
    event.kind = Case::usage;
    event.usage = std::move(usage);
    return event;
  }
  static QAEvent makeError(QString text) { return withText(Case::error, std::move(text)); }

  // Compares the fields a kind does not use as well, so equality relies on the makers leaving
  // those at their defaults.
  bool operator==(const QAEvent&) const = default;

 private:
  static QAEvent withText(Case kind, QString text) {
    QAEvent event;
    event.kind = kind;
    event.text = std::move(text);
    return event;
  }
};

}  // namespace wendril
