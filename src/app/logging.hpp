// The program's log: one line per record on standard output and in two
// size-capped files in the per-application log directory, written through
// spdlog (the size cap is this file's own sink).
//
//   [2026-03-01][09:05:07][wexly_desktop::stats::watcher][INFO] message
//
// Dates and times are UTC. Records below INFO are dropped. A message longer
// than 8 KiB is cut (cut_text marks it), and control characters other than
// tab (line feeds and C1 controls too), U+2028, U+2029 and bytes that are not
// UTF-8 are written as \xNN, so no line is near a file's size, none holds
// what a terminal would run, and every record is one line. A file that would
// grow past 40,000 bytes is deleted and started anew. Standard output gets
// the records through a bounded queue with a thread of its own: the files
// get every record whatever standard output does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include "util/log.hpp"
#include "util/result.hpp"

namespace wexly::app {

inline constexpr std::uint64_t kLogFileLimit = 40000;
inline constexpr std::string_view kFixedLogFileName = "wexly.log";
// A message from outside (a service's answer) can be megabytes long. This is
// far above any real message, and even with every byte escaped (four bytes
// each) the line stays well inside one file.
inline constexpr std::size_t kMaxLogMessageBytes = 8192;

// $XDG_STATE_HOME/<identifier>, else ~/.local/state/<identifier>.
Result<std::filesystem::path> log_directory(std::string_view identifier);

std::string_view level_name(log::Level level);

// The message of the record that stands, on standard output alone, where
// `count` records were left out while it took nothing.
std::string left_out_message(std::uint64_t count);

// One whole line, line feed included, with the message as every output
// shows it (bounded, control characters escaped).
std::string format_log_line(log::Level level, std::string_view target, std::string_view message,
                            std::chrono::system_clock::time_point when);

// One log file with its counted size; keeps at most one file.
class LogFile {
 public:
  // Opens `path` for appending, never waiting (a FIFO fails at once); only a
  // regular file will do. A file of kLogFileLimit bytes or more is started
  // anew at once.
  static Result<std::unique_ptr<LogFile>> open(std::filesystem::path path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends `line`, first starting the file anew (by the same rules as
  // open) when a non-empty file would grow past the limit. Standard error
  // hears when the file stops taking lines and when it takes them again,
  // not of every line in between (a full disk would repeat it per record).
  void write(std::string_view line);

  std::uint64_t counted_size() const { return counted_; }

 private:
  LogFile(std::filesystem::path path, int fd, std::uint64_t counted)
      : path_(std::move(path)), fd_(fd), counted_(counted) {}
  Status start_anew();
  void failed(std::string_view why);
  void worked();

  std::mutex mutex_;
  std::filesystem::path path_;
  int fd_;
  std::uint64_t counted_;
  bool failing_ = false;  // the last line did not reach the file
};

class Logger {
 public:
  // Creates the directory and opens the files, in order.
  static Result<std::shared_ptr<Logger>> open(const std::filesystem::path& directory,
                                              const std::vector<std::string>& file_names);
  // Writes to standard output alone.
  static std::shared_ptr<Logger> standard_output_only();

  // Hands one record to standard output's queue, then writes it to each
  // file; never waits for standard output.
  void write(log::Level level, std::string_view target, std::string_view message);

  // Waits until standard output took every record handed to it, or `limit`
  // passed; true when it took them all.
  bool flush_standard_output(std::chrono::milliseconds limit);

 private:
  spdlog::sink_ptr standard_output_;
  std::vector<spdlog::sink_ptr> sinks_;  // standard output, then the files
  std::mutex records_mutex_;
  std::mutex loggers_mutex_;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
};

// Opens "<product name>.log" and "wexly.log" in the log directory of
// `identifier` and installs the logger for the whole process. When the
// directory or a file cannot be used, the logger writes to standard output
// only and the error says why.
Status install_logging(std::string_view product_name, std::string_view identifier);

}  // namespace wexly::app
