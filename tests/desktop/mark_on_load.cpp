// A shared library that leaves a mark when a process loads it: beside the
// loaded file, "<its path>.loaded" gets one line per process, naming that
// process's executable. The desktop tests use it to see whether anything
// made the program, or a process it started, load code it was not meant to.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

const char kAnchor = 0;  // an address inside this library, for dladdr

__attribute__((constructor)) void leave_mark() {
  Dl_info info{};
  if (::dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) return;
  char mark[4096];
  if (std::snprintf(mark, sizeof mark, "%s.loaded", info.dli_fname) >= static_cast<int>(sizeof mark)) return;
  char line[4096] = {};
  ssize_t length = ::readlink("/proc/self/exe", line, sizeof line - 2);
  if (length < 0) length = 0;
  line[length] = '\n';
  int fd = ::open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per process, so the lines of processes loading it at once do not mix.
  ssize_t written = ::write(fd, line, static_cast<std::size_t>(length) + 1);
  (void)written;  // a mark that cannot be written is a missing mark; nothing else to do
  ::close(fd);
}

}  // namespace
