#include "app/dotenv.hpp"

#include <gtest/gtest.h>

namespace wexly::app {
namespace {

using Entries = std::vector<EnvEntry>;

}  // namespace

void PrintTo(const EnvEntry& entry, std::ostream* out) { *out << entry.key << "=" << entry.value; }

namespace {

TEST(Dotenv, LineForms) {
  struct Case {
    const char* name;
    std::string text;
    Entries expected;
  };
  const Case cases[] = {
      {"plain", "KEY=value", {{"KEY", "value"}}},
      {"spaces around key, sign and value", "  KEY  =  value  \n", {{"KEY", "value"}}},
      {"nothing after the sign", "EMPTY=", {{"EMPTY", ""}}},
      {"equals signs inside the value", "URL=a=b=c", {{"URL", "a=b=c"}}},
      {"quotes stay", "Q=\"quoted\"\nS='single'", {{"Q", "\"quoted\""}, {"S", "'single'"}}},
      {"export is part of the key", "export NAME=x", {{"export NAME", "x"}}},
      {"comments, also indented", "# c\n   # d=1\nA=1", {{"A", "1"}}},
      {"a hash inside a value stays", "A=1 # not a comment", {{"A", "1 # not a comment"}}},
      {"no equals sign", "JUSTTEXT\nB=2", {{"B", "2"}}},
      {"empty key", "=value\n   =value\nC=3", {{"C", "3"}}},
      {"blank lines", "\n\n  \t \nD=4\n\n", {{"D", "4"}}},
      {"CRLF endings", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"last line without line feed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"later line wins by order", "A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
      {"unicode white space is trimmed", "\xC2\xA0KEY\xE2\x80\x83=\xE3\x80\x80value\xC2\x85", {{"KEY", "value"}}},
      {"other unicode stays", "NAME=caf\xC3\xA9", {{"NAME", "caf\xC3\xA9"}}},
      {"a byte-order mark at the start is skipped", "\xEF\xBB\xBFKEY=value\nB=2", {{"KEY", "value"}, {"B", "2"}}},
      {"the mark before a comment", "\xEF\xBB\xBF# c\nA=1", {{"A", "1"}}},
      {"the mark elsewhere is text", "A=1\n\xEF\xBB\xBF" "B=\xEF\xBB\xBF" "2", {{"A", "1"}, {"\xEF\xBB\xBF" "B", "\xEF\xBB\xBF" "2"}}},
      {"NUL in the key or value skips the line", std::string("A\0B=1\nC=x\0y\nD=5", 15), {{"D", "5"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dotenv(c.text), c.expected) << c.name;
  }
}

TEST(Dotenv, CrlfAndLfGiveTheSameEntries) {
  EXPECT_EQ(parse_dotenv("A=1\r\nB = two\r\n# x\r\n"), parse_dotenv("A=1\nB = two\n# x\n"));
}

TEST(Dotenv, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));              // cut short
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
}  // namespace wexly::app
