/*
 * Builds the page that lists the recognized voices and ties it to a state object owned by the
 * settings view. install creates that state once and returns a factory, so pages come and go while
 * the voices stay with the view. Edits on a card go to the state, which stores them and emits
 * changed; refresh then brings the page in line. Cards are matched by voice id and reused, so an
 * unfinished name or an open disclosure survives a reload.
 */
#include "settings/RecognizedVoicesSection.h"

#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "core/Clock.h"
#include "history/HistorySymbols.h"
#include "lab/TranscriptionLabController.h"
#include "settings/RecognizedVoiceProfileEditor.h"
#include "settings/RecognizedVoicesState.h"
#include "settings/SettingsStyle.h"

namespace wendril {

namespace {

// The key shared by install, which names the state with it, and stateOf, which searches for it.
const QString stateObjectName = QStringLiteral("recognizedVoicesState");

// Loads the voices each time the settings view appears.
class AppearLoader : public QObject {
 public:
  AppearLoader(RecognizedVoicesState& state, QObject* parent) : QObject(parent), state(state) {}

 protected:
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored, and cause no reload. Returning false lets the view handle the event as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !static_cast<QShowEvent*>(event)->spontaneous() && watched == parent()) {
      state.loadRecognizedVoices();
    }
    return false;
  }

 private:
  RecognizedVoicesState& state;
};

QWidget* emptyContentView(QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName(QStringLiteral("noRecognizedVoices"));
  // The minimum height gives the two stretches room to centre the icon and texts vertically.
  view->setMinimumHeight(280);
  auto* stack = new QVBoxLayout(view);
  stack->setSpacing(8);
  stack->addStretch(1);
  auto* icon = new QLabel(view);
  // The desktop's stand-in for a person with a question mark.
  icon->setPixmap(
      HistorySymbols::pixmap(QStringLiteral("avatar-default-symbolic"), settingsStyle::tertiary(view->palette()), 48));
  icon->setAlignment(Qt::AlignCenter);
  stack->addWidget(icon);
  auto* title = new QLabel(RecognizedVoicesSection::emptyTitle, view);
  title->setFont(settingsStyle::font(20, QFont::Bold));
  title->setAlignment(Qt::AlignCenter);
  stack->addWidget(title);
  auto* description = new QLabel(RecognizedVoicesSection::emptyDescription, view);
  description->setFont(settingsStyle::callout());
  description->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(view->palette())));
  description->setAlignment(Qt::AlignCenter);
  description->setWordWrap(true);
  stack->addWidget(description);
  stack->addStretch(1);
  return view;
}

}  // namespace

SettingsView::PageFactory RecognizedVoicesSection::install(SettingsView& view) {
  auto* state = new RecognizedVoicesState(view.appState, &view);
  state->setObjectName(stateObjectName);
  // An unlink changes the speakers the lab shows.
  state->afterUnlink = [&view] {
    // Looked up at the time of the unlink, so a view without a lab controller is simply passed
    // over.
    if (auto* lab = view.findChild<TranscriptionLabController*>()) lab->reload();
  };
  view.installEventFilter(new AppearLoader(*state, &view));
  // The new page first shows what the state already holds, then follows the load through changed,
  // so the page must exist before loading starts. It is made without a parent, and dictationClock
  // must be set by then because it is dereferenced.
  return [state](SettingsView& shown) -> QWidget* {
    auto* page = new RecognizedVoicesSection(*state, *shown.appState.dictationClock);
    state->loadRecognizedVoices();
    return page;
  };
}

// Returns null until install has run. Only direct children are searched, which fits the parent
// install gives the state.
RecognizedVoicesState* RecognizedVoicesSection::stateOf(const SettingsView& view) {
  return view.findChild<RecognizedVoicesState*>(stateObjectName, Qt::FindDirectChildrenOnly);
}

RecognizedVoicesSection::RecognizedVoicesSection(RecognizedVoicesState& state, const Clock& clock, QWidget* parent)
    : QWidget(parent), state(state), clock(clock) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(20);
  explanationLabel = new QLabel(explanation, this);
  explanationLabel->setWordWrap(true);
  explanationLabel->setTextFormat(Qt::PlainText);
  explanationLabel->setFont(settingsStyle::callout());
  explanationLabel->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(palette())));
  stack->addWidget(explanationLabel);
  errorLabel = new QLabel(this);
  errorLabel->setObjectName(QStringLiteral("recognizedVoicesError"));
  errorLabel->setWordWrap(true);
  errorLabel->setTextFormat(Qt::PlainText);
  errorLabel->setFont(settingsStyle::callout());
  errorLabel->setStyleSheet(settingsStyle::colorRule(settingsStyle::red()));
  stack->addWidget(errorLabel);
  emptyView = emptyContentView(this);
  stack->addWidget(emptyView);
  editorList = new QWidget(this);
  editorsLayout = new QVBoxLayout(editorList);
  editorsLayout->setContentsMargins(0, 0, 0, 0);
  editorsLayout->setSpacing(18);
  stack->addWidget(editorList);

  connect(&state, &RecognizedVoicesState::changed, this, &RecognizedVoicesSection::refresh);
  refresh();
}

RecognizedVoicesSection::~RecognizedVoicesSection() {
  // A name field that loses focus while the page goes may still save; this page no longer follows.
  disconnect(&state, nullptr, this, nullptr);
}

void RecognizedVoicesSection::refresh() {
  errorLabel->setText(state.recognizedVoicesErrorMessage.value_or(QString()));
  errorLabel->setVisible(state.recognizedVoicesErrorMessage.has_value());
  // A failed load clears the voices, so the error line and the empty view then show together.
  const bool empty = state.recognizedVoices.isEmpty();
  emptyView->setVisible(empty);
  editorList->setVisible(!empty);

  // Cards move from editors to kept as their voices are met, so what remains in editors belongs to
  // voices that are gone. With cards for A and B and a new list of B, C, card B is updated, C is
  // created and A is left over for removal.
  QHash<QUuid, RecognizedVoiceProfileEditor*> kept;
  for (const RecognizedVoiceProfile& voice : std::as_const(state.recognizedVoices)) {
    // For a repeated id the first entry wins. Without this check a second card would be made and
    // would push the first out of the hash.
    if (kept.contains(voice.id)) continue;
    RecognizedVoiceProfileEditor* card = editors.take(voice.id);
    if (card) {
      card->setInputs(voice, state.linkedSpeakerProfiles(voice.id));
    } else {
      // The callbacks hold the state and not the page, so an edit that ends while the page is
      // going can still be saved.
      RecognizedVoicesState* target = &state;
      card = new RecognizedVoiceProfileEditor(
          voice, state.linkedSpeakerProfiles(voice.id),
          [target](RecognizedVoiceProfile edited) { target->saveRecognizedVoice(edited); },
          [target](TranscriptionLabSpeakerProfile print) { target->unlinkSpeakerProfile(print); }, clock, editorList);
    }
    kept.insert(voice.id, card);
    // Moves a kept card to its place in the list.
    editorsLayout->removeWidget(card);
    // Each card is appended in turn, so the layout ends in list order: A, B becomes B, A if the
    // list swaps them.
    editorsLayout->addWidget(card);
  }
  // Cards of voices no longer listed; possibly inside a click on one of them.
  for (RecognizedVoiceProfileEditor* gone : std::as_const(editors)) {
    if (!gone) continue;
    editorsLayout->removeWidget(gone);
    gone->hide();
    gone->deleteLater();
  }
  // Also drops the pointers to retired cards before their deferred deletion runs.
  editors = std::move(kept);
}

}  // namespace wendril
