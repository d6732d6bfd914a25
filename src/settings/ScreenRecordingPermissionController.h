#pragma once

#include <QObject>
#include <functional>

namespace wendril {

// Whether Wendril may read the screen (for the window text that cleanup uses), and a way to ask
// for it. An X11 session lets every client capture windows, so by default the grant is always
// there and asking does nothing; the checks can be replaced at creation.
class ScreenRecordingPermissionController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isGranted READ isGranted NOTIFY isGrantedChanged)

 public:
  // Empty closures take the defaults. The first state comes from `hasPermission`, never a prompt.
  explicit ScreenRecordingPermissionController(std::function<bool()> hasPermission = {},
                                               std::function<void()> requestPermission = {}, QObject* parent = nullptr);

  bool isGranted() const { return granted; }

  // Reads the grant again, silently.
  void refresh();
  // Asks for the grant, then reads it; an answer given later is seen at a later refresh.
  void request();

  std::function<bool()> hasPermission;
  std::function<void()> requestPermission;

 signals:
  // Also when the value stayed the same.
  void isGrantedChanged();

 private:
  void setGranted(bool value);

  bool granted = false;
};

}  // namespace wendril
