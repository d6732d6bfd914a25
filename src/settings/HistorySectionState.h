#pragma once

#include <QObject>

#include "history/CopyHistoryFilter.h"

namespace wendril {

class AppState;
class TranscriptionLabController;

// What the History page keeps for as long as the settings view lives: its copy-history filter,
// so a chosen chip stays through every rebuild of the page (the copy-history window has a
// filter of its own), and the Transcription Lab controller, whose selections follow the live
// settings. Main thread.
class HistorySectionState : public QObject {
  Q_OBJECT

 public:
  explicit HistorySectionState(AppState& appState, QObject* parent = nullptr);

  // A controller over the coordinator's lab archive, voice stores and reruns.
  static TranscriptionLabController* makeTranscriptionLabController(AppState& appState, QObject* parent);

  // Gives the controller the live speech model, speaker tagging and cleanup model, without
  // writing any of them back.
  void syncTranscriptionLabSelections();
  // The settings view appeared or the page was selected: sync, then reload the lab.
  void refreshTranscriptionLab();

  CopyHistoryFilterState filterState;
  TranscriptionLabController* transcriptionLabController;

 private:
  AppState& appState;
};

}  // namespace wendril
