// One running program per user, so two processes never write the same
// state files.
//
// The first start owns the application's name on the session bus (a
// GApplication); a later start asks it to show its widget ("activate") and
// ends. An fcntl lock on a file in the user's runtime folder also guards
// starts without a bus or from another session; there a connection to the
// holder's socket beside the lock file carries the request. (Not a signal:
// WebKit's threads use SIGUSR1 and SIGUSR2 themselves.)
#pragma once

#include <functional>
#include <string>

#include "util/result.hpp"

typedef struct _GApplication GApplication;

namespace wexly::platform::gtk {

class SingleInstance {
 public:
  // `unreachable`: another instance holds the lock but takes no request.
  enum class Claim { first, handed_over, unreachable };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims `identifier` (the application id, "com.wexly.desktop") for this
  // process, or hands the start over to the process that holds it. Call on
  // the main thread before the main loop runs. An error means neither could
  // be done; the caller decides whether to go on.
  Result<Claim> claim(const std::string& identifier);

  // Main thread: `show` runs for every later start from now on; requests
  // that came earlier are dropped (start-up shows the widget anyway).
  void on_another_start(std::function<void()> show);

  // The folder of the lock file and the socket for `identifier`.
  static std::string runtime_folder(const std::string& identifier);

 private:
  Result<Claim> claim_bus(const std::string& identifier);
  Result<Claim> claim_lock_file(const std::string& identifier);
  Status listen(const std::string& socket_path);
  void another_start() const;

  GApplication* application_ = nullptr;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned listen_source_ = 0;
  std::function<void()> show_;
};

}  // namespace wexly::platform::gtk
