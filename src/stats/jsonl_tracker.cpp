#include <atomic>
#include <thread>
#include <unordered_set>

#include "stats/jsonl.hpp"
#include "stats/jsonl_faults.hpp"
#include "stats/jsonl_file.hpp"
#include "stats/jsonl_rebuild.hpp"
#include "stats/jsonl_walk.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace wexly::stats {

namespace jsonl {
namespace {
std::atomic<FaultHook> fault_hook{nullptr};
}

void set_fault_hook(FaultHook hook) { fault_hook.store(hook); }

void fault_point(FaultStep step) {
  if (FaultHook hook = fault_hook.load(std::memory_order_relaxed)) hook(step);
}

}  // namespace jsonl

namespace {

std::vector<jsonl::FoundLog> find_all_logs() {
  auto home = util::home_dir();
  if (!home) return {};
  return jsonl::find_logs((*home / ".claude" / "projects").string());
}

}  // namespace

JsonlTracker::JsonlTracker()
    : workers_(std::max(1u, std::thread::hardware_concurrency())), reader_(std::make_unique<jsonl::FileReader>()) {}
JsonlTracker::~JsonlTracker() = default;
JsonlTracker::JsonlTracker(JsonlTracker&&) noexcept = default;
JsonlTracker& JsonlTracker::operator=(JsonlTracker&&) noexcept = default;

void JsonlTracker::set_workers(unsigned n) { workers_ = std::max(1u, n); }

// A failure (out of memory) anywhere in here leaves the tracker as it was
// or with fresh tallies still to be rebuilt: the maps are changed only after
// every changed file has been read, and a rebuild that failed is due again
// at the next refresh.
StatsCache JsonlTracker::refresh() {
  RefreshCounts counts;
  std::vector<jsonl::FoundLog> found = find_all_logs();
  counts.found = found.size();

  std::unordered_set<std::string_view> found_paths;
  found_paths.reserve(found.size());
  for (const auto& log : found) found_paths.insert(log.path);

  // Read the files whose stamp is new or differs. The stamp kept is the one
  // taken before the read, so a file that grows meanwhile is read again at
  // the next refresh.
  std::vector<jsonl::LogToRead> to_read;
  std::vector<const jsonl::FoundLog*> read_from;
  for (const auto& log : found) {
    auto known = file_stamps_.find(log.path);
    if (known != file_stamps_.end() && known->second == log.stamp) continue;
    log::debug(log::kJsonl, "[jsonl] parsing " + log.path);
    to_read.push_back({&log.path, jsonl::session_id_of(log.name()), log.is_main, log.stamp.size});
    read_from.push_back(&log);
  }
  std::vector<SessionStats> tallies = jsonl::read_logs(to_read, workers_, *reader_);

  // Forget the files the walk no longer finds, then keep the new tallies.
  std::size_t before = session_stats_.size();
  std::erase_if(session_stats_, [&](const auto& entry) { return !found_paths.contains(entry.first); });
  std::erase_if(file_stamps_, [&](const auto& entry) { return !found_paths.contains(entry.first); });
  counts.forgotten = before - session_stats_.size();
  counts.read = tallies.size();
  if (counts.forgotten > 0 || counts.read > 0) rebuild_due_ = true;
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    // Without its stamp a file is read again next time, should storing fail.
    file_stamps_.erase(read_from[i]->path);
    session_stats_[read_from[i]->path] = std::move(tallies[i]);
    file_stamps_[read_from[i]->path] = read_from[i]->stamp;
  }

  counts.rebuilt = rebuild_due_;
  if (rebuild_due_) {
    jsonl::fault_point(jsonl::FaultStep::rebuild);
    cached_stats_ = jsonl::rebuild(session_stats_, util::now_utc());
    rebuild_due_ = false;
  }
  last_refresh_ = counts;
  return cached_stats_;
}

}  // namespace wexly::stats
