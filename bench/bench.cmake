# wexly-bench: speed and memory of the log scan on a generated corpus, and of
# reading the largest .env.
add_executable(wexly-bench
  bench/main.cpp
  bench/corpus.cpp
  bench/dotenv.cpp
  bench/probes.cpp)
target_include_directories(wexly-bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(wexly-bench PRIVATE wexly_stats wexly_app fmt::fmt Threads::Threads wexly_warnings)
set_target_properties(wexly-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# wexly-bare-page: the baseline of bench/idle-cpu and bench/memory-pss, the
# widget's window and WebKit settings with a bare page.
if(TARGET wexly_gtk AND TARGET wexly_app)
  add_executable(wexly-bare-page bench/bare_page.cpp)
  target_include_directories(wexly-bare-page PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)  # support/brotli.hpp
  target_link_libraries(wexly-bare-page PRIVATE wexly_app wexly_gtk PkgConfig::BROTLI wexly_warnings)
  set_target_properties(wexly-bare-page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
