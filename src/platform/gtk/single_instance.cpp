#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "util/file.hpp"

namespace wexly::platform::gtk {
namespace {

using util::errno_text;

// The lock's holder may be starting (its socket not listening yet) or ending
// (about to let go of the lock): a few short tries cover both.
constexpr int kLockAttempts = 50;
constexpr auto kLockRetry = std::chrono::milliseconds(20);

constexpr const char* kLockName = "/instance.lock";
constexpr const char* kSocketName = "/instance.socket";

bool socket_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connection is the whole request: the holder shows its widget.
bool ask_holder(const std::string& socket_path) {
  sockaddr_un address;
  if (!socket_address(socket_path, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return reached;
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (listen_source_ != 0) g_source_remove(listen_source_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (application_) g_object_unref(application_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string SingleInstance::runtime_folder(const std::string& identifier) {
  return std::string(g_get_user_runtime_dir()) + "/" + identifier;
}

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& identifier) {
  // The bus name hands a start over within one session; the lock file also
  // covers starts without a bus and from another session of the same user.
  auto on_bus = claim_bus(identifier);
  if (on_bus && *on_bus == Claim::handed_over) return on_bus;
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
  GError* failure = nullptr;
  if (!g_application_register(application_, nullptr, &failure)) {
    std::string text = failure ? failure->message : "unknown error";
    if (failure) g_error_free(failure);
    return error("cannot register on the session bus: " + text);
  }
  // Without a session bus GApplication carries on as a lone instance.
  GDBusConnection* bus = g_application_get_dbus_connection(application_);
  if (!bus || !g_application_get_is_remote(application_)) return Claim::first;
  g_application_activate(application_);
  // The request is sent by GDBus's worker: wait until it has left.
  if (!g_dbus_connection_flush_sync(bus, nullptr, &failure)) {
    std::string text = failure ? failure->message : "unknown error";
    if (failure) g_error_free(failure);
    return error("cannot reach the running instance: " + text);
  }
  return Claim::handed_over;
}

Result<SingleInstance::Claim> SingleInstance::claim_lock_file(const std::string& identifier) {
  std::string folder = runtime_folder(identifier);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return error(errno_text("cannot create " + folder));
  std::string lock_path = folder + kLockName;
  std::string socket_path = folder + kSocketName;
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return error(errno_text("cannot open " + lock_path));
  lock_fd_ = fd;

  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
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
    if (ask_holder(socket_path)) return Claim::handed_over;
    std::this_thread::sleep_for(kLockRetry);
  }
  return Claim::unreachable;
}

Status SingleInstance::listen(const std::string& socket_path) {
  sockaddr_un address;
  if (!socket_address(socket_path, address)) return error("the socket path is too long: " + socket_path);
  // A socket left by an instance that ended: the lock says it is gone.
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return error(errno_text("cannot make a socket"));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
    std::string failure = errno_text("cannot listen on " + socket_path);
    ::close(fd);
    return error(failure);
  }
  listen_fd_ = fd;
  listen_source_ = g_unix_fd_add(
      fd, G_IO_IN,
      +[](int listening, GIOCondition, gpointer self) -> gboolean {
        int taken = 0;
        while (true) {
          int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
          if (connection < 0) break;
          ::close(connection);
          ++taken;
        }
        if (taken > 0) static_cast<SingleInstance*>(self)->another_start();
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
