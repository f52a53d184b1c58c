#include "util/strict_json.hpp"

#include <gtest/gtest.h>

namespace json = wexly::util::json;

namespace {

struct ParseCase {
  const char* text;
  bool accepted;
};

class ParseFraming : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseFraming, OnlyJsonWhitespaceMayFrameOneValue) {
  simdjson::dom::parser parser;
  EXPECT_EQ(json::parse(parser, GetParam().text).ok(), GetParam().accepted) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseFraming,
                         testing::Values(ParseCase{"{}", true}, ParseCase{" \t\r\n{} \t\r\n", true},
                                         ParseCase{"\xEF\xBB\xBF{}", false}, ParseCase{"{} {}", false},
                                         ParseCase{"{}x", false}, ParseCase{"", false}, ParseCase{"   ", false},
                                         ParseCase{"\f{}", false}, ParseCase{"{\"a\":\"\xC3\x28\"}", false}),
                         [](const testing::TestParamInfo<ParseCase>& param) { return "case" + std::to_string(param.index); });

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
  for (const char* rejected : {"5.0", "5e0", "-5", "\"5\"", "true", "null", "18446744073709551616", "-0.0"}) {
    EXPECT_EQ(counter(rejected), std::nullopt) << rejected;
  }
}

TEST(ReadFields, ObjectFormSkipsUnknownAndRefusesRepeatedKnownMembers) {
  simdjson::dom::parser parser;
  constexpr std::array<std::string_view, 2> names{"a", "b"};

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
  auto full = json::read_fields(*json::parse(parser, "[1,null,3]"), names);
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE((*full)[1]->is_null());
  EXPECT_FALSE(json::present((*full)[1]).has_value());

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
  EXPECT_TRUE(json::depth_within(*root, 3));
  EXPECT_FALSE(json::depth_within(*root, 2));
  EXPECT_TRUE(json::depth_within(*json::parse(parser, "7"), 0));
}

TEST(ToValue, SortsObjectKeysAndKeepsNumberKinds) {
  simdjson::dom::parser parser;
  auto value = json::to_value(*json::parse(parser, R"({"b":1,"a":[-2,3.5,"s",true,null]})"));
  EXPECT_EQ(value.dump(), R"({"a":[-2,3.5,"s",true,null],"b":1})");
}

}  // namespace

namespace {

TEST(Parse, IntegersBeyond64BitsReadAsFloatingPointInsteadOfFailingTheDocument) {
  simdjson::dom::parser parser;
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
