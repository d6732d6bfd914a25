// What one read of the user's copy costs when the copy is huge: the paste's read (every format,
// within the bytes kept of one copy) of a copy of F formats of M MiB each, served by a Qt owner in
// a process of its own (this program, started again as the owner). Per row:
//   ms     the read, from the call to its answer;
//   kept   the formats and MiB the read handed on;
//   rss    this process's resident memory before, at the answer, and once the answer is dropped
//          (MiB).
//
// Release build, one run (load average about 20 from other builds), after a 1 MiB warm-up row:
//   copy         ms   kept          rss before/answer/after
//   8 x 60 MiB  6098  1, 60 MiB     20 /  96 / 36
//   3 x  6 MiB   165  3, 18 MiB     36 /  44 / 44
//   1 x 60 MiB   934  1, 60 MiB     44 / 104 / 44
//   8 x 60 MiB  5749  1, 60 MiB     44 / 104 / 44
// Before the whole copy had one byte budget, the eight formats of 60 MiB were all read and held
// (480 MiB). What stays after the first huge read is the allocator's (glibc raises its mmap
// threshold after freeing a large piece; with MALLOC_MMAP_THRESHOLD_ fixed, all of it goes back)
// and does not grow with later reads.
//
// Run under a display (tests/support/with-x11.sh): build-rel/bench/CopyReadBudgetBench [F M]...
// (default: 8 60, 3 6, 1 60).
#include <unistd.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <cstdio>
#include <optional>

#include "platform/linux/X11SelectionReader.h"

namespace {

double residentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return 0;
}

// Owns the clipboard with `formats` formats of `mib` MiB each until standard input closes.
int own(QGuiApplication& app, int formats, int mib) {
  auto* data = new QMimeData;
  for (int format = 0; format < formats; ++format) {
    data->setData(format == 0 ? QStringLiteral("text/plain") : QStringLiteral("application/x-bench-%1").arg(format),
                  QByteArray(qsizetype(mib) * 1024 * 1024, char('a' + format)));
  }
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  if (!QGuiApplication::clipboard()->ownsClipboard()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() == 4 && arguments[1] == QLatin1String("--own")) {
    return own(app, arguments[2].toInt(), arguments[3].toInt());
  }
  QList<std::pair<int, int>> rows;
  for (int i = 1; i + 1 < arguments.size(); i += 2) rows.append({arguments[i].toInt(), arguments[i + 1].toInt()});
  if (rows.isEmpty()) rows = {{8, 60}, {3, 6}, {1, 60}};

  wendril::X11SelectionReader reader;
  std::printf("%-12s %8s %14s %24s\n", "copy", "ms", "kept", "rss before/answer/after");
  for (const auto& [formats, mib] : rows) {
    QProcess owner;
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--own"), QString::number(formats), QString::number(mib)});
    if (!owner.waitForStarted(10000) || !owner.waitForReadyRead(120000)) {
      std::fprintf(stderr, "the owner did not start\n");
      return 1;
    }
    // As the paste asks: every format, 64 MiB each and in all.
    wendril::PasteboardReadRequest request;
    request.allTypes = true;
    request.maxBytes = qint64(64) * 1024 * 1024;
    request.maxTotalBytes = request.maxBytes;
    const double before = residentMiB();
    std::optional<wendril::PasteboardContents> read;
    QElapsedTimer clock;
    clock.start();
    reader.read(request, 0, nullptr, [&](const wendril::PasteboardContents& contents) { read = contents; });
    while (!read) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 ms = clock.elapsed();
    const double atAnswer = residentMiB();
    int kept = 0;
    qint64 bytes = 0;
    for (const auto& data : std::as_const(read->data)) {
      if (data.status != wendril::PasteboardReadStatus::ok) continue;
      ++kept;
      bytes += data.bytes.size();
    }
    read.reset();
    const double after = residentMiB();
    std::printf("%2d x %3d MiB %8lld %5d, %4.0f MiB %8.0f / %4.0f / %4.0f\n", formats, mib, static_cast<long long>(ms),
                kept, double(bytes) / (1024 * 1024), before, atAnswer, after);
    owner.closeWriteChannel();
    if (!owner.waitForFinished(10000)) owner.kill();
  }
  return 0;
}
