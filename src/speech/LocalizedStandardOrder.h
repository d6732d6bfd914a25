#pragma once

#include <QString>

namespace wendril {

// The order people expect of labels such as "Speaker 2" and "Speaker 10": letter case ignored,
// runs of digits compared by their value. The same in every locale, the C locale included.
class LocalizedStandardOrder {
 public:
  // Negative, zero or positive as `a` sorts before, with or after `b`.
  static int compare(const QString& a, const QString& b);
  static bool lessThan(const QString& a, const QString& b) { return compare(a, b) < 0; }
};

}  // namespace wendril
