// Test surroundings for the points engine: a temporary HOME and a fixed
// time zone, both restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/files.hpp"

namespace points_test {

namespace fs = std::filesystem;

using wexly::test::read_all;
using wexly::test::ScopedEnv;
using wexly::test::write_all;

// POSIX zone rules, so the tests need no zone database.
inline constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";  // behind UTC, with summer time
inline constexpr const char* kTokyo = "JST-9";                      // ahead of UTC
inline constexpr const char* kUtc = "UTC0";

// A parsed UTC moment "YYYY-MM-DDTHH:MM:SS" plus extra nanoseconds.
inline std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
                                                 long nanos = 0) {
  using namespace std::chrono;
  sys_days day = year{y} / month{mo} / std::chrono::day{d};
  return time_point_cast<system_clock::duration>(day + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos});
}

// A fresh temporary HOME for each test.
class TempHome : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised tests have slashes in their names
    }
    home_ = fs::temp_directory_path() / ("wexly-points-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    home_env_.emplace("HOME", home_.string());
  }
  void TearDown() override {
    home_env_.reset();
    fs::remove_all(home_);
  }

  fs::path mezzik() const { return home_ / ".mezzik"; }
  fs::path state_file() const { return mezzik() / "state.json"; }

  fs::path home_;

 private:
  std::optional<ScopedEnv> home_env_;
};

}  // namespace points_test
