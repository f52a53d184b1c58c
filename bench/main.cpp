// wexly-bench: speed and memory of the log scan on a generated corpus.
//
// Every figure is compared with a baseline taken in the same run on the
// same tree (plain reads, a bare stat walk), so the ratios hold on any
// machine. Targets are reported, never asserted; only a wrong result (the
// parallel record differing from the sequential one, a file opened by an
// idle refresh) makes the exit status non-zero.
#include <fmt/core.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/corpus.hpp"
#include "bench/probes.hpp"
#include "stats/jsonl.hpp"
#include "stats/jsonl_file.hpp"
#include "stats/jsonl_rebuild.hpp"
#include "util/time.hpp"

namespace fs = std::filesystem;
using namespace wexly;
using namespace wexly::bench;

namespace {

constexpr std::string_view kUsage = R"(usage: wexly-bench [options]
  --size-mb N    corpus size in MiB (default 1024)
  --files N      number of log files (default: 8800 per GiB)
  --seed N       corpus seed (default 1)
  --corpus DIR   where the corpus is kept (default /tmp/wexly-bench-corpus-<size>mb-<files>f-s<seed>);
                 generated once, reused by later runs
  --workers N    read workers for the parallel scan (default: one per hardware thread)
  --repeat N     timed runs per figure, best kept (default 3)
  --no-memory    skip the peak-memory runs
)";

struct Options {
  std::uint64_t size_mb = 1024;
  std::optional<std::size_t> files;
  std::uint64_t seed = 1;
  std::optional<fs::path> corpus;
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  unsigned repeat = 3;
  bool memory = true;
  std::optional<fs::path> child_home;  // internal: one scan for the memory figure
};

template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    bool good = true;
    if (arg == "--size-mb") {
      const auto v = value();
      good = v && parse_number(*v, o.size_mb) && o.size_mb > 0;
    } else if (arg == "--files") {
      std::size_t n = 0;
      const auto v = value();
      good = v && parse_number(*v, n) && n > 0;
      o.files = n;
    } else if (arg == "--seed") {
      const auto v = value();
      good = v && parse_number(*v, o.seed);
    } else if (arg == "--corpus") {
      const auto v = value();
      good = v.has_value();
      if (v) o.corpus = fs::absolute(fs::path(*v));
    } else if (arg == "--workers") {
      const auto v = value();
      good = v && parse_number(*v, o.workers) && o.workers > 0;
    } else if (arg == "--repeat") {
      const auto v = value();
      good = v && parse_number(*v, o.repeat) && o.repeat > 0;
    } else if (arg == "--no-memory") {
      o.memory = false;
    } else if (arg == "--child-scan") {
      const auto v = value();
      good = v.has_value();
      if (v) o.child_home = fs::path(*v);
    } else {
      good = false;
    }
    if (!good) {
      fmt::print(stderr, "wexly-bench: bad argument {}\n{}", arg, kUsage);
      return std::nullopt;
    }
  }
  return o;
}

void set_home(const fs::path& home) { ::setenv("HOME", home.c_str(), 1); }

// Best (shortest) time of `runs` calls.
double best_of(unsigned runs, const std::function<void()>& run) {
  double best = 1e300;
  for (unsigned r = 0; r < runs; ++r) {
    Stopwatch watch;
    run();
    best = std::min(best, watch.seconds());
  }
  return best;
}

std::unique_ptr<stats::JsonlTracker> tracker_with(unsigned workers) {
  auto tracker = std::make_unique<stats::JsonlTracker>();
  tracker->set_workers(workers);
  return tracker;
}

// Lines of one file that the line reader refuses (the generator must write
// only lines the reader accepts, or the scan figures would skip work).
std::pair<std::size_t, std::size_t> check_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::size_t lines = 0;
  std::size_t rejected = 0;
  while (std::getline(in, line)) {
    ++lines;
    if (!stats::parse_line(line)) ++rejected;
  }
  return {lines, rejected};
}

struct Row {
  std::string figure, measured, baseline, ratio, target, verdict;
};

void print_table(const std::vector<Row>& rows) {
  std::size_t w[5] = {6, 8, 8, 5, 6};
  for (const auto& r : rows) {
    w[0] = std::max(w[0], r.figure.size());
    w[1] = std::max(w[1], r.measured.size());
    w[2] = std::max(w[2], r.baseline.size());
    w[3] = std::max(w[3], r.ratio.size());
    w[4] = std::max(w[4], r.target.size());
  }
  auto line = [&](const Row& r) {
    fmt::print("{:<{}}  {:<{}}  {:<{}}  {:<{}}  {:<{}}  {}\n", r.figure, w[0], r.measured, w[1], r.baseline, w[2],
               r.ratio, w[3], r.target, w[4], r.verdict);
  };
  line({"figure", "measured", "baseline", "ratio", "target", ""});
  for (const auto& r : rows) line(r);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "unknown" : one;
}

std::string verdict(bool met) { return met ? "ok" : "MISSED"; }

int child_scan(const Options& o) {
  set_home(*o.child_home);
  auto tracker = tracker_with(o.workers);
  const auto stats = tracker->refresh();
  if (stats.version == 0 && tracker->last_refresh().found > 0) return 1;
  fmt::print("{}\n", own_peak_memory());
  return 0;
}

int run(const Options& o) {
  const std::uint64_t target = o.size_mb << 20;
  CorpusSpec spec{target, o.files.value_or(default_file_count(target)), o.seed};
  const fs::path dir = o.corpus.value_or(default_corpus_dir(spec));
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  auto made = ensure_corpus(spec, dir, hw);
  if (!made) {
    fmt::print(stderr, "wexly-bench: {}\n", made.error());
    return 2;
  }
  const Corpus& corpus = *made;
  const fs::path projects = corpus.home / ".claude" / "projects";
  std::vector<fs::path> paths;
  std::size_t mains = 0;
  for (const auto& f : corpus.files) {
    paths.push_back(f.path);
    mains += f.is_main ? 1 : 0;
  }
  const auto& big = corpus.files[corpus.big_file];
  const double gb = static_cast<double>(corpus.total_bytes) / 1e9;
  const double files = static_cast<double>(paths.size());
  bool correct = true;

  fmt::print("corpus     {} ({:.3f} GB in {} files: {} main, {} sub-agent){}\n", corpus.home.string(), gb,
             paths.size(), mains, paths.size() - mains,
             corpus.generated ? fmt::format(", generated in {:.1f} s", corpus.generate_seconds) : ", reused");
  const auto [lines, rejected] = check_lines(big.path);
  fmt::print("check      {} lines of {} read by the line reader, {} rejected\n", lines, big.path.filename().string(),
             rejected);
  if (rejected != 0) correct = false;
  fmt::print("machine    {} hardware threads, load average {}; parallel runs use {} workers; best of {} runs\n", hw,
             load_average(), o.workers, o.repeat);

  // Plain reads first: they also bring every file into the page cache, so
  // every timing below compares work, not the disk.
  plain_read(paths, hw);
  const double cat1 = best_of(o.repeat, [&] { plain_read(paths, 1); });
  const double catn = best_of(o.repeat, [&] { plain_read(paths, o.workers); });

  set_home(corpus.home);
  stats::StatsCache seq_stats;
  std::vector<stats::SessionEntry> seq_sessions;
  std::map<std::string, stats::SessionStats> seq_tallies;
  const double scan1 = best_of(o.repeat, [&] {
    auto t = tracker_with(1);
    seq_stats = t->refresh();
    seq_sessions = t->recent_sessions(50);
    seq_tallies = t->session_stats();
  });
  std::unique_ptr<stats::JsonlTracker> tracker;
  stats::StatsCache par_stats;
  const double scann = best_of(o.repeat, [&] {
    tracker = tracker_with(o.workers);
    par_stats = tracker->refresh();
  });
  const bool all_read = tracker->last_refresh().read == paths.size();
  const bool identical =
      par_stats == seq_stats && tracker->recent_sessions(50) == seq_sessions && tracker->session_stats() == seq_tallies;
  correct = correct && identical && all_read;
  std::uint64_t tool_calls = 0;
  for (const auto& day : par_stats.dailyActivity) tool_calls += day.toolCallCount;
  fmt::print("record     {} sessions, {} messages, {} tool calls over {} days, {} models\n\n", par_stats.totalSessions,
             par_stats.totalMessages, tool_calls, par_stats.dailyActivity.size(), par_stats.modelUsage.size());

  // Idle refresh against the bare walk, then the same refresh once more
  // with the tree watched, to count what it opened.
  bool idle_quiet = true;
  const unsigned idle_runs = std::max(5u, o.repeat * 3);
  const double idle = best_of(idle_runs, [&] {
    const auto again = tracker->refresh();
    idle_quiet = idle_quiet && again == par_stats && tracker->last_refresh().read == 0 && !tracker->last_refresh().rebuilt;
  });
  std::size_t walked = 0;
  const double walk = best_of(idle_runs, [&] { walked = bare_stat_walk(projects); });
  if (walked != paths.size()) {
    fmt::print(stderr, "wexly-bench: the stat walk found {} files, the corpus has {}\n", walked, paths.size());
    correct = false;
  }
  OpenCounter opens;
  std::string open_note;
  std::optional<std::size_t> idle_opened;
  std::uint64_t idle_bytes = 0;
  if (auto st = opens.watch_tree(projects); !st) {
    open_note = st.error();
  } else {
    opens.reset();
    const auto before = bytes_read_by_process();
    (void)tracker->refresh();
    const auto after = bytes_read_by_process();
    // Reading /proc/self/io itself counts; measure that read alone and take it off.
    const auto probe = bytes_read_by_process() - after;
    idle_bytes = after - before > probe ? after - before - probe : 0;
    if (auto n = opens.opened()) {
      idle_opened = *n;
    } else {
      open_note = n.error();
    }
  }
  // Without inotify the bytes read are the evidence.
  const bool idle_ok = idle_quiet && (idle_opened ? *idle_opened == 0 : idle_bytes == 0);
  correct = correct && idle_ok;

  // One changed 4 MB log: its stamp moves, its bytes stay.
  bool one_ok = true;
  const double one = best_of(o.repeat, [&] {
    (void)touch(big.path);
    (void)tracker->refresh();
    const auto& last = tracker->last_refresh();
    one_ok = one_ok && last.read == 1 && last.rebuilt;
  });
  std::optional<std::size_t> one_opened;
  if (open_note.empty()) {
    (void)touch(big.path);
    opens.reset();
    (void)tracker->refresh();
    if (auto n = opens.opened()) one_opened = *n;
  }
  one_ok = one_ok && (!one_opened || *one_opened == 1);
  correct = correct && one_ok;
  // Its parts: reading and tallying that file alone, and the rebuild over all tallies.
  stats::jsonl::FileReader reader;
  const double file_read = best_of(o.repeat, [&] { (void)reader.read(big.path.string(), "big", true); });
  stats::StatsCache rebuilt;
  const double rebuild = best_of(o.repeat, [&] { rebuilt = stats::jsonl::rebuild(tracker->session_stats(), util::now_utc()); });
  correct = correct && rebuilt.totalMessages == par_stats.totalMessages;

  // Peak memory: one scan in a fresh child process each, so nothing from
  // the runs above counts; an empty tree gives the process's own floor.
  std::optional<std::uint64_t> peak_n, peak_1, floor, peak_giant;
  std::string memory_note;
  if (o.memory) {
    const fs::path empty = fs::temp_directory_path() / fmt::format("wexly-bench-empty-{}", ::getpid());
    std::error_code ec;
    fs::create_directories(empty / ".claude" / "projects", ec);
    auto measure = [&](const fs::path& home, unsigned workers) -> std::optional<std::uint64_t> {
      auto r = child_peak_memory({"--child-scan", home.string(), "--workers", std::to_string(workers)});
      if (!r) {
        memory_note = r.error();
        return std::nullopt;
      }
      return *r;
    };
    peak_n = measure(corpus.home, o.workers);
    peak_1 = measure(corpus.home, 1);
    floor = measure(empty, o.workers);
    // Giant lines: sparse files of zero bytes without a line feed (no disk
    // space), one of 1 GiB and one of 128 MiB per worker, read at once.
    const fs::path giant = fs::temp_directory_path() / fmt::format("wexly-bench-giant-{}", ::getpid());
    bool giant_made = true;
    for (unsigned i = 0; i <= o.workers && giant_made; ++i) {
      fs::path folder = giant / ".claude" / "projects" / fmt::format("p{}", i);
      fs::create_directories(folder, ec);
      fs::path file = folder / "giant.jsonl";
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      giant_made = fd >= 0 && ::ftruncate(fd, i == 0 ? off_t{1} << 30 : off_t{128} << 20) == 0;
      if (fd >= 0) ::close(fd);
    }
    if (giant_made) peak_giant = measure(giant, o.workers);
    fs::remove_all(giant, ec);
  }

  auto gbps = [&](double seconds) { return gb / seconds; };
  auto per10k = [&](double seconds) { return seconds * 1e3 * 10'000.0 / files; };
  auto mb = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; };
  std::vector<Row> rows;
  rows.push_back({"cold scan, 1 worker", fmt::format("{:.2f} GB/s ({:.0f} ms)", gbps(scan1), scan1 * 1e3),
                  fmt::format("cat-like read, 1 thread: {:.2f} GB/s", gbps(cat1)),
                  fmt::format("{:.2f}x cat time", scan1 / cat1), ">= 0.60 GB/s", verdict(gbps(scan1) >= 0.6)});
  rows.push_back({fmt::format("cold scan, {} workers", o.workers),
                  fmt::format("{:.2f} GB/s ({:.0f} ms)", gbps(scann), scann * 1e3),
                  fmt::format("cat-like read, {} threads: {:.2f} GB/s", o.workers, gbps(catn)),
                  fmt::format("{:.2f}x cat time", scann / catn), ">= 1.40 GB/s", verdict(gbps(scann) >= 1.4)});
  rows.push_back({"  parallel record vs sequential", identical ? "identical" : "DIFFERENT", "", "",
                  "identical", verdict(identical)});
  rows.push_back({"idle refresh", fmt::format("{:.2f} ms per 10k files ({:.1f} ms)", per10k(idle), idle * 1e3),
                  fmt::format("bare stat walk: {:.2f} ms per 10k files", per10k(walk)),
                  fmt::format("{:.2f}x walk", idle / walk), "<= 1.20x walk", verdict(idle <= 1.2 * walk)});
  rows.push_back({"  files opened by it",
                  idle_opened ? fmt::format("{} (inotify), {} bytes read", *idle_opened, idle_bytes)
                              : "unknown: " + open_note,
                  "", "", "0", verdict(idle_ok)});
  const double parts = idle + file_read + rebuild;
  rows.push_back({fmt::format("one-file refresh ({:.1f} MB log)", mb(big.bytes)), fmt::format("{:.2f} ms", one * 1e3),
                  fmt::format("idle {:.2f} + file read {:.2f} + rebuild {:.2f} = {:.2f} ms", idle * 1e3,
                              file_read * 1e3, rebuild * 1e3, parts * 1e3),
                  fmt::format("{:.2f}x parts", one / parts), "~ walk + read + rebuild", ""});
  rows.push_back({"  rebuild over all tallies", fmt::format("{:.2f} ms", rebuild * 1e3), "", "", "< 5 ms",
                  verdict(rebuild < 0.005)});
  rows.push_back({"  files opened by it", one_opened ? fmt::format("{} (inotify)", *one_opened) : "unknown", "", "",
                  "1", verdict(one_ok)});
  if (o.memory) {
    auto memory_row = [&](const std::string& name, const std::optional<std::uint64_t>& peak) {
      if (!peak) {
        rows.push_back({name, "unknown: " + memory_note, "", "", "< 60 MB (per GB past 1 GB)", ""});
        return;
      }
      // Under 60 MB in all up to 1 GB of logs, 60 MB per GB beyond.
      const double per_gb = mb(*peak) / gb;
      rows.push_back({name, fmt::format("{:.1f} MB", mb(*peak)),
                      floor ? fmt::format("same process, empty tree: {:.1f} MB", mb(*floor)) : "",
                      fmt::format("{:.1f} MB per GB", per_gb), "< 60 MB (per GB past 1 GB)",
                      verdict(mb(*peak) < 60 * std::max(1.0, gb))});
    };
    memory_row(fmt::format("peak memory, {} workers", o.workers), peak_n);
    memory_row("peak memory, 1 worker", peak_1);
    if (peak_giant) {
      rows.push_back({"peak memory, giant lines", fmt::format("{:.1f} MB", mb(*peak_giant)),
                      fmt::format("1 GiB + {} x 128 MiB, one line each", o.workers), "", "< 150 MB",
                      verdict(mb(*peak_giant) < 150)});
    }
  }
  print_table(rows);
  fmt::print(
      "\nGB = 10^9 bytes, MB = 10^6. Cold scan: a new tracker's first refresh (files already in the page cache).\n"
      "Opened files are counted with inotify IN_OPEN watches on every folder of the tree; bytes read from\n"
      "/proc/self/io rchar. Peak memory is VmHWM of a child process that runs one cold scan.\n");
  if (!correct) fmt::print(stderr, "wexly-bench: a correctness check failed (see the table)\n");
  return correct ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) return 2;
  if (options->child_home) return child_scan(*options);
  return run(*options);
}
