add_library(wexly_util STATIC
  src/util/task_pool.cpp
  src/util/atomic_file.cpp
  src/util/file.cpp
  src/util/fail_start.cpp
  src/util/log.cpp
  src/util/paths.cpp
  src/util/strict_json.cpp
  src/util/time.cpp
  src/util/local_time.cpp
  src/util/http.cpp
  src/util/text.cpp)
target_link_libraries(wexly_util PUBLIC CURL::libcurl simdjson::simdjson nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE wexly_warnings)
