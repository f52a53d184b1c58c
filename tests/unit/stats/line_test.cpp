/*
 * Tests parse_line, which turns one log line into a JsonlLine or no value. A line is accepted
 * either as an object with named members or as a six-item array in the order type, timestamp,
 * requestId, message, cwd, gitBranch. Inside it, message may be a three-item array (model,
 * content, usage), and usage may be an array of up to four counts. The first test compares parsed
 * results with records built by line_of and message_of. The second lists lines that must give no
 * value, and the third checks that the same rules hold when a multi-MiB string member is present.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stats/jsonl.hpp"

namespace {

using wexly::stats::JsonlLine;
using wexly::stats::JsonlMessage;
using wexly::stats::JsonlTokenUsage;
using wexly::stats::parse_line;

// Puts `levels` opening brackets before `inner` and as many closing ones after it, so nested(2) is
// "[[]]" and each level adds one array of depth.
std::string nested(int levels, const std::string& inner = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

// A user line whose message content is `content`: content is at level 3.
std::string with_content(const std::string& content) {
  return R"({"type":"user","message":{"content":)" + content + "}}";
}

// Builds an expected record with only type and message set; every other field stays at its
// default, so a comparison also checks that those members came out absent.
JsonlLine line_of(std::string type, std::optional<JsonlMessage> message = std::nullopt) {
  JsonlLine line;
  line.type = std::move(type);
  line.message = std::move(message);
  return line;
}

JsonlMessage message_of(std::optional<std::string> model, std::optional<nlohmann::json> content,
                        std::optional<JsonlTokenUsage> usage) {
  JsonlMessage message;
  message.model = std::move(model);
  message.content = std::move(content);
  message.usage = usage;
  return message;
}

// The expected result for any line that carries just "type":"user": null members, unknown members
// and escaped names all reduce to it.
JsonlLine user() { return line_of("user"); }

TEST(LineReader, AcceptsTheLineFormat) {
  struct Case {
    std::string line;
    JsonlLine expected;
  };
  // One expected value shared by the object form and the positional array form, which shows both
  // forms fill the same fields.
  JsonlLine full = line_of("assistant", message_of("claude-x", nlohmann::json::parse(R"([{"type":"tool_use","id":"t"}])"),
                                                   JsonlTokenUsage{1, 2, 3, 4}));
  full.timestamp = "2025-03-07T10:00:00Z";
  full.requestId = "req_1";
  full.cwd = "/work";
  full.gitBranch = "main";
  // Null counts as absent, and only the exact top-level name "type" is read. A missing usage count
  // becomes 0, so [5,6] gives {5,6,0,0}. A count may be as large as the uint64 maximum, and an
  // unknown usage member with a fraction is ignored. Content keeps any JSON value, and its object
  // keys compare regardless of their order.
  const Case cases[] = {
      {R"({"type":"user"})", user()},
      {R"({"type":""})", line_of("")},
      {R"({"type":"assistant","timestamp":"2025-03-07T10:00:00Z","requestId":"req_1","message":{"model":"claude-x",)"
       R"("content":[{"type":"tool_use","id":"t"}],"usage":{"input_tokens":1,"output_tokens":2,)"
       R"("cache_read_input_tokens":3,"cache_creation_input_tokens":4}},"cwd":"/work","gitBranch":"main"})",
       full},
      {R"(["assistant","2025-03-07T10:00:00Z","req_1",["claude-x",[{"type":"tool_use","id":"t"}],[1,2,3,4]],"/work","main"])",
       full},
      {R"(["user",null,null,null,null,null])", user()},
      {R"({"type":"user","timestamp":null,"requestId":null,"message":null,"cwd":null,"gitBranch":null})", user()},
      {" \t\r\n{\"type\":\"user\"} \t\r\n", user()},
      {R"({"t\u0079pe":"us\u0065r"})", user()},  // names match after unescaping
      {R"({"type":"user","Type":5,"TYPE":null,"other":{"type":7}})", user()},
      {R"({"type":"user","skipped":)" + nested(300) + "}", user()},  // skipped members may nest deeper
      {R"({"type":"user","message":{}})", line_of("user", JsonlMessage{})},
      {R"({"type":"user","message":{"content":null,"usage":null,"model":null}})",
       line_of("user", JsonlMessage{})},
      {R"({"type":"user","message":[null,null,null]})", line_of("user", JsonlMessage{})},
      {R"({"type":"x","message":{"usage":{}}})",
       line_of("x", message_of(std::nullopt, std::nullopt, JsonlTokenUsage{}))},
      {R"({"type":"x","message":{"usage":[]}})",
       line_of("x", message_of(std::nullopt, std::nullopt, JsonlTokenUsage{}))},
      {R"({"type":"x","message":{"usage":[5,6]}})",
       line_of("x", message_of(std::nullopt, std::nullopt, JsonlTokenUsage{5, 6, 0, 0}))},
      {R"({"type":"x","message":{"usage":{"output_tokens":18446744073709551615,"extra":1.5}}})",
       line_of("x", message_of(std::nullopt, std::nullopt, JsonlTokenUsage{0, 18446744073709551615ull, 0, 0}))},
      {R"({"type":"x","message":{"content":{"b":[1,2.5,"s",true,null],"a":{}}}})",
       line_of("x", message_of(std::nullopt, nlohmann::json::parse(R"({"a":{},"b":[1,2.5,"s",true,null]})"), std::nullopt))},
      {R"({"type":"x","message":{"content":"hi"}})",
       line_of("x", message_of(std::nullopt, nlohmann::json("hi"), std::nullopt))},
      // 127 levels in the parts that are read: the line, the message and 125 in content.
      {with_content(nested(125)), line_of("user", message_of(std::nullopt, nlohmann::json::parse(nested(125)), std::nullopt))},
  };
  for (const auto& c : cases) {
    // Only the first 200 characters are traced, since some lines run to hundreds of nested
    // brackets.
    SCOPED_TRACE(c.line.substr(0, 200));
    auto got = parse_line(c.line);
    // An ASSERT ends the whole test at the first rejected case, before *got is dereferenced.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(LineReader, RejectsLinesOutsideTheFormat) {
  // A line is rejected for any of these: a missing or non-string type; a repeated known member,
  // even one whose first value is null; a wrong type for a known member; an array of the wrong
  // length (5 or 7 items for a line, 2 or 4 for a message, 5 for usage); a count that is negative,
  // written with a fraction or exponent, or above 18446744073709551615; trailing text; a
  // byte-order mark, form feed or vertical tab around the value; invalid UTF-8 or JSON even in
  // skipped members; 128 levels in a read part.
  const std::vector<std::string> rejected = {
      "",
      " \t ",
      "{}",
      R"({"timestamp":"2025-03-07T10:00:00Z"})",
      R"({"type":null})",
      R"({"type":5})",
      R"({"type":["user"]})",
      R"({"Type":"user"})",
      R"("user")",
      "5",
      "null",
      "true",
      "[]",
      R"(["user",null,null,null,null])",
      R"(["user",null,null,null,null,null,null])",
      R"({"type":"user","type":"user"})",
      R"({"type":"user","timestamp":"a","timestamp":"a"})",
      R"({"type":"user","timestamp":null,"timestamp":"a"})",
      R"({"type":"user","requestId":1})",
      R"({"type":"user","timestamp":5})",
      R"({"type":"user","cwd":true})",
      R"({"type":"user","gitBranch":{}})",
      R"({"type":"user","gitBranch":[]})",
      R"({"type":"user","message":"hi"})",
      R"({"type":"user","message":5})",
      R"({"type":"user","message":{},"message":{}})",
      R"({"type":"user","message":{"model":5}})",
      R"({"type":"user","message":{"model":"a","model":"a"}})",
      R"({"type":"user","message":{"content":1,"content":1}})",
      R"({"type":"user","message":["m","c"]})",
      R"({"type":"user","message":["m","c",null,null]})",
      R"({"type":"user","message":{"usage":5}})",
      R"({"type":"user","message":{"usage":[1,2,3,4,5]}})",
      R"({"type":"user","message":{"usage":{"input_tokens":1,"input_tokens":1}}})",
      R"({"type":"user","message":{"usage":{"input_tokens":5.0}}})",
      R"({"type":"user","message":{"usage":{"input_tokens":5e0}}})",
      R"({"type":"user","message":{"usage":{"input_tokens":-5}}})",
      R"({"type":"user","message":{"usage":{"input_tokens":"5"}}})",
      R"({"type":"user","message":{"usage":{"input_tokens":null}}})",
      R"({"type":"user","message":{"usage":{"input_tokens":true}}})",
      R"({"type":"user","message":{"usage":{"input_tokens":18446744073709551616}}})",
      R"({"type":"user","message":{"usage":[1,null]}})",
      R"({"type":"user"}{"type":"user"})",
      R"({"type":"user"} x)",
      R"({"type":"user")",
      "\xEF\xBB\xBF{\"type\":\"user\"}",  // a byte-order mark is not whitespace
      "\f{\"type\":\"user\"}",
      "{\"type\":\"user\"}\v",
      "{\"type\":\"us\xFF\"}",           // not UTF-8
      "{\"type\":\"user\",\"x\":\"\xC3\"}",  // truncated UTF-8 in a skipped member
      "{\"type\":\"us\ter\"}",            // raw control character in a string
      "{\"type\":\"user\",\"x\":[1,]}",    // invalid JSON in a skipped member
      with_content(nested(126)),          // 128 levels in a read part
      R"({"type":"user","message":{"usage":{"input_tokens":1},"content":)" + nested(200) + "}}",
  };
  for (const auto& line : rejected) {
    SCOPED_TRACE(line.substr(0, 200));
    EXPECT_FALSE(parse_line(line).has_value());
  }
}

TEST(LineReader, KeepsItsRulesOnVeryLongLines) {
  // Lines of several MiB, far beyond the read buffer and any usual line.
  std::string padding(3u << 20, 'a');
  // The leading comma lets this member follow another one. At the front of an object, substr(1)
  // drops it and a comma is added after.
  std::string skipped = R"(,"toolUseResult":")" + padding + R"(")";
  auto accepted = parse_line(R"({"type":"user","message":{"content":"hi"})" + skipped + "}");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->message->content, nlohmann::json("hi"));
  // Nesting far past the limit is still accepted in a skipped member, even with a 3 MiB string
  // following it.
  EXPECT_TRUE(parse_line(R"({"type":"user","deep":)" + nested(400) + skipped + "}"));
  // Inserted right after the opening brace, the long member comes before type, and the 128 levels
  // in content are still refused.
  EXPECT_FALSE(parse_line(with_content(nested(126)).insert(1, skipped.substr(1) + ",")));
  EXPECT_FALSE(parse_line(R"({"type":"user","type":"user")" + skipped + "}"));
}

}  // namespace
