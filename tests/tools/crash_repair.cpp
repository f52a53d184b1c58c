// Kills the program's file repair at random moments and checks that the
// identity and the points always survive. Not part of CI: run it by hand.
//
//   build/wexly-crash-repair [rounds] [seed]
//
// Each round starts from a damaged ranking.json (its user_hash still
// readable) and a damaged state.json in a fresh HOME, forks a child that
// repairs both as the program's start and first refresh do, and sends it
// SIGKILL after a random delay. Then ranking.json and state.json must both exist, the next start
// must find the same user_hash, the damaged state's bytes must still be on
// disk (in state.json or a damaged copy) and no temporary file may remain.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "points/points.hpp"
#include "ranking/ranking_config.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using wexly::test::read_all;
using wexly::test::write_all;

bool exists_on_disk(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

struct Round {
  fs::path home;
  std::string user_hash;
  std::string ranking_text;
  std::string state_text;
};

Round prepare(const fs::path& home, int number, std::mt19937_64& random) {
  Round round;
  round.home = home;
  fs::remove_all(home);
  fs::create_directories(home / ".mezzik");
  round.user_hash = "keep-" + std::to_string(number) + "-" + std::to_string(random());
  // Cut short in the middle of the name: not JSON, but the identity reads.
  round.ranking_text = "{\n  \"user_hash\": \"" + round.user_hash + "\",\n  \"username\": \"bo";
  // A fraction where a counter belongs: the whole file is refused.
  round.state_text = "{\"totalPoints\":" + std::to_string(1000 + number) +
                     ",\"level\":2.5,\"currentStreak\":3,\"lastActiveDate\":\"2025-03-07\",\"achievements\":[],"
                     "\"countedMessages\":4,\"countedSessions\":5,\"countedToolCalls\":6,"
                     "\"countedOutputTokens\":7,\"countedDays\":8}";
  write_all(home / ".mezzik" / "ranking.json", round.ranking_text);
  write_all(home / ".mezzik" / "state.json", round.state_text);
  return round;
}

// What the program does at start and in its first refresh: the repair.
[[noreturn]] void repair(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  (void)wexly::stats::RankingEngine::create();
  wexly::stats::PointsEngine points = wexly::stats::PointsEngine::create();
  wexly::stats::StatsCache stats;
  stats.totalMessages = 1;
  points.update_from_stats(stats);
  ::_exit(0);
}

bool any_copy_holds(const fs::path& dir, const std::string& prefix, const std::string& text) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0 && read_all(entry.path()) == text) return true;
  }
  return false;
}

std::size_t temporaries_in(const fs::path& dir) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".wexly-tmp-") != std::string::npos) ++count;
  }
  return count;
}

// Where the child was when it was killed, told from what it left.
std::string stage_of(const Round& round) {
  fs::path dir = round.home / ".mezzik";
  bool ranking_copy = any_copy_holds(dir, "ranking.json.damaged-", round.ranking_text);
  bool ranking_old = read_all(dir / "ranking.json") == round.ranking_text;
  bool state_copy = any_copy_holds(dir, "state.json.damaged-", round.state_text);
  bool state_old = read_all(dir / "state.json") == round.state_text;
  if (!ranking_copy) return "1 before the ranking.json repair";
  if (ranking_old) return "2 ranking.json kept aside, not yet replaced";
  if (!state_copy) return "3 ranking.json repaired, state.json not yet";
  if (state_old) return "4 state.json kept aside, not yet replaced";
  return "5 both repaired";
}

// The problems found after one round; empty when all is well.
std::vector<std::string> check(const Round& round) {
  std::vector<std::string> problems;
  fs::path dir = round.home / ".mezzik";
  fs::path ranking_file = dir / "ranking.json";
  fs::path state_file = dir / "state.json";

  if (!exists_on_disk(ranking_file)) problems.push_back("ranking.json absent");
  if (!exists_on_disk(state_file)) problems.push_back("state.json absent");

  // The damaged state's bytes (its points) are still somewhere.
  std::string state_now = read_all(state_file);
  if (state_now != round.state_text) {
    if (!wexly::stats::parse_state_file(state_now)) problems.push_back("state.json neither old nor readable");
    if (!any_copy_holds(dir, "state.json.damaged-", round.state_text)) problems.push_back("damaged state lost");
  }
  std::string ranking_now = read_all(ranking_file);
  if (ranking_now != round.ranking_text && !any_copy_holds(dir, "ranking.json.damaged-", round.ranking_text)) {
    problems.push_back("damaged ranking.json lost");
  }

  // The next start: same identity, no leftovers.
  ::setenv("HOME", round.home.c_str(), 1);
  wexly::stats::RankingEngine next = wexly::stats::RankingEngine::create();
  (void)wexly::stats::PointsEngine::create();
  if (next.config.user_hash != round.user_hash) problems.push_back("identity lost");
  if (temporaries_in(dir) != 0) problems.push_back("temporary files left");
  return problems;
}

// How long one unhindered run takes, in microseconds (the median).
long calibrate(const fs::path& home, std::mt19937_64& random) {
  std::vector<long> times;
  for (int i = 0; i < 21; ++i) {
    prepare(home, -1 - i, random);
    auto started = Clock::now();
    pid_t child = ::fork();
    if (child == 0) repair(home);
    int status = 0;
    ::waitpid(child, &status, 0);
    long took = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    times.push_back(took);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
  std::mt19937_64 random(seed);
  fs::path home = fs::temp_directory_path() / ("wexly-crash-repair-" + std::to_string(::getpid()));

  // Most kills land inside the repair; some after it.
  long window = calibrate(home, random) * 6 / 5;
  std::uniform_int_distribution<long> delay(0, window);
  std::printf("seed %llu, kill window 0-%ld us\n", static_cast<unsigned long long>(seed), window);

  int killed = 0;
  int failed = 0;
  int with_temporaries = 0;
  std::map<std::string, int> problems;
  std::map<std::string, int> stages;
  for (int n = 0; n < rounds; ++n) {
    Round round = prepare(home, n, random);
    long wait_us = delay(random);
    pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return 2;
    }
    if (child == 0) repair(home);
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    ++stages[stage_of(round)];
    if (temporaries_in(home / ".mezzik") != 0) ++with_temporaries;
    auto found = check(round);
    if (!found.empty()) ++failed;
    for (const auto& problem : found) ++problems[problem];
  }
  fs::remove_all(home);

  std::printf("%d rounds, %d killed before the end, %d left a temporary file\n", rounds, killed, with_temporaries);
  std::printf("killed at:\n");
  for (const auto& [stage, count] : stages) std::printf("  %s: %d\n", stage.c_str(), count);
  std::printf("%d rounds with problems\n", failed);
  for (const auto& [problem, count] : problems) std::printf("  %s: %d\n", problem.c_str(), count);
  return failed == 0 ? 0 : 1;
}
