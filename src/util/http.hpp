// One HTTP request at a time, over libcurl.
//
// Every call makes its own client (a fresh easy handle): nothing such as
// connections or cookies is shared between requests. Certificates and host
// names are verified, connecting may take 10 s and the whole request 30 s,
// and a failed request is never retried.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace wexly::util::http {

enum class Method { get, post, put };

struct Request {
  Method method = Method::get;
  std::string url;
  // Sent as the body with `Content-Type: application/json`; no body and no
  // Content-Type header when absent.
  std::optional<std::string> json_body;
};

// An answer: a status line arrived.
struct Response {
  long status = 0;
  std::string content_type;  // empty when the answer named none
  std::string body;          // the raw bytes received
  // Set when the status arrived but the body could not be read whole.
  std::optional<std::string> body_error;

  bool success() const { return status >= 200 && status <= 299; }
};

// Sends `request`. Fails, with the client's description, when no answer
// arrived: the address does not parse (or is not http/https), the connection
// or TLS handshake fails, or the time-out ran out before a status line.
Result<Response> send(const Request& request);

// "404 Not Found"; "599 <unknown status code>" for a code without a
// standard reason phrase.
std::string status_text(long status);

// The body as text, decoded by the charset the Content-Type names (UTF-8
// when it names none or one this client does not know); undecodable bytes
// become U+FFFD.
std::string body_text(const Response& response);

// Decoding helpers behind body_text, exposed for tests.
std::string decode_utf8_lossy(std::string_view bytes);
std::string decode_windows_1252(std::string_view bytes);
std::optional<std::string> charset_of(std::string_view content_type);  // lower-cased label

// `value` as one percent-encoded path segment: ASCII letters, digits and
// "-._~" stay, every other byte becomes %XX. Refuses "", "." and "..", which
// would change the path even when encoded.
Result<std::string> path_segment(std::string_view value);

}  // namespace wexly::util::http
