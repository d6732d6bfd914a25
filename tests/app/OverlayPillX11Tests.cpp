// The pill on a real X server, as the screen shows it: with no compositing manager (a bare
// Xvfb) the desktop shows around the capsule, not black; with one (xcompmgr) the capsule is
// translucent; and it switches when the compositor comes or goes. Runs under
// tests/support/with-x11.sh; the screenshots go to renders/pill-on-screen/.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "app/RecordingOverlayController.h"
#include "platform/linux/X11CompositorWatcher.h"
#include "support/Await.h"
#include "support/DesktopScreen.h"

using namespace wendril;
using wendril::test::DesktopScreen;
using wendril::test::spinUntil;

namespace {

const QColor desktop(40, 200, 90);

bool isDesktop(QRgb pixel) {
  return qAbs(qRed(pixel) - desktop.red()) < 8 && qAbs(qGreen(pixel) - desktop.green()) < 8 &&
         qAbs(qBlue(pixel) - desktop.blue()) < 8;
}
// The capsule drawn solid.
bool isOpaqueFill(QRgb pixel) { return QColor(pixel) == OverlayPillView::opaqueFill; }
// 85 % black over the desktop.
bool isBlendedFill(QRgb pixel) {
  return qAbs(qGreen(pixel) - qRound(desktop.green() * 0.15)) <= 4 &&
         qAbs(qRed(pixel) - qRound(desktop.red() * 0.15)) <= 4;
}

class OverlayPillX11Test : public testing::Test {
 protected:
  void SetUp() override { QDir().mkpath(folder); }
  void TearDown() override {
    overlay.dismiss();
    if (xcompmgr.state() != QProcess::NotRunning) {
      xcompmgr.kill();
      xcompmgr.waitForFinished();
    }
  }

  // The pill's window on screen, with the capsule's middle and the window's corner in it.
  struct Shot {
    QImage image;
    QPoint capsuleMiddle;
    QPoint windowCorner;
  };
  Shot shoot() const {
    const QRect frame = overlay.panel()->geometry();
    const QRectF capsule = overlay.hostingView()->capsuleRect();
    // The dot sits at the left: the right half of the capsule holds only fill or text.
    const QPoint middle(int(capsule.right() - capsule.height() / 2), int(capsule.center().y()) - 12);
    return {DesktopScreen::grab(frame), middle, QPoint(1, 1)};
  }
  void save(const Shot& shot, const QString& name) const {
    shot.image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
  }

  QString folder = QDir::current().filePath(QStringLiteral("renders/pill-on-screen"));
  DesktopScreen screen{desktop};
  X11CompositorWatcher watcher;
  RecordingOverlayController overlay;
  QProcess xcompmgr;
};

TEST_F(OverlayPillX11Test, WithoutACompositorTheDesktopShowsAroundASolidCapsule) {
  ASSERT_FALSE(watcher.isCompositing());
  overlay.setCompositorWatcher(&watcher);
  overlay.show(OverlayMessage::recording());
  Shot shot;
  ASSERT_TRUE(spinUntil([&] {
    shot = shoot();
    return isOpaqueFill(shot.image.pixel(shot.capsuleMiddle));
  })) << "the capsule never showed";
  save(shot, QStringLiteral("recording-no-compositor"));
  EXPECT_TRUE(isDesktop(shot.image.pixel(shot.windowCorner))) << QColor(shot.image.pixel(1, 1)).name().toStdString();
  EXPECT_TRUE(isDesktop(shot.image.pixel(shot.image.width() - 2, shot.image.height() - 2)));

  // A bigger pill in the same window keeps its shape right.
  overlay.show(OverlayMessage::noSoundDetected());
  ASSERT_TRUE(spinUntil([&] {
    shot = shoot();
    return shot.image.size() == QSize(420, 84) && isOpaqueFill(shot.image.pixel(shot.capsuleMiddle)) &&
           isDesktop(shot.image.pixel(shot.windowCorner));
  }));
  save(shot, QStringLiteral("no-sound-no-compositor"));
}

TEST_F(OverlayPillX11Test, WithACompositorTheCapsuleIsTranslucentAndItSwitchesBack) {
  overlay.setCompositorWatcher(&watcher);
  overlay.show(OverlayMessage::transcribing());
  Shot shot;
  ASSERT_TRUE(spinUntil([&] {
    shot = shoot();
    return isOpaqueFill(shot.image.pixel(shot.capsuleMiddle));
  }));

  xcompmgr.start(QStringLiteral("xcompmgr"), {});
  ASSERT_TRUE(xcompmgr.waitForStarted(10000)) << "xcompmgr is missing: scripts/deps.sh installs it";
  ASSERT_TRUE(spinUntil([&] { return overlay.isTranslucent(); }));
  ASSERT_TRUE(spinUntil([&] {
    shot = shoot();
    return isBlendedFill(shot.image.pixel(shot.capsuleMiddle));
  })) << "seen: "
      << QColor(shot.image.pixel(shot.capsuleMiddle)).name().toStdString();
  save(shot, QStringLiteral("transcribing-compositor"));
  EXPECT_TRUE(isDesktop(shot.image.pixel(shot.windowCorner)));

  // The compositor quits: the pill turns solid at once, never a black box.
  xcompmgr.kill();
  xcompmgr.waitForFinished();
  ASSERT_TRUE(spinUntil([&] { return !overlay.isTranslucent(); }));
  ASSERT_TRUE(spinUntil([&] {
    shot = shoot();
    return isOpaqueFill(shot.image.pixel(shot.capsuleMiddle)) && isDesktop(shot.image.pixel(shot.windowCorner));
  })) << "seen: "
      << QColor(shot.image.pixel(shot.windowCorner)).name().toStdString();
  save(shot, QStringLiteral("transcribing-compositor-gone"));
}

}  // namespace
