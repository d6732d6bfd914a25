#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "settings/SettingsView.h"

class QLabel;
class QVBoxLayout;

namespace wendril {

class Clock;
class RecognizedVoiceProfileEditor;
class RecognizedVoicesState;

// The Recognized Voices page: an explanation, the page's error line, and one editor card per
// voice, or an empty-content view when there are none.
class RecognizedVoicesSection : public QWidget {
 public:
  static inline const QString explanation = QStringLiteral(
      "Wendril auto-creates reusable voice prints from speaker-tagged lab reruns. Marking more than one voice print "
      "as \"This is me\" is allowed.");
  static inline const QString emptyTitle = QStringLiteral("No Recognized Voices");
  // Nothing in the app starts a speaker-tagged rerun, so the text points at no control.
  static inline const QString emptyDescription =
      QStringLiteral("Voice prints appear here once Wendril has saved some on this computer.");

  // Gives the view its voice state, loaded whenever the view appears, and returns the page
  // factory; a page is built, and the voices reloaded, each time the section is selected.
  static SettingsView::PageFactory install(SettingsView& view);
  // The view's voice state, made by `install`.
  static RecognizedVoicesState* stateOf(const SettingsView& view);

  RecognizedVoicesSection(RecognizedVoicesState& state, const Clock& clock, QWidget* parent = nullptr);
  ~RecognizedVoicesSection() override;

  RecognizedVoiceProfileEditor* editor(const QUuid& voiceID) const { return editors.value(voiceID); }

  QLabel* explanationLabel = nullptr;
  QLabel* errorLabel = nullptr;
  QWidget* emptyView = nullptr;
  QWidget* editorList = nullptr;

 private:
  // Follows the state, keeping the cards of voices still listed (with their drafts and
  // disclosures) and putting them in list order.
  void refresh();

  RecognizedVoicesState& state;
  const Clock& clock;
  QVBoxLayout* editorsLayout = nullptr;
  QHash<QUuid, RecognizedVoiceProfileEditor*> editors;
};

}  // namespace wendril
