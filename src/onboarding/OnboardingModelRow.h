#pragma once

#include <QWidget>

#include "settings/RuntimeModelRow.h"

class QLabel;

namespace wendril {

// One line of the setup step's model summary: a status glyph, "Speech" or "Cleanup", the
// model's name and its state.
class OnboardingModelRow : public QWidget {
  Q_OBJECT

 public:
  OnboardingModelRow(const QString& label, const QString& name, const QString& size, RuntimeModelStatus status,
                     QWidget* parent = nullptr);

  // The text on the right: the size, "Loading...", "Ready", "Preparing..." or "Downloading N%".
  static QString statusText(const QString& size, const RuntimeModelStatus& status);
  QString statusText() const { return statusText(size, status); }

  QWidget* glyph() const { return glyphView; }

 private:
  QString size;
  RuntimeModelStatus status;
  QWidget* glyphView;
};

}  // namespace wendril
