#include "platform/gtk/instance_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace wexly::platform::gtk {
namespace {

using std::chrono::steady_clock;
using util::errno_text;
using util::File;

constexpr std::string_view kShown = "shown\n";
constexpr int kBacklog = 8;

bool socket_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

const sockaddr* as_address(const sockaddr_un& address) { return reinterpret_cast<const sockaddr*>(&address); }

// Milliseconds left until `deadline`, rounded up so a wait never ends early.
int milliseconds_until(steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Result<File> listen_for_starts(const std::string& path) {
  sockaddr_un address;
  if (!socket_address(path, address)) return error("the socket path is too long: " + path);
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return error(errno_text("cannot make a socket"));
  File listening = File::adopt(fd);
  // bind() gives the socket file what the umask leaves of 0777, and a chmod
  // afterwards would leave a moment without it: narrow the umask instead.
  // Nothing else creates files while the instance is claimed.
  mode_t umask_before = ::umask(0177);
  int bound = ::bind(fd, as_address(address), sizeof(address));
  int bind_error = errno;
  ::umask(umask_before);
  errno = bind_error;
  if (bound != 0 || ::listen(fd, kBacklog) != 0) return error(errno_text("cannot listen on " + path));
  return listening;
}

int answer_starts(int listening, const std::function<void()>& show) {
  std::vector<File> waiting;
  while (true) {
    int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) break;
    waiting.push_back(File::adopt(connection));
  }
  if (waiting.empty()) return 0;
  if (show) show();
  // One short line into an empty socket buffer: it never blocks. A start that
  // has given up already is no concern.
  for (const File& start : waiting) (void)::send(start.fd(), kShown.data(), kShown.size(), MSG_NOSIGNAL);
  return static_cast<int>(waiting.size());
}

bool ask_holder(const std::string& path, steady_clock::time_point deadline) {
  sockaddr_un address;
  if (!socket_address(path, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  File connection = File::adopt(fd);
  // Without blocking, a full queue (a holder that takes no one) fails at once
  // with EAGAIN, as a missing or closed socket does with its own error: in
  // each case there is no answer now.
  if (::connect(fd, as_address(address), sizeof(address)) != 0) return false;

  char answer[kShown.size()];
  std::size_t received = 0;
  while (received < kShown.size()) {
    pollfd readable{fd, POLLIN, 0};
    int ready = ::poll(&readable, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::recv(fd, answer + received, kShown.size() - received, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;  // closed, or reset by a holder that ended, without the answer
    received += static_cast<std::size_t>(n);
  }
  return std::string_view(answer, received) == kShown;
}

}  // namespace wexly::platform::gtk
