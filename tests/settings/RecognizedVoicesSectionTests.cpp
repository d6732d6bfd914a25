// The Recognized Voices page over the coordinator's real voice stores in a temporary data
// folder: what it loads and shows, the editor's save paths, unlinking, failures, and renders.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "SettingsRig.h"
#include "core/Json.h"
#include "settings/RecognizedVoiceLinkedSpeakerProfileRow.h"
#include "settings/RecognizedVoiceProfileEditor.h"
#include "settings/RecognizedVoicesSection.h"
#include "settings/RecognizedVoicesState.h"
#include "settings/SettingsView.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// Fixed ids keep the order and labels predictable: entryA sorts before entryB, and the first eight
// characters are what a linked row shows for its entry.
const QUuid entryA = QUuid::fromString(QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001"));
const QUuid entryB = QUuid::fromString(QStringLiteral("BBBBBBBB-0000-4000-8000-000000000002"));

// Writes a picture below the working directory for people to look at; nothing compares it with an
// earlier one. Pending events run first so that the grab shows the finished layout.
void saveRender(QWidget& widget, const QString& name) {
  const QString folder = QDir::current().filePath(QStringLiteral("renders"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QCoreApplication::processEvents();
  const QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull());
  ASSERT_TRUE(image.save(QDir(folder).filePath(name + QStringLiteral(".png")))) << name.toStdString();
}

// A missing or unreadable file gives the same empty result as an empty one, so a comparison means
// something only when the file is known to exist.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns a store file into a folder of the same name: reading and writing it then fail.
void breakFile(const QString& path) {
  // mkpath fails where a file of that name exists, so the file has to go first. What it held is
  // lost, and a later load cannot bring it back.
  QFile::remove(path);
  ASSERT_TRUE(QDir().mkpath(path));
}

// Tests write voices and prints straight into the stores and then call open(), which makes the
// page load them. Anything stored while the page is showing stays unseen until the section is
// shown again.
class RecognizedVoicesSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = &rig.make();
    // Replaces the time source, so the update time of a saved voice can be compared exactly.
    state->dictationClock = &clock;
    // Ada has the latest update (300). Bob and Cy share 200 and differ in creation time, so the
    // expected order Ada, Cy, Bob also fixes the tie: Cy, created at 30, comes before Bob, created
    // at 20.
    ada = voice(QStringLiteral("Ada"), 300, 10, QStringLiteral("Let's ship the release on Friday."));
    ada.updateCount = 1;
    bob = voice(QStringLiteral("Bob"), 200, 20, QString());
    cy = voice(QStringLiteral("Cy"), 200, 30, QStringLiteral("Sounds good to me."));
  }
  // The view goes first because it works on the state. The state must go here too: clock is
  // declared after rig and so is destroyed before it, which would leave the state pointing at a
  // dead clock.
  void TearDown() override {
    view.reset();
    rig.state.reset();
  }

  // Each call makes a new random id, so tests find voices by the id in ada, bob and cy, never by a
  // fixed value. The embedding has length one (0.36 + 0.64 = 1).
  RecognizedVoiceProfile voice(const QString& name, double updated, double created, const QString& evidence) {
    RecognizedVoiceProfile v;
    v.id = QUuid::createUuid();
    v.displayName = name;
    v.embedding = {0.6f, 0.8f};
    v.updateCount = 4;
    v.createdAt = json::decodeDate(created);
    v.updatedAt = json::decodeDate(updated);
    v.evidenceTranscript = evidence;
    return v;
  }

  void store(const RecognizedVoiceProfile& v) { ASSERT_TRUE(state->recognizedVoiceStore->upsert(v).ok()); }
  void store(const TranscriptionLabSpeakerProfile& p) {
    ASSERT_TRUE(state->transcriptionLabSpeakerProfileStore->upsert(p).ok());
  }

  // Ada with two prints in two entries, Cy with one; Bob has none.
  void storeSome() {
    store(ada);
    store(bob);
    store(cy);
    // Stored before the print of entryA although it is shown after it, so the expected order
    // cannot come from the order of storing.
    store({entryB, QStringLiteral("Speaker 1"), QStringLiteral("Ada"), true, ada.id, QStringLiteral("Ship it.")});
    store({entryA, QStringLiteral("Speaker 2"), QStringLiteral("Ada"), false, ada.id, QString()});
    store({entryA, QStringLiteral("Speaker 10"), QStringLiteral("Cy"), false, cy.id,
           QStringLiteral("A long answer that goes on and on about the schedule, the budget, the people who will "
                          "work on it and the many reasons why Friday is not a good day for a release at all.")});
    // Two prints that must not appear on the page: this one has no link, and the next points to a
    // voice id that is not stored.
    store({entryA, QStringLiteral("Speaker 3"), QStringLiteral("Nobody"), false, std::nullopt, QStringLiteral("hm")});
    store({entryA, QStringLiteral("Speaker 4"), QStringLiteral("Gone"), false, QUuid::createUuid(), QString()});
  }

  // The window is really shown, because isVisible() is false for children of a hidden window and
  // many checks rely on it.
  RecognizedVoicesSection& open() {
    view = std::make_unique<SettingsView>(rig.environment(), SettingsSection::recognizedVoices);
    view->resize(960, 1100);
    view->show();
    return section();
  }
  RecognizedVoicesSection& section() { return *static_cast<RecognizedVoicesSection*>(view->currentPage()); }
  RecognizedVoicesState& voices() { return *RecognizedVoicesSection::stateOf(*view); }
  // Looks the card up by id, so it still finds a voice after a rename. The voice must be on the
  // page, as the result is dereferenced unchecked.
  RecognizedVoiceProfileEditor& editor(const RecognizedVoiceProfile& v) { return *section().editor(v.id); }
  QStringList shownNames() {
    QStringList names;
    for (const auto& v : voices().recognizedVoices) names.append(v.displayName);
    return names;
  }
  // Selecting the old text makes the typed keys replace it instead of adding to it, and Return
  // commits the name.
  void typeName(RecognizedVoiceProfileEditor& e, const QString& text) {
    e.nameField->setFocus();
    e.nameField->selectAll();
    QTest::keyClicks(e.nameField, text);
    QTest::keyClick(e.nameField, Qt::Key_Return);
  }

  SettingsRig rig;
  ManualClock clock;
  // Owned by the rig; it dangles once TearDown has reset rig.state.
  AppState* state = nullptr;
  std::unique_ptr<SettingsView> view;
  RecognizedVoiceProfile ada, bob, cy;
};

TEST_F(RecognizedVoicesSectionTest, LoadsVoicesNewestFirstWithTheirLinkedPrints) {
  storeSome();
  open();
  EXPECT_EQ(shownNames(), (QStringList{"Ada", "Cy", "Bob"}));
  EXPECT_EQ(voices().recognizedVoicesErrorMessage, std::nullopt);
  EXPECT_FALSE(section().emptyView->isVisible());
  EXPECT_FALSE(section().errorLabel->isVisible());

  // Grouped by voice, in entry-then-speaker order; unlinked prints and links to no voice never show.
  QStringList adaPrints;
  // The entry decides before the speaker: "Speaker 2" of entryA comes ahead of "Speaker 1" of
  // entryB.
  for (const auto& p : voices().linkedSpeakerProfiles(ada.id)) adaPrints.append(p.speakerID);
  EXPECT_EQ(adaPrints, (QStringList{"Speaker 2", "Speaker 1"}));

  // The match text shows updateCount, which is 1 for Ada and 4 for the others. The print count has
  // its own singular, seen with Cy. Bob's transcript is empty, so his card has no evidence block
  // at all.
  const struct {
    const RecognizedVoiceProfile* voice;
    QString matches;
    QString linked;
    bool evidence;
  } rows[] = {
      {&ada, "1 matches", "2 linked speaker prints", true},
      {&bob, "4 matches", "0 linked speaker prints", false},
      {&cy, "4 matches", "1 linked speaker print", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.voice->displayName.toStdString());
    RecognizedVoiceProfileEditor& e = editor(*row.voice);
    EXPECT_EQ(e.nameField->text(), row.voice->displayName);
    EXPECT_EQ(e.matchesLabel->text(), row.matches);
    EXPECT_EQ(e.linkedCountLabel->text(), row.linked);
    EXPECT_EQ(e.evidenceBlock != nullptr, row.evidence);
    EXPECT_TRUE(e.updatedLabel->text().startsWith(QStringLiteral("Updated ")));
    EXPECT_FALSE(e.linkedList->isVisible());
  }

  RecognizedVoiceProfileEditor& empty = editor(bob);
  // The list of prints starts closed, so even the "no links" label becomes visible only after this
  // click.
  empty.disclosure->click();
  EXPECT_TRUE(empty.noLinksLabel->isVisible());
  EXPECT_EQ(empty.noLinksLabel->text(), "No saved recording speaker prints are linked to this voice.");
  RecognizedVoiceProfileEditor& linked = editor(ada);
  linked.disclosure->click();
  ASSERT_EQ(linked.linkedRows.size(), 2u);
  EXPECT_FALSE(linked.noLinksLabel->isVisible());
  // The object name joins entry and speaker id, since a speaker id alone can occur in several
  // entries.
  EXPECT_EQ(linked.linkedRows[0]->objectName(), json::encodeUuid(entryA) + "-Speaker 2");
  EXPECT_EQ(linked.linkedRows[0]->entryLabel->text(), "AAAAAAAA");
  // A print without a transcript gets no label rather than an empty one, so the pointer has to be
  // checked before use.
  EXPECT_EQ(linked.linkedRows[0]->evidenceLabel, nullptr);
  ASSERT_NE(linked.linkedRows[1]->evidenceLabel, nullptr);
  EXPECT_EQ(linked.linkedRows[1]->evidenceLabel->text(), "Ship it.");
}

TEST_F(RecognizedVoicesSectionTest, NoFilesShowTheEmptyViewWithoutAnError) {
  open();
  EXPECT_TRUE(voices().recognizedVoices.isEmpty());
  EXPECT_TRUE(section().emptyView->isVisible());
  EXPECT_FALSE(section().errorLabel->isVisible());
  // Opening the page only reads: it must not create the store's folder as a side effect.
  EXPECT_FALSE(QFileInfo::exists(state->recognizedVoiceStore->directoryURL));
}

TEST_F(RecognizedVoicesSectionTest, OneBadPrintFileFailsTheWholeLoad) {
  storeSome();
  // Valid JSON of the wrong shape, an object where a list is expected, filed under an entry that
  // no voice refers to.
  QFile bad(state->transcriptionLabSpeakerProfileStore->fileURL(QUuid::createUuid()));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("{\"not\":\"a list\"}");
  bad.close();
  open();
  // The voices file itself is fine, but the load is all or nothing: one unreadable print file
  // leaves both lists empty, and the error is shown together with the empty view.
  EXPECT_TRUE(voices().recognizedVoices.isEmpty());
  EXPECT_TRUE(voices().recognizedVoiceSpeakerProfilesByID.isEmpty());
  EXPECT_EQ(section().errorLabel->text(), "Could not load recognized voices.");
  EXPECT_TRUE(section().errorLabel->isVisible());
  EXPECT_TRUE(section().emptyView->isVisible());
}

TEST_F(RecognizedVoicesSectionTest, RenamingTrimsTheNameAndBlankOrUnchangedNamesWriteNothing) {
  storeSome();
  open();
  // Moves the clock so that the rename gets a time of its own to check against.
  clock.advance(60);
  typeName(editor(bob), QStringLiteral("  Robert  "));
  const auto stored = state->recognizedVoiceStore->loadAll().value();
  // Searched by id, as the name is what has just changed.
  const auto robert = std::find_if(stored.begin(), stored.end(), [&](const auto& v) { return v.id == bob.id; });
  ASSERT_NE(robert, stored.end());
  EXPECT_EQ(robert->displayName, "Robert");
  EXPECT_EQ(robert->updatedAt, clock.current);
  EXPECT_EQ(robert->embedding, bob.embedding);
  EXPECT_EQ(editor(bob).nameField->text(), "Robert");
  // Saved in place: the list is not sorted again until the next load.
  EXPECT_EQ(shownNames(), (QStringList{"Ada", "Cy", "Robert"}));

  // A save would stamp Cy or Ada with the clock's time in place of 200 or 300, so equal bytes show
  // that neither attempt wrote anything.
  const QByteArray before = fileBytes(state->recognizedVoiceStore->fileURL());
  typeName(editor(cy), QStringLiteral("   "));
  EXPECT_EQ(editor(cy).nameField->text(), "Cy");
  editor(ada).commitName();  // focus left the field without a change
  EXPECT_EQ(fileBytes(state->recognizedVoiceStore->fileURL()), before);
}

TEST_F(RecognizedVoicesSectionTest, SeveralVoicesCanBeMarkedAsMe) {
  storeSome();
  open();
  editor(ada).isMeBox->click();
  editor(cy).isMeBox->click();
  const QList<RecognizedVoiceProfile> stored = state->recognizedVoiceStore->loadAll().value();
  for (const auto& v : stored) {
    // Marking Cy must not clear the mark on Ada: both stay set and only Bob is without it. The
    // same is checked below in the page's own list.
    EXPECT_EQ(v.isMe, v.id != bob.id) << v.displayName.toStdString();
  }
  for (const auto& v : voices().recognizedVoices) EXPECT_EQ(v.isMe, v.id != bob.id);
  EXPECT_TRUE(editor(ada).isMeBox->isChecked());
  EXPECT_TRUE(editor(cy).isMeBox->isChecked());
}

TEST_F(RecognizedVoicesSectionTest, AFailedSaveKeepsTheStoredVoiceAndSaysSo) {
  storeSome();
  open();
  // Broken after the page has loaded, so the voices are on screen and only the saving fails.
  breakFile(state->recognizedVoiceStore->fileURL());
  editor(bob).isMeBox->click();
  EXPECT_EQ(section().errorLabel->text(), "Could not save that recognized voice.");
  EXPECT_TRUE(section().errorLabel->isVisible());
  // The box returns to the stored value, whereas a name that could not be saved stays in the field
  // as typed. The page's list keeps "Bob" in both cases.
  EXPECT_FALSE(editor(bob).isMeBox->isChecked());
  typeName(editor(bob), QStringLiteral("Robert"));
  EXPECT_EQ(editor(bob).nameField->text(), "Robert");
  EXPECT_EQ(shownNames(), (QStringList{"Ada", "Cy", "Bob"}));
}

TEST_F(RecognizedVoicesSectionTest, UnlinkingTheOnlyPrintKeepsTheVoiceAndTheUnlinkedPrint) {
  storeSome();
  open();
  int labReloads = 0;
  voices().afterUnlink = [&] { ++labReloads; };
  // Kept across the unlink on purpose: the address is compared later to show that the card was
  // updated and not rebuilt, which would have closed it.
  RecognizedVoiceProfileEditor& e = editor(cy);
  e.disclosure->click();
  ASSERT_EQ(e.linkedRows.size(), 1u);
  e.linkedRows[0]->unlinkButton->click();
  QCoreApplication::processEvents();

  EXPECT_EQ(labReloads, 1);
  EXPECT_EQ(shownNames(), (QStringList{"Ada", "Cy", "Bob"}));
  EXPECT_EQ(editor(cy).linkedCountLabel->text(), "0 linked speaker prints");
  // The same card, still open.
  EXPECT_EQ(&editor(cy), &e);
  EXPECT_TRUE(e.noLinksLabel->isVisible());
  const auto prints = state->transcriptionLabSpeakerProfileStore->load(entryA).value();
  const auto unlinked =
      std::find_if(prints.begin(), prints.end(), [](const auto& p) { return p.speakerID == "Speaker 10"; });
  ASSERT_NE(unlinked, prints.end());
  // Unlinking removes only the link. The print stays in its entry and keeps the display name "Cy".
  EXPECT_EQ(unlinked->recognizedVoiceID, std::nullopt);
  EXPECT_EQ(unlinked->displayName, "Cy");
  // Reads the raw file because the key itself must be gone: contains() would still be true for a
  // key with a null value.
  const QJsonArray raw =
      QJsonDocument::fromJson(fileBytes(state->transcriptionLabSpeakerProfileStore->fileURL(entryA))).array();
  for (const QJsonValue& p : raw) {
    if (p.toObject().value("speakerID") == "Speaker 10") {
      EXPECT_FALSE(p.toObject().contains("recognizedVoiceID"));
    }
  }
}

TEST_F(RecognizedVoicesSectionTest, AFailedUnlinkLeavesThePrintLinked) {
  storeSome();
  open();
  int labReloads = 0;
  voices().afterUnlink = [&] { ++labReloads; };
  // A copy taken before the file breaks, used both for the call and for the comparison afterwards.
  const TranscriptionLabSpeakerProfile print = voices().linkedSpeakerProfiles(cy.id).first();
  breakFile(state->transcriptionLabSpeakerProfileStore->fileURL(entryA));
  voices().unlinkSpeakerProfile(print);
  EXPECT_EQ(section().errorLabel->text(), "Could not unlink that speaker print.");
  // The callback runs only after an unlink that was stored, so a failure must not trigger it.
  EXPECT_EQ(labReloads, 0);
  EXPECT_EQ(voices().linkedSpeakerProfiles(cy.id), QList<TranscriptionLabSpeakerProfile>{print});
}

TEST_F(RecognizedVoicesSectionTest, VoicesAreReloadedEachTimeTheSectionIsSelected) {
  open();
  EXPECT_TRUE(voices().recognizedVoices.isEmpty());
  // Goes into the store behind the page's back. Leaving the section does not load it; coming back
  // does, and so does hiding and showing the window.
  store(ada);
  view->selectSection(SettingsSection::general);
  EXPECT_TRUE(voices().recognizedVoices.isEmpty());
  view->selectSection(SettingsSection::recognizedVoices);
  EXPECT_EQ(shownNames(), QStringList{"Ada"});
  store(bob);
  view->hide();
  view->show();
  EXPECT_EQ(shownNames(), (QStringList{"Ada", "Bob"}));
}

TEST(RecognizedVoiceProfileEditorTest, TheUpdateIsDatedInTheLocalesMediumDateAndShortTime) {
  // Holds the current default locale, which is shared by the whole process and restored at the
  // end. The checks use EXPECT, so a mismatch does not skip the restoring.
  const QLocale saved;
  const QDateTime when(QDate(2026, 3, 5), QTime(14, 7));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The date and time follow the locale while "Updated" stays English: 5 March 2026 reads
  // 05.03.2026 in German and 5 Mar 2026 in British English.
  EXPECT_EQ(RecognizedVoiceProfileEditor::updatedText(when), "Updated 05.03.2026, 14:07");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  EXPECT_EQ(RecognizedVoiceProfileEditor::updatedText(when), "Updated 5 Mar 2026, 14:07");
  QLocale::setDefault(saved);
}

TEST_F(RecognizedVoicesSectionTest, Renders) {
  open();
  saveRender(*view, QStringLiteral("settings-voices-empty"));
  // The empty page is dropped before anything is stored, so the next open() builds a new one that
  // loads the voices.
  view.reset();
  storeSome();
  open();
  saveRender(*view, QStringLiteral("settings-voices-some"));
  editor(ada).disclosure->click();
  editor(bob).disclosure->click();
  editor(cy).disclosure->click();
  view->resize(960, 1500);
  saveRender(*view, QStringLiteral("settings-voices-expanded"));
  saveRender(editor(ada), QStringLiteral("card-voice-editor-expanded"));
  breakFile(state->recognizedVoiceStore->fileURL());
  editor(cy).isMeBox->click();
  saveRender(*view, QStringLiteral("settings-voices-save-failed"));
  // Leaving and returning forces a new load, which now fails on the broken voices file and gives
  // the load error instead of the save error.
  view->selectSection(SettingsSection::general);
  view->selectSection(SettingsSection::recognizedVoices);
  saveRender(*view, QStringLiteral("settings-voices-load-failed"));
}

}  // namespace
