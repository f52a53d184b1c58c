// Building session-log lines for tests.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdio>
#include <optional>
#include <string>

namespace wexly::test {

// printf-style text (GCC 12 warns falsely on "literal" + std::to_string()).
template <class... Args>
std::string text_of(const char* format, Args... args) {
  // snprintf cuts longer output at 255 characters plus the terminator, so the formats passed here
  // stay short.
  char out[256];
  std::snprintf(out, sizeof out, format, args...);
  return out;
}

// Written by assistant_line in this order as input_tokens, output_tokens, cache_read_input_tokens
// and cache_creation_input_tokens.
struct Usage {
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
};

// A user line; `content` null leaves out the message.
inline std::string user_line(std::optional<std::string> timestamp, nlohmann::ordered_json content = nullptr,
                             std::optional<std::string> cwd = std::nullopt,
                             std::optional<std::string> branch = std::nullopt) {
  // ordered_json keeps members in the order they are added, so type always comes first. dump()
  // without an indent gives one line, to which the line feed is added.
  nlohmann::ordered_json line = {{"type", "user"}};
  if (timestamp) line["timestamp"] = *timestamp;
  if (!content.is_null()) line["message"] = {{"role", "user"}, {"content", content}};
  if (cwd) line["cwd"] = *cwd;
  if (branch) line["gitBranch"] = *branch;
  return line.dump() + "\n";
}

// Any optional left unset leaves its member out of the line; message false leaves out the whole
// message object.
struct Answer {
  std::optional<std::string> timestamp;
  std::optional<std::string> request_id;
  std::string model;  // empty: no model member
  std::optional<Usage> usage;
  int tool_uses = 0;
  bool message = true;
};

inline std::string assistant_line(const Answer& a) {
  nlohmann::ordered_json line = {{"type", "assistant"}};
  if (a.timestamp) line["timestamp"] = *a.timestamp;
  if (a.request_id) line["requestId"] = *a.request_id;
  if (a.message) {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    if (!a.model.empty()) message["model"] = a.model;
    nlohmann::ordered_json content = nlohmann::ordered_json::array();
    // Content always begins with one text part, followed by tool_uses parts with ids t0, t1 and so
    // on, so tool_uses counts only the tool_use entries.
    content.push_back({{"type", "text"}, {"text", "answer"}});
    for (int i = 0; i < a.tool_uses; ++i) content.push_back({{"type", "tool_use"}, {"id", "t" + std::to_string(i)}});
    message["content"] = content;
    if (a.usage)
      message["usage"] = {{"input_tokens", a.usage->input},
                          {"output_tokens", a.usage->output},
                          {"cache_read_input_tokens", a.usage->cache_read},
                          {"cache_creation_input_tokens", a.usage->cache_creation}};
    line["message"] = message;
  }
  return line.dump() + "\n";
}

}  // namespace wexly::test
