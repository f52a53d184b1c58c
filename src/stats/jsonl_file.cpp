#include "stats/jsonl_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wexly::stats::jsonl {
namespace {

// Larger than a typical line and large enough to keep the number of read
// calls low; fixed, so a huge log costs no more memory than a small one.
constexpr std::size_t kBufferSize = std::size_t{256} << 10;
// A gathered long line gives its memory back when it was this large.
constexpr std::size_t kKeptLongLine = std::size_t{4} << 20;

class FileHandle {
 public:
  explicit FileHandle(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileReader::FileReader() : buffer_(kBufferSize + simdjson::SIMDJSON_PADDING, '\0') {}

SessionStats FileReader::read(const std::string& path, std::string session_id, bool is_main) {
  FileHandle file(path);
  if (file.fd() < 0) return SessionStats{};
  (void)::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  tally_.start(std::move(session_id), is_main);

  char* buf = buffer_.data();
  std::size_t begin = 0;  // start of the unfinished line
  std::size_t end = 0;    // end of the bytes read
  bool gathering = false; // the unfinished line is in long_line_
  long_line_.clear();
  for (;;) {
    ssize_t got = ::read(file.fd(), buf + end, kBufferSize - end);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // a read error ends the file; the unfinished line is dropped
    }
    if (got == 0) {  // end of file: the last line may lack its line feed
      if (gathering) {
        long_line_.append(buf + begin, end - begin);
        long_line();
      } else if (end > begin) {
        line(buf + begin, end - begin);
      }
      break;
    }
    std::size_t scan = end;
    end += static_cast<std::size_t>(got);
    while (const void* found = std::memchr(buf + scan, '\n', end - scan)) {
      std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(found) - buf);
      if (gathering) {
        long_line_.append(buf + begin, stop - begin);
        long_line();
        gathering = false;
      } else {
        line(buf + begin, stop - begin);
      }
      begin = scan = stop + 1;
    }
    if (gathering || (begin == 0 && end == kBufferSize)) {
      // The line fills the buffer: gather it aside and reuse the buffer.
      long_line_.append(buf + begin, end - begin);
      gathering = true;
      begin = end = 0;
    } else if (begin > 0) {
      std::memmove(buf, buf + begin, end - begin);
      end -= begin;
      begin = 0;
    }
  }
  if (long_line_.capacity() > kKeptLongLine) std::string().swap(long_line_);
  return tally_.finish();
}

void FileReader::line(const char* data, std::size_t size) {
  if (size > 0 && data[size - 1] == '\r') --size;
  if (size == 0) return;
  // The buffer holds at least the parser's padding after any line in it.
  if (const LineView* view = lines_.read(std::string_view(data, size))) tally_.apply(*view);
}

void FileReader::long_line() {
  std::size_t size = long_line_.size();
  long_line_.append(simdjson::SIMDJSON_PADDING, ' ');
  line(long_line_.data(), size);
  long_line_.clear();
}

}  // namespace wexly::stats::jsonl
