#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/gtk/instance_socket.hpp"
#include "platform/gtk/runtime_folder.hpp"

namespace wexly::platform::gtk {
namespace {

using std::chrono::steady_clock;
using util::errno_text;

// The whole hand-over through the lock file: the holder may be starting (its
// socket not listening yet) or ending (about to let go of the lock), and
// gets this long to answer.
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockRetry = std::chrono::milliseconds(20);

constexpr const char* kLockName = "/instance.lock";
constexpr const char* kSocketName = "/instance.socket";

std::string take_message(GError* failure) {
  std::string text = failure ? failure->message : "unknown error";
  if (failure) g_error_free(failure);
  return text;
}

// GApplication's object path for `identifier`: "/com/wexly/desktop".
std::string object_path_of(const std::string& identifier) {
  std::string path = "/" + identifier;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

// Cancels `cancellable` at `deadline` unless it goes out of scope first:
// g_application_register makes blocking bus calls with no limit of their
// own but D-Bus's default for each.
class CancelAtDeadline {
 public:
  CancelAtDeadline(GCancellable* cancellable, steady_clock::time_point deadline)
      : thread_([this, cancellable, deadline] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_until(lock, deadline, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~CancelAtDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  CancelAtDeadline(const CancelAtDeadline&) = delete;
  CancelAtDeadline& operator=(const CancelAtDeadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest exists
};

}  // namespace

SingleInstance::~SingleInstance() {
  if (listen_source_ != 0) g_source_remove(listen_source_);
  if (application_) g_object_unref(application_);
}

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& identifier) {
  // The bus name hands a start over within one session; the lock file also
  // covers starts without a bus and from another session of the same user.
  auto on_bus = claim_bus(identifier);
  if (on_bus && *on_bus != Claim::first) return on_bus;
  if (!on_bus) {
    std::fprintf(stderr, "wexly-desktop: %s; the lock file alone keeps one instance\n", on_bus.error().c_str());
  }
  return claim_lock_file(identifier);
}

Result<SingleInstance::Claim> SingleInstance::claim_bus(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str())) return error("invalid application id " + identifier);
  application_ = g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<SingleInstance*>(self)->another_start();
                   }),
                   this);
  auto deadline = steady_clock::now() + bus_wait_;
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  CancelAtDeadline timer(cancellable, deadline);  // gone, with its thread, before the cancellable

  // A later start also asks the holder for its actions here, and waits.
  GError* failure = nullptr;
  if (!g_application_register(application_, cancellable, &failure)) {
    std::string text = take_message(failure);
    if (g_cancellable_is_cancelled(cancellable)) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bus_wait_).count();
      text = "no answer within " + std::to_string(seconds) + " s";
    }
    return error("cannot register on the session bus: " + text);
  }
  // Without a session bus GApplication carries on as a lone instance.
  GDBusConnection* bus = g_application_get_dbus_connection(application_);
  if (!bus || !g_application_get_is_remote(application_)) return Claim::first;

  // g_application_activate sends the request without waiting for the reply,
  // which the holder gives once its main loop has shown the widget.
  int timeout_ms = std::max<int>(
      1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count()));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, identifier.c_str(), object_path_of(identifier).c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancellable, &failure);
  if (!reply) {
    std::fprintf(stderr, "wexly-desktop: no answer on the session bus: %s\n", take_message(failure).c_str());
    return Claim::unreachable;
  }
  g_variant_unref(reply);
  return Claim::handed_over;
}

Result<SingleInstance::Claim> SingleInstance::claim_lock_file(const std::string& identifier) {
  folder_ = WEXLY_TRY(private_runtime_folder(identifier));
  std::string lock_path = folder_ + kLockName;
  std::string socket_path = folder_ + kSocketName;
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return error(errno_text("cannot open " + lock_path));
  lock_ = util::File::adopt(fd);
  // The umask may have left less; a later start must still open it.
  if (::fchmod(fd, 0600) != 0) return error(errno_text("cannot set the mode of " + lock_path));

  auto deadline = steady_clock::now() + kLockWait;
  while (true) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &whole) == 0) {
      // Later starts without a bus find us there; without it they cannot
      // hand over, but this process still is the one instance.
      if (auto listening = listen(socket_path); !listening) {
        std::fprintf(stderr, "wexly-desktop: %s\n", listening.error().c_str());
      }
      return Claim::first;
    }
    if (errno != EACCES && errno != EAGAIN) return error(errno_text("cannot lock " + lock_path));
    if (ask_holder(socket_path, deadline)) return Claim::handed_over;
    auto now = steady_clock::now();
    if (now >= deadline) return Claim::unreachable;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(kLockRetry, deadline - now));
  }
}

Status SingleInstance::listen(const std::string& socket_path) {
  listening_ = WEXLY_TRY(listen_for_starts(socket_path));
  listen_source_ = g_unix_fd_add(
      listening_->fd(), G_IO_IN,
      +[](int listening, GIOCondition, gpointer self) -> gboolean {
        answer_starts(listening, [self] { static_cast<SingleInstance*>(self)->another_start(); });
        return G_SOURCE_CONTINUE;
      },
      this);
  return ok_status();
}

void SingleInstance::on_another_start(std::function<void()> show) { show_ = std::move(show); }

void SingleInstance::another_start() const {
  if (show_) show_();
}

}  // namespace wexly::platform::gtk
