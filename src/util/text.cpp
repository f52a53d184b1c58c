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

}  // namespace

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
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace wexly::util
