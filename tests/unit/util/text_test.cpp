#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace wexly::util
