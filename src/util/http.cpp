#include "util/http.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "util/text.hpp"

namespace wexly::util::http {
namespace {

const std::string kTooLarge = "answer too large: the body exceeds " + std::to_string(kMaxBodyBytes / (1024 * 1024)) + " MiB";

std::string timed_out(std::string_view when) {
  return std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": the time limit ran out " + std::string(when);
}

void init_curl_once() {
  // curl_global_init is not safe to race with other threads' first requests.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Body {
  CURL* easy = nullptr;
  std::string bytes;
  bool too_large = false;
  bool sized = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t n = size * count;
  if (n > kMaxBodyBytes - body->bytes.size()) {
    body->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  if (!body->sized) {
    // One buffer of the announced length (within the cap) instead of a
    // string that doubles its way up and copies itself each time.
    body->sized = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(body->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::uint64_t>(length) <= kMaxBodyBytes) {
      body->bytes.reserve(static_cast<std::size_t>(length) + kBodySpareBytes);
    }
  }
  body->bytes.append(data, n);
  return n;
}

// True when the parsed address names a user or a password (even an empty
// one): curl would turn either into an Authorization header.
bool has_user_info(CURLU* url) {
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) == CURLUE_OK) {
      curl_free(value);
      return true;
    }
  }
  return false;
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string more = detail;
  while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.pop_back();
  if (!more.empty()) text += ": " + more;
  return text;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Labels that name windows-1252, which is how web clients read Latin-1 and
// US-ASCII as well.
constexpr std::array<std::string_view, 17> kWindows1252Labels = {
    "ansi_x3.4-1968", "ascii",      "cp1252", "cp819",           "csisolatin1", "ibm819",
    "iso-8859-1",     "iso-ir-100", "iso8859-1", "iso88591",     "iso_8859-1",  "iso_8859-1:1987",
    "l1",             "latin1",     "us-ascii",  "windows-1252", "x-cp1252"};

struct Reason {
  long code;
  std::string_view phrase;
};

constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

Result<Response> send(const Request& request) {
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return error("could not create an HTTP client");
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return error("could not create an HTTP client");

  // No scheme guessing: an address without http:// or https:// is refused.
  if (CURLUcode bad = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); bad != CURLUE_OK) {
    return error(std::string("invalid address: ") + curl_url_strerror(bad));
  }
  // The service takes no credentials; a user part in the address would go
  // out as an Authorization header, so the address is refused instead.
  if (has_user_info(url.get())) return error("invalid address: it holds a user name or password, which is never sent");

  // The time left is counted from the caller's deadline, so time spent
  // waiting for a worker counts against the request.
  auto now = std::chrono::steady_clock::now();
  Deadline deadline = request.deadline.value_or(now + kRequestTimeLimit);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  if (left.count() <= 0) return error(timed_out("before the request could be sent"));
  long whole_ms = static_cast<long>(left.count());
  long connect_ms = std::min(whole_ms, static_cast<long>(kConnectTimeLimit.count()));

  CURL* h = easy.get();
  char detail[CURL_ERROR_SIZE] = {};
  Body body;
  body.easy = h;
  curl_slist* raw_headers = nullptr;
  // An empty "Expect:" stops curl from adding "Expect: 100-continue" to
  // large bodies; an empty "Content-Type:" removes curl's form type; an
  // empty "Accept-Encoding:" keeps the request free of the header that
  // CURLOPT_ACCEPT_ENCODING would add.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  raw_headers = curl_slist_append(raw_headers, "Accept-Encoding:");
  raw_headers = curl_slist_append(
      raw_headers, request.json_body ? "Content-Type: application/json" : "Content-Type:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);
  if (!headers) return error("could not create an HTTP client");

  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, whole_ms);
  // Refuses an announced length over the cap before any of it is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Nothing asks for a compressed answer, but one that comes compressed
  // anyway is decoded (within the cap) rather than read as text.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  // POSTFIELDS must never be null: curl would then read the body from stdin.
  std::string_view payload = "";
  if (request.json_body) payload = *request.json_body;
  switch (request.method) {
    case Method::get:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::post:
    case Method::put:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      if (request.method == Method::put) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
      break;
  }

  CURLcode code = curl_easy_perform(h);
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) return error(kTooLarge);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) {
    if (code == CURLE_OK) return error("no status line in the answer");
    return error(describe(code, detail));
  }

  Response response;
  response.status = status;
  if (char* type = nullptr; curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    response.content_type = type;
  }
  response.body = std::move(body.bytes);
  if (code != CURLE_OK) response.body_error = describe(code, detail);
  return response;
}

namespace {

std::atomic<Clock> within_clock{nullptr};

}  // namespace

void set_within_clock(Clock clock) { within_clock = clock; }

Status within(Deadline deadline) {
  Clock clock = within_clock;
  Deadline now = clock ? clock() : std::chrono::steady_clock::now();
  if (now > deadline) return error(timed_out("while the answer was read"));
  return ok_status();
}

std::string status_text(long status) {
  auto found = std::find_if(std::begin(kReasons), std::end(kReasons), [&](const Reason& r) { return r.code == status; });
  std::string phrase = found != std::end(kReasons) ? std::string(found->phrase) : "<unknown status code>";
  return std::to_string(status) + " " + phrase;
}

namespace {

// The charset label of a Content-Type, lower-cased.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    content_type.remove_prefix(semi + 1);
    semi = content_type.find(';');
    std::string_view param = trim(content_type.substr(0, semi));
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name;
    for (char c : trim(param.substr(0, eq))) name += lower(c);
    if (name != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string label;
    for (char c : value) label += lower(c);
    return label;
  }
  return std::nullopt;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    std::uint8_t lead = at(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Bytes that may follow, and the allowed range of the first of them
    // (which rules out overlong forms, surrogates and values past U+10FFFF).
    int more = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < more && j < n && at(j) >= low && at(j) <= high) {
      ++j;
      ++seen;
      low = 0x80;
      high = 0xBF;
    }
    if (seen == more) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;  // one replacement for the longest valid prefix
    }
    i = j;
  }
  return out;
}

std::string decode_windows_1252(std::string_view bytes) {
  static constexpr std::array<char16_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    char32_t cp = (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : b;
    append_code_point(out, cp);
  }
  return out;
}

// nullopt when iconv does not know `label`.
std::optional<std::string> decode_with_iconv(std::string_view bytes, std::string_view label) {
  // The label comes from the answer: only plain charset names reach
  // iconv_open (no "//" suffixes, no empty name, which means the locale's).
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':' || c == '+';
  };
  if (label.empty() || label.size() > 64 || !std::all_of(label.begin(), label.end(), plain)) return std::nullopt;
  std::string from(label);
  // A bare "utf-16" without a byte-order mark is little-endian, as web
  // clients read it (iconv would take big-endian).
  bool has_bom = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  if ((from == "utf-16" || from == "utf16") && !has_bom) from = "UTF-16LE";
  iconv_t converter = iconv_open("UTF-8", from.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, int (*)(iconv_t)> closer(converter, iconv_close);

  std::string out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());  // iconv does not write through it
  std::size_t in_left = bytes.size();
  char chunk[4096];
  auto drain = [&](char* end) { out.append(chunk, static_cast<std::size_t>(end - chunk)); };
  while (in_left > 0) {
    char* to = chunk;
    std::size_t room = sizeof chunk;
    std::size_t done = iconv(converter, &in, &in_left, &to, &room);
    drain(to);
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    out += kReplacement;
    if (errno != EILSEQ) break;  // EINVAL: a sequence cut off at the end
    ++in;  // skip one byte and resynchronise
    --in_left;
  }
  char* to = chunk;
  std::size_t room = sizeof chunk;
  iconv(converter, nullptr, nullptr, &to, &room);  // the closing shift sequence, if any
  drain(to);
  return out;
}

}  // namespace

std::string body_text(const Response& response) {
  if (response.body_error) return {};
  std::optional<std::string> label = charset_of(response.content_type);
  if (!label || *label == "utf-8" || *label == "utf8") return decode_utf8_lossy(response.body);
  if (std::find(kWindows1252Labels.begin(), kWindows1252Labels.end(), *label) != kWindows1252Labels.end()) {
    return decode_windows_1252(response.body);
  }
  if (auto decoded = decode_with_iconv(response.body, *label)) return *decoded;
  return decode_utf8_lossy(response.body);
}

std::string quoted_body(const Response& response) { return util::cut_text(body_text(response)); }

std::string without_user_info(std::string_view url) {
  // After "scheme://" (any number of slashes or backslashes) the authority
  // runs to the next "/", "?", "#" or backslash; without that prefix it
  // starts at the beginning. Its user part ends at the last "@" inside it.
  auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  std::size_t start = 0;
  std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < url.size() && slash(url[colon + 1]) &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char)) {
    start = colon + 1;
    while (start < url.size() && slash(url[start])) ++start;
  }
  std::size_t end = url.find_first_of("/?#\\", start);
  if (end == std::string_view::npos) end = url.size();
  std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

Result<std::string> path_segment(std::string_view value) {
  if (value.empty() || value == "." || value == "..") {
    return error("refused path segment \"" + std::string(value) + "\"");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      auto b = static_cast<std::uint8_t>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace wexly::util::http
