// Test fixtures for the ranking client: a loopback stand-in for the ranking
// service, an event log, a log capture and a private HOME.
#pragma once

#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/silent_service.hpp"
#include "util/events.hpp"
#include "util/http.hpp"
#include "util/log.hpp"

namespace ranking_test {

namespace fs = std::filesystem;

using wexly::test::read_all;
using wexly::test::write_all;

// The deadline of a request made now.
inline wexly::util::http::Deadline fresh_deadline() {
  return std::chrono::steady_clock::now() + wexly::util::http::kRequestTimeLimit;
}

// HOME (and RANKING_* variables) for one test; everything is put back after.
class TempHome {
 public:
  TempHome() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path ranking_file() const { return dir_ / ".mezzik" / "ranking.json"; }

 private:
  static fs::path fresh_dir() {
    static int counter = 0;
    return fs::temp_directory_path() / ("wexly-ranking-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  }

  fs::path dir_ = fresh_dir();
  wexly::test::ScopedEnv home_{"HOME", dir_.string()};
  wexly::test::ScopedEnv base_{"RANKING_API_BASE", std::nullopt};
  wexly::test::ScopedEnv website_{"RANKING_WEBSITE_URL", std::nullopt};
  // The loopback service is never reached through a proxy.
  wexly::test::ScopedEnv no_proxy_{"no_proxy", std::string("127.0.0.1")};
};

struct Recorded {
  std::string method;
  std::string target;  // the path and query as sent, still percent-encoded
  std::string body;
  httplib::Headers headers;
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
};

// An HTTP server on 127.0.0.1 that records every request and answers with
// the reply it was given.
template <class Server>
class BasicService {
 public:
  template <class... Args>
  explicit BasicService(Args&&... args) : server_(std::forward<Args>(args)...) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      Reply reply;
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back({request.method, request.target, request.body, request.headers});
        reply = reply_;
        hook = during_request_;
      }
      if (hook) hook();
      changed_.notify_all();
      response.status = reply.status;
      if (!reply.body.empty()) response.set_content(reply.body, reply.content_type);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BasicService() {
    server_.stop();
    thread_.join();
  }
  BasicService(const BasicService&) = delete;
  BasicService& operator=(const BasicService&) = delete;

  void reply(Reply reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    reply_ = std::move(reply);
  }

  // Runs `hook` inside every request, before the answer goes out.
  void during_request(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    during_request_ = std::move(hook);
  }

  std::vector<Recorded> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

  // Waits (at most ten seconds, so a fault cannot hang the suite) until
  // `count` requests have arrived.
  std::vector<Recorded> wait_for(std::size_t count) const {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
    return requests_;
  }

  int port() const { return port_; }

 protected:
  Server server_;

 private:
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Recorded> requests_;
  Reply reply_;
  std::function<void()> during_request_;
};

class FakeService : public BasicService<httplib::Server> {
 public:
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // Points RANKING_API_BASE at this server.
  void use() const { ::setenv("RANKING_API_BASE", base().c_str(), 1); }
};

using wexly::test::SilentService;

using wexly::test::LogCapture;

// Records the events an engine sends, from any thread.
class EventLog {
 public:
  wexly::util::EmitEvent emit() {
    return [this](std::string_view name, std::string_view payload_json) {
      std::lock_guard<std::mutex> hold(mutex_);
      events_.emplace_back(std::string(name), std::string(payload_json));
    };
  }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace ranking_test
