// One HTTP request at a time, over libcurl.
//
// Every call makes its own client (a fresh easy handle): nothing such as
// connections or cookies is shared between requests. Certificates and host
// names are verified, connecting may take 10 s and the whole request 30 s
// (counted from the request's deadline), an answer body may hold 4 MiB, no
// credential is ever sent, and a failed request is never retried.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace wexly::util::http {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::milliseconds kRequestTimeLimit{30'000};
inline constexpr std::chrono::milliseconds kConnectTimeLimit{10'000};
// Far above any real answer (50 leaderboard rows are a few KB); a longer
// body ends the transfer, so a hostile answer cannot fill the memory.
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
// Room the body's buffer keeps after the body when its length was
// announced, so a JSON parser that reads a few bytes past the end (simdjson)
// can read it in place instead of copying it first.
inline constexpr std::size_t kBodySpareBytes = 64;

enum class Method { get, post, put };

struct Request {
  Method method = Method::get;
  std::string url;
  // Sent as the body with `Content-Type: application/json`; no body and no
  // Content-Type header when absent.
  std::optional<std::string> json_body;
  // When the whole request must be over; absent: kRequestTimeLimit from the
  // call to send(). Connecting gets kConnectTimeLimit at most.
  std::optional<Deadline> deadline;
};

// An answer: a status line arrived.
struct Response {
  long status = 0;
  std::string content_type;  // empty when the answer named none
  // The bytes received, decoded from a gzip, deflate, brotli or zstd
  // Content-Encoding (none is asked for, but a service may send one anyway).
  std::string body;
  // Set when the status arrived but the body could not be read whole.
  std::optional<std::string> body_error;

  bool success() const { return status >= 200 && status <= 299; }
};

// Sends `request`. Fails, with the client's description, when no answer
// arrived: the address does not parse (or is not http/https), it holds a
// user name or password, the connection or TLS handshake fails, the
// deadline passed before a status line, or the body grew past
// kMaxBodyBytes.
Result<Response> send(const Request& request);

// Reading, decoding and parsing an answer count against its request's time
// limit: fails with the client's time-out text once `deadline` has passed.
Status within(Deadline deadline);

// The clock within() reads: the steady clock, or a stand-in from a test
// that makes the time pass while an answer is handled. nullptr puts the
// steady clock back.
using Clock = Deadline (*)();
void set_within_clock(Clock clock);

// `url` with any user name and password taken out, for log lines.
std::string without_user_info(std::string_view url);

// "404 Not Found"; "599 <unknown status code>" for a code without a
// standard reason phrase.
std::string status_text(long status);

// The body as text, decoded by the charset the Content-Type names: UTF-8
// when it names none; the Latin-1, US-ASCII and windows-1252 labels as
// windows-1252; any other charset that iconv knows through iconv; UTF-8 for
// the rest. Undecodable bytes become U+FFFD. Empty when the body could not be
// read whole (`body_error`): a part of it is no text to show.
std::string body_text(const Response& response);

// body_text as it may stand in an error text or a log line: cut to
// util::kMaxQuotedBytes, with a mark that gives its whole length.
std::string quoted_body(const Response& response);

// `value` as one percent-encoded path segment: ASCII letters, digits and
// "-._~" stay, every other byte becomes %XX. Refuses "", "." and "..", which
// would change the path even when encoded.
Result<std::string> path_segment(std::string_view value);

}  // namespace wexly::util::http
