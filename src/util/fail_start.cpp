#include "util/fail_start.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "util/log.hpp"

namespace wexly::util {

void fail_start(std::string_view message) {
  // One write, so the line is not torn by another thread's output.
  std::string line = std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  log::finish();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(kFailedStartStatus);
}

}  // namespace wexly::util
