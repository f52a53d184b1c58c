# Hand-run tools that check the program under faults; built, never run by CTest.
if(TARGET wexly_ranking AND TARGET wexly_points)
  add_executable(wexly-crash-repair tests/tools/crash_repair.cpp)
  target_link_libraries(wexly-crash-repair PRIVATE wexly_ranking wexly_points wexly_warnings)
  target_include_directories(wexly-crash-repair PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)  # support/files.hpp
endif()
