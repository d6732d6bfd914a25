/*
 * Checks the rule that decides whether an edit of pasted text is a correction worth learning. The
 * function gets the field before and after the edit and the pasted text, and returns the wrong and
 * right words or nothing. The two word helpers tested at the end cover the comparisons such a rule
 * needs: equality apart from case and punctuation, and finding a run of whole words.
 */
#include <gtest/gtest.h>

#include "cleanup/NarrowCorrection.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using Pair = std::optional<std::pair<QString, QString>>;

TEST(NarrowCorrectionTest, LearnsOnlyANarrowReplacementOfPastedWords) {
  struct Case {
    const char* name;
    QString before;
    QString after;
    QString pasted;
    Pair expected;
  };
  const QString pasted = QStringLiteral("we use kubernets daily");
  // In the first case "we use" and "daily" are shared, which leaves kubernets -> Kubernetes. A
  // replacement may have one or two words on each side: "jay son" -> "Jason" passes, three words
  // on either side do not. Pure insertions and deletions have an empty side and give nothing. At
  // least one word must remain unchanged around the edit, so replacing a whole one-word field is
  // not learned. The replaced words must also occur in the paste, which rules out Jon -> John in
  // text typed before it.
  const QList<Case> cases{
      {"one-word fix", pasted, QStringLiteral("we use Kubernetes daily"), pasted,
       std::pair{QStringLiteral("kubernets"), QStringLiteral("Kubernetes")}},
      {"fix of the last word", QStringLiteral("deploy with kubernets"), QStringLiteral("deploy with kubernetes"),
       QStringLiteral("deploy with kubernets"), std::pair{QStringLiteral("kubernets"), QStringLiteral("kubernetes")}},
      {"two words for one", QStringLiteral("ask jay son later"), QStringLiteral("ask Jason later"),
       QStringLiteral("ask jay son later"), std::pair{QStringLiteral("jay son"), QStringLiteral("Jason")}},
      {"fix inside text typed before the paste", QStringLiteral("Notes: we use kubernets daily"),
       QStringLiteral("Notes: we use Kubernetes daily"), pasted,
       std::pair{QStringLiteral("kubernets"), QStringLiteral("Kubernetes")}},
      {"pasted words matched ignoring case", QStringLiteral("We Use Kubernets daily"),
       QStringLiteral("We Use Kubernetes daily"), pasted,
       std::pair{QStringLiteral("Kubernets"), QStringLiteral("Kubernetes")}},
      {"line breaks are white space", QStringLiteral("we use\nkubernets\ndaily"),
       QStringLiteral("we use\nKubernetes\ndaily"), pasted,
       std::pair{QStringLiteral("kubernets"), QStringLiteral("Kubernetes")}},
      {"case change only", pasted, QStringLiteral("We use kubernets daily"), pasted, std::nullopt},
      {"case change of one word among others", pasted, QStringLiteral("we use Kubernets daily"), pasted, std::nullopt},
      {"comma added", pasted, QStringLiteral("we use kubernets, daily"), pasted, std::nullopt},
      {"spacing only", pasted, QStringLiteral("we  use kubernets   daily"), pasted, std::nullopt},
      {"word inserted", pasted, QStringLiteral("we use kubernets very daily"), pasted, std::nullopt},
      {"word deleted", pasted, QStringLiteral("we use daily"), pasted, std::nullopt},
      {"three adjacent words replaced", pasted, QStringLiteral("they like kubernetes daily"),
       QStringLiteral("we use kubernets daily"), std::nullopt},
      {"three words for one", QStringLiteral("go to kubecontrol now"), QStringLiteral("go to kube control tool now"),
       QStringLiteral("go to kubecontrol now"), std::nullopt},
      {"word not in the pasted text", QStringLiteral("Dear Jon, we use kubernets daily"),
       QStringLiteral("Dear John, we use kubernets daily"), pasted, std::nullopt},
      {"whole one-word field", QStringLiteral("kubernets"), QStringLiteral("Kubernetes"), QStringLiteral("kubernets"),
       std::nullopt},
      {"every word replaced", QStringLiteral("hello world"), QStringLiteral("goodbye moon"),
       QStringLiteral("hello world"), std::nullopt},
      {"empty after", pasted, QStringLiteral("  \n"), pasted, std::nullopt},
      {"unchanged", pasted, pasted, pasted, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inferNarrowCorrection(c.before, c.after, c.pasted), c.expected) << c.name;
  }
}

TEST(NarrowCorrectionTest, ComparesCanonicallyEquivalentWordsAsEqual) {
  // The field may hand back the decomposed form of what was pasted precomposed.
  const QString pasted = QStringLiteral("caf\u00e9 ordr now");
  // The unchanged café differs from the paste in its code units but not in its meaning. If the
  // forms were compared unit by unit, the word would look edited. What remains is the single
  // change from "ordr" to "order".
  EXPECT_EQ(
      inferNarrowCorrection(QStringLiteral("cafe\u0301 ordr now"), QStringLiteral("cafe\u0301 order now"), pasted),
      (Pair{std::pair{QStringLiteral("ordr"), QStringLiteral("order")}}));
}

TEST(NarrowCorrectionTest, NormalizesWordsAndFindsWordRuns) {
  EXPECT_TRUE(normalizedWordsEqual(QStringLiteral("Hello, world!"), QStringLiteral("hello world")));
  // Punctuation separates words instead of vanishing: "e-mail" is the two words e and mail, so it
  // equals "E mail" but not "email".
  EXPECT_TRUE(normalizedWordsEqual(QStringLiteral("e-mail"), QStringLiteral("E mail")));
  EXPECT_FALSE(normalizedWordsEqual(QStringLiteral("email"), QStringLiteral("e-mail")));
  EXPECT_TRUE(normalizedWordsEqual(QStringLiteral("Stra\u00dfe 2"), QStringLiteral("stra\u00dfe  2")));

  EXPECT_TRUE(containsWordRun(QStringLiteral("Use Kubernets"), QStringLiteral("we use kubernets daily")));
  // Both words occur in the text, but "kubernets" stands between them, and a run must be
  // consecutive.
  EXPECT_FALSE(containsWordRun(QStringLiteral("use daily"), QStringLiteral("we use kubernets daily")));
  // Words are compared whole, so the beginning of "kubernets" is no match.
  EXPECT_FALSE(containsWordRun(QStringLiteral("kube"), QStringLiteral("we use kubernets daily")));
  // A blank run is not found in any text, although an empty sequence could be said to occur
  // everywhere.
  EXPECT_FALSE(containsWordRun(QStringLiteral("  "), QStringLiteral("we use kubernets")));
  // A run longer than the text gives false; the search must not read past the text's last word.
  EXPECT_FALSE(containsWordRun(QStringLiteral("a b c"), QStringLiteral("a b")));
}

}  // namespace
}  // namespace wendril
