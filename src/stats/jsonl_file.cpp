#include "stats/jsonl_file.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "stats/jsonl_faults.hpp"
#include "util/file.hpp"
#include "util/log.hpp"

namespace wexly::stats::jsonl {
namespace {

// Larger than a typical line and large enough to keep the number of read
// calls low; fixed, so a huge log costs no more memory than a small one.
constexpr std::size_t kBufferSize = std::size_t{256} << 10;
// A reader keeps at most this much of a long line's memory (gathered text,
// parser) once the line is done: fresh memory costs page faults, and lines
// of a few MB are common enough.
constexpr std::size_t kKeptAfterLongLine = std::size_t{8} << 20;
// Lines up to this are read in parallel (the bench's tool results of a few
// hundred KB among them); a line that grows past it is gathered and parsed
// while holding the large-line lock, so readers waiting for it hold little.
constexpr std::size_t kGatedLine = std::size_t{2} << 20;
// What parsing one line may touch: a line of kLongestLine bytes that is
// mostly one string (its text, then the parser's copy of the string).
constexpr std::size_t kParseBudget = 2 * kLongestLine + (std::size_t{8} << 20);
// Shorter lines fit the budget whatever their structure (text and parser
// memory come to at most about 18 bytes per byte of a deeply nested line),
// so only longer ones are counted.
constexpr std::size_t kCountedLine = kParseBudget / 20;

std::mutex& large_line_lock() {
  static std::mutex lock;
  return lock;
}

// Per byte outside strings: what it may start in the parser's memory.
// Separators and brackets start a structural index entry, tape words and a
// value after them; white space may precede a value; a quote opens or
// closes a string, whose copy has a length and a terminator, and may be
// followed by a value. Bytes inside strings start nothing: the parser's
// first stage masks them out, and their copy is counted per byte apart.
constexpr std::array<std::uint8_t, 256> kParseWeight = [] {
  std::array<std::uint8_t, 256> weight{};
  for (unsigned char c : std::string_view("{}[],:")) weight[c] = 40;
  for (unsigned char c : std::string_view(" \t\r")) weight[c] = 4;
  weight['"'] = 7;
  return weight;
}();

// Past this, the parser's memory for a line is handed back to the system
// after it (the allocator would keep it in the reading thread's arena).
constexpr std::size_t kTrimmedAfter = std::size_t{1} << 20;

// The most memory parsing `line` may touch: the text and the copy of its
// strings (at most one byte per byte), plus kParseWeight for each byte
// outside strings. Strings are told as the parser's first stage tells them,
// valid line or not: a quote counts unless an odd run of backslashes comes
// just before it, wherever it stands, and it opens or closes a string.
std::size_t parse_cost(std::string_view line) {
  std::size_t cost = 2 * line.size() + 64;
  bool in_string = false;
  bool escaped = false;
  for (unsigned char c : line) {
    const bool quote = c == '"' && !escaped;
    if (quote || !in_string) cost += kParseWeight[c];
    in_string = in_string != quote;
    escaped = c == '\\' && !escaped;
  }
  return cost;
}

}  // namespace

void LineBuffer::append(const char* data, std::size_t size, std::size_t padding) {
  std::size_t needed = size_ + size + padding;
  if (needed > capacity_) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t grown = std::max(needed, 2 * capacity_);
    grown = (grown + page - 1) / page * page;
    void* moved = data_ == nullptr ? ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, grown, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = grown;
  }
  std::memcpy(data_ + size_, data, size);
  size_ += size;
}

void LineBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

FileReader::FileReader(std::size_t longest_line)
    : longest_line_(longest_line), buffer_(kBufferSize + simdjson::SIMDJSON_PADDING, '\0') {}

SessionStats FileReader::read(const std::string& path, std::string session_id, bool is_main) {
  fault_point(FaultStep::read);
  // Opened without waiting, so that a FIFO (or a device) put in the file's
  // place after the walk cannot hold the reader; fstat then refuses it.
  auto opened = util::File::open_read(path);
  if (!opened || !*opened || !(*opened)->is_regular_file()) return SessionStats{};
  const util::File& file = **opened;
  (void)::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  tally_.start(std::move(session_id), is_main);
  path_ = &path;
  reported_long_ = false;
  try {
    read_lines(file.fd());
  } catch (...) {
    // Out of memory: the reader stays usable and holds no large line.
    release_long_line();
    path_ = nullptr;
    throw;
  }
  path_ = nullptr;
  return tally_.finish();
}

void FileReader::read_lines(int fd) {
  char* buf = buffer_.data();
  std::size_t begin = 0;  // start of the unfinished line
  std::size_t end = 0;    // end of the bytes read
  bool gathering = false; // the unfinished line is in long_line_
  for (;;) {
    ssize_t got = ::read(fd, buf + end, kBufferSize - end);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // a read error ends the file; the unfinished line is dropped
    }
    if (got == 0) {  // end of file: the last line may lack its line feed
      if (gathering) {
        gather(buf + begin, end - begin);
        end_long_line();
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
        gather(buf + begin, stop - begin);
        end_long_line();
        gathering = false;
      } else {
        line(buf + begin, stop - begin);
      }
      begin = scan = stop + 1;
    }
    if (gathering || (begin == 0 && end == kBufferSize)) {
      // The line fills the buffer: gather it aside and reuse the buffer.
      gather(buf + begin, end - begin);
      gathering = true;
      begin = end = 0;
    } else if (begin > 0) {
      std::memmove(buf, buf + begin, end - begin);
      end -= begin;
      begin = 0;
    }
  }
  // A read error can leave a long line unfinished: it is dropped.
  if (gathering) release_long_line();
}

void FileReader::line(const char* data, std::size_t size) {
  if (size > 0 && data[size - 1] == '\r') --size;
  if (size == 0) return;
  // The buffer holds at least the parser's padding after any line in it.
  if (const LineView* view = lines_.read(std::string_view(data, size))) tally_.apply(*view);
}

void FileReader::gather(const char* data, std::size_t size) {
  if (skipping_) return;
  if (!large_line_.owns_lock() && long_line_.size() + size > kGatedLine)
    large_line_ = std::unique_lock<std::mutex>(large_line_lock());
  if (size > longest_line_ - std::min(longest_line_, long_line_.size())) {
    skipping_ = true;  // the rest of the line is read past, not kept
    long_line_.release();
    return;
  }
  long_line_.append(data, size, simdjson::SIMDJSON_PADDING);
}

void FileReader::end_long_line() {
  if (!skipping_ && long_line_.size() > kCountedLine && parse_cost(std::string_view(long_line_.data(), long_line_.size())) > kParseBudget) skipping_ = true;
  if (skipping_) {
    report_skipped_line();
  } else {
    // The mapping holds the parser's padding after the line.
    line(long_line_.data(), long_line_.size());
  }
  release_long_line();
}

void FileReader::release_long_line() {
  skipping_ = false;
  const bool large = long_line_.size() > kTrimmedAfter;
  long_line_.clear();
  if (long_line_.capacity() > kKeptAfterLongLine) long_line_.release();
  lines_.release_beyond(kKeptAfterLongLine);
  if (large) (void)::malloc_trim(0);
  if (large_line_.owns_lock()) large_line_.unlock();
}

void FileReader::report_skipped_line() {
  if (reported_long_) return;
  reported_long_ = true;
  log::warn(log::kJsonl, "[jsonl] skipped a line too large to read (over " + std::to_string(longest_line_) +
                             " bytes, or too much structure to parse) in " + *path_);
}

}  // namespace wexly::stats::jsonl
