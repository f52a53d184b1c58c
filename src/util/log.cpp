#include "util/log.hpp"

#include <memory>
#include <mutex>

namespace wexly::log {
namespace {

// The one piece of global mutable state: the installed writer.
std::mutex writer_mutex;
std::shared_ptr<const Writer> current_writer;

}  // namespace

void install(Writer writer) {
  std::lock_guard<std::mutex> hold(writer_mutex);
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

}  // namespace wexly::log
