// One running program per user, so two processes never write the same
// state files.
//
// The first start owns the application's name on the session bus (a
// GApplication); a later start asks it to show its widget ("Activate") and
// ends. An fcntl lock on a file in the user's private runtime folder also
// guards starts without a bus or from another session; there the holder's
// socket beside the lock file carries the request (instance_socket.hpp).
// (Not a signal: WebKit's threads use SIGUSR1 and SIGUSR2 themselves.)
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "util/file.hpp"
#include "util/result.hpp"

typedef struct _GApplication GApplication;

namespace wexly::platform::gtk {

class SingleInstance {
 public:
  // `unreachable`: another instance runs but did not answer in time.
  enum class Claim { first, handed_over, unreachable };

  // Ample for a holder whose main loop is busy (its first scan runs there),
  // and with the lock file's wait after it a holder that answers neither is
  // given up well within 30 s, start-up included.
  static constexpr std::chrono::milliseconds kBusWait{20'000};

  // `bus_wait`: how long the bus hand-over may take in all (tests shorten it).
  explicit SingleInstance(std::chrono::milliseconds bus_wait = kBusWait) : bus_wait_(bus_wait) {}
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims `identifier` (the application id, "com.wexly.desktop") for this
  // process, or hands the start over to the process that holds it. Call on
  // the main thread before the main loop runs. Gives up on a holder that
  // does not answer: within 2 s through the lock file, within 30 s in all
  // with a session bus. An error means neither could be done; the caller
  // decides whether to go on.
  Result<Claim> claim(const std::string& identifier);

  // Main thread: `show` runs for every later start from now on; requests
  // that came earlier are answered without it (start-up shows the widget
  // anyway).
  void on_another_start(std::function<void()> show);

  // The private folder claim() chose for the lock file, the socket and the
  // tray icon (runtime_folder.hpp); empty when it found none, or handed the
  // start over before it needed one.
  const std::string& runtime_folder() const { return folder_; }

 private:
  Result<Claim> claim_bus(const std::string& identifier);
  Result<Claim> claim_lock_file(const std::string& identifier);
  Status listen(const std::string& socket_path);
  void another_start() const;

  std::chrono::milliseconds bus_wait_;
  GApplication* application_ = nullptr;
  std::string folder_;
  std::optional<util::File> lock_;
  std::optional<util::File> listening_;
  unsigned listen_source_ = 0;
  std::function<void()> show_;
};

}  // namespace wexly::platform::gtk
