/*
 * Plays the platform shell without any display: each window, tray, shortcut and open request
 * becomes a JSON line written through the recorder, and the Config decides which of them answer
 * with an error. A queue of steps, drained by run, stands in for the main thread; other threads
 * post to it, and most requests wait there until their step has run, so records come out in queue
 * order. Windows and menu items hold a reference to the shell, which must outlive them. Commands
 * from a page are admitted by window label and origin before reaching the command handler.
 */
#include "platform/headless/headless_shell.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>

#include "util/log.hpp"

namespace wexly::platform::headless {
namespace {

using Json = nlohmann::ordered_json;

// Indent -1 keeps each record on a single line; invalid UTF-8 is replaced instead of throwing.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A whole number stays an integer in the record ("width":380, not 380.0).
Json number(double value) {
  // Below 1e15 the cast is exact: 380.0 records as 380, 380.5 stays a double, and NaN fails the
  // comparison and stays a double.
  if (std::floor(value) == value && std::abs(value) < 1e15) return static_cast<std::int64_t>(value);
  return value;
}

Json request(std::string_view kind, std::string_view op) {
  Json line;
  line[std::string(kind)] = op;
  return line;
}

std::string with_outcome(Json line, bool ok) {
  if (!ok) line["ok"] = false;
  return dump(line);
}

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessShell& shell, WindowOptions options) : shell_(shell), options_(std::move(options)) {}

  const std::string& label() const override { return options_.label; }

  Result<std::optional<Monitor>> current_monitor() override {
    // Starts from an empty optional; the step then sets the configured monitor, itself empty for
    // "none", or the failure.
    Result<std::optional<Monitor>> answer = std::optional<Monitor>{};
    shell_.run_on_main_and_wait([&] {
      if (shell_.config().fails("monitor")) {
        answer = error(HeadlessShell::failure_text("monitor"));
      } else {
        answer = shell_.config().monitor;
      }
    });
    return answer;
  }

  Result<PhysicalSize> outer_size() override {
    PhysicalSize size;
    shell_.run_on_main_and_wait([&] {
      double scale = shell_.config().scale;
      // Requested size times scale, rounded: a width of 380 at scale 1.25 gives 475. There is no
      // failure step for this request.
      size.width = static_cast<std::int32_t>(std::lround(options_.width * scale));
      size.height = static_cast<std::int32_t>(std::lround(options_.height * scale));
    });
    return size;
  }

  // Queued to the main thread ahead of later requests and not awaited. A
  // step that cannot be queued is refused at once.
  Status configure() override {
    // The failure check and its record run on the calling thread, so this line can land ahead of
    // steps still queued.
    if (shell_.config().fails("configure")) {
      shell_.record(with_outcome(request("window", "configure"), false));
      return error(HeadlessShell::failure_text("configure"));
    }
    // Captures the window by pointer, so the window must still exist when a queued step runs.
    auto step = [this] { shell_.record(dump(request("window", "configure"))); };
    if (shell_.on_main_thread()) {
      step();
    } else {
      shell_.post_to_main(step);
    }
    return ok_status();
  }

  Status move_to(std::int32_t x, std::int32_t y) override {
    Json line = request("window", "move");
    line["x"] = x;
    line["y"] = y;
    return plain_request(std::move(line), "move");
  }

  Status show() override { return plain_request(request("window", "show"), "show"); }
  Status hide() override { return plain_request(request("window", "hide"), "hide"); }
  Status focus() override { return plain_request(request("window", "focus"), "focus"); }

  Status eval(std::string_view script) override {
    Json line = request("window", "eval");
    line["script"] = script;
    return plain_request(std::move(line), "eval");
  }

  Status open_devtools() override { return plain_request(request("window", "devtools"), "devtools"); }

 private:
  // Carries one request to the main thread, records it there and answers.
  Status plain_request(Json line, std::string_view step) {
    Status answer = ok_status();
    // Failure is decided, recorded and answered on the main thread while the caller waits, so the
    // line is written before the call returns.
    shell_.run_on_main_and_wait([&] {
      bool fails = shell_.config().fails(step);
      shell_.record(with_outcome(line, !fails));
      if (fails) answer = error(HeadlessShell::failure_text(step));
    });
    return answer;
  }

  HeadlessShell& shell_;
  WindowOptions options_;
};

class HeadlessMenuItem final : public TrayMenuItem {
 public:
  HeadlessMenuItem(HeadlessShell& shell, std::string id, std::string text)
      : shell_(shell), id_(std::move(id)), text_(std::move(text)) {}

  const std::string& id() const override { return id_; }

  // A change from another thread waits until the main thread has made it.
  Status set_text(std::string_view text) override {
    shell_.run_on_main_and_wait([&] {
      text_ = std::string(text);
      Json line = request("tray", "set-text");
      line["item"] = id_;
      line["text"] = text_;
      shell_.record(dump(line));
    });
    return ok_status();
  }

  std::string text() const { return text_; }

 private:
  HeadlessShell& shell_;
  std::string id_;
  std::string text_;  // touched on the main thread only
};

}  // namespace

// main_thread_ starts as the constructing thread so on_main_thread answers before run; run then
// takes its own thread.
HeadlessShell::HeadlessShell(Config config, Recorder& recorder, std::vector<std::string> command_windows)
    : config_(std::move(config)),
      recorder_(recorder),
      command_windows_(std::move(command_windows)),
      main_thread_(std::this_thread::get_id()) {}

HeadlessShell::~HeadlessShell() = default;

std::string HeadlessShell::failure_text(std::string_view step) {
  return "headless " + std::string(step) + " failure";
}

void HeadlessShell::record(std::string line) { recorder_.write_line(line); }

void HeadlessShell::set_handlers(Handlers handlers) { handlers_ = std::move(handlers); }

int HeadlessShell::run(std::function<void()> ready) {
  main_thread_ = std::this_thread::get_id();
  if (ready) ready();
  while (true) {
    std::function<void()> step;
    {
      std::unique_lock<std::mutex> hold(queue_mutex_);
      // Wakes for a queued step or a stop status; queued steps still run first, and the loop
      // returns only once the queue is empty after stop.
      queue_ready_.wait(hold, [&] { return !queue_.empty() || stop_status_; });
      if (queue_.empty()) return *stop_status_;
      step = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so a step may post further steps, and run_on_main_and_wait inside it
    // runs inline instead of waiting.
    step();
  }
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void HeadlessShell::post_to_main(std::function<void()> step) {
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    queue_.push_back(std::move(step));
  }
  queue_ready_.notify_one();
}

void HeadlessShell::stop(int status) {
  // Stopping is itself a queued step, so every request posted before it still runs.
  post_to_main([this, status] {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    stop_status_ = status;
  });
}

void HeadlessShell::run_on_main_and_wait(const std::function<void()>& request) {
  // Waiting here on the main thread would never finish, since only this thread drains the queue.
  if (on_main_thread()) {
    request();
    return;
  }
  // Held in a shared_ptr because std::function needs a copyable callable; capturing request by
  // reference holds because the caller blocks until the step has run.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post_to_main([&request, done] {
    request();
    done->set_value();
  });
  finished.wait();
}

std::shared_ptr<Window> HeadlessShell::find_window(std::string_view label) {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  for (auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

Result<std::shared_ptr<Window>> HeadlessShell::create_window(const WindowOptions& options) {
  Result<std::shared_ptr<Window>> answer = std::shared_ptr<Window>{};
  run_on_main_and_wait([&] {
    Json line = request("window", "create");
    line["label"] = options.label;
    line["page"] = options.page;
    line["title"] = options.title;
    line["width"] = number(options.width);
    line["height"] = number(options.height);
    line["visible"] = options.visible;
    line["decorations"] = options.decorations;
    line["shadow"] = options.shadow;
    line["transparent"] = options.transparent;
    line["always_on_top"] = options.always_on_top;
    line["resizable"] = options.resizable;
    bool fails = config_.fails("create");
    record(with_outcome(line, !fails));
    // A failed create is still recorded, with "ok":false, but adds no window.
    if (fails) {
      answer = error(failure_text("create"));
      return;
    }
    auto window = std::make_shared<HeadlessWindow>(*this, options);
    // Only the list is under windows_mutex_, so find_window can run on any thread.
    std::lock_guard<std::mutex> hold(windows_mutex_);
    windows_.push_back(window);
    answer = std::shared_ptr<Window>(window);
  });
  return answer;
}

Result<std::shared_ptr<TrayMenuItem>> HeadlessShell::create_menu_item(std::string id, std::string text) {
  return std::shared_ptr<TrayMenuItem>(std::make_shared<HeadlessMenuItem>(*this, std::move(id), std::move(text)));
}

Status HeadlessShell::create_tray(std::vector<std::shared_ptr<TrayMenuItem>> items) {
  run_on_main_and_wait([&] {
    Json list = Json::array();
    for (const auto& item : items) {
      Json entry;
      entry["id"] = item->id();
      // Items of another TrayMenuItem type are recorded with an empty text.
      auto* headless_item = dynamic_cast<HeadlessMenuItem*>(item.get());
      entry["text"] = headless_item != nullptr ? headless_item->text() : std::string();
      list.push_back(std::move(entry));
    }
    Json line = request("tray", "created");
    line["items"] = std::move(list);
    record(dump(line));
  });
  return ok_status();
}

Status HeadlessShell::register_shortcut(std::string_view accel) {
  bool fails = config_.fails("shortcut");
  run_on_main_and_wait([&] {
    Json line = request("shortcut", "register");
    line["accel"] = accel;
    // Unlike with_outcome, this record always carries "ok", true or false.
    line["ok"] = !fails;
    record(dump(line));
  });
  if (fails) return error(failure_text("shortcut"));
  return ok_status();
}

void HeadlessShell::emit(std::string_view event, std::string_view payload_json) {
  // The event name is JSON-escaped, but the payload is spliced in as given and must already be
  // JSON; an empty payload becomes null.
  std::string line = "{\"event\":" + dump(Json(event)) + ",\"payload\":";
  line.append(payload_json.empty() ? std::string_view("null") : payload_json);
  line += '}';
  record(std::move(line));
}

Status HeadlessShell::open_url(std::string_view url) {
  bool fails = config_.fails("open");
  Json line;
  line["open"] = url;
  // Recorded on the calling thread without going through the queue.
  record(with_outcome(line, !fails));
  if (fails) return error(failure_text("open"));
  return ok_status();
}

// Folders are recorded exactly like URLs, under "open" and with the same failure step.
Status HeadlessShell::open_folder(std::string_view path) { return open_url(path); }

void HeadlessShell::exit_now(int status) {
  // _exit skips destructors and atexit handlers, so the recorder, log and standard streams are
  // flushed by hand first.
  recorder_.flush();
  log::finish();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void HeadlessShell::deliver_command(const CallOrigin& origin, std::string name, std::string args_json,
                                    CommandReply reply) {
  // A refused call is answered at once with the admission error and never reaches the handler.
  if (auto admitted = admit_call(command_windows_, origin); !admitted) return reply(error(admitted.error()));
  hand_over_call(handlers_.command, CommandCall{std::move(name), std::move(args_json), std::move(reply)});
}

void HeadlessShell::deliver_tray_menu(std::string_view item_id) {
  // Each deliver_ call does nothing when its handler is unset.
  if (handlers_.tray_menu) handlers_.tray_menu(item_id);
}

void HeadlessShell::deliver_tray_icon(const TrayIconEvent& event) {
  if (handlers_.tray_icon) handlers_.tray_icon(event);
}

void HeadlessShell::deliver_shortcut(const Shortcut& shortcut, ShortcutState state) {
  if (handlers_.shortcut) handlers_.shortcut(shortcut, state);
}

}  // namespace wexly::platform::headless
