/*
 * Checks the table of speech models: lookup by name, which rows are offered, their titles, and the
 * backend and cache path they carry. The Qwen3-ASR row depends on a static switch, which affects
 * both lookup and the list of rows in use. Tests that flip the switch rely on the fixture to open
 * it again.
 */
#include <gtest/gtest.h>

#include "speech/SpeechModelDescriptor.h"

using namespace wendril;

namespace {

// The Qwen3-ASR gate is process-wide; every test leaves it open, as the toolkit has it.
class SpeechModelDescriptorTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a test that stops early with the gate closed does not
  // change the rows seen by the next one.
  void TearDown() override { SpeechModelDescriptor::setQwen3AsrSupported(true); }
};

// Keeps the order of the rows, so comparisons check the sequence as well as the membership.
QStringList names(const QList<SpeechModelDescriptor>& rows) {
  QStringList result;
  for (const SpeechModelDescriptor& row : rows) result.append(row.name);
  return result;
}

}  // namespace

TEST_F(SpeechModelDescriptorTest, LooksRowsUpByExactName) {
  struct Case {
    QString name;
    bool qwen3AsrSupported;
    std::optional<QString> expectedVariant;
  };
  // A missing variant means that no row may be found. Closing the gate hides the Qwen3 row but
  // leaves Parakeet, and a change of case or a trailing space is enough to miss.
  const Case cases[] = {
      {"openai_whisper-small.en", true, "small.en"},
      {"openai_whisper-tiny.en", true, "tiny.en"},
      {"toolkit_parakeet-v3", true, "25 languages"},
      {"toolkit_parakeet-v3", false, "25 languages"},
      {"toolkit_qwen3-asr-0.6b-int8", true, "int8, 50+ languages"},
      {"toolkit_qwen3-asr-0.6b-int8", false, std::nullopt},
      {"OpenAI_Whisper-Small.en", true, std::nullopt},
      {"openai_whisper-small.en ", true, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SpeechModelDescriptor::setQwen3AsrSupported(c.qwen3AsrSupported);
    const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(c.name);
    SCOPED_TRACE(c.name.toStdString() + (c.qwen3AsrSupported ? " (supported)" : " (unsupported)"));
    // Fatal on a mismatch, because the check below dereferences the expected variant whenever a
    // row was found.
    ASSERT_EQ(row.has_value(), c.expectedVariant.has_value());
    if (row) {
      EXPECT_EQ(row->name, c.name);
      EXPECT_EQ(row->variantName, *c.expectedVariant);
    }
  }
}

// The fixed list never holds the Qwen3 row, even with the gate open; only the rows in use gain it,
// at the end.
TEST_F(SpeechModelDescriptorTest, RowsInUseFollowTheEngineGate) {
  const QStringList builtIn{"openai_whisper-tiny.en", "openai_whisper-small.en", "openai_whisper-small",
                            "toolkit_parakeet-v3"};
  EXPECT_EQ(names(SpeechModelDescriptor::all()), builtIn);
  EXPECT_EQ(names(SpeechModelDescriptor::rowsInUse()), builtIn + QStringList{"toolkit_qwen3-asr-0.6b-int8"});
  SpeechModelDescriptor::setQwen3AsrSupported(false);
  EXPECT_EQ(names(SpeechModelDescriptor::rowsInUse()), builtIn);
}

// Whisper titles carry the variant outside the parentheses, as in "small.en", while toolkit titles
// carry it inside, as in "25 languages". The fifth title needs the gate open.
TEST_F(SpeechModelDescriptorTest, DisplayTitles) {
  const QStringList expected{"Whisper tiny.en (speed)", "Whisper small.en (accuracy)", "Whisper small (multilingual)",
                             "Parakeet v3 (25 languages)", "Qwen3-ASR 0.6B (int8, 50+ languages)"};
  QStringList titles;
  for (const SpeechModelDescriptor& row : SpeechModelDescriptor::rowsInUse()) titles.append(row.displayTitle());
  EXPECT_EQ(titles, expected);
}

TEST_F(SpeechModelDescriptorTest, RowsCarryTheirBackendAndPaths) {
  const SpeechModelDescriptor whisper = *SpeechModelDescriptor::descriptor("openai_whisper-small");
  EXPECT_EQ(whisper.backend, SpeechBackendKind::whisper);
  EXPECT_EQ(whisper.cachePathComponents, (QStringList{"openai", "whisper-small"}));
  EXPECT_FALSE(whisper.toolkitVariant);
  // Index 3 is Parakeet, the last of the four fixed rows, so inserting a row before it breaks this
  // line.
  EXPECT_EQ(SpeechModelDescriptor::all().at(3).toolkitVariant, SpeechToolkitModelVariant::parakeetV3);
  EXPECT_EQ(SpeechModelDescriptor::qwen3Asr().toolkitVariant, SpeechToolkitModelVariant::qwen3AsrInt8);
  EXPECT_TRUE(SpeechModelDescriptor::qwen3Asr().cachePathComponents.isEmpty());
  EXPECT_EQ(SpeechModelDescriptor::defaultModelName, "openai_whisper-small.en");
}
