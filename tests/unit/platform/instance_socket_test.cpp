#include "platform/gtk/instance_socket.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using wexly::platform::gtk::answer_starts;
using wexly::platform::gtk::ask_holder;
using wexly::platform::gtk::listen_for_starts;
using wexly::util::File;

// How long a later start waits in these tests, and the most it may take
// beyond that before it counts as hanging.
constexpr auto kWait = 300ms;
constexpr auto kHangMargin = 2s;

// A start that only connects: queued by the kernel, then left to read.
File connect_to(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  EXPECT_GE(fd, 0);
  File connection = File::adopt(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return File::adopt(-1);
  return connection;
}

std::string read_answer(const File& connection) {
  pollfd readable{connection.fd(), POLLIN, 0};
  if (::poll(&readable, 1, 2000) != 1) return "";
  char text[64];
  ssize_t n = ::recv(connection.fd(), text, sizeof text, 0);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
}

class InstanceSocket : public testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Asks the holder at `path_`; false also when it took past the margin.
  bool ask() {
    auto started = steady_clock::now();
    bool shown = ask_holder(path_.string(), started + kWait);
    EXPECT_LT(steady_clock::now() - started, kWait + kHangMargin) << "the start waited past its deadline";
    return shown;
  }

  fs::path dir_ = fs::temp_directory_path() / ("wexly-instance-" + std::to_string(::getpid()));
  fs::path path_ = dir_ / "instance.socket";
};

// Only the holder's answer counts: each other peer leaves the start to give
// up by its deadline.
TEST_F(InstanceSocket, OnlyAnAnswerInTimeHandsTheStartOver) {
  enum class Peer { answers, stopped, closes_without_answer, answers_otherwise, answers_too_late };
  struct Case {
    const char* name;
    Peer peer;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"a holder that shows its widget", Peer::answers, true},
      {"a stopped holder (never takes the request)", Peer::stopped, false},
      {"a holder that closes without an answer", Peer::closes_without_answer, false},
      {"a peer answering something else", Peer::answers_otherwise, false},
      {"a holder answering after the deadline", Peer::answers_too_late, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listening = listen_for_starts(path_.string());
    ASSERT_TRUE(listening) << listening.error();
    std::atomic<int> shows = 0;
    std::atomic<bool> stop = false;
    std::thread holder([&] {
      int fd = listening->fd();
      while (!stop) {
        pollfd readable{fd, POLLIN, 0};
        if (c.peer == Peer::stopped || ::poll(&readable, 1, 20) != 1) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        if (c.peer == Peer::answers) {
          answer_starts(fd, [&] { ++shows; });
          continue;
        }
        File start = File::adopt(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (c.peer == Peer::answers_otherwise) (void)::send(start.fd(), "nope\n", 5, MSG_NOSIGNAL);
        if (c.peer == Peer::answers_too_late) {
          std::this_thread::sleep_for(kWait + 200ms);
          (void)::send(start.fd(), "shown\n", 6, MSG_NOSIGNAL);
        }
      }
    });
    EXPECT_EQ(ask(), c.shown);
    stop = true;
    holder.join();
    EXPECT_EQ(shows.load(), c.shown ? 1 : 0);
  }
}

// A holder that takes no one fills its queue; the next start must neither
// hang in connect nor take the queue for an answer.
TEST_F(InstanceSocket, AFullQueueIsNoAnswer) {
  auto listening = listen_for_starts(path_.string());
  ASSERT_TRUE(listening);
  std::vector<File> queued;
  while (queued.size() < 64) {
    File start = connect_to(path_);
    if (start.fd() < 0) break;
    queued.push_back(std::move(start));
  }
  ASSERT_LT(queued.size(), 64u) << "the queue never filled";
  EXPECT_FALSE(ask());
}

TEST_F(InstanceSocket, NoHolderIsNoAnswer) {
  EXPECT_FALSE(ask());  // nothing at the path
  {
    auto listening = listen_for_starts(path_.string());
    ASSERT_TRUE(listening);
  }
  ASSERT_TRUE(fs::is_socket(path_));  // left by a holder that ended
  EXPECT_FALSE(ask());
  EXPECT_FALSE(ask_holder(std::string(200, 'x'), steady_clock::now() + kWait));  // too long for a socket
}

TEST_F(InstanceSocket, StartsWaitingTogetherGetOneShowAndAnAnswerEach) {
  auto listening = listen_for_starts(path_.string());
  ASSERT_TRUE(listening);
  std::vector<File> starts;
  for (int i = 0; i < 3; ++i) starts.push_back(connect_to(path_));
  int shows = 0;
  EXPECT_EQ(answer_starts(listening->fd(), [&] { ++shows; }), 3);
  EXPECT_EQ(shows, 1);
  for (const File& start : starts) EXPECT_EQ(read_answer(start), "shown\n");
  EXPECT_EQ(answer_starts(listening->fd(), [&] { ++shows; }), 0);
  EXPECT_EQ(shows, 1);
}

// The socket replaces whatever an ended instance left at its name, a link
// included (never followed), and is 0600 whatever the umask.
TEST_F(InstanceSocket, TheSocketReplacesWhatWasThereAndIsTheUsersAlone) {
  wexly::test::write_all(dir_ / "notes.txt", "keep me");
  fs::create_symlink(dir_ / "notes.txt", path_);
  mode_t before = ::umask(0);
  auto listening = listen_for_starts(path_.string());
  EXPECT_EQ(::umask(before), 0u) << "the umask was not given back";
  ASSERT_TRUE(listening) << listening.error();
  struct stat info {};
  ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(wexly::test::read_all(dir_ / "notes.txt"), "keep me");
}

}  // namespace
