// Fuzzes the record reader's parse: whatever the plain parse reads, it reads
// alike; a stand-in for a value the parser cannot hold never reads as a text
// or a number, and every other text it reads is valid UTF-8.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "util/strict_json.hpp"

namespace {

namespace json = wexly::util::json;

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// A stand-in's text: 0xFF, which no valid UTF-8 holds, and its kind.
bool is_stand_in(std::string_view text) { return text.size() == 2 && text[0] == '\xFF'; }

// Reads every value of the document as the readers would, without recursion.
void read_everything(json::Element root) {
  std::vector<json::Element> pending = {root};
  while (!pending.empty()) {
    json::Element value = pending.back();
    pending.pop_back();
    if (value.is_array()) {
      for (auto item : simdjson::dom::array(value)) pending.push_back(item);
      continue;
    }
    if (value.is_object()) {
      for (auto member : simdjson::dom::object(value)) {
        if (!valid_utf8(member.key) && !is_stand_in(member.key)) std::abort();
        pending.push_back(member.value);
      }
      continue;
    }
    auto text = json::read_string(value);
    if (text && !valid_utf8(*text)) std::abort();
    if (!value.is_string()) continue;
    bool stand_in = is_stand_in(std::string_view(value));
    if (stand_in == text.ok()) std::abort();
    if (stand_in && (json::read_f64(value).ok() || json::read_u64(value).ok() || json::read_bool(value).ok()))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  simdjson::dom::parser plain_parser;
  simdjson::dom::parser record_parser;
  auto plain = json::parse(plain_parser, text);
  auto record = json::parse_record(record_parser, text);
  if (plain && !record) std::abort();
  if (plain && simdjson::to_string(*plain) != simdjson::to_string(*record)) std::abort();
  if (record) read_everything(*record);
  return 0;
}
