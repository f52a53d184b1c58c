// Text that came from outside (a service's answer, a file) on its way into a
// log line or an error the page shows: bounded, and with nothing in it that a
// terminal or a log reader would take as a command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wexly::util {

// Enough for any real error message a service sends; far below a log file's
// 40,000 bytes, so one such text never fills a log file by itself.
inline constexpr std::size_t kMaxQuotedBytes = 2048;

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when it starts with none (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short, no byte).
std::size_t utf8_sequence_length(std::string_view text);
// The code point of one well-formed sequence (as utf8_sequence_length found it).
char32_t decode_utf8_sequence(std::string_view sequence);

// `text` itself when it holds at most `max_bytes`; else its first
// `max_bytes` (cut back to a whole UTF-8 sequence) followed by
// "… [cut: <n> bytes in all]".
std::string cut_text(std::string_view text, std::size_t max_bytes = kMaxQuotedBytes);

// `text` as valid UTF-8 that holds only what it shows: each byte of a
// control character other than tab (C0, DEL, the C1 controls U+0080 to
// U+009F), of the line and paragraph separators U+2028 and U+2029, and each
// byte that is not part of valid UTF-8 is written as "\xNN". So nothing from
// outside can start a line of its own or reach a terminal as a command.
// Printable text, non-ASCII too, stays; each byte becomes at most 4.
std::string escape_controls(std::string_view text);

}  // namespace wexly::util
