# The application context: identity, content-security policy, the stored page,
# the default icon and the overlay's permission set, read from the embedded
# configuration.
include(config/config.cmake)

add_library(wexly_context STATIC src/context/context.cpp ${wexly_embedded_source})
target_link_libraries(wexly_context PUBLIC wexly_util PRIVATE nlohmann_json::nlohmann_json wexly_warnings)
