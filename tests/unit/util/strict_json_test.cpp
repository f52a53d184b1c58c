/*
 * Exercises the strict JSON layer over the simdjson DOM parser: parse accepts one value framed
 * only by JSON whitespace, the read_* helpers accept only their exact kind, and read_fields maps
 * an object or an array onto a fixed list of names. parse_record is the lenient entry: it keeps a
 * document holding numbers beyond the double range or lone surrogates, and only reading such a
 * value gives the error the plain parse would have given for the whole text.
 */
#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace json = wexly::util::json;

namespace {

struct ParseCase {
  const char* text;
  bool accepted;
};

class ParseFraming : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseFraming, OnlyJsonWhitespaceMayFrameOneValue) {
  simdjson::dom::parser parser;
  // A form feed is not JSON whitespace, so "\f{}" is refused, as are an empty or blank text and a
  // second value after the first.
  EXPECT_EQ(json::parse(parser, GetParam().text).ok(), GetParam().accepted) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseFraming,
                         testing::Values(ParseCase{"{}", true}, ParseCase{" \t\r\n{} \t\r\n", true},
                                         ParseCase{"\xEF\xBB\xBF{}", false}, ParseCase{"{} {}", false},
                                         ParseCase{"{}x", false}, ParseCase{"", false}, ParseCase{"   ", false},
                                         ParseCase{"\f{}", false}, ParseCase{"{\"a\":\"\xC3\x28\"}", false}),
                         [](const testing::TestParamInfo<ParseCase>& param) { return "case" + std::to_string(param.index); });

// Yields the number, or nullopt when either the parse or read_u64 fails, so every rejected text
// compares against one value.
std::optional<std::uint64_t> counter(const char* text) {
  simdjson::dom::parser parser;
  auto root = json::parse(parser, text);
  if (!root) return std::nullopt;
  auto value = json::read_u64(*root);
  if (!value) return std::nullopt;
  return *value;
}

TEST(ReadU64, AcceptsOnlyPlainNonNegativeIntegerLiterals) {
  EXPECT_EQ(counter("5"), 5u);
  EXPECT_EQ(counter("0"), 0u);
  EXPECT_EQ(counter("18446744073709551615"), 18446744073709551615ull);
  // 18446744073709551616 is 2^64, one past the largest uint64; like the float, negative and quoted
  // forms it must not read as a counter.
  for (const char* rejected : {"5.0", "5e0", "-5", "\"5\"", "true", "null", "18446744073709551616", "-0.0"}) {
    EXPECT_EQ(counter(rejected), std::nullopt) << rejected;
  }
}

TEST(ReadFields, ObjectFormSkipsUnknownAndRefusesRepeatedKnownMembers) {
  simdjson::dom::parser parser;
  constexpr std::array<std::string_view, 2> names{"a", "b"};

  // read_fields gives one optional element per name, in names order: "a" is absent so slot 0 is
  // empty, and the deep unknown "x" is skipped without being read.
  auto ok = json::read_fields(*json::parse(parser, R"({"x":[[[1]]],"b":2})"), names);
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE((*ok)[0].has_value());
  EXPECT_EQ(json::read_u64(*(*ok)[1]).value(), 2u);

  auto repeated = json::read_fields(*json::parse(parser, R"({"a":null,"a":null})"), names);
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error(), "duplicate field `a`");

  // Unknown members may repeat freely.
  EXPECT_TRUE(json::read_fields(*json::parse(parser, R"({"x":1,"x":2})"), names).ok());
}

TEST(ReadFields, ArrayFormTakesFieldsInOrderWithinLengthBounds) {
  simdjson::dom::parser parser;
  constexpr std::array<std::string_view, 3> names{"a", "b", "c"};
  // In array form the position picks the name; a JSON null still fills its slot, and present() is
  // what turns it into an empty optional.
  auto full = json::read_fields(*json::parse(parser, "[1,null,3]"), names);
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE((*full)[1]->is_null());
  EXPECT_FALSE(json::present((*full)[1]).has_value());

  // Without a third argument, two or four items for three names are refused; with 0 an empty array
  // is accepted and every slot stays empty.
  EXPECT_FALSE(json::read_fields(*json::parse(parser, "[1,2]"), names).ok());
  EXPECT_FALSE(json::read_fields(*json::parse(parser, "[1,2,3,4]"), names).ok());
  auto short_ok = json::read_fields(*json::parse(parser, "[]"), names, 0);
  ASSERT_TRUE(short_ok.ok());
  EXPECT_FALSE((*short_ok)[0].has_value());

  auto scalar = json::read_fields(*json::parse(parser, "\"x\""), names);
  ASSERT_FALSE(scalar.ok());
  EXPECT_EQ(scalar.error(), "invalid type: string \"x\", expected a map or a sequence");
}

TEST(DepthWithin, CountsTheOuterContainerAsTheFirstLevel) {
  simdjson::dom::parser parser;
  auto root = json::parse(parser, "[[[1]]]");
  // The outer array is level one, so [[[1]]] fits within 3 but not 2, and a scalar fits within 0.
  EXPECT_TRUE(json::depth_within(*root, 3));
  EXPECT_FALSE(json::depth_within(*root, 2));
  EXPECT_TRUE(json::depth_within(*json::parse(parser, "7"), 0));
}

TEST(ToValue, SortsObjectKeysAndKeepsNumberKinds) {
  simdjson::dom::parser parser;
  auto value = json::to_value(*json::parse(parser, R"({"b":1,"a":[-2,3.5,"s",true,null]})"));
  // -2 stays an integer and 3.5 a float in the output, and "a" comes before "b" though the text
  // had them the other way round.
  EXPECT_EQ(value.dump(), R"({"a":[-2,3.5,"s",true,null],"b":1})");
}

}  // namespace

namespace {

TEST(Parse, IntegersBeyond64BitsReadAsFloatingPointInsteadOfFailingTheDocument) {
  simdjson::dom::parser parser;
  // 2^64 and one below the smallest int64 fit no 64-bit integer, so they come back as doubles
  // rather than an error; 1e400, beyond the double range, and a long number with a leading zero
  // still fail the parse.
  auto doc = json::parse(parser, R"({"big":18446744073709551616,"neg":-9223372036854775809,"s":"99999999999999999999","ok":18446744073709551615})");
  ASSERT_TRUE(doc.ok()) << doc.error();
  simdjson::dom::object object(*doc);
  EXPECT_TRUE(object["big"].is_double());
  EXPECT_DOUBLE_EQ(double(object["big"]), 18446744073709551616.0);
  EXPECT_TRUE(object["neg"].is_double());
  EXPECT_EQ(std::string_view(object["s"]), "99999999999999999999");  // strings are left alone
  EXPECT_EQ(uint64_t(object["ok"]), 18446744073709551615ull);
  EXPECT_FALSE(json::read_u64(object["big"]).ok());  // still no counter

  EXPECT_FALSE(json::parse(parser, "1e400").ok());
  EXPECT_FALSE(json::parse(parser, "[0123456789012345678901]").ok());
}

}  // namespace

namespace {

// Wraps inner in depth brackets, e.g. nested(2, "x") is "[[x]]", to bury a value deep inside a
// skipped member.
std::string nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

const std::string kNumberError = "invalid JSON: Problem while parsing a number";
const std::string kStringError = "invalid JSON: Problem while parsing a string";
const std::string kStructureError =
    "invalid JSON: The JSON document has an improper structure: missing or superfluous commas, braces, missing "
    "keys, etc.";

// Marks an error that came from parse_record itself, so a refused document never compares equal to
// an error from a later read.
std::string refused(const std::string& why) { return std::string("refused: ").append(why); }

// A record's members as the readers take them: "a" a text, "n" a number.
std::string read_a_and_n(const std::string& text) {
  // Returns "a" as text or its read error, then "|" and "n" as a double or its error; absent
  // members add nothing, so "kept" means "a" read cleanly and "n" was missing.
  simdjson::dom::parser parser;
  auto root = json::parse_record(parser, text);
  if (!root) return refused(root.error());
  static constexpr std::array<std::string_view, 2> kNames = {"a", "n"};
  auto fields = json::read_fields(*root, kNames, 0);
  if (!fields) return fields.error();
  std::string out;
  if ((*fields)[0]) {
    auto a = json::read_string(*(*fields)[0]);
    out += a ? std::string(*a) : a.error();
  }
  if ((*fields)[1]) {
    auto n = json::read_f64(*(*fields)[1]);
    out += "|" + (n ? std::to_string(*n) : n.error());
  }
  return out;
}

TEST(ParseRecord, AValueTheParserCannotHoldIsSkippedWhereNobodyReadsIt) {
  struct Case {
    const char* name;
    std::string text;
    std::string expect;
  };
  // The first rows parse despite an unreadable member nobody reads; the next read such values
  // through "a" or "n" and get the parse error, while 1e-400 underflows and reads as 0.000000; the
  // last rows are malformed JSON, which parse_record still refuses even beside a tolerated value.
  const std::vector<Case> cases = {
      {"a number beyond the double range", R"({"x":1e400,"a":"kept"})", "kept"},
      {"a negative one", R"({"x":-1e400,"a":"kept"})", "kept"},
      {"just past the largest double", R"({"x":17976931348623159e292,"a":"kept"})", "kept"},
      {"an integer of 400 digits", R"({"x":)" + std::string(400, '9') + R"(,"a":"kept"})", "kept"},
      {"a huge exponent", R"({"x":0.5e99999999999999999999,"a":"kept"})", "kept"},
      {"a lone high surrogate", R"({"x":"\ud800","a":"kept"})", "kept"},
      {"a lone low surrogate", R"({"x":"ab\uDC00cd","a":"kept"})", "kept"},
      {"a high surrogate before a plain escape", R"({"x":"\ud800\u0041","a":"kept"})", "kept"},
      {"a lone surrogate in a key", R"({"\ud800":1,"a":"kept"})", "kept"},
      {"deep inside a skipped member", R"({"x":)" + nested(1100, R"({"y":1e400,"z":"\udfff"})") + R"(,"a":"kept"})",
       "kept"},
      {"beside a big integer and a valid pair",
       R"({"x":[1e400,18446744073709551616],"a":"\ud83d\ude00","n":18446744073709551616})",
       "\xF0\x9F\x98\x80|18446744073709551616.000000"},
      {"the strings around it keep their places",
       R"({"p":"1","x":"\ud800","q":"2","y":-1e999,"r":"3","a":"\u00e9","z":"\udc00"})", "\xC3\xA9"},
      // The largest double and a number too close to zero still read.
      {"the largest double", R"({"n":17976931348623157e292})", std::string("|").append(std::to_string(std::numeric_limits<double>::max()))},
      {"a number too close to zero", R"({"n":1e-400,"x":1e400})", "|0.000000"},
      // A read member gives the error of the whole text.
      {"a read number beyond the range", R"({"a":"ok","n":1e400})", std::string("ok|").append(kNumberError)},
      {"a read string with a lone surrogate", R"({"a":"\ud800"})", kStringError},
      {"a number read as a text", R"({"a":-1e400})", kNumberError},
      {"a string read as a number", R"({"n":"\ud800"})", std::string("|").append(kStringError)},
      {"a record that is one", R"(1e400)", kNumberError},
      // What is not JSON stays refused.
      {"a bad escape beside a lone surrogate", R"({"x":"\ud800\q"})", refused(kStringError)},
      {"a short escape", R"({"x":"\ud800\u12"})", refused(kStringError)},
      {"a control character beside a lone surrogate", "{\"x\":\"\\ud800\x01\"}",
       refused("invalid JSON: Within strings, some characters must be escaped, we found unescaped characters")},
      {"a leading zero", R"({"x":01e400})", refused(kNumberError)},
      {"a number where a key belongs", R"([1e400,{2e400:1}])", refused(kStructureError)},
      {"a trailing comma", R"({"x":1e400,})", refused(kStructureError)},
      {"a string never closed", R"({"x":"\ud800)", refused("invalid JSON: A string is opened, but never closed.")},
      {"a byte-order mark", "\xEF\xBB\xBF{\"x\":1e400}", refused("invalid JSON: byte-order mark before the value")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_a_and_n(c.text), c.expect) << c.name;
}

TEST(ParseRecord, EveryKindOfReadRefusesAnUnreadableValue) {
  simdjson::dom::parser parser;
  auto root = json::parse_record(parser, R"([1e400,"\ud800"])");
  ASSERT_TRUE(root.ok()) << root.error();
  std::vector<json::Element> values;
  // Copies each item into a json::Element so every reader is tried on the same two values: item 0
  // the out-of-range number, item 1 the lone surrogate.
  for (auto item : simdjson::dom::array(*root)) values.push_back(item);
  const std::string expected[] = {kNumberError, kStringError};
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(json::read_u64(values[i]).error(), expected[i]);
    EXPECT_EQ(json::read_f64(values[i]).error(), expected[i]);
    EXPECT_EQ(json::read_string(values[i]).error(), expected[i]);
    EXPECT_EQ(json::read_bool(values[i]).error(), expected[i]);
    EXPECT_EQ(json::read_optional_string(values[i]).error(), expected[i]);
    EXPECT_EQ(json::read_fields(values[i], std::array<std::string_view, 1>{"a"}).error(), expected[i]);
    // type_error, too, reports the value's own parse error rather than a type mismatch.
    EXPECT_EQ(json::type_error(values[i], "a map").text, expected[i]);
  }
  // The plain parse still refuses the whole text, with the same errors.
  EXPECT_EQ(json::parse(parser, "[1e400]").error(), kNumberError);
  EXPECT_EQ(json::parse(parser, R"(["\ud800"])").error(), kStringError);
}

TEST(ParseRecord, PaddedTextReadsTheSame) {
  std::string text = R"({"x":1e400,"y":"\ud800","a":"kept"})";
  // simdjson needs SIMDJSON_PADDING readable bytes after the text; the view passed stops at
  // text.size(), so the spaces serve only as padding.
  std::string buffer = text + std::string(simdjson::SIMDJSON_PADDING, ' ');
  simdjson::dom::parser parser;
  auto root = json::parse_record_padded(parser, std::string_view(buffer.data(), text.size()));
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(std::string_view(simdjson::dom::object(*root)["a"]), "kept");
  EXPECT_EQ(json::read_string(simdjson::dom::object(*root)["y"]).error(), kStringError);
}

}  // namespace
