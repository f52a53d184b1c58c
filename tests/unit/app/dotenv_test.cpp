/*
 * Tests the .env reader in layers. parse_dotenv turns text into ordered key/value entries, and
 * choose_dotenv_entries keeps only the two ranking keys whose values fit kMaxDotenvValueBytes.
 * ignored_keys_message and dotenv_address_notes turn that choice into the lines written about it.
 * The cases pin down trimming, comments, byte-order mark and NUL handling, and how ignored keys
 * are ordered, counted and escaped. They also cover how long addresses are cut. is_valid_utf8 is
 * checked on its own.
 */
#include "app/dotenv.hpp"

#include <gtest/gtest.h>

namespace wexly::app {
namespace {

using Entries = std::vector<EnvEntry>;

// "K1=1\n" ... "K<count>=1\n".
std::string numbered_keys(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text.append("K").append(std::to_string(i)).append("=1\n");
  return text;
}

// "K1, K2, ..., K<count>".
std::string key_names(int count) {
  std::string names;
  for (int i = 1; i <= count; ++i) names.append(i > 1 ? ", K" : "K").append(std::to_string(i));
  return names;
}

// The message for a single over-long key. With several keys it reads "their values" instead, as a
// case below shows.
std::string too_long_line(const std::string& key) {
  return "wexly-desktop: .env: ignored " + key + " (its value is over 8,192 bytes)\n";
}

}  // namespace

// Lets gtest print an entry as KEY=value in failure output. It sits in the enclosing namespace
// beside EnvEntry so argument lookup finds it.
void PrintTo(const EnvEntry& entry, std::ostream* out) { *out << entry.key << "=" << entry.value; }

namespace {

// Entries keep file order and repeated keys, leaving the winner to whoever applies them. Quotes,
// export and a hash after a value stay as text. Lines with no sign, an empty key or a NUL are
// dropped.
TEST(Dotenv, LineForms) {
  struct Case {
    const char* name;
    std::string text;
    Entries expected;
  };
  // The NUL case passes an explicit length of 15 so its embedded NULs survive. Built from the
  // plain literal alone, the text would end at the first NUL.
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

// Carriage returns before line feeds must leave no trace in keys, values or comment handling.
TEST(Dotenv, CrlfAndLfGiveTheSameEntries) {
  EXPECT_EQ(parse_dotenv("A=1\r\nB = two\r\n# x\r\n"), parse_dotenv("A=1\nB = two\n# x\n"));
}

// What a .env text sets, and the one line that names the rest.
TEST(Dotenv, OnlyTheProgramsOwnKeysAreSet) {
  // The largest value that is accepted. The messages below give it as 8,192 bytes, so one byte
  // more is refused.
  const std::string at_limit(kMaxDotenvValueBytes, 'a');
  const std::string too_long(kMaxDotenvValueBytes + 1, 'a');
  const std::string tail = " (only RANKING_API_BASE and RANKING_WEBSITE_URL are read from it)\n";
  struct Case {
    const char* name;
    std::string text;
    Entries set;
    std::string message;  // "" when no line is written
  };
  // to_set keeps accepted lines in file order, so a later line still wins when applied. An
  // over-long line is left out rather than clearing an earlier one. Ignored keys appear once each
  // in first-seen order, at most twenty, then " and N more" with thousands grouped: 1,020 keys
  // give K1 to K20 and 1,000 more. Control bytes in a key appear as \xNN.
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
      {"a longer value is skipped", "RANKING_WEBSITE_URL=" + too_long, {}, too_long_line("RANKING_WEBSITE_URL")},
      {"a longer value leaves an earlier line in force",
       "RANKING_WEBSITE_URL=https://site.example\nRANKING_WEBSITE_URL=" + too_long,
       {{"RANKING_WEBSITE_URL", "https://site.example"}}, too_long_line("RANKING_WEBSITE_URL")},
      {"both keys too long, each named once",
       "RANKING_WEBSITE_URL=" + too_long + "\nRANKING_API_BASE=" + too_long + "\nRANKING_WEBSITE_URL=" + too_long, {},
       "wexly-desktop: .env: ignored RANKING_WEBSITE_URL, RANKING_API_BASE (their values are over 8,192 bytes)\n"},
      {"a mixed file: one line per kind, keys in file order, each once",
       "\xEF\xBB\xBF" "LD_PRELOAD=./x.so\r\n  RANKING_API_BASE = http://api.example  \r\nPATH=./bin:/usr/bin\r\n"
       "# GTK_MODULES=x\r\nLD_PRELOAD=./y.so\r\nRANKING_WEBSITE_URL=" + too_long + "\r\nGTK_MODULES=x\r\n",
       {{"RANKING_API_BASE", "http://api.example"}},
       "wexly-desktop: .env: ignored LD_PRELOAD, PATH, GTK_MODULES" + tail + too_long_line("RANKING_WEBSITE_URL")},
      {"twenty keys are all named", numbered_keys(20), {}, "wexly-desktop: .env: ignored " + key_names(20) + tail},
      {"past twenty keys: the first twenty, then how many more", numbered_keys(25), {},
       "wexly-desktop: .env: ignored " + key_names(20) + " and 5 more" + tail},
      {"a key given again is counted once", numbered_keys(25) + numbered_keys(25), {},
       "wexly-desktop: .env: ignored " + key_names(20) + " and 5 more" + tail},
      {"the count is grouped by thousands", numbered_keys(1020), {},
       "wexly-desktop: .env: ignored " + key_names(20) + " and 1,000 more" + tail},
      {"a key's control characters are not written as they are", "\x1b]0;x\x07=1\n", {},
       "wexly-desktop: .env: ignored \\x1b]0;x\\x07" + tail},
      {"nothing in the file", "# only a comment\n", {}, ""},
  };
  for (const auto& c : cases) {
    // Both outputs come from the same choice, so the set entries and the message always describe
    // one reading of the text.
    DotenvChoice choice = choose_dotenv_entries(c.text);
    EXPECT_EQ(choice.to_set, c.set) << c.name;
    EXPECT_EQ(ignored_keys_message(choice), c.message) << c.name;
  }
}

// Which addresses a .env text set, as the note on standard error and in the
// log names them.
TEST(Dotenv, AddressNotesNameTheAddressAndTheFile) {
  const std::filesystem::path file = "/home/me/project/.env";
  const std::string long_address = "https://example.test/" + std::string(3000, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::filesystem::path file;
    std::vector<std::string> notes;
  };
  // Notes list the service before the website whatever the file order, and name the value still in
  // force after over-long lines are dropped. Control bytes are escaped in both the address and the
  // file path. An address past 2,048 bytes is cut and gets its full size: 21 bytes of prefix plus
  // 3,000 letters gives 3021.
  const Case cases[] = {
      {"the service", "RANKING_API_BASE=https://example.test\n", file,
       {".env: ranking service https://example.test (from /home/me/project/.env)"}},
      {"the website", "RANKING_WEBSITE_URL=https://site.example/me\n", file,
       {".env: ranking website https://site.example/me (from /home/me/project/.env)"}},
      {"both: the service first", "RANKING_WEBSITE_URL=https://site.example\nRANKING_API_BASE=https://api.example\n",
       file,
       {".env: ranking service https://api.example (from /home/me/project/.env)",
        ".env: ranking website https://site.example (from /home/me/project/.env)"}},
      {"the line that holds", "RANKING_API_BASE=https://one.example\nRANKING_API_BASE=https://two.example\n", file,
       {".env: ranking service https://two.example (from /home/me/project/.env)"}},
      {"an over-long line does not hold",
       "RANKING_API_BASE=https://one.example\nRANKING_API_BASE=" + std::string(kMaxDotenvValueBytes + 1, 'a'), file,
       {".env: ranking service https://one.example (from /home/me/project/.env)"}},
      {"other keys name no address", "LD_PRELOAD=./x.so\nranking_api_base=https://x.example\n", file, {}},
      {"control characters in the address and the folder are shown, not sent",
       "RANKING_API_BASE=https://x.example/\x1b[2J\x7f\n", "/tmp/a\nb\x1b]0;t\x07/.env",
       {".env: ranking service https://x.example/\\x1b[2J\\x7f (from /tmp/a\\x0ab\\x1b]0;t\\x07/.env)"}},
      {"a long address is cut", "RANKING_API_BASE=" + long_address, file,
       {".env: ranking service " + long_address.substr(0, 2048) + "\u2026 [cut: 3021 bytes in all] (from "
        "/home/me/project/.env)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dotenv_address_notes(choose_dotenv_entries(c.text), c.file), c.notes) << c.name;
  }
}

// Valid two-, three- and four-byte sequences pass. Each rejected case breaks a different UTF-8
// rule.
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
