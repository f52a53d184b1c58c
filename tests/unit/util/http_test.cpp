#include "util/http.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>

#include "support/brotli.hpp"
#include "support/loopback_service.hpp"
#include "util/text.hpp"

namespace {

namespace http = wexly::util::http;
using namespace std::chrono_literals;
using ranking_test::FakeService;
using ranking_test::Reply;
using ranking_test::SilentService;

TEST(HttpStatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_text(418), "418 I'm a teapot");
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
}

TEST(HttpPathSegment, EncodesEverythingButUnreservedAndRefusesDotSegments) {
  struct Case {
    std::string value;
    std::string expect;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"0f8e2a6c-1d3b-4c5a-9e7f-0123456789ab", "0f8e2a6c-1d3b-4c5a-9e7f-0123456789ab"},
      {"A.z_~-9", "A.z_~-9"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"50% off", "50%25%20off"},
      {"é", "%C3%A9"},
      {"...", "..."},
      {"", ""},
      {".", ""},
      {"..", ""},
  };
  for (const auto& c : cases) {
    auto segment = http::path_segment(c.value);
    if (c.expect.empty()) {
      EXPECT_FALSE(segment.ok()) << c.value;
    } else {
      ASSERT_TRUE(segment.ok()) << c.value;
      EXPECT_EQ(*segment, c.expect);
    }
  }
}

TEST(HttpBodyText, DecodesByTheNamedCharset) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"", "caf\xC3\xA9", "café"},
      {"text/plain", "caf\xC3\xA9", "café"},
      {"text/plain; charset=utf-8", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "café"},
      {"text/plain;charset=\"latin1\"", "\xE9t\xE9", "été"},
      {"text/plain; charset=windows-1252", "\x80 \x93q\x94", "€ \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"text/plain; charset=us-ascii", "plain", "plain"},
      {"text/plain; charset=shift_jis", "x\xFFy", "x\xEF\xBF\xBDy"},  // unknown: UTF-8, lossy
      // Overlong forms, surrogates and truncated sequences are replaced.
      {"text/plain", "\xC0\xAF|\xED\xA0\x80|\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD"},
      {"text/plain", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Any other charset iconv knows goes through iconv.
      {"text/plain; charset=UTF-16LE", std::string("h\0i\0", 4), "hi"},
      {"text/plain; charset=utf-16be", std::string("\0h\0i", 4), "hi"},
      {"text/plain; charset=utf-16", std::string("\xFE\xFF\0h\0i", 6), "hi"},  // the mark says big-endian
      {"text/plain; charset=utf-16", std::string("h\0i\0", 4), "hi"},          // no mark: little-endian
      {"text/plain; charset=utf-16le", std::string("h\0i", 3), "h\xEF\xBF\xBD"},  // cut off at the end
      {"text/plain; charset=koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"text/plain; charset=shift_jis", "x\x82\xA0y", "xあy"},
      {"text/plain; charset=iso-8859-2", "\xB1", "ą"},
      // Unknown or unsafe names, and an empty one, read as UTF-8.
      {"text/plain; charset=x-no-such-charset", "caf\xC3\xA9", "café"},
      {"text/plain; charset=\"utf-16le//IGNORE\"", std::string("h\0", 2), std::string("h\0", 2)},
      {"text/plain; charset=", "caf\xC3\xA9", "café"},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.content_type = c.content_type;
    response.body = c.body;
    EXPECT_EQ(http::body_text(response), c.expect) << c.content_type;
  }
}

TEST(HttpQuotedBody, ALongBodyIsCutWithItsWholeLength) {
  struct Case {
    std::string body;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"short", "short"},
      {std::string(wexly::util::kMaxQuotedBytes, 'a'), std::string(wexly::util::kMaxQuotedBytes, 'a')},
      {std::string(http::kMaxBodyBytes, 'a'), std::string(2048, 'a') + "\u2026 [cut: 4194304 bytes in all]"},
      // Cut after decoding, never inside a character.
      {std::string(2047, 'a') + "\xE9\xE9", std::string(2047, 'a') + "\u2026 [cut: 2051 bytes in all]"},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.status = 500;
    response.content_type = "text/plain; charset=latin1";
    response.body = c.body;
    EXPECT_EQ(http::quoted_body(response), c.expect) << c.body.size();
  }
}

// A service that compresses its answers whatever the request says.
class CompressingService {
 public:
  CompressingService() {
    auto answer = [this](int status, const std::string& text) {
      return [this, status, text](const httplib::Request& request, httplib::Response& response) {
        if (request.has_header("Accept-Encoding")) asked_ = true;
        auto packed = wexly::test::brotli(text);
        response.status = status;
        response.set_header("Content-Encoding", "br");
        response.set_content(std::string(packed.begin(), packed.end()), "text/plain");
      };
    };
    server_.Get("/small", answer(500, "the service broke: details"));
    server_.Get("/bomb", answer(200, std::string(http::kMaxBodyBytes + 1, 'z')));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~CompressingService() {
    server_.stop();
    thread_.join();
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool asked() const { return asked_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> asked_{false};
};

TEST(HttpSend, AnAnswerCompressedUnaskedIsDecodedWithinTheCap) {
  CompressingService service;
  auto small = http::send({http::Method::get, service.url("/small"), std::nullopt, std::nullopt});
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->body, "the service broke: details");
  EXPECT_EQ(http::quoted_body(*small), "the service broke: details");

  // A few KB that decode to more than the cap end like any body over it.
  auto bomb = http::send({http::Method::get, service.url("/bomb"), std::nullopt, std::nullopt});
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error(), "answer too large: the body exceeds 4 MiB");
  EXPECT_FALSE(service.asked()) << "no request asks for a compressed answer";
}

TEST(HttpWithin, AnAnswerReadPastTheDeadlineIsATimeOut) {
  auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(http::within(now + 1s).ok());
  auto late = http::within(now - 1ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Timeout was reached: the time limit ran out while the answer was read");
}

TEST(HttpSend, PostCarriesTheJsonBodyAndItsContentTypeOnly) {
  FakeService service;
  service.reply({201, R"({"ok":true})", "application/json; charset=utf-8"});
  auto response = http::send({http::Method::post, service.base() + "/api/sync", std::string(R"({"a":1})"), std::nullopt});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_TRUE(response->success());
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_EQ(response->content_type, "application/json; charset=utf-8");
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/sync");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].has_header("Expect"));
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_FALSE(requests[0].has_header("Cookie"));
}

TEST(HttpSend, GetAndPutMethods) {
  FakeService service;
  ASSERT_TRUE(http::send({http::Method::get, service.base() + "/a?x=1&y=2", std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(http::send({http::Method::put, service.base() + "/b", std::string("{}"), std::nullopt}).ok());
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/a?x=1&y=2");
  EXPECT_FALSE(requests[0].has_header("Content-Type"));
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "{}");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

TEST(HttpSend, ALargeBodyGoesInOneRequestWithoutExpect) {
  FakeService service;
  std::string big = "\"" + std::string(2 * 1024 * 1024, 'x') + "\"";
  ASSERT_TRUE(http::send({http::Method::post, service.base() + "/big", big, std::nullopt}).ok());
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.size(), big.size());
  EXPECT_FALSE(requests[0].has_header("Expect"));
}

TEST(HttpSend, NonSuccessStatusesAreAnswersToo) {
  FakeService service;
  service.reply({404, "nothing here", "text/plain"});
  auto response = http::send({http::Method::get, service.base() + "/x", std::nullopt, std::nullopt});
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->status, 404);
  EXPECT_FALSE(response->success());
  EXPECT_EQ(response->body, "nothing here");
}

TEST(HttpSend, NoAnswerIsAnErrorWithTheClientsDescription) {
  const std::vector<std::string> addresses = {
      "/api/sync",                         // no scheme: an empty base address
      "not a url",                         // does not parse
      "file:///etc/hostname",              // not HTTP
      "http://127.0.0.1:1/api/sync",       // nothing listens
  };
  for (const auto& url : addresses) {
    auto response = http::send({http::Method::get, url, std::nullopt, std::nullopt});
    ASSERT_FALSE(response.ok()) << url;
    EXPECT_FALSE(response.error().empty());
  }
}

TEST(HttpSend, TheDeadlineEndsTheRequest) {
  SilentService silent;
  // Already passed (the call waited its whole time in a queue): nothing is sent.
  auto late = http::send({http::Method::get, silent.base() + "/x", std::nullopt, std::chrono::steady_clock::now() - 1ms});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().rfind("Timeout was reached", 0), 0u) << late.error();
  EXPECT_EQ(silent.accepted(), 0u);

  // A service that never answers: the deadline ends the wait, not the 30 s.
  auto start = std::chrono::steady_clock::now();
  auto silent_answer = http::send({http::Method::get, silent.base() + "/x", std::nullopt, start + 300ms});
  ASSERT_FALSE(silent_answer.ok());
  EXPECT_NE(silent_answer.error().find("Timeout was reached"), std::string::npos) << silent_answer.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(silent.accepted(), 1u);
}

// Answers over and at the body cap, counting what it managed to send.
class BigAnswers {
 public:
  BigAnswers() {
    server_.Get("/announced", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(http::kMaxBodyBytes + 1, "text/plain",
                                    [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return send_chunk(sink, std::min(length, kChunk.size()), offset);
                                    });
    });
    server_.Get("/unannounced", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset > http::kMaxBodyBytes) {
          sink.done();
          return true;
        }
        return send_chunk(sink, kChunk.size(), offset);
      });
    });
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset > kGiveUp) {  // bounded, should the client never stop
          sink.done();
          return true;
        }
        return send_chunk(sink, kChunk.size(), offset);
      });
    });
    server_.Get("/at-cap", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(http::kMaxBodyBytes, 'x'), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~BigAnswers() {
    server_.stop();
    thread_.join();
  }
  BigAnswers(const BigAnswers&) = delete;
  BigAnswers& operator=(const BigAnswers&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::size_t sent() const { return sent_; }

  static constexpr std::size_t kGiveUp = 512u * 1024 * 1024;

 private:
  bool send_chunk(httplib::DataSink& sink, std::size_t length, std::size_t offset) {
    if (!sink.write(kChunk.data(), length)) return false;
    sent_ = offset + length;
    return true;
  }

  const std::string kChunk = std::string(64 * 1024, 'x');
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> sent_{0};
};

TEST(HttpSend, TheBodyStopsAtTheCap) {
  struct Case {
    const char* name;
    const char* path;
    bool too_large;
  };
  const Case cases[] = {
      {"length_announced_over_the_cap", "/announced", true},
      {"unannounced_length_over_the_cap", "/unannounced", true},
      {"endless_chunked_body", "/endless", true},
      {"exactly_at_the_cap", "/at-cap", false},
  };
  for (const auto& c : cases) {
    BigAnswers service;
    auto response = http::send({http::Method::get, service.url(c.path), std::nullopt, std::nullopt});
    if (!c.too_large) {
      ASSERT_TRUE(response.ok()) << c.name << ": " << response.error();
      EXPECT_EQ(response->body.size(), http::kMaxBodyBytes) << c.name;
      continue;
    }
    ASSERT_FALSE(response.ok()) << c.name;
    EXPECT_EQ(response.error(), "answer too large: the body exceeds 4 MiB") << c.name;
    // The transfer ended near the cap (socket buffers hold a few MB more).
    EXPECT_LT(service.sent(), 4 * http::kMaxBodyBytes) << c.name;
  }
}

TEST(HttpSend, AnAddressWithAUserNameOrPasswordIsRefused) {
  FakeService service;
  std::string host = "127.0.0.1:" + std::to_string(service.port());
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"user_and_password", "http://alice:s3cret@" + host + "/x"},
      {"user_only", "http://alice@" + host + "/x"},
      {"password_only", "http://:s3cret@" + host + "/x"},
      {"empty_user_and_password", "http://:@" + host + "/x"},
  };
  for (const auto& c : cases) {
    auto response = http::send({http::Method::get, c.url, std::nullopt, std::nullopt});
    ASSERT_FALSE(response.ok()) << c.name;
    EXPECT_EQ(response.error(), "invalid address: it holds a user name or password, which is never sent") << c.name;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST(HttpWithoutUserInfo, DropsTheUserPartOnly) {
  struct Case {
    const char* name;
    const char* url;
    const char* expect;
  };
  constexpr Case kCases[] = {
      {"user_and_password", "http://alice:s3cret@host:8000/api?x=a@b", "http://host:8000/api?x=a@b"},
      {"at_signs_in_the_password", "https://a:b@c@host/", "https://host/"},
      {"backslashes", "http:\\\\alice:pw@host\\api", "http:\\\\host\\api"},
      {"no_scheme", "alice:s3cret@host/api", "host/api"},
      {"at_sign_in_the_path_only", "https://host/path@x", "https://host/path@x"},
      {"none", "https://rankings.wexly.dev/api/leaderboard/weighted", "https://rankings.wexly.dev/api/leaderboard/weighted"},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(http::without_user_info(c.url), c.expect) << c.name;
}

// A throwaway self-signed certificate, made in memory for this test only.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

class TlsService : public ranking_test::BasicService<httplib::SSLServer> {
 public:
  explicit TlsService(const SelfSigned& identity) : BasicService(identity.cert, identity.key) {}
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port()); }
};

TEST(HttpSend, ASelfSignedCertificateIsRefused) {
  SelfSigned identity;
  ASSERT_NE(identity.key, nullptr);
  TlsService service(identity);
  auto response = http::send({http::Method::post, service.base() + "/api/sync", std::string("{}"), std::nullopt});
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
