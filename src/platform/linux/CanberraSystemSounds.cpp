#include "platform/linux/CanberraSystemSounds.h"

#include <canberra.h>

#include <QDir>
#include <QFileInfo>
#include <atomic>

namespace wendril {

struct CanberraSystemSounds::Context {
  ca_context* handle = nullptr;

  Context() {
    if (ca_context_create(&handle) != CA_SUCCESS) {
      handle = nullptr;
      return;
    }
    ca_context_change_props(handle, CA_PROP_APPLICATION_NAME, "Wendril", CA_PROP_APPLICATION_ID, "wendril", nullptr);
  }
  ~Context() {
    if (handle) ca_context_destroy(handle);
  }
};

namespace {

class CanberraSound final : public SystemSound {
 public:
  CanberraSound(std::shared_ptr<CanberraSystemSounds::Context> context, QByteArray name)
      : context(std::move(context)), name(std::move(name)) {}

  void play() override {
    if (!context->handle) return;
    // A sound server that is missing or busy only costs the sound.
    ca_context_play(context->handle, id, CA_PROP_EVENT_ID, name.constData(), CA_PROP_CANBERRA_XDG_THEME_NAME,
                    CanberraSystemSounds::themeName, CA_PROP_MEDIA_ROLE, "event", nullptr);
  }

  void stop() override {
    if (context->handle) ca_context_cancel(context->handle, id);
  }

 private:
  static std::uint32_t nextId() {
    static std::atomic<std::uint32_t> counter{1};
    return counter++;
  }

  std::shared_ptr<CanberraSystemSounds::Context> context;
  QByteArray name;
  const std::uint32_t id = nextId();
};

}  // namespace

CanberraSystemSounds::CanberraSystemSounds() : context(std::make_shared<Context>()) {}

CanberraSystemSounds::~CanberraSystemSounds() = default;

std::shared_ptr<SystemSound> CanberraSystemSounds::named(const QString& name) {
  if (themeFile(name, dataDirs()).isEmpty()) return nullptr;
  return std::make_shared<CanberraSound>(context, name.toUtf8());
}

QString CanberraSystemSounds::themeFile(const QString& name, const QStringList& dataDirs) {
  // A name is a file name in the theme, never a path.
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) return {};
  for (const QString& dir : dataDirs) {
    for (const char* extension : {".oga", ".ogg", ".wav"}) {
      const QString file =
          QStringLiteral("%1/sounds/%2/stereo/%3%4").arg(dir, QLatin1String(themeName), name, QLatin1String(extension));
      if (QFileInfo(file).isFile()) return file;
    }
  }
  return {};
}

QStringList CanberraSystemSounds::dataDirs() {
  QStringList dirs;
  const QString home = qEnvironmentVariable("XDG_DATA_HOME");
  dirs.append(home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
  QString system = qEnvironmentVariable("XDG_DATA_DIRS");
  if (system.isEmpty()) system = QStringLiteral("/usr/local/share:/usr/share");
  dirs.append(system.split(QLatin1Char(':'), Qt::SkipEmptyParts));
  return dirs;
}

}  // namespace wendril
