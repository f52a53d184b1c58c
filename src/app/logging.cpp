#include "app/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "util/paths.hpp"

namespace wexly::app {
namespace {

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

int open_for_append(const std::filesystem::path& path, bool truncate) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

void report(const std::filesystem::path& path, std::string_view what, int code) {
  std::string line = "log: " + std::string(what) + " " + path.string() + ": " + os_error(code) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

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
  // Fractions of a second are cut off, not rounded.
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line;
  line.reserve(64 + target.size() + message.size());
  line += stamp;
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

Result<std::unique_ptr<LogFile>> LogFile::open(std::filesystem::path path) {
  int fd = open_for_append(path, false);
  if (fd < 0) return error("cannot open " + path.string() + ": " + os_error(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    ::close(fd);
    return error("cannot read the size of " + path.string() + ": " + os_error(code));
  }
  std::unique_ptr<LogFile> file(new LogFile(std::move(path), fd, static_cast<std::uint64_t>(info.st_size)));
  if (file->counted_ >= kLogFileLimit && !file->start_anew()) {
    return error("cannot start " + file->path_.string() + " anew: " + os_error(errno));
  }
  return file;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogFile::start_anew() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) report(path_, "cannot delete", errno);
  fd_ = open_for_append(path_, true);
  counted_ = 0;
  if (fd_ < 0) {
    report(path_, "cannot reopen", errno);
    return false;
  }
  return true;
}

void LogFile::write(std::string_view line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fd_ < 0 || (counted_ != 0 && counted_ + line.size() > kLogFileLimit)) {
    if (!start_anew()) return;
  }
  if (!write_all(fd_, line)) {
    report(path_, "cannot write to", errno);
    return;
  }
  counted_ += line.size();
}

Result<std::shared_ptr<Logger>> Logger::open(const std::filesystem::path& directory,
                                             const std::vector<std::string>& file_names) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return error("cannot create the log directory " + directory.string() + ": " + ec.message());
  auto logger = std::make_shared<Logger>();
  for (const auto& name : file_names) {
    auto file = LogFile::open(directory / name);
    if (!file) return error(file.error());
    logger->files_.push_back(std::move(file.value()));
  }
  return logger;
}

void Logger::write(log::Level level, std::string_view target, std::string_view message) {
  if (level == log::Level::debug) return;  // below the INFO threshold
  std::string line = format_log_line(level, target, message, std::chrono::system_clock::now());
  {
    std::lock_guard<std::mutex> hold(stdout_mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  for (auto& file : files_) file->write(line);
}

Status install_logging(std::string_view product_name, std::string_view identifier) {
  auto directory = log_directory(identifier);
  if (!directory) return error(directory.error());
  auto logger = Logger::open(*directory, {std::string(product_name) + ".log", std::string(kFixedLogFileName)});
  if (!logger) return error(logger.error());
  std::shared_ptr<Logger> shared = logger.value();
  log::install([shared](log::Level level, std::string_view target, std::string_view message) {
    shared->write(level, target, message);
  });
  return ok_status();
}

}  // namespace wexly::app
