// wexly-bench: speed and memory of the log scan on a generated corpus, and
// the time of reading the largest .env.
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
#include "bench/dotenv.hpp"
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
  --dotenv-only  only the .env figures (no corpus)
)";

struct Options {
  std::uint64_t size_mb = 1024;
  std::optional<std::size_t> files;
  std::uint64_t seed = 1;
  std::optional<fs::path> corpus;
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  unsigned repeat = 3;
  bool memory = true;
  bool dotenv_only = false;
  std::optional<fs::path> child_home;  // internal: one scan for the memory figure
  std::optional<std::uint64_t> child_messages;  // internal: the scan must count this many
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
    } else if (arg == "--dotenv-only") {
      o.dotenv_only = true;
    } else if (arg == "--child-scan") {
      const auto v = value();
      good = v.has_value();
      if (v) o.child_home = fs::path(*v);
    } else if (arg == "--child-messages") {
      std::uint64_t n = 0;
      const auto v = value();
      good = v && parse_number(*v, n);
      o.child_messages = n;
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
  if (o.child_messages && stats.totalMessages != *o.child_messages) return 1;
  fmt::print("{}\n", own_peak_memory());
  return 0;
}

// The corpus as the figures see it.
struct Tree {
  const Corpus& corpus;
  fs::path projects;
  std::vector<fs::path> paths;
  std::size_t mains = 0;
  const CorpusFile& big;
  double gb = 0;     // total size in 10^9 bytes
  double files = 0;  // number of log files
};

Tree tree_of(const Corpus& corpus) {
  std::vector<fs::path> paths;
  std::size_t mains = 0;
  for (const auto& f : corpus.files) {
    paths.push_back(f.path);
    mains += f.is_main ? 1 : 0;
  }
  const double files = static_cast<double>(paths.size());
  return Tree{corpus,
              corpus.home / ".claude" / "projects",
              std::move(paths),
              mains,
              corpus.files[corpus.big_file],
              static_cast<double>(corpus.total_bytes) / 1e9,
              files};
}

double gb_per_second(const Tree& tree, double seconds) { return tree.gb / seconds; }
double ms_per_10k_files(const Tree& tree, double seconds) { return seconds * 1e3 * 10'000.0 / tree.files; }
double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// The corpus, the line check of the 4 MB log and the machine; false when the
// line reader refused a line.
bool print_setting(const Options& o, const Tree& tree, unsigned hw) {
  const Corpus& corpus = tree.corpus;
  fmt::print("corpus     {} ({:.3f} GB in {} files: {} main, {} sub-agent){}\n", corpus.home.string(), tree.gb,
             tree.paths.size(), tree.mains, tree.paths.size() - tree.mains,
             corpus.generated ? fmt::format(", generated in {:.1f} s", corpus.generate_seconds) : ", reused");
  const auto [lines, rejected] = check_lines(tree.big.path);
  fmt::print("check      {} lines of {} read by the line reader, {} rejected\n", lines,
             tree.big.path.filename().string(), rejected);
  fmt::print("machine    {} hardware threads, load average {}; parallel runs use {} workers; best of {} runs\n", hw,
             load_average(), o.workers, o.repeat);
  return rejected == 0;
}

struct ColdScan {
  double cat1 = 0, catn = 0, scan1 = 0, scann = 0;
  bool identical = false;
  bool all_read = false;
  std::unique_ptr<stats::JsonlTracker> tracker;  // the parallel one; the refresh figures go on with it
  stats::StatsCache stats;
};

ColdScan cold_scan(const Options& o, const Tree& tree, unsigned hw) {
  ColdScan r;
  // Plain reads first: they also bring every file into the page cache, so
  // every timing below compares work, not the disk.
  plain_read(tree.paths, hw);
  r.cat1 = best_of(o.repeat, [&] { plain_read(tree.paths, 1); });
  r.catn = best_of(o.repeat, [&] { plain_read(tree.paths, o.workers); });

  set_home(tree.corpus.home);
  stats::StatsCache seq_stats;
  std::vector<stats::SessionEntry> seq_sessions;
  std::map<std::string, stats::SessionStats> seq_tallies;
  r.scan1 = best_of(o.repeat, [&] {
    auto t = tracker_with(1);
    seq_stats = t->refresh();
    seq_sessions = t->recent_sessions(50);
    seq_tallies = t->session_stats();
  });
  r.scann = best_of(o.repeat, [&] {
    r.tracker = tracker_with(o.workers);
    r.stats = r.tracker->refresh();
  });
  r.all_read = r.tracker->last_refresh().read == tree.paths.size();
  r.identical = r.stats == seq_stats && r.tracker->recent_sessions(50) == seq_sessions &&
                r.tracker->session_stats() == seq_tallies;
  return r;
}

void print_record(const stats::StatsCache& stats) {
  std::uint64_t tool_calls = 0;
  for (const auto& day : stats.dailyActivity) tool_calls += day.toolCallCount;
  fmt::print("record     {} sessions, {} messages, {} tool calls over {} days, {} models\n\n", stats.totalSessions,
             stats.totalMessages, tool_calls, stats.dailyActivity.size(), stats.modelUsage.size());
}

void add_cold_scan_rows(std::vector<Row>& rows, const Options& o, const Tree& tree, const ColdScan& r) {
  const double scan1 = gb_per_second(tree, r.scan1);
  const double scann = gb_per_second(tree, r.scann);
  rows.push_back({"cold scan, 1 worker", fmt::format("{:.2f} GB/s ({:.0f} ms)", scan1, r.scan1 * 1e3),
                  fmt::format("cat-like read, 1 thread: {:.2f} GB/s", gb_per_second(tree, r.cat1)),
                  fmt::format("{:.2f}x cat time", r.scan1 / r.cat1), ">= 0.60 GB/s", verdict(scan1 >= 0.6)});
  rows.push_back({fmt::format("cold scan, {} workers", o.workers),
                  fmt::format("{:.2f} GB/s ({:.0f} ms)", scann, r.scann * 1e3),
                  fmt::format("cat-like read, {} threads: {:.2f} GB/s", o.workers, gb_per_second(tree, r.catn)),
                  fmt::format("{:.2f}x cat time", r.scann / r.catn), ">= 1.40 GB/s", verdict(scann >= 1.4)});
  rows.push_back({"  parallel record vs sequential", r.identical ? "identical" : "DIFFERENT", "", "", "identical",
                  verdict(r.identical)});
}

struct IdleRefresh {
  double idle = 0, walk = 0;
  bool walk_ok = true;  // the bare walk found every corpus file
  std::optional<std::size_t> opened;
  std::uint64_t bytes = 0;
  std::string open_note;  // why the opened files are unknown; empty when they could be counted
  bool ok = false;
};

// Idle refresh against the bare walk, then the same refresh once more with
// the tree watched, to count what it opened.
IdleRefresh idle_refresh(const Options& o, const Tree& tree, stats::JsonlTracker& tracker,
                         const stats::StatsCache& expected, OpenCounter& opens) {
  IdleRefresh r;
  bool quiet = true;
  const unsigned runs = std::max(5u, o.repeat * 3);
  r.idle = best_of(runs, [&] {
    const auto again = tracker.refresh();
    quiet = quiet && again == expected && tracker.last_refresh().read == 0 && !tracker.last_refresh().rebuilt;
  });
  std::size_t walked = 0;
  r.walk = best_of(runs, [&] { walked = bare_stat_walk(tree.projects); });
  if (walked != tree.paths.size()) {
    fmt::print(stderr, "wexly-bench: the stat walk found {} files, the corpus has {}\n", walked, tree.paths.size());
    r.walk_ok = false;
  }
  if (auto st = opens.watch_tree(tree.projects); !st) {
    r.open_note = st.error();
  } else {
    opens.reset();
    const auto before = bytes_read_by_process();
    (void)tracker.refresh();
    const auto after = bytes_read_by_process();
    // Reading /proc/self/io itself counts; measure that read alone and take it off.
    const auto probe = bytes_read_by_process() - after;
    r.bytes = after - before > probe ? after - before - probe : 0;
    if (auto n = opens.opened()) {
      r.opened = *n;
    } else {
      r.open_note = n.error();
    }
  }
  // Without inotify the bytes read are the evidence.
  r.ok = quiet && (r.opened ? *r.opened == 0 : r.bytes == 0);
  return r;
}

void add_idle_rows(std::vector<Row>& rows, const Tree& tree, const IdleRefresh& r) {
  rows.push_back({"idle refresh",
                  fmt::format("{:.2f} ms per 10k files ({:.1f} ms)", ms_per_10k_files(tree, r.idle), r.idle * 1e3),
                  fmt::format("bare stat walk: {:.2f} ms per 10k files", ms_per_10k_files(tree, r.walk)),
                  fmt::format("{:.2f}x walk", r.idle / r.walk), "<= 1.20x walk", verdict(r.idle <= 1.2 * r.walk)});
  rows.push_back({"  files opened by it",
                  r.opened ? fmt::format("{} (inotify), {} bytes read", *r.opened, r.bytes) : "unknown: " + r.open_note,
                  "", "", "0", verdict(r.ok)});
}

struct OneFileRefresh {
  double one = 0, file_read = 0, rebuild = 0;
  std::optional<std::size_t> opened;
  bool ok = true;          // read that one file alone and rebuilt
  bool rebuild_ok = false;  // the rebuild gave the scan's record
};

// One changed 4 MB log: its stamp moves, its bytes stay. Then its parts:
// reading and tallying that file alone, and the rebuild over all tallies.
OneFileRefresh one_file_refresh(const Options& o, const Tree& tree, stats::JsonlTracker& tracker,
                                const stats::StatsCache& expected, OpenCounter& opens, bool count_opens) {
  OneFileRefresh r;
  const auto& big = tree.big;
  r.one = best_of(o.repeat, [&] {
    (void)touch(big.path);
    (void)tracker.refresh();
    const auto& last = tracker.last_refresh();
    r.ok = r.ok && last.read == 1 && last.rebuilt;
  });
  if (count_opens) {
    (void)touch(big.path);
    opens.reset();
    (void)tracker.refresh();
    if (auto n = opens.opened()) r.opened = *n;
  }
  r.ok = r.ok && (!r.opened || *r.opened == 1);
  stats::jsonl::FileReader reader;
  r.file_read = best_of(o.repeat, [&] { (void)reader.read(big.path.string(), "big", true); });
  stats::StatsCache rebuilt;
  r.rebuild = best_of(o.repeat, [&] { rebuilt = stats::jsonl::rebuild(tracker.session_stats(), util::now_utc()); });
  r.rebuild_ok = rebuilt.totalMessages == expected.totalMessages;
  return r;
}

void add_one_file_rows(std::vector<Row>& rows, const Tree& tree, const IdleRefresh& idle, const OneFileRefresh& r) {
  const double parts = idle.idle + r.file_read + r.rebuild;
  rows.push_back({fmt::format("one-file refresh ({:.1f} MB log)", mb(tree.big.bytes)),
                  fmt::format("{:.2f} ms", r.one * 1e3),
                  fmt::format("idle {:.2f} + file read {:.2f} + rebuild {:.2f} = {:.2f} ms", idle.idle * 1e3,
                              r.file_read * 1e3, r.rebuild * 1e3, parts * 1e3),
                  fmt::format("{:.2f}x parts", r.one / parts), "~ walk + read + rebuild", ""});
  rows.push_back({"  rebuild over all tallies", fmt::format("{:.2f} ms", r.rebuild * 1e3), "", "", "< 5 ms",
                  verdict(r.rebuild < 0.005)});
  rows.push_back({"  files opened by it", r.opened ? fmt::format("{} (inotify)", *r.opened) : "unknown", "", "", "1",
                  verdict(r.ok)});
}

// Sparse files of zero bytes without a line feed (no disk space), one of
// 1 GiB and one of 128 MiB per worker, read at once.
bool make_giant_tree(const fs::path& giant, unsigned workers) {
  std::error_code ec;
  for (unsigned i = 0; i <= workers; ++i) {
    fs::path folder = giant / ".claude" / "projects" / fmt::format("p{}", i);
    fs::create_directories(folder, ec);
    fs::path file = folder / "giant.jsonl";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && ::ftruncate(fd, i == 0 ? off_t{1} << 30 : off_t{128} << 20) == 0;
    if (fd >= 0) ::close(fd);
    if (!made) return false;
  }
  return true;
}

constexpr unsigned kStringLines = 8;
constexpr std::size_t kStringLineSize = std::size_t{12} << 20;

// Minified JSON (a data file a tool printed), JSON-escaped into the one
// string of a tool result: a user line of exactly `size` bytes. Counted
// as structure, its brackets and separators would pass the parse budget.
std::string string_line(std::size_t size) {
  const std::string head =
      R"({"type":"user","timestamp":"2025-03-07T10:00:00.000Z","message":{"role":"user","content":)"
      R"([{"type":"tool_result","tool_use_id":"toolu_01","content":")";
  const std::string tail = "\"}]}}\n";
  std::string line = head;
  line.reserve(size + 256);
  for (unsigned i = 0; line.size() + 200 < size; ++i) {
    line += i == 0 ? "[" : ",";
    line += fmt::format(R"({{\"id\":{},\"v\":[1,2,3,4,5,6],\"d\":\"C:\\\\\"}})", i % 100);
  }
  line += "]";
  line.append(size - line.size() - tail.size(), ' ');
  return line + tail;
}

// kStringLines logs of one such line each, read at once.
bool make_string_line_tree(const fs::path& home) {
  std::error_code ec;
  const std::string line = string_line(kStringLineSize);
  for (unsigned i = 0; i < kStringLines; ++i) {
    fs::path folder = home / ".claude" / "projects" / fmt::format("p{}", i);
    fs::create_directories(folder, ec);
    std::ofstream out(folder / "strings.jsonl", std::ios::binary | std::ios::trunc);
    out << line;
    if (!out.flush()) return false;
  }
  return true;
}

struct PeakMemory {
  std::optional<std::uint64_t> peak_n, peak_1, floor, giant;
  std::optional<std::uint64_t> strings;  // giant string lines, every one of them counted
  bool strings_tried = false;
  std::string note;  // why a figure is unknown
};

// One scan in a fresh child process each, so nothing from the runs above
// counts; an empty tree gives the process's own floor.
PeakMemory peak_memory(const Options& o, const Tree& tree) {
  PeakMemory r;
  const fs::path empty = fs::temp_directory_path() / fmt::format("wexly-bench-empty-{}", ::getpid());
  std::error_code ec;
  fs::create_directories(empty / ".claude" / "projects", ec);
  auto measure = [&](const fs::path& home, unsigned workers,
                     std::vector<std::string> more = {}) -> std::optional<std::uint64_t> {
    std::vector<std::string> args = {"--child-scan", home.string(), "--workers", std::to_string(workers)};
    args.insert(args.end(), more.begin(), more.end());
    auto peak = child_peak_memory(args);
    if (!peak) {
      r.note = peak.error();
      return std::nullopt;
    }
    return *peak;
  };
  r.peak_n = measure(tree.corpus.home, o.workers);
  r.peak_1 = measure(tree.corpus.home, 1);
  r.floor = measure(empty, o.workers);
  fs::remove_all(empty, ec);
  const fs::path giant = fs::temp_directory_path() / fmt::format("wexly-bench-giant-{}", ::getpid());
  if (make_giant_tree(giant, o.workers)) r.giant = measure(giant, o.workers);
  fs::remove_all(giant, ec);
  const fs::path strings = fs::temp_directory_path() / fmt::format("wexly-bench-strings-{}", ::getpid());
  if (make_string_line_tree(strings)) {
    r.strings_tried = true;
    r.strings = measure(strings, o.workers, {"--child-messages", std::to_string(kStringLines)});
  }
  fs::remove_all(strings, ec);
  return r;
}

void add_memory_rows(std::vector<Row>& rows, const Options& o, const Tree& tree, const PeakMemory& r) {
  auto memory_row = [&](const std::string& name, const std::optional<std::uint64_t>& peak) {
    if (!peak) {
      rows.push_back({name, "unknown: " + r.note, "", "", "< 60 MB (per GB past 1 GB)", ""});
      return;
    }
    // Under 60 MB in all up to 1 GB of logs, 60 MB per GB beyond.
    const double per_gb = mb(*peak) / tree.gb;
    rows.push_back({name, fmt::format("{:.1f} MB", mb(*peak)),
                    r.floor ? fmt::format("same process, empty tree: {:.1f} MB", mb(*r.floor)) : "",
                    fmt::format("{:.1f} MB per GB", per_gb), "< 60 MB (per GB past 1 GB)",
                    verdict(mb(*peak) < 60 * std::max(1.0, tree.gb))});
  };
  memory_row(fmt::format("peak memory, {} workers", o.workers), r.peak_n);
  memory_row("peak memory, 1 worker", r.peak_1);
  if (r.giant) {
    rows.push_back({"peak memory, giant lines", fmt::format("{:.1f} MB", mb(*r.giant)),
                    fmt::format("1 GiB + {} x 128 MiB, one line each", o.workers), "", "< 150 MB",
                    verdict(mb(*r.giant) < 150)});
  }
  if (r.strings_tried) {
    const std::string what = fmt::format("{} x {} MiB, minified JSON in one string each, all read", kStringLines,
                                         kStringLineSize >> 20);
    rows.push_back({"peak memory, giant string lines",
                    r.strings ? fmt::format("{:.1f} MB", mb(*r.strings)) : "not all read, or " + r.note, what, "",
                    "< 150 MB", verdict(r.strings && mb(*r.strings) < 150)});
  }
}

// The cost per key grows only as the hash table outgrows the caches (a few
// times from 1 MiB to 16 MiB); with a list search of the skipped keys it
// grew with their number, and the full size took hours.
void add_dotenv_rows(std::vector<Row>& rows, const DotenvFigures& r) {
  const std::string size = fmt::format("{:.0f} MiB, {} distinct keys", static_cast<double>(r.bytes) / (1 << 20), r.keys);
  rows.push_back({".env read (" + size + ")", fmt::format("{:.0f} ms", r.full * 1e3),
                  fmt::format("line feeds found: {:.1f} ms", r.line_split * 1e3),
                  fmt::format("{:.1f}x", r.full / r.line_split), "< 1 s", verdict(r.full < 1.0)});
  const double per_key = r.full / static_cast<double>(r.keys);
  const double per_key_small = r.sixteenth / static_cast<double>(r.sixteenth_keys);
  rows.push_back({".env read, time per key", fmt::format("{:.0f} ns", per_key * 1e9),
                  fmt::format("a sixteenth of the lines: {:.0f} ns", per_key_small * 1e9),
                  fmt::format("{:.1f}x", per_key / per_key_small), "", ""});
  rows.push_back({".env read, peak memory beyond the text", fmt::format("{:.1f} MB", mb(r.peak_added)), "", "", "", ""});
  rows.push_back({".env message on standard error", fmt::format("{} bytes", r.message_bytes), "", "",
                  "20 keys, then \"and N more\"", r.message_right ? "ok" : "WRONG"});
}

int run_dotenv_only(const Options& o) {
  const DotenvFigures dotenv = measure_dotenv(o.repeat);
  std::vector<Row> rows;
  add_dotenv_rows(rows, dotenv);
  print_table(rows);
  return dotenv.message_right ? 0 : 1;
}

int run(const Options& o) {
  // First, so the peak memory it adds is its own.
  const DotenvFigures dotenv = measure_dotenv(o.repeat);
  const std::uint64_t target = o.size_mb << 20;
  CorpusSpec spec{target, o.files.value_or(default_file_count(target)), o.seed};
  const fs::path dir = o.corpus.value_or(default_corpus_dir(spec));
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  auto made = ensure_corpus(spec, dir, hw);
  if (!made) {
    fmt::print(stderr, "wexly-bench: {}\n", made.error());
    return 2;
  }
  const Tree tree = tree_of(*made);
  bool correct = print_setting(o, tree, hw) && dotenv.message_right;

  const ColdScan cold = cold_scan(o, tree, hw);
  correct = correct && cold.identical && cold.all_read;
  print_record(cold.stats);

  OpenCounter opens;
  const IdleRefresh idle = idle_refresh(o, tree, *cold.tracker, cold.stats, opens);
  correct = correct && idle.walk_ok && idle.ok;
  const OneFileRefresh one = one_file_refresh(o, tree, *cold.tracker, cold.stats, opens, idle.open_note.empty());
  correct = correct && one.ok && one.rebuild_ok;
  std::optional<PeakMemory> memory;
  if (o.memory) memory = peak_memory(o, tree);

  std::vector<Row> rows;
  add_cold_scan_rows(rows, o, tree, cold);
  add_idle_rows(rows, tree, idle);
  add_one_file_rows(rows, tree, idle, one);
  if (memory) add_memory_rows(rows, o, tree, *memory);
  add_dotenv_rows(rows, dotenv);
  correct = correct && (!memory || !memory->strings_tried || memory->strings);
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
  if (options->dotenv_only) return run_dotenv_only(*options);
  return run(*options);
}
