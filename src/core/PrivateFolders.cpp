// The folders the app keeps its files in: made for the owner alone, and used only while nobody
// else can write to them.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <vector>

#include "core/FileIO.h"
#include "core/FileIOInternal.h"

namespace wendril {

using namespace detail;

namespace {

// A group that can write to a folder of the user's, and whether anyone but the user is in it.
struct WritingGroup {
  QString name;
  bool othersInIt = true;
};

// Who is in group `gid`: its listed members and every account whose primary group it is. A group
// the system does not know is counted as shared.
WritingGroup writingGroup(gid_t gid) {
  WritingGroup group{QString::number(gid)};
  std::vector<char> buffer(4096);
  struct passwd userEntry {};
  struct passwd* user = nullptr;
  while (::getpwuid_r(::geteuid(), &userEntry, buffer.data(), buffer.size(), &user) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  const QByteArray userName = user ? QByteArray(user->pw_name) : QByteArray();
  std::vector<char> groupBuffer(4096);
  struct group groupEntry {};
  struct group* found = nullptr;
  while (::getgrgid_r(gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &found) == ERANGE) {
    groupBuffer.resize(groupBuffer.size() * 2);
  }
  if (!found) return group;
  group.name = QString::fromLocal8Bit(found->gr_name);
  for (char** member = found->gr_mem; member && *member; ++member) {
    if (userName.isEmpty() || userName != *member) return group;
  }
  // Accounts whose primary group it is are not listed as its members.
  bool othersPrimary = false;
  ::setpwent();
  for (;;) {
    struct passwd entry {};
    struct passwd* account = nullptr;
    const int status = ::getpwent_r(&entry, buffer.data(), buffer.size(), &account);
    if (status == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Accounts that cannot be listed may share it.
    if (status != 0 || !account) {
      othersPrimary = status != 0 && status != ENOENT;
      break;
    }
    if (account->pw_gid == gid && account->pw_uid != ::geteuid()) {
      othersPrimary = true;
      break;
    }
  }
  ::endpwent();
  group.othersInIt = othersPrimary;
  return group;
}

}  // namespace

bool makePrivateFolder(const QString& path, QString* error) {
  struct stat existing {};
  // Followed: a link to a folder of the user's is theirs to keep; one to someone else's is not.
  if (::stat(QFile::encodeName(path).constData(), &existing) == 0 && existing.st_uid != ::geteuid()) {
    if (error) *error = QStringLiteral("The folder %1 belongs to another user.").arg(nativePath(path));
    return false;
  }
  if (!makeMissingFolders(path)) {
    if (error) *error = QStringLiteral("Could not create the folder %1.").arg(nativePath(path));
    return false;
  }
  // The mode is the target's: a folder of the user's that they chose to link there keeps it.
  if (struct stat link {}; ::lstat(QFile::encodeName(path).constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
    return true;
  }
  if (calls().chmod(QFile::encodeName(path).constData(), S_IRWXU) != 0) {
    const int code = errno;
    // A file system without modes: private if it shows the folder so.
    if (closedToOthers(path)) return true;
    if (error) {
      *error =
          QStringLiteral("The folder %1 could not be closed to others: %2.").arg(nativePath(path), errnoText(code));
    }
    return false;
  }
  return true;
}

std::optional<QString> foreignFolderProblem(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return QStringLiteral("it cannot be looked at (%1)").arg(errnoText(errno));
  }
  if (S_ISLNK(info.st_mode) && ::stat(name.constData(), &info) != 0) {
    return QStringLiteral("it is a link to %1, which cannot be reached (%2)")
        .arg(QFile::symLinkTarget(path), errnoText(errno));
  }
  if (!S_ISDIR(info.st_mode)) return QStringLiteral("it is %1").arg(kindOf(info.st_mode));
  if (info.st_uid != ::geteuid()) {
    return QStringLiteral("it belongs to another user (user id %1)").arg(info.st_uid);
  }
  const QString mode = QStringLiteral("mode %1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
  if (info.st_mode & S_IWOTH) return QStringLiteral("every user can write to it (%1)").arg(mode);
  // The user's own private group, as many systems give every user, shares it with nobody.
  if (info.st_mode & S_IWGRP) {
    const WritingGroup group = writingGroup(info.st_gid);
    if (group.othersInIt) return QStringLiteral("members of group %1 can write to it (%2)").arg(group.name, mode);
  }
  return std::nullopt;
}

std::optional<QString> ownGroupCanWrite(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (info.st_uid != ::geteuid() || !(info.st_mode & S_IWGRP) || (info.st_mode & S_IWOTH)) return std::nullopt;
  const WritingGroup group = writingGroup(info.st_gid);
  if (group.othersInIt) return std::nullopt;
  return group.name;
}

}  // namespace wendril
