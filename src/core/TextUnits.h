#pragma once

#include <QString>

namespace wendril {

// The first `count` user-perceived characters, so a cut never splits an emoji or an accent
// from its letter.
QString firstCharacters(const QString& text, int count);

// Letters, marks and digits: the characters a word is made of in any script.
bool isWordCharacter(char32_t c);

}  // namespace wendril
