/*
 * Feeds single payloads of the Claude event stream to the accumulator, with no network and no line
 * parsing, and compares the resulting events and errors as strings. The accumulator keeps state
 * from payload to payload: open tool blocks by index, the last stop reason and four token counts,
 * so the order within a case matters. Tables hold the good and the malformed sequences, and each
 * row starts with a fresh accumulator.
 */
#include <gtest/gtest.h>

#include "cleanup/AnthropicSSEAccumulator.h"
#include "cleanup/ProviderEventText.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using test::eventText;

struct Outcome {
  QStringList events;
  // The description of the error the payloads ended with, empty when none.
  QString error;
};

// Stops at the first error, so the outcome holds the events up to that point and that one
// description. The callback is set before the first payload, or early events would be lost.
Outcome feed(const QStringList& payloads) {
  AnthropicSSEAccumulator accumulator;
  Outcome outcome;
  accumulator.onEvent = [&](ProviderEvent event) { outcome.events.append(eventText(event)); };
  for (const QString& payload : payloads) {
    if (std::optional<ProviderStreamError> error = accumulator.handleSSEPayload(payload)) {
      outcome.error = errorDescription(*error);
      break;
    }
  }
  return outcome;
}

// Four different counts, so that a mix-up shows: eventText prints input, output, cache read and
// cache creation in that order, here 12/1/3/4.
const QString messageStart =
    QStringLiteral(R"({"type":"message_start","message":{"usage":{"input_tokens":12,"output_tokens":1,)"
                   R"("cache_read_input_tokens":3,"cache_creation_input_tokens":4}}})");

TEST(AnthropicSSEAccumulatorTest, TurnsPayloadsIntoEvents) {
  struct Case {
    const char* name;
    QStringList payloads;
    QStringList events;
  };
  // Two rows need working out. The tool input arrives as {"q": and "notes"} and is parsed once the
  // block stops, giving {"q":"notes"}. In the usage row the counts start at 12/1/3/4; the first
  // delta sets output to 40, the second sets cache read to 9, and its input count "13" is a string
  // and is passed over, which leaves 12/40/9/4.
  const QList<Case> cases{
      {"text pieces in order, empty pieces dropped",
       {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})"},
       {"text Hel", "text lo"}},
      {"tool input assembled from partial JSON when the block closes",
       {R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"search"}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"notes\"}"}})",
        R"({"type":"content_block_stop","index":1})"},
       {R"(tool t1 search {"q":"notes"})"}},
      {"tool block without input deltas gets an empty input",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t2","name":"now"}})",
        R"({"type":"content_block_stop","index":0})"},
       {"tool t2 now {}"}},
      {"broken or non-object tool input is an empty input, not an error",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"a","name":"x"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"b","name":"y"}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"[1]"}})",
        R"({"type":"content_block_stop","index":1})"},
       {"tool a x {}", "tool b y {}"}},
      {"each tool block is emitted once; a second stop of the index does nothing",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"a","name":"x"}})",
        R"({"type":"content_block_stop","index":0})", R"({"type":"content_block_stop","index":0})"},
       {"tool a x {}"}},
      {"text blocks and blocks without id or name start nothing",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","name":"x"}})",
        R"({"type":"content_block_stop","index":0})", R"({"type":"content_block_stop","index":1})"},
       {}},
      {"a non-integral index makes the row do nothing",
       {R"({"type":"content_block_delta","index":0.5,"delta":{"type":"text_delta","text":"x"}})"},
       {}},
      {"stop reasons map to their cases and the last one wins",
       {messageStart, R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})", R"({"type":"message_stop"})"},
       {"stop toolUse 12/1/3/4"}},
      {"an unknown reason keeps its text",
       {R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})", R"({"type":"message_stop"})"},
       {"stop other:refusal 0/0/0/0"}},
      {"end_turn",
       {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", R"({"type":"message_stop"})"},
       {"stop endTurn 0/0/0/0"}},
      {"a null reason keeps the earlier one",
       {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
        R"({"type":"message_delta","delta":{"stop_reason":null}})", R"({"type":"message_stop"})"},
       {"stop endTurn 0/0/0/0"}},
      {"no reason announced", {R"({"type":"message_stop"})"}, {"stop other:missing_stop_reason 0/0/0/0"}},
      {"message_start sets all four counts, missing ones to 0",
       {messageStart, R"({"type":"message_start","message":{"usage":{"input_tokens":7}}})",
        R"({"type":"message_stop"})"},
       {"stop other:missing_stop_reason 7/0/0/0"}},
      {"message_start without usage keeps the counts",
       {messageStart, R"({"type":"message_start","message":{}})", R"({"type":"message_stop"})"},
       {"stop other:missing_stop_reason 12/1/3/4"}},
      {"message_delta usage overwrites only the counts it carries",
       {messageStart, R"({"type":"message_delta","delta":{},"usage":{"output_tokens":40}})",
        R"({"type":"message_delta","usage":{"cache_read_input_tokens":9,"input_tokens":"13"}})",
        R"({"type":"message_stop"})"},
       {"stop other:missing_stop_reason 12/40/9/4"}},
      {"message_stop resets nothing",
       {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", R"({"type":"message_stop"})",
        R"({"type":"message_stop"})"},
       {"stop endTurn 0/0/0/0", "stop endTurn 0/0/0/0"}},
      {"keep-alives and unknown types are ignored",
       {R"({"type":"ping"})", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta"}})"},
       {}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = feed(c.payloads);
    // The row's name is printed on failure, as the loop goes on and several rows can fail in one
    // run.
    EXPECT_EQ(outcome.events, c.events) << c.name;
    // Broken tool input, unknown types and missing fields have to pass without an error, so this
    // is checked for each row and not just for the clean ones.
    EXPECT_EQ(outcome.error, QString()) << c.name;
  }
}

TEST(AnthropicSSEAccumulatorTest, EndsWithTheErrorOfABadOrErrorPayload) {
  // Valid JSON without a type, 9 + 200 + 2 = 211 characters long. Cut to 120 it keeps the 9
  // characters of the opening and 111 of the x's.
  const QString longPayload = QStringLiteral(R"({"kind":")") + QString(200, QLatin1Char('x')) + QStringLiteral("\"}");
  struct Case {
    const char* name;
    QString payload;
    QString error;
  };
  // Each payload here parses as JSON; what fails is its shape, or it reports an error itself. A
  // wrong shape is quoted back in the message, while an error event gives its own message or a
  // fixed text if it has none.
  const QList<Case> cases{
      {"empty object", "{}", "Stream error: malformed SSE payload: {}"},
      {"array root", "[1]", "Stream error: malformed SSE payload: [1]"},
      {"type not a string", R"({"type":3})", R"(Stream error: malformed SSE payload: {"type":3})"},
      {"payload cut to 120 characters", longPayload, "Stream error: malformed SSE payload: " + longPayload.left(120)},
      {"error event with its message", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "Stream error: Overloaded"},
      {"error event without a message", R"({"type":"error","error":{"type":"x"}})",
       "Stream error: unknown stream error"},
      {"error event whose error is not an object", R"({"type":"error","error":"boom"})",
       "Stream error: unknown stream error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed({c.payload}).error, c.error) << c.name;
  }
}

TEST(AnthropicSSEAccumulatorTest, PassesTheParsersOwnErrorForPayloadsThatAreNotJson) {
  AnthropicSSEAccumulator accumulator;
  // Text that does not parse at all takes another way out: the error is a DomainError of the JSON
  // parser and not the malformed payload message of the rows above.
  const std::optional<ProviderStreamError> error = accumulator.handleSSEPayload(QStringLiteral("{not json"));
  ASSERT_TRUE(error.has_value());
  ASSERT_TRUE(std::holds_alternative<DomainError>(*error));
  // The domain alone is compared, which leaves the parser free in its code and wording.
  EXPECT_EQ(std::get<DomainError>(*error).domain, QString::fromLatin1(jsonParserDomain));
}

}  // namespace
}  // namespace wendril
