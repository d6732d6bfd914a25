#include <gtest/gtest.h>

#include <QLabel>
#include <QPromise>

#include "OnboardingRig.h"
#include "app/Eventually.h"
#include "capture/AudioDeviceManager.h"
#include "onboarding/CleanupTranscriptView.h"
#include "onboarding/KeyCap.h"
#include "onboarding/TryItController.h"
#include "onboarding/TryItStep.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using test::OnboardingRig;

// Every label showing `marker` shows it as written, not as markup.
void expectShownAsWritten(QWidget& view, const QString& marker) {
  int shown = 0;
  for (const QLabel* label : view.findChildren<QLabel*>()) {
    if (!label->text().contains(marker)) continue;
    ++shown;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
  EXPECT_GT(shown, 0) << marker.toStdString();
}

class TryItStepTest : public ::testing::Test {
 protected:
  // The devices the recorder's engines were pointed at.
  QStringList boundDevices() const {
    QStringList bound;
    for (const QString& event : rig.recorderEngines.events()) {
      if (event.startsWith(QStringLiteral("setCurrentDevice"))) bound.append(event);
    }
    return bound;
  }

  OnboardingRig rig;
};

TEST_F(TryItStepTest, RecordsFromTheMicrophoneTheSetupStepShowed) {
  // The default input is device 9; the user picked 7 on the setup step.
  rig.appState().cleanupSettingsDefaults.setValue(AudioDeviceManager::selectedInputDeviceUIDKey,
                                                  QStringLiteral("alsa_input.usb"));
  {
    TryItStep step(rig.appState(), {}, rig.services());
    step.show();
    ASSERT_NE(step.controller().audioRecorder(), nullptr);
    EXPECT_EQ(step.controller().audioRecorder()->targetDeviceID, std::optional<uint32_t>(7));
    // The recorder binds its device on its own engine thread.
    step.controller().audioRecorder()->waitUntilIdle();
    EXPECT_EQ(boundDevices(), QStringList{QStringLiteral("setCurrentDevice 7")});
  }
  // No choice, or one that is no longer connected: the system's default input, as a dictation.
  for (const QString& stored : {QString(), QStringLiteral("alsa_input.unplugged")}) {
    SCOPED_TRACE(stored.toStdString());
    rig.appState().cleanupSettingsDefaults.setValue(AudioDeviceManager::selectedInputDeviceUIDKey, stored);
    TryItStep step(rig.appState(), {}, rig.services());
    step.show();
    ASSERT_NE(step.controller().audioRecorder(), nullptr);
    EXPECT_EQ(step.controller().audioRecorder()->targetDeviceID, std::nullopt);
  }
  EXPECT_EQ(boundDevices(), QStringList{QStringLiteral("setCurrentDevice 7")});
}

TEST_F(TryItStepTest, NamesTheChordsKeysAsTheSettingsDo) {
  TryItStep step(rig.appState(), {}, rig.services());
  QStringList caps;
  for (const KeyCap* cap : step.keyCaps()) caps.append(cap->label());
  EXPECT_EQ(caps, (QStringList{QStringLiteral("Right Super"), QStringLiteral("Right Alt")}));
  EXPECT_EQ(TryItStep::chordName(), QStringLiteral("Right Super + Right Alt"));
  EXPECT_TRUE(step.instructionLabel()->text().contains(QStringLiteral("<b>Right Super + Right Alt</b>")));
}

TEST_F(TryItStepTest, ATranscriptThatLooksLikeMarkupIsShownAsSpoken) {
  QPromise<std::optional<QString>> answer;
  OnboardingServices services = rig.services();
  services.transcribeOverride = [&](std::vector<float>) {
    answer.start();
    return answer.future();
  };
  TryItStep step(rig.appState(), {}, services);
  step.show();
  rig.monitors.back()->onRecordingStart();
  ASSERT_EVENTUALLY(step.status() == TryItStep::Status::recording);
  rig.monitors.back()->onRecordingStop();
  ASSERT_EVENTUALLY(answer.future().isStarted());
  answer.addResult(QStringLiteral("<b>bold</b> &amp; <img src=x>"));
  answer.finish();
  ASSERT_EVENTUALLY(step.status() == TryItStep::Status::result);
  EXPECT_EQ(step.resultLabel()->text(), QStringLiteral("\"<b>bold</b> &amp; <img src=x>\""));
  expectShownAsWritten(step, QStringLiteral("<b>bold</b>"));

  CleanupTranscriptView transcript(QStringLiteral("<h1>prompt</h1>"), QStringLiteral("<i>input</i>"),
                                   QStringLiteral("<u>output</u>"), {});
  for (const char* marker : {"<h1>prompt</h1>", "<i>input</i>", "<u>output</u>"}) {
    expectShownAsWritten(transcript, QString::fromLatin1(marker));
  }
}

}  // namespace
}  // namespace wendril
