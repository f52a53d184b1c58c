#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/http.hpp"

namespace wexly::util {
namespace {

TEST(CutText, ShortTextIsKeptWhole) {
  EXPECT_EQ(cut_text("500 Internal Server Error", 64), "500 Internal Server Error");
  EXPECT_EQ(cut_text(std::string(64, 'a'), 64), std::string(64, 'a'));
}

TEST(CutText, LongTextIsCutWithItsFullSize) {
  std::string body(4 * 1024 * 1024, 'x');
  std::string cut = cut_text(body);
  EXPECT_EQ(cut, std::string(kMaxQuotedBytes, 'x') + "\u2026 [cut: 4194304 bytes in all]");
}

TEST(CutText, NeverSplitsAUtf8Sequence) {
  // "é" is two bytes: a cut after 3 bytes would end inside the second one.
  std::string text = "a\u00e9\u00e9\u00e9";
  EXPECT_EQ(cut_text(text, 4), "a\u00e9\u2026 [cut: 7 bytes in all]");
  // Bytes that are not UTF-8 are cut where the bound says.
  std::string binary(10, '\x80');
  EXPECT_EQ(cut_text(binary, 5), std::string(5, '\x80') + "\u2026 [cut: 10 bytes in all]");
}

TEST(EscapeControls, EveryControlButTab) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text, caf\u00e9", "plain text, caf\u00e9"},
      {"tab\tstays", "tab\tstays"},
      {"line\nfeed\r\n", "line\\x0afeed\\x0d\\x0a"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\x1b[31mred\r", "\\x1b[31mred\\x0d"},
      {"del\x7f", "del\\x7f"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

// Valid UTF-8 comes out, with nothing a terminal (VTE) or a line reader
// (Python's splitlines) would act on; every such byte as \xNN.
TEST(EscapeControls, C1ControlsSeparatorsAndBytesThatAreNotUtf8) {
  http::Response latin1;
  latin1.content_type = "text/plain; charset=iso-8859-1";
  latin1.body = "bad\x9d";  // 0x9D is the C1 control U+009D in ISO-8859-1
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"U+009B, the C1 control sequence introducer", "\u009b2J\u009bH", "\\xc2\\x9b2J\\xc2\\x9bH"},
      {"U+0085, a next-line break in VTE", "a\u0085[ranking] Synced OK", "a\\xc2\\x85[ranking] Synced OK"},
      {"U+0080 and U+009F, the ends of the C1 range", "\u0080\u009f", "\\xc2\\x80\\xc2\\x9f"},
      {"U+2028, the line separator", "one\u2028two", "one\\xe2\\x80\\xa8two"},
      {"U+2029, the paragraph separator", "one\u2029two", "one\\xe2\\x80\\xa9two"},
      {"a lone 0xFF", "a\xff", "a\\xff"},
      {"a stray continuation byte", "\x80x", "\\x80x"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"an overlong line feed in three bytes", "\xe0\x80\x8a", "\\xe0\\x80\\x8a"},
      {"a surrogate in UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a sequence cut short, then ASCII", "\xe2\x80" "A", "\\xe2\\x80A"},
      {"0x9D of an ISO-8859-1 body, decoded", http::body_text(latin1), "bad\\xc2\\x9d"},
      {"a file name in Latin-1", "/home/me/.claude/projects/caf\xe9/s.jsonl",
       "/home/me/.claude/projects/caf\\xe9/s.jsonl"},
      {"printable non-ASCII stays", "\u00e9\u2026\u2027\u202a\U0001f600\U0010fffd", "\u00e9\u2026\u2027\u202a\U0001f600\U0010fffd"},
      {"U+00A0 and U+FFFD stay", "\u00a0\ufffd", "\u00a0\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown = escape_controls(c.in);
    EXPECT_EQ(shown, c.out);
    // Escaping again changes nothing: the text is already safe.
    EXPECT_EQ(escape_controls(shown), shown);
  }
}

}  // namespace
}  // namespace wexly::util
