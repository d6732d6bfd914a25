#pragma once

// What the files of the writes share with FileIO.cpp; not for the stores.

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

#include "core/FileIO.h"

namespace wendril::detail {

// Closes a descriptor when it goes.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The file system's own calls, or the test's stand-in.
const FileSystemCalls& calls();
QString nativePath(const QString& path);
bool makeMissingFolders(const QString& path);
// Nobody but the user can reach into it: a file in it is the user's alone whatever its own mode.
bool closedToOthers(const QString& folder);
std::optional<QString> closeFileToOthers(int fd, const QString& folder);
bool writeAll(int fd, const QByteArray& data);
bool syncToDisk(int fd);
std::optional<QString> replacedMeanwhile(const QString& path, const FileIdentity* expected);
std::optional<QString> linkWriteRefusal(const QString& path);
FileIdentity identityFrom(bool isLink, const struct stat& info);
// Whether `path` lies in a folder this app may not write now (said as `guardWritesUnder` says).
bool handedOver(const QString& path, QString* error);

// `writeFileAtomically`; `expectedIsOwn` false: `expected` may be replaced by a rename, but is not
// the store's own to write into. `notOwn` is set when the write was refused for only that reason:
// no rename works and what stands there is not a file to write into; `leftToAnother` when the
// folder became another app's meanwhile.
bool writeFile(const QString& path, const QByteArray& data, QString* error, const FileIdentity* expected,
               FileIdentity* written, bool expectedIsOwn, bool* notOwn, bool* leftToAnother = nullptr);

}  // namespace wendril::detail
