/*
 * Compares, hashes and converts misheard pairs. Equality and hashing both rest on canonicalForm,
 * so pairs that compare equal also hash equal and a set or hash treats them as one entry.
 */
#include "cleanup/MisheardReplacement.h"

namespace wendril {

QString canonicalForm(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

// The plain comparison comes first to spare identical texts the normalisation.
bool canonicallyEqual(const QString& a, const QString& b) { return a == b || canonicalForm(a) == canonicalForm(b); }

bool MisheardReplacement::operator==(const MisheardReplacement& other) const {
  return canonicallyEqual(wrong, other.wrong) && canonicallyEqual(right, other.right);
}

QJsonObject MisheardReplacement::toJson() const {
  return QJsonObject{{QStringLiteral("wrong"), wrong}, {QStringLiteral("right"), right}};
}

std::optional<MisheardReplacement> MisheardReplacement::fromJson(const QJsonObject& object) {
  const QJsonValue wrong = object.value(QStringLiteral("wrong"));
  const QJsonValue right = object.value(QStringLiteral("right"));
  // An empty string passes; a missing key or a number does not.
  if (!wrong.isString() || !right.isString()) return std::nullopt;
  return MisheardReplacement{wrong.toString(), right.toString()};
}

size_t qHash(const MisheardReplacement& replacement, size_t seed) {
  return qHashMulti(seed, canonicalForm(replacement.wrong), canonicalForm(replacement.right));
}

}  // namespace wendril
