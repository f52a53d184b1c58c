#include "util/text.hpp"

namespace wexly::util {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The longest prefix of at most `max_bytes` that does not end inside a UTF-8
// sequence (bytes that are not UTF-8 at all are left as they are).
std::size_t whole_sequence_prefix(std::string_view text, std::size_t max_bytes) {
  std::size_t end = max_bytes;
  std::size_t back = 0;
  while (end > 0 && back < 3 && is_continuation(static_cast<unsigned char>(text[end]))) {
    --end;
    ++back;
  }
  return back < 3 || !is_continuation(static_cast<unsigned char>(text[end])) ? end : max_bytes;
}

// What a terminal or a line reader would act on: controls other than tab,
// and the characters that some readers (VTE, Python's splitlines) take as a
// line break.
bool is_unsafe(char32_t c) {
  return (c < 0x20 && c != U'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto within = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < text.size() && at(i) >= low && at(i) <= high;
  };
  unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 needs A0 and up (else overlong); ED stops at 9F (else a surrogate).
    unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 needs 90 and up (else overlong); F4 stops at 8F (else past U+10FFFF).
    unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

char32_t decode_utf8_sequence(std::string_view sequence) {
  auto byte = [&sequence](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string cut(text.substr(0, whole_sequence_prefix(text, max_bytes)));
  cut += "\u2026 [cut: " + std::to_string(text.size()) + " bytes in all]";
  return cut;
}

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](std::string_view bytes) {
    for (char c : bytes) {
      auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8_sequence_length(text.substr(at));
    if (length == 0) {
      // Not UTF-8: this byte alone; what follows is read afresh.
      escape(text.substr(at, 1));
      ++at;
      continue;
    }
    std::string_view sequence = text.substr(at, length);
    if (is_unsafe(decode_utf8_sequence(sequence))) {
      escape(sequence);
    } else {
      out += sequence;
    }
    at += length;
  }
  return out;
}

}  // namespace wexly::util
