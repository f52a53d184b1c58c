/*
 * Builds a .env text of exactly the largest size start-up accepts, made of distinct keys the
 * program does not read, and times start-up's UTF-8 check, entry choice and ignored-keys message
 * on it. It then times the same work on the first sixteenth of the lines, and a bare count of the
 * text's line feeds. The peak memory the first read adds is taken before any timing, and the
 * produced message is compared with the one expected for that key count.
 */
#include "bench/dotenv.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "app/dotenv.hpp"
#include "bench/probes.hpp"
#include "util/file.hpp"

namespace wexly::bench {
namespace {

// "BENCH_KEY_<n>=1\n" lines up to exactly `bytes` (the last line padded to fit).
std::string distinct_keys(std::size_t bytes, std::size_t& keys) {
  std::string text;
  text.reserve(bytes);
  keys = 0;
  while (true) {
    std::string line = fmt::format("BENCH_KEY_{}=1\n", keys);
    // The 32 bytes held back leave room for the last line's name, '=' and line feed, which the
    // padding below fills up to `bytes`.
    if (text.size() + line.size() + 32 > bytes) break;
    text += line;
    ++keys;
  }
  // With bytes = 64: two full lines take 28 bytes, then "BENCH_KEY_2=" brings it to 40, 23 'v' and
  // a line feed make 64, and keys ends at 3.
  text += fmt::format("BENCH_KEY_{}=", keys++);
  text.append(bytes - text.size() - 1, 'v');
  text += '\n';
  return text;
}

// What start-up does with the text once read.
std::string read_text(std::string_view text) {
  if (!app::is_valid_utf8(text)) return {};
  return app::ignored_keys_message(app::choose_dotenv_entries(text));
}

// 1234567 as "1,234,567".
std::string grouped(std::size_t n) { return n < 1000 ? std::to_string(n) : grouped(n / 1000) + fmt::format(",{:03}", n % 1000); }

std::string expected_message(std::size_t keys) {
  std::string line = "wexly-desktop: .env: ignored ";
  // The first kMaxNamedDotenvKeys keys are named in order and the rest are counted;
  // grouped(1234567) is grouped(1234) + ",567", which is "1,234,567".
  for (std::size_t i = 0; i < app::kMaxNamedDotenvKeys; ++i) line += fmt::format("{}BENCH_KEY_{}", i ? ", " : "", i);
  return line + " and " + grouped(keys - app::kMaxNamedDotenvKeys) +
         " more (only RANKING_API_BASE and RANKING_WEBSITE_URL are read from it)\n";
}

}  // namespace

DotenvFigures measure_dotenv(unsigned repeat) {
  DotenvFigures r;
  r.bytes = util::kMaxSmallFileBytes;
  const std::string text = distinct_keys(r.bytes, r.keys);
  const std::uint64_t before = own_peak_memory();
  std::string message = read_text(text);
  r.peak_added = own_peak_memory() - before;
  r.message_bytes = message.size();
  r.message_right = message == expected_message(r.keys);

  // The first sixteenth of the lines, cut at a line feed.
  const std::string_view part(text.data(), text.find('\n', text.size() / 16) + 1);
  r.full = best_of(repeat, [&] { message = read_text(text); });
  r.sixteenth = best_of(repeat, [&] { message = read_text(part); });
  // Every line, the padded last one included, ends in one line feed, so the count is the number of
  // keys in the part.
  r.sixteenth_keys = static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
  std::size_t lines = 0;
  r.line_split = best_of(repeat, [&] {
    lines = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ++lines;
  });
  // The bare pass must find one line per written key, so the text it timed is the text whose
  // message was checked.
  r.message_right = r.message_right && lines == r.keys;
  return r;
}

}  // namespace wexly::bench
