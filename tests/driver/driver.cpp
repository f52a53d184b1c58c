// wexly-driver: the real start-up and core over the headless shell.
//
// Reads page command calls and shell actions as JSON lines on standard
// input and appends answers, events and platform requests as JSON lines to
// the file given by --out. Standard output carries the log lines.
//
// Test hooks: WEXLY_DRIVER_REFRESH_MS replaces the 30-second period of the
// periodic refresher, WEXLY_DRIVER_REQUEST_LIMIT_MS the 30-second time limit
// of each request to the ranking service.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "app/startup.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/headless/recorder.hpp"
#include "app/refresh.hpp"
#include "util/fail_start.hpp"

namespace {

using Json = nlohmann::ordered_json;
using wexly::platform::headless::HeadlessShell;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Every call comes from the widget page in its own window.
const wexly::platform::CallOrigin kWidgetPage{"overlay", "wexly://localhost/overlay.html"};

// Appends whole lines to the --out file; each line is on disk when
// write_line returns.
class FileRecorder final : public wexly::platform::headless::Recorder {
 public:
  explicit FileRecorder(int fd) : fd_(fd) {}

  void write_line(std::string_view json) override { write_parts({json, "\n"}); }

  // One line made of `parts`, written without joining them first: an answer
  // may be megabytes long, and a copy of it would count in the memory the
  // driver is measured by.
  void write_parts(std::initializer_list<std::string_view> parts) {
    std::vector<iovec> rest;
    for (std::string_view part : parts) rest.push_back({const_cast<char*>(part.data()), part.size()});
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t first = 0;
    while (first < rest.size()) {
      ssize_t put = ::writev(fd_, rest.data() + first, static_cast<int>(std::min<std::size_t>(rest.size() - first, IOV_MAX)));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      for (auto done = static_cast<std::size_t>(put); first < rest.size() && done > 0;) {
        std::size_t taken = std::min(done, rest[first].iov_len);
        rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + taken;
        rest[first].iov_len -= taken;
        done -= taken;
        if (rest[first].iov_len == 0) ++first;
      }
      while (first < rest.size() && rest[first].iov_len == 0) ++first;
    }
  }

  void flush() override {
    std::lock_guard<std::mutex> hold(mutex_);
    ::fdatasync(fd_);
  }

 private:
  std::mutex mutex_;
  int fd_;
};

// Lines taken from standard input that are not answered yet.
class Pending {
 public:
  void add() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      --count_;
    }
    changed_.notify_all();
  }
  // True when everything was answered within `limit`.
  bool wait_all(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long count_ = 0;
};

class Driver {
 public:
  Driver(HeadlessShell& shell, wexly::app::Services& services, FileRecorder& out)
      : shell_(shell), services_(services), out_(out) {}

  // Feeds standard input to the main thread, line by line; at its end waits
  // (at most 10 s) for the answers and ends the process with status 0.
  void read_input() {
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      Json line = Json::parse(text, nullptr, false);
      if (line.is_discarded() || !line.is_object()) {
        std::fprintf(stderr, "wexly-driver: skipped input that is not a JSON object: %s\n", text.c_str());
        continue;
      }
      pending_.add();
      shell_.post_to_main([this, line = std::move(line)] { handle(line); });
    }
    pending_.wait_all(std::chrono::seconds(10));
    // Through the main queue, so a start-up still under way ends first.
    shell_.post_to_main([this] { shell_.exit_now(0); });
  }

 private:
  static std::string id_of(const Json& line) {
    auto id = line.find("id");
    return id == line.end() ? "null" : dump(*id);
  }

  void answer(const std::string& id, std::string_view member, std::string_view json) {
    out_.write_parts({"{\"id\":" + id + ",\"" + std::string(member) + "\":", json, "}\n"});
    pending_.done();
  }

  void fail(const std::string& id, const std::string& text) { answer(id, "err", dump(Json(text))); }

  static std::string text_member(const Json& line, const char* key) {
    auto found = line.find(key);
    return found != line.end() && found->is_string() ? found->get<std::string>() : std::string();
  }

  void handle(const Json& line) {
    std::string id = id_of(line);
    if (auto invoke = line.find("invoke"); invoke != line.end()) {
      if (!invoke->is_string()) return fail(id, "driver: `invoke` must be a command name");
      auto args = line.find("args");
      std::string args_json = args == line.end() ? "{}" : dump(*args);
      auto answered = std::make_shared<std::atomic<bool>>(false);
      shell_.deliver_command(kWidgetPage, invoke->get<std::string>(), std::move(args_json),
                             [this, id, answered](wexly::Result<std::string> result) {
                               if (answered->exchange(true)) return;
                               if (result) {
                                 answer(id, "ok", *result);
                               } else {
                                 answer(id, "err", dump(Json(result.error())));
                               }
                             });
      return;
    }
    std::string action = text_member(line, "shell");
    if (action == "tray-menu") {
      shell_.deliver_tray_menu(text_member(line, "item"));
    } else if (action == "tray-icon") {
      wexly::platform::TrayIconEvent event;
      if (!read_tray_event(line, event)) return fail(id, "driver: unknown tray-icon kind, button or state");
      shell_.deliver_tray_icon(event);
    } else if (action == "shortcut") {
      wexly::platform::Shortcut shortcut;
      wexly::platform::ShortcutState state{};
      if (!read_shortcut(line, shortcut, state)) return fail(id, "driver: unknown shortcut modifier or state");
      shell_.deliver_shortcut(shortcut, state);
    } else if (action == "refresh") {
      wexly::app::refresh(services_.refresh);
    } else if (action == "poison") {
      std::string lock = text_member(line, "lock");
      if (lock == "metrics") {
        services_.metrics.poison();
      } else if (lock == "points") {
        services_.points.poison();
      } else if (lock == "ranking") {
        services_.ranking.poison();
      } else {
        return fail(id, "driver: unknown lock `" + lock + "`");
      }
    } else {
      return fail(id, "driver: unknown line (neither `invoke` nor a known `shell` action)");
    }
    answer(id, "done", "true");
  }

  static bool read_tray_event(const Json& line, wexly::platform::TrayIconEvent& event) {
    using namespace wexly::platform;
    std::string kind = text_member(line, "kind"), button = text_member(line, "button"),
                state = text_member(line, "state");
    if (kind == "click") {
      event.kind = TrayIconEventKind::click;
    } else if (kind == "double-click") {
      event.kind = TrayIconEventKind::double_click;
    } else if (kind == "enter") {
      event.kind = TrayIconEventKind::enter;
    } else if (kind == "move") {
      event.kind = TrayIconEventKind::move;
    } else if (kind == "leave") {
      event.kind = TrayIconEventKind::leave;
    } else {
      return false;
    }
    if (button == "left" || button.empty()) {
      event.button = MouseButton::left;
    } else if (button == "right") {
      event.button = MouseButton::right;
    } else if (button == "middle") {
      event.button = MouseButton::middle;
    } else {
      return false;
    }
    if (state == "up" || state.empty()) {
      event.state = ButtonState::up;
    } else if (state == "down") {
      event.state = ButtonState::down;
    } else {
      return false;
    }
    return true;
  }

  static bool read_shortcut(const Json& line, wexly::platform::Shortcut& shortcut,
                            wexly::platform::ShortcutState& state) {
    if (auto mods = line.find("mods"); mods != line.end() && mods->is_array()) {
      for (const auto& mod : *mods) {
        std::string name = mod.is_string() ? mod.get<std::string>() : std::string();
        if (name == "alt") {
          shortcut.alt = true;
        } else if (name == "super") {
          shortcut.super = true;
        } else if (name == "ctrl") {
          shortcut.ctrl = true;
        } else if (name == "shift") {
          shortcut.shift = true;
        } else {
          return false;
        }
      }
    }
    shortcut.key = text_member(line, "key");
    std::string pressed = text_member(line, "state");
    if (pressed == "pressed" || pressed.empty()) {
      state = wexly::platform::ShortcutState::pressed;
    } else if (pressed == "released") {
      state = wexly::platform::ShortcutState::released;
    } else {
      return false;
    }
    return true;
  }

  HeadlessShell& shell_;
  wexly::app::Services& services_;
  FileRecorder& out_;
  Pending pending_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (arg.rfind("--out=", 0) == 0) {
      out_path = arg.substr(6);
    }
  }
  // Before the --out file is opened, so that it never becomes standard output.
  wexly::app::keep_standard_descriptors_open();
  if (out_path.empty()) {
    std::fprintf(stderr, "usage: wexly-driver --out PATH\n");
    return 2;
  }
  int fd = ::open(out_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(out_path.c_str());
    return 2;
  }
  static FileRecorder recorder(fd);

  HeadlessShell* headless = nullptr;
  wexly::app::StartupOptions options;
  if (const char* period = std::getenv("WEXLY_DRIVER_REFRESH_MS")) {
    long ms = std::strtol(period, nullptr, 10);
    if (ms > 0) options.refresh_period = std::chrono::milliseconds(ms);
  }
  if (const char* limit = std::getenv("WEXLY_DRIVER_REQUEST_LIMIT_MS")) {
    long ms = std::strtol(limit, nullptr, 10);
    if (ms > 0) options.request_time_limit = std::chrono::milliseconds(ms);
  }
  options.attach = [&headless](wexly::app::Services& services) {
    static Driver driver(*headless, services, recorder);
    // The input reader lives as long as the process. A start it cannot make
    // ends like the program's own failed thread starts.
    try {
      std::thread([] { driver.read_input(); }).detach();
    } catch (const std::system_error& failure) {
      wexly::util::fail_start("unable to create the driver's input thread: " + failure.code().message());
    }
  };
  return wexly::app::run_application(
      [&headless](const wexly::app::AppContext& context) {
        auto shell = std::make_unique<HeadlessShell>(wexly::platform::headless::Config::from_env(), recorder,
                                                     context.permissions.windows);
        headless = shell.get();
        return std::unique_ptr<wexly::platform::Shell>(std::move(shell));
      },
      options);
}
