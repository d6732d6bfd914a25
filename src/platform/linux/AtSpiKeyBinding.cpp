#include "platform/linux/AtSpiKeyBinding.h"

#include <QRegularExpression>
#include <QStringList>

namespace wendril {

namespace {

enum Modifier { primary = -1, none = 0, shift = 1, alt = 2, super = 4 };

Modifier modifierNamed(QString name) {
  name = name.trimmed().toLower();
  if (name == u"ctrl" || name == u"control" || name == u"primary" || name == u"ctl") return primary;
  if (name == u"shift") return shift;
  if (name == u"alt" || name == u"mod1" || name == u"option") return alt;
  if (name == u"super" || name == u"meta" || name == u"mod4" || name == u"hyper" || name == u"win") return super;
  return none;
}

}  // namespace

std::optional<AtSpiKeyBinding> AtSpiKeyBinding::parse(const QString& binding) {
  // The accelerator is the third field of the GTK form and the whole of Qt's.
  const QStringList fields = binding.split(QLatin1Char(';'));
  const QString accelerator = (fields.size() >= 3 ? fields.at(2) : fields.constLast()).trimmed();
  if (accelerator.isEmpty()) return std::nullopt;

  bool hasPrimary = false;
  int extra = 0;
  QString key;
  if (accelerator.contains(QLatin1Char('<'))) {
    static const QRegularExpression token(QStringLiteral("<([^>]*)>"));
    for (auto match = token.globalMatch(accelerator); match.hasNext();) {
      const Modifier m = modifierNamed(match.next().captured(1));
      if (m == primary)
        hasPrimary = true;
      else
        extra |= m;
    }
    key = accelerator.mid(accelerator.lastIndexOf(QLatin1Char('>')) + 1).trimmed();
  } else {
    // "Ctrl++" names the plus key.
    QStringList parts = accelerator.split(QLatin1Char('+'));
    if (accelerator.endsWith(QLatin1String("++"))) {
      parts.removeLast();
      parts.last() = QStringLiteral("+");
    }
    key = parts.takeLast().trimmed();
    for (const QString& part : parts) {
      const Modifier m = modifierNamed(part);
      if (m == primary)
        hasPrimary = true;
      else
        extra |= m;
    }
  }
  if (key.isEmpty()) return std::nullopt;
  return AtSpiKeyBinding{key, extra | (hasPrimary ? 0 : 8)};
}

}  // namespace wendril
