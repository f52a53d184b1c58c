// Test fixtures for the ranking client: a loopback stand-in for the ranking
// service, an event log, a log capture and a private HOME.
#pragma once

#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/recording_service.hpp"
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

using wexly::test::BasicService;
using wexly::test::Recorded;
using wexly::test::Reply;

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
