#include "util/log.hpp"

#include <memory>
#include <mutex>

namespace wexly::log {
namespace {

// The one piece of global mutable state: the installed writer (and its
// last step before the process ends).
std::mutex writer_mutex;
std::shared_ptr<const Writer> current_writer;
std::shared_ptr<const Finish> current_finish;

}  // namespace

void install(Writer writer, Finish finish) {
  std::lock_guard<std::mutex> hold(writer_mutex);
  current_finish = writer && finish ? std::make_shared<const Finish>(std::move(finish)) : nullptr;
  current_writer = writer ? std::make_shared<const Writer>(std::move(writer)) : nullptr;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Writer> writer;
  {
    std::lock_guard<std::mutex> hold(writer_mutex);
    writer = current_writer;
  }
  if (writer) (*writer)(level, target, message);
}

void finish() {
  std::shared_ptr<const Finish> finish;
  {
    std::lock_guard<std::mutex> hold(writer_mutex);
    finish = current_finish;
  }
  if (finish) (*finish)();
}

}  // namespace wexly::log
