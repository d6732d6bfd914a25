#include "support/TestProgram.h"

#include <QFile>
#include <csignal>

#include "support/Await.h"
#include "support/X11TestDesktop.h"

namespace wendril::test {

TestProgram::TestProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
  QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
    while (process.canReadLine()) lines.append(QString::fromUtf8(process.readLine()).chopped(1));
  });
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
}

TestProgram::~TestProgram() {
  if (process.state() == QProcess::NotRunning) return;
  // A stopped program would never hear the request to end.
  ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
  process.terminate();
  if (!process.waitForFinished(5000)) process.kill();
  process.waitForFinished(5000);
}

void TestProgram::send(const char* command) {
  process.write(QByteArray(command) + '\n');
  process.waitForBytesWritten(1000);
}

bool TestProgram::waitFor(const QString& line, int timeoutMs) {
  return spinUntil([&] { return lines.contains(line); }, timeoutMs);
}

bool TestProgram::stopped() const {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close > 0 && line.mid(close + 2, 1) == "T";
}

TestWindowManager::TestWindowManager() : openbox(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}) {
  announced = spinUntil([] { return windowManagerRuns(); }, 60000);
}

TestWindowManager::~TestWindowManager() {
  openbox.process.terminate();
  if (!openbox.process.waitForFinished(5000)) openbox.process.kill();
  openbox.process.waitForFinished(5000);
  removeWindowManagerHints();
}

}  // namespace wendril::test
