add_library(wexly_stats STATIC
  src/stats/record.cpp
  src/stats/jsonl_line.cpp
  src/stats/jsonl_rules.cpp
  src/stats/jsonl_file.cpp
  src/stats/jsonl_workers.cpp
  src/stats/jsonl_walk.cpp
  src/stats/jsonl_rebuild.cpp
  src/stats/jsonl_recent.cpp
  src/stats/jsonl_tracker.cpp
  src/stats/metrics.cpp
  src/stats/commands.cpp)
target_link_libraries(wexly_stats PUBLIC wexly_util simdjson::simdjson nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE wexly_warnings)
