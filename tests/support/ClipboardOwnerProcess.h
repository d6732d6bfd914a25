#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include "support/Await.h"

namespace wendril::test {

// Another process owns the clipboard with the given formats until this object goes (see
// tests/history/ClipboardOwner for what the arguments say); `program` is that owner's binary.
class ClipboardOwnerProcess {
 public:
  ClipboardOwnerProcess(const QString& program, const QStringList& arguments) {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    ready = process.waitForStarted(10000) && waitFor("ready");
  }
  ~ClipboardOwnerProcess() {
    process.closeWriteChannel();
    if (!process.waitForFinished(5000)) {
      process.kill();
      process.waitForFinished();
    }
  }
  ClipboardOwnerProcess(const ClipboardOwnerProcess&) = delete;
  ClipboardOwnerProcess& operator=(const ClipboardOwnerProcess&) = delete;

  // Runs the event loop until the owner says it holds back a request.
  bool holdsARequest() {
    if (!spinUntil([&] { return process.canReadLine(); })) return false;
    return process.readLine().startsWith("held ");
  }
  // Tells an owner holding back a type to send it now.
  bool answer() {
    process.write("answer\n");
    return waitFor("answered");
  }
  bool ready = false;

 private:
  bool waitFor(const QByteArray& line) {
    while (!process.canReadLine()) {
      if (!process.waitForReadyRead(20000)) return false;
    }
    return process.readLine().trimmed() == line;
  }
  QProcess process;
};

}  // namespace wendril::test
