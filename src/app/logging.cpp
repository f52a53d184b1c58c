#include "app/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "app/standard_output.hpp"
#include "util/file.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace wexly::app {
namespace {

// What a line shows of `message`: bounded, and nothing a terminal or a log
// reader would take as a command.
std::string loggable(std::string_view message) {
  return util::escape_controls(util::cut_text(message, kMaxLogMessageBytes));
}

struct OpenedLog {
  int fd;
  std::uint64_t size;
};

// Opened the way the state files are read: a FIFO or a device under a log
// file's name must neither hold the start (a FIFO without a reader waits for
// one for good) nor take the lines, so only a regular file is kept. Links
// are followed: a user may point a log file elsewhere on purpose.
Result<OpenedLog> open_for_append(const std::filesystem::path& path, bool truncate) {
  const std::string not_regular = "cannot open " + path.string() + ": not a regular file";
  // Looked at before opening: opening some devices has effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return error(not_regular);
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return error(util::errno_text("cannot open " + path.string()));
  // Checked again on the descriptor: the path may have changed since the look.
  Status usable = ok_status();
  if (::fstat(fd, &info) != 0) {
    usable = error(util::errno_text("cannot read the size of " + path.string()));
  } else if (!S_ISREG(info.st_mode)) {
    usable = error(not_regular);
  } else if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Writes then wait as plain writes do instead of failing half-way.
    usable = error(util::errno_text("cannot set up " + path.string()));
  }
  if (!usable) {
    ::close(fd);
    return error(usable.error());
  }
  return OpenedLog{fd, static_cast<std::uint64_t>(info.st_size)};
}

// How many bytes of `data` reached the file (all of them unless it failed).
std::size_t write_all(int fd, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t put = ::write(fd, data.data() + written, data.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  return written;
}

void report(std::string_view text) {
  std::string line = "log: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

spdlog::level::level_enum to_spdlog(log::Level level) {
  switch (level) {
    case log::Level::error:
      return spdlog::level::err;
    case log::Level::warn:
      return spdlog::level::warn;
    case log::Level::info:
      return spdlog::level::info;
    case log::Level::debug:
      return spdlog::level::debug;
  }
  return spdlog::level::info;
}

log::Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return log::Level::error;
    case spdlog::level::warn:
      return log::Level::warn;
    case spdlog::level::info:
      return log::Level::info;
    default:
      return log::Level::debug;
  }
}

// %* : the level in capitals, as the log lines name it.
class LevelInCapitals : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(from_spdlog(msg.level));
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelInCapitals>(); }
};

// [date][time][target][LEVEL] message, in UTC; fractions of a second cut off.
std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  formatter->add_flag<LevelInCapitals>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return formatter;
}

// The size-capped files, as an spdlog sink.
class LogFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogFileSink(std::unique_ptr<LogFile> file) : file_(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    file_->write(std::string_view(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  std::unique_ptr<LogFile> file_;
};

// Standard output, as an spdlog sink: the line is handed to the writer's
// queue, so a reader that stops reading holds no thread that logs.
class StandardOutputSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  StandardOutputSink()
      : writer_(STDOUT_FILENO, kStandardOutputQueueBytes, [](std::uint64_t count) {
          return format_log_line(log::Level::warn, log::kApp, left_out_message(count),
                                 std::chrono::system_clock::now());
        }) {}

  bool flush_within(std::chrono::milliseconds limit) { return writer_.flush(limit); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    writer_.write(std::string(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  StandardOutputWriter writer_;
};

}  // namespace

std::string left_out_message(std::uint64_t count) {
  return "log: records left out of standard output while it did not take them: " + std::to_string(count);
}

Result<std::filesystem::path> log_directory(std::string_view identifier) {
  // Relative values are ignored, as the base-directory rules say.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::filesystem::path(state) / identifier;
  }
  auto home = util::home_dir();
  if (!home) return error("the home directory is unknown");
  return *home / ".local" / "state" / identifier;
}

std::string_view level_name(log::Level level) {
  switch (level) {
    case log::Level::error:
      return "ERROR";
    case log::Level::warn:
      return "WARN";
    case log::Level::info:
      return "INFO";
    case log::Level::debug:
      return "DEBUG";
  }
  return "INFO";
}

std::string format_log_line(log::Level level, std::string_view target, std::string_view message,
                            std::chrono::system_clock::time_point when) {
  std::string shown = loggable(message);
  spdlog::details::log_msg record(when, spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                  to_spdlog(level), spdlog::string_view_t(shown.data(), shown.size()));
  spdlog::memory_buf_t line;
  make_formatter()->format(record, line);
  return std::string(line.data(), line.size());
}

Result<std::unique_ptr<LogFile>> LogFile::open(std::filesystem::path path) {
  OpenedLog opened = WEXLY_TRY(open_for_append(path, false));
  std::unique_ptr<LogFile> file(new LogFile(std::move(path), opened.fd, opened.size));
  if (file->counted_ >= kLogFileLimit) {
    if (auto started = file->start_anew(); !started) return error(started.error());
  }
  return file;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status LogFile::start_anew() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  counted_ = 0;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) report(util::errno_text("cannot delete " + path_.string()));
  auto opened = open_for_append(path_, true);
  if (!opened) return error(opened.error());
  fd_ = opened->fd;
  return ok_status();
}

void LogFile::write(std::string_view line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fd_ < 0 || (counted_ != 0 && counted_ + line.size() > kLogFileLimit)) {
    if (auto started = start_anew(); !started) {
      failed(started.error());
      return;
    }
  }
  // Bytes of a line cut short count too, so a failing disk cannot grow the
  // file past the limit unseen.
  std::size_t written = write_all(fd_, line);
  counted_ += written;
  if (written < line.size()) {
    failed(util::errno_text("cannot write to " + path_.string()));
  } else {
    worked();
  }
}

void LogFile::failed(std::string_view why) {
  if (!failing_) report(why);
  failing_ = true;
}

void LogFile::worked() {
  if (failing_) report("writing to " + path_.string() + " works again");
  failing_ = false;
}

Result<std::shared_ptr<Logger>> Logger::open(const std::filesystem::path& directory,
                                             const std::vector<std::string>& file_names) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return error("cannot create the log directory " + directory.string() + ": " + ec.message());
  std::vector<spdlog::sink_ptr> files;
  for (const auto& name : file_names) {
    files.push_back(std::make_shared<LogFileSink>(WEXLY_TRY(LogFile::open(directory / name))));
    files.back()->set_formatter(make_formatter());
  }
  auto logger = standard_output_only();
  logger->sinks_.insert(logger->sinks_.end(), files.begin(), files.end());
  return logger;
}

std::shared_ptr<Logger> Logger::standard_output_only() {
  auto logger = std::make_shared<Logger>();
  logger->standard_output_ = std::make_shared<StandardOutputSink>();
  logger->standard_output_->set_formatter(make_formatter());
  logger->sinks_.push_back(logger->standard_output_);
  return logger;
}

bool Logger::flush_standard_output(std::chrono::milliseconds limit) {
  return std::static_pointer_cast<StandardOutputSink>(standard_output_)->flush_within(limit);
}

void Logger::write(log::Level level, std::string_view target, std::string_view message) {
  if (level == log::Level::debug) return;  // below the INFO threshold
  std::shared_ptr<spdlog::logger> target_logger;
  {
    // One spdlog logger per target: the target is the logger's name in the line.
    std::lock_guard<std::mutex> hold(loggers_mutex_);
    auto& slot = loggers_[std::string(target)];
    if (!slot) {
      slot = std::make_shared<spdlog::logger>(std::string(target), sinks_.begin(), sinks_.end());
      slot->set_level(spdlog::level::info);
      slot->flush_on(spdlog::level::info);
    }
    target_logger = slot;
  }
  std::string shown = loggable(message);
  // One record at a time through every output, so all of them show the
  // same order (standard output's part never waits).
  std::lock_guard<std::mutex> hold(records_mutex_);
  target_logger->log(to_spdlog(level), spdlog::string_view_t(shown.data(), shown.size()));
}

Status install_logging(std::string_view product_name, std::string_view identifier) {
  Status files = ok_status();
  std::shared_ptr<Logger> logger;
  if (auto directory = log_directory(identifier); !directory) {
    files = error(directory.error());
  } else if (auto opened = Logger::open(*directory, {std::string(product_name) + ".log", std::string(kFixedLogFileName)});
             !opened) {
    files = error(opened.error());
  } else {
    logger = opened.value();
  }
  // The log files are an aid: without them the lines still reach standard output.
  if (!logger) logger = Logger::standard_output_only();
  log::install([logger](log::Level level, std::string_view target,
                        std::string_view message) { logger->write(level, target, message); },
               [logger] { logger->flush_standard_output(kStandardOutputExitWait); });
  return files;
}

}  // namespace wexly::app
