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

// What a .env text sets, and the one line that names the rest.
TEST(Dotenv, OnlyTheProgramsOwnKeysAreSet) {
  const std::string at_limit(kMaxDotenvValueBytes, 'a');
  const std::string too_long(kMaxDotenvValueBytes + 1, 'a');
  const std::string tail = " (only RANKING_API_BASE and RANKING_WEBSITE_URL are read from it)\n";
  struct Case {
    const char* name;
    std::string text;
    Entries set;
    std::string message;  // "" when no line is written
  };
  const Case cases[] = {
      {"the two keys", "RANKING_API_BASE=http://api.example\nRANKING_WEBSITE_URL=https://site.example\n",
       {{"RANKING_API_BASE", "http://api.example"}, {"RANKING_WEBSITE_URL", "https://site.example"}},
       ""},
      {"a later line for a key still wins", "RANKING_API_BASE=one\nRANKING_API_BASE=two",
       {{"RANKING_API_BASE", "one"}, {"RANKING_API_BASE", "two"}},
       ""},
      {"LD_PRELOAD", "LD_PRELOAD=./x.so\n", {}, "wexly-desktop: .env: ignored LD_PRELOAD" + tail},
      {"PATH", "PATH=./bin:/usr/bin\n", {}, "wexly-desktop: .env: ignored PATH" + tail},
      {"GTK_MODULES with GTK_PATH", "GTK_PATH=.\nGTK_MODULES=x\n", {},
       "wexly-desktop: .env: ignored GTK_PATH, GTK_MODULES" + tail},
      {"names are matched exactly", "ranking_api_base=x\nexport RANKING_API_BASE=y\nRANKING_API_BASE_X=z", {},
       "wexly-desktop: .env: ignored ranking_api_base, export RANKING_API_BASE, RANKING_API_BASE_X" + tail},
      {"a value of the longest length is set", "RANKING_WEBSITE_URL=" + at_limit,
       {{"RANKING_WEBSITE_URL", at_limit}}, ""},
      {"a longer value is skipped", "RANKING_WEBSITE_URL=" + too_long, {},
       "wexly-desktop: .env: ignored RANKING_WEBSITE_URL" + tail},
      {"a longer value leaves an earlier line in force",
       "RANKING_WEBSITE_URL=https://site.example\nRANKING_WEBSITE_URL=" + too_long,
       {{"RANKING_WEBSITE_URL", "https://site.example"}}, "wexly-desktop: .env: ignored RANKING_WEBSITE_URL" + tail},
      {"a mixed file: keys in file order, each once",
       "\xEF\xBB\xBF" "LD_PRELOAD=./x.so\r\n  RANKING_API_BASE = http://api.example  \r\nPATH=./bin:/usr/bin\r\n"
       "# GTK_MODULES=x\r\nLD_PRELOAD=./y.so\r\nRANKING_WEBSITE_URL=" + too_long + "\r\nGTK_MODULES=x\r\n",
       {{"RANKING_API_BASE", "http://api.example"}},
       "wexly-desktop: .env: ignored LD_PRELOAD, PATH, RANKING_WEBSITE_URL, GTK_MODULES" + tail},
      {"a key's control characters are not written as they are", "\x1b]0;x\x07=1\n", {},
       "wexly-desktop: .env: ignored \\x1b]0;x\\x07" + tail},
      {"nothing in the file", "# only a comment\n", {}, ""},
  };
  for (const auto& c : cases) {
    DotenvChoice choice = choose_dotenv_entries(parse_dotenv(c.text));
    EXPECT_EQ(choice.to_set, c.set) << c.name;
    EXPECT_EQ(ignored_keys_message(choice.ignored), c.message) << c.name;
  }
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
