#include "platform/linux/CanberraSystemSounds.h"

#include <canberra.h>
#include <pthread.h>
// GLib names a struct member after a Qt keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/XSettings.h"

namespace wendril {

// Every libcanberra call waits on the sound server, which may stall for seconds: they all run
// on the context's own thread, never the caller's. The last owner hands the context to that
// thread (see close) and does not wait: a quit must not wait on a stalled server.
struct CanberraSystemSounds::Context {
  // A chime that could only begin this long after it was asked for (the server stalled) would
  // mark nothing: it is skipped.
  static constexpr std::chrono::milliseconds lateChime{500};

  static std::shared_ptr<Context> make() {
    auto* context = new Context;
    std::thread([context] { context->runPlayer(); }).detach();
    return std::shared_ptr<Context>(context, [](Context* c) { c->close(); });
  }

  void run(std::function<void(ca_context*)> call, bool skipWhenLate) {
    const auto asked = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex);
      tasks.push_back([this, call = std::move(call), skipWhenLate, asked] {
        if (!handle) return;
        if (skipWhenLate && std::chrono::steady_clock::now() - asked > lateChime) return;
        call(handle);
      });
    }
    wake.notify_one();
  }

 private:
  Context() = default;

  // What is still queued is dropped; the thread destroys the libcanberra context and then this.
  void close() {
    {
      std::lock_guard lock(mutex);
      closing = true;
      tasks.clear();
    }
    wake.notify_one();
  }

  void runPlayer() {
    pthread_setname_np(pthread_self(), "Wendril Sounds");
    if (ca_context_create(&handle) == CA_SUCCESS) {
      ca_context_change_props(handle, CA_PROP_APPLICATION_NAME, "Wendril", CA_PROP_APPLICATION_ID, "wendril", nullptr);
    } else {
      handle = nullptr;
    }
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return closing || !tasks.empty(); });
        if (closing) break;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
    if (handle) ca_context_destroy(handle);
    delete this;
  }

  ca_context* handle = nullptr;  // touched only on the player thread
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool closing = false;
};

namespace {

// As many themes as libcanberra follows through "Inherits".
constexpr int maxThemes = 8;

class CanberraSound final : public SystemSound {
 public:
  CanberraSound(std::shared_ptr<CanberraSystemSounds::Context> context, QByteArray name,
                std::function<QString()> themeName)
      : context(std::move(context)), name(std::move(name)), themeName(std::move(themeName)) {}

  void play() override {
    // The theme as the desktop has it now; none named leaves libcanberra to its own default.
    const QByteArray theme = themeName().toUtf8();
    // A sound server that is missing or busy only costs the sound.
    context->run(
        [name = name, theme, id = id](ca_context* handle) {
          if (theme.isEmpty()) {
            ca_context_play(handle, id, CA_PROP_EVENT_ID, name.constData(), CA_PROP_MEDIA_ROLE, "event", nullptr);
          } else {
            ca_context_play(handle, id, CA_PROP_EVENT_ID, name.constData(), CA_PROP_CANBERRA_XDG_THEME_NAME,
                            theme.constData(), CA_PROP_MEDIA_ROLE, "event", nullptr);
          }
        },
        true);
  }

  void stop() override {
    context->run([id = id](ca_context* handle) { ca_context_cancel(handle, id); }, false);
  }

 private:
  static std::uint32_t nextId() {
    static std::atomic<std::uint32_t> counter{1};
    return counter++;
  }

  std::shared_ptr<CanberraSystemSounds::Context> context;
  QByteArray name;
  std::function<QString()> themeName;
  const std::uint32_t id = nextId();
};

// One folder of a theme that holds sounds for stereo output.
struct ThemeFolder {
  QString theme;
  QString folder;
};

// The folders of `theme` and of the themes it inherits, in libcanberra's order; false when the
// theme is installed in none of `dataDirs`.
bool loadTheme(const QString& theme, const QStringList& dataDirs, QList<ThemeFolder>& folders, int& loaded,
               bool& loadedFallback) {
  if (loaded >= maxThemes || theme.isEmpty() || theme.contains(QLatin1Char('/'))) return false;
  for (const QString& dir : dataDirs) {
    QFile index(QStringLiteral("%1/sounds/%2/index.theme").arg(dir, theme));
    if (!index.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    if (theme == QLatin1String(CanberraSystemSounds::fallbackThemeName)) loadedFallback = true;
    QStringList inherits;
    QList<std::pair<QString, QString>> directories;  // folder, output profile
    QString section;
    while (!index.atEnd()) {
      QString line = QString::fromUtf8(index.readLine());
      line = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
      if (line.isEmpty()) continue;
      if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
        section = line.mid(1, line.size() - 2);
        continue;
      }
      const auto split = [](const QString& list) {
        return list.split(QRegularExpression(QStringLiteral("[, ]")), Qt::SkipEmptyParts);
      };
      if (section == QLatin1String("Sound Theme")) {
        if (line.startsWith(QLatin1String("Inherits="))) inherits = split(line.mid(9));
        if (line.startsWith(QLatin1String("Directories="))) {
          for (const QString& folder : split(line.mid(12))) directories.append({folder, QString()});
        }
      } else if (line.startsWith(QLatin1String("OutputProfile="))) {
        for (auto& [folder, profile] : directories) {
          if (folder == section) profile = line.mid(14);
        }
      }
    }
    for (const auto& [folder, profile] : directories) {
      if (profile.isEmpty() || profile == QLatin1String("stereo")) folders.append({theme, folder});
    }
    ++loaded;
    for (const QString& parent : inherits) loadTheme(parent, dataDirs, folders, loaded, loadedFallback);
    return true;
  }
  return false;
}

// `name` as a file in `path` (a locale's folder first), or empty; a ".disabled" file there
// stops the whole lookup.
std::optional<QString> soundIn(const QString& path, const QString& name, const QStringList& locales) {
  for (const QString& locale : locales) {
    const QString base =
        locale.isEmpty() ? path + QLatin1Char('/') + name : path + QLatin1Char('/') + locale + QLatin1Char('/') + name;
    if (QFileInfo::exists(base + QStringLiteral(".disabled"))) return QString();
    for (const char* extension : {".oga", ".ogg", ".wav"}) {
      if (QFileInfo(base + QLatin1String(extension)).isFile()) return base + QLatin1String(extension);
    }
  }
  return std::nullopt;
}

// In every data folder's `subpath`, the whole name and then its shorter forms.
std::optional<QString> soundInFolders(const QString& subpath, const QString& name, const QStringList& dataDirs,
                                      const QStringList& locales) {
  for (const QString& dir : dataDirs) {
    QString candidate = name;
    while (true) {
      if (auto found = soundIn(dir + QStringLiteral("/sounds") + subpath, candidate, locales)) return found;
      const qsizetype dash = candidate.lastIndexOf(QLatin1Char('-'));
      if (dash <= 0) break;
      candidate.truncate(dash);
    }
  }
  return std::nullopt;
}

}  // namespace

CanberraSystemSounds::CanberraSystemSounds(std::function<QString()> desktopThemeName)
    : context(Context::make()),
      desktopThemeName(desktopThemeName ? std::move(desktopThemeName) : &CanberraSystemSounds::desktopSoundTheme) {}

CanberraSystemSounds::~CanberraSystemSounds() = default;

std::shared_ptr<SystemSound> CanberraSystemSounds::named(const QString& name) {
  if (themeFile(name, desktopThemeName(), dataDirs(), QLocale::system().name()).isEmpty()) return nullptr;
  return std::make_shared<CanberraSound>(context, name.toUtf8(), desktopThemeName);
}

QString CanberraSystemSounds::desktopSoundTheme() {
  if (const std::optional<QString> fromXSettings = XSettings::stringValue("Net/SoundThemeName");
      fromXSettings && !fromXSettings->isEmpty()) {
    return *fromXSettings;
  }
  // GSettings aborts on a schema it does not have: ask whether it has it first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.sound", TRUE) : nullptr;
  if (!schema) return {};
  QString theme;
  if (g_settings_schema_has_key(schema, "theme-name")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "theme-name");
    theme = QString::fromUtf8(value);
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return theme;
}

QString CanberraSystemSounds::themeFile(const QString& name, const QString& theme, const QStringList& dataDirs,
                                        const QString& locale) {
  // A name is a file name in the theme, never a path.
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) return {};
  QStringList locales;
  if (!locale.isEmpty()) {
    locales.append(locale);
    for (const QChar cut : {QLatin1Char('@'), QLatin1Char('_')}) {
      if (const qsizetype at = locale.indexOf(cut); at > 0) locales.append(locale.left(at));
    }
  }
  locales.append(QStringLiteral("C"));
  locales.append(QString());
  locales.removeDuplicates();

  QList<ThemeFolder> folders;
  int loaded = 0;
  bool loadedFallback = false;
  const QString chosen = theme.isEmpty() ? QString::fromLatin1(fallbackThemeName) : theme;
  QString root = chosen;
  if (!loadTheme(chosen, dataDirs, folders, loaded, loadedFallback)) {
    root = QString::fromLatin1(fallbackThemeName);
    loadTheme(root, dataDirs, folders, loaded, loadedFallback);
  }
  if (!loadedFallback) loadTheme(QString::fromLatin1(fallbackThemeName), dataDirs, folders, loaded, loadedFallback);

  for (const ThemeFolder& folder : folders) {
    const QString subpath = QLatin1Char('/') + folder.theme + QLatin1Char('/') + folder.folder;
    if (auto found = soundInFolders(subpath, name, dataDirs, locales)) return *found;
  }
  if (auto found = soundInFolders(QLatin1Char('/') + root, name, dataDirs, locales)) return *found;
  return soundInFolders(QString(), name, dataDirs, locales).value_or(QString());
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
