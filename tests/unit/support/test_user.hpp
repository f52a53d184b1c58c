// A throw-away local user for tests where a permission matters (root is not
// bound by file modes): made with useradd under a unique name and removed
// with userdel -r when the object goes, a failed test included.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace wexly::test {

class TestUser {
 public:
  TestUser() {
    if (::geteuid() != 0) {
      why_not_ = "needs root to make a second user";
      return;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device{}()));
    std::string name = std::string("wexly-t-") + suffix;
    // The name is ours (fixed letters and hex digits), so the shell sees
    // nothing it could take as syntax.
    int made = std::system((tool("useradd") + " -M -s /usr/sbin/nologin " + name + " >/dev/null 2>&1").c_str());
    if (made != 0) {
      why_not_ = WIFEXITED(made) && WEXITSTATUS(made) == 127 ? "no useradd" : "useradd failed";
      return;
    }
    name_ = name;
    if (const passwd* entry = ::getpwnam(name.c_str())) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
    } else {
      why_not_ = "the new user has no passwd entry";
    }
  }
  ~TestUser() {
    // Nothing more to do if it fails: the name is unique and harmless.
    if (!name_.empty() && std::system((tool("userdel") + " -r " + name_ + " >/dev/null 2>&1").c_str()) != 0) {
    }
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  explicit operator bool() const { return why_not_.empty(); }
  // Why there is no user, for GTEST_SKIP.
  const std::string& why_not() const { return why_not_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs `body` in a child process that has become this user, and returns
  // the text it returned; nullopt when the child could not become the user,
  // threw or died. A child, since root once given up cannot be taken back,
  // and the test itself must stay root to clean up. gtest assertions inside
  // `body` would be lost with the child: it reports through its text.
  std::optional<std::string> run(const std::function<std::string()>& body) const {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 || ::setresuid(uid_, uid_, uid_) != 0)
        ::_exit(125);
      std::string text;
      try {
        text = body();
      } catch (...) {
        ::_exit(124);
      }
      for (std::size_t at = 0; at < text.size();) {
        ssize_t wrote = ::write(pipe_fds[1], text.data() + at, text.size() - at);
        if (wrote <= 0) ::_exit(123);
        at += static_cast<std::size_t>(wrote);
      }
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; child > 0 && (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return std::nullopt;
    return text;
  }

 private:
  // Found also when PATH leaves out /usr/sbin, as it does for many users.
  static std::string tool(const char* name) {
    std::string in_sbin = std::string("/usr/sbin/") + name;
    return ::access(in_sbin.c_str(), X_OK) == 0 ? in_sbin : name;
  }

  std::string name_;
  std::string why_not_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace wexly::test
