#pragma once

#include <QProcess>
#include <QStringList>

namespace wendril::test {

// A program of the test, its output read line by line. At the end it is woken if stopped, asked
// to end, and killed if it does not.
class TestProgram {
 public:
  TestProgram(const QString& program, const QStringList& arguments,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
  ~TestProgram();
  TestProgram(const TestProgram&) = delete;
  TestProgram& operator=(const TestProgram&) = delete;

  void send(const char* command);
  bool waitFor(const QString& line, int timeoutMs = 60000);
  qint32 processID() const { return static_cast<qint32>(process.processId()); }
  // Whether the process is stopped, as the kernel says.
  bool stopped() const;

  QProcess process;
  QStringList lines;
};

// openbox on the test's display for as long as it lives; what it leaves on the root window is
// cleared after, so the next test sees a display without a window manager.
class TestWindowManager {
 public:
  TestWindowManager();
  ~TestWindowManager();
  // Whether it announced itself on the display.
  bool runs() const { return announced; }

 private:
  TestProgram openbox;
  bool announced = false;
};

}  // namespace wendril::test
