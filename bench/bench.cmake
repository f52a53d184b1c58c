# wexly-bench: speed and memory of the log scan on a generated corpus.
add_executable(wexly-bench
  bench/main.cpp
  bench/corpus.cpp
  bench/probes.cpp)
target_include_directories(wexly-bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(wexly-bench PRIVATE wexly_stats fmt::fmt Threads::Threads wexly_warnings)
set_target_properties(wexly-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
