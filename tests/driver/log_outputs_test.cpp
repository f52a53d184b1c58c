// What the log's outputs get from the real start-up, against a loopback
// stand-in for the ranking service: text from outside (the service's answers,
// the page, a .env key) stays inside one clean record, and a standard output
// that stops taking data holds back neither the program nor the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "support/recording_service.hpp"

namespace wexly::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Service = wexly::test::BasicService<httplib::Server>;
using wexly::test::Reply;

constexpr const char* kBoard = "GET /api/leaderboard/weighted?scope=individual&limit=50";
const std::regex kRecord(
    R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[wexly_desktop(::stats::(ranking|watcher|points|jsonl))?\]\[(INFO|WARN|ERROR)\] [^\n]*)");

std::string base_of(const Service& service) { return "http://127.0.0.1:" + std::to_string(service.port()); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();  // refuses text that is not valid UTF-8
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// What a terminal or a line reader would act on, other than the line feeds
// that end the lines: C0 controls but tab, DEL, C1 controls (UTF-8 C2 80 to
// C2 9F), U+2028 and U+2029.
std::string first_unsafe(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) return "byte " + std::to_string(byte);
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return "a C1 control";
    if (text.compare(i, 3, "\u2028") == 0 || text.compare(i, 3, "\u2029") == 0) return "a separator";
  }
  return "";
}

Json ranking_file(const DriverProcess& driver) { return Json::parse(read_file(driver.home() / ".mezzik/ranking.json")); }

TEST(LogOutputs, OutsideTextStaysInsideOneCleanRecordOnEveryOutput) {
  Service service;
  service.reply({404, "no route", "text/plain"});
  // ISO-8859-1, decoded as such: 0x9D and 0x8D are C1 controls.
  service.answer("POST /api/sync", {500, "down\x9d" "2J\x8d" "forged", "text/plain; charset=iso-8859-1"});
  service.answer(kBoard, {503,
                          "busy\xc2\x85[ranking] Synced OK. weighted=999999.00\xe2\x80\xa8\xe2\x80\xa9\xc2\x9b"
                          "2J\xff\xc0\xaf",
                          "text/plain; charset=utf-8"});
  DriverProcess driver;
  driver.set_env("RANKING_API_BASE", base_of(service));
  write_file(driver.cwd() / ".env", "\xc2\x9b" "2J\xc2\x9bH\xc2\x9b" "41mHELLO\xc2\x9b" "0m=1\n");
  write_file(driver.home() / ".claude/projects/demo/session.jsonl",
             R"({"type":"user","timestamp":"2025-03-07T09:15:00Z","message":{"content":"hello"}})" "\n");
  start_synced(driver);
  service.wait_for(1);
  EXPECT_TRUE(invoke(driver, 1, "log_from_frontend",
                     {{"level", "warn"},
                      {"message", "\u009b2J\u0085[ranking] Synced OK. weighted=999999.00\u2028next\u2029para"}})
                  .contains("ok"));
  EXPECT_TRUE(invoke(driver, 2, "get_leaderboard").contains("err"));
  // The sync's record is written from a worker once its answer is in.
  ASSERT_TRUE(driver.wait_for(
      [&](const auto&) { return read_file(driver.log_dir() / "wexly.log").find("Sync failed") != std::string::npos; }));
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);

  const std::map<std::string, std::string> outputs = {
      {"standard output", driver.stdout_text()},
      {"Wexly Desktop.log", read_file(driver.log_dir() / "Wexly Desktop.log")},
      {"wexly.log", read_file(driver.log_dir() / "wexly.log")},
  };
  for (const auto& [name, text] : outputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_utf8(text)) << text;
    EXPECT_EQ(first_unsafe(text), "") << text;
    for (const auto& line : lines_of(text)) {
      EXPECT_TRUE(std::regex_match(line, kRecord)) << line;
      EXPECT_EQ(line.find("] [ranking] Synced OK"), std::string::npos) << "a forged record: " << line;
    }
    EXPECT_NE(text.find("[WARN] [Frontend] \\xc2\\x9b2J\\xc2\\x85[ranking] Synced OK. weighted=999999.00"
                        "\\xe2\\x80\\xa8next\\xe2\\x80\\xa9para\n"),
              std::string::npos);
    EXPECT_NE(text.find("[WARN] [ranking] Sync failed: 500 Internal Server Error - down\\xc2\\x9d2J\\xc2\\x8dforged\n"),
              std::string::npos);
    // Bytes that are not UTF-8 in a UTF-8 answer are decoded as U+FFFD.
    EXPECT_NE(text.find("body busy\\xc2\\x85[ranking] Synced OK. weighted=999999.00\\xe2\\x80\\xa8\\xe2\\x80\\xa9"
                        "\\xc2\\x9b2J\ufffd\ufffd\ufffd\n"),
              std::string::npos);
  }
  // The .env key that is not read is named on standard error, shown the same way.
  std::string err = driver.stderr_text();
  EXPECT_TRUE(is_utf8(err)) << err;
  EXPECT_EQ(first_unsafe(err), "") << err;
  EXPECT_NE(err.find("\\xc2\\x9b2J\\xc2\\x9bH\\xc2\\x9b41mHELLO\\xc2\\x9b0m"), std::string::npos) << err;
}

// Hands `take` everything `fd` gives until its writer is gone (or 30
// seconds passed).
void read_to_end(int fd, const std::function<void(std::string_view)>& take) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    take(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

TEST(LogOutputs, AStandardOutputNobodyReadsHoldsBackNeitherTheProgramNorTheFiles) {
  Service service;
  service.reply({404, "no route", "text/plain"});
  service.answer("POST /api/sync", {200, R"({"status":"ok"})"});
  service.answer(kBoard, {200, R"({"entries":[{"rank":1,"user_hash":"h1","username":"alice","value":1520.5}],)"
                               R"("total_count":1})"});
  DriverProcess driver;
  driver.set_env("RANKING_API_BASE", base_of(service));
  driver.pipe_stdout();
  start_synced(driver);

  // Far more than the pipe and the program's queue hold, far less than a log file.
  constexpr int kRecords = 400;
  for (int n = 1; n <= kRecords; ++n) {
    driver.send(Json{{"id", n}, {"invoke", "log_from_frontend"}, {"args", {{"level", "info"}, {"message", "record " + std::to_string(n)}}}});
  }
  ASSERT_TRUE(driver.wait_for([&](const auto&) { return !driver.answer(kRecords).is_null(); }))
      << "the page's calls waited for standard output";

  // The first-launch name reaches the service and ranking.json; the leaderboard answers.
  const std::string me = ranking_file(driver)["user_hash"];
  service.answer("PUT /api/users/" + me + "/username", {200, R"({"username":"Ada"})"});
  EXPECT_TRUE(invoke(driver, kRecords + 1, "set_username", {{"userHash", me}, {"username", "Ada"}}).contains("ok"));
  EXPECT_EQ(ranking_file(driver)["username"], "Ada");
  Json board = invoke(driver, kRecords + 2, "get_leaderboard");
  ASSERT_TRUE(board.contains("ok")) << board;
  EXPECT_EQ(board["ok"].at(0)["username"], "alice");

  // Both files hold every record.
  std::string file = read_file(driver.log_dir() / "wexly.log");
  EXPECT_EQ(read_file(driver.log_dir() / "Wexly Desktop.log"), file);
  for (int n = 1; n <= kRecords; ++n) {
    ASSERT_NE(file.find("[INFO] [Frontend] record " + std::to_string(n) + "\n"), std::string::npos) << n;
  }

  // The reader comes back: the records again, and one that counts those left out.
  const std::regex note_form(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[wexly_desktop\]\[WARN\] )"
                             R"(log: records left out of standard output while it did not take them: (\d+))");
  std::mutex read_mutex;
  std::string out;
  std::thread reader([&] {
    read_to_end(driver.stdout_reader(), [&](std::string_view piece) {
      std::lock_guard<std::mutex> hold(read_mutex);
      out += piece;
    });
  });
  auto read_so_far = [&] {
    std::lock_guard<std::mutex> hold(read_mutex);
    return out;
  };
  // Once the count is out, standard output takes records again.
  EXPECT_TRUE(driver.wait_for([&](const auto&) { return read_so_far().find("left out of standard output") != std::string::npos; }));
  EXPECT_TRUE(invoke(driver, kRecords + 3, "log_from_frontend", {{"level", "info"}, {"message", "after"}}).contains("ok"));
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
  reader.join();

  std::vector<std::string> printed;
  std::optional<std::size_t> left_out, note_at;
  for (const auto& line : lines_of(out)) {
    std::smatch count;
    if (std::regex_match(line, count, note_form)) {
      EXPECT_FALSE(left_out) << "a second count: " << line;
      left_out = std::stoul(count[1]);
      note_at = printed.size();
    } else {
      printed.push_back(line);
    }
  }
  ASSERT_TRUE(left_out) << out.substr(out.size() > 800 ? out.size() - 800 : 0);
  EXPECT_GT(*left_out, 0u);
  ASSERT_FALSE(printed.empty());
  EXPECT_TRUE(printed.back().ends_with("[INFO] [Frontend] after")) << printed.back();
  EXPECT_LT(*note_at, printed.size()) << "the count comes before the records that follow the gap";
  // What standard output shows is what the files hold, less the records counted.
  std::vector<std::string> recorded = lines_of(read_file(driver.log_dir() / "wexly.log"));
  EXPECT_EQ(recorded.size(), printed.size() + *left_out);
  std::sort(recorded.begin(), recorded.end());
  std::sort(printed.begin(), printed.end());
  EXPECT_TRUE(std::includes(recorded.begin(), recorded.end(), printed.begin(), printed.end()));
}

}  // namespace
}  // namespace wexly::testing
