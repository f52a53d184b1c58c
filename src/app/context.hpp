// The application context: identity, content-security policy, the embedded
// page and the default icon. Built once at start-up on its own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace wexly::app {

struct Identity {
  std::string product_name;  // "Wexly Desktop"
  std::string version;       // "0.1.0"
  std::string identifier;    // "com.wexly.desktop"
  std::string package_name;  // "wexly-desktop"
  std::string description;   // "Wexly Desktop - Claude Code ranking widget"
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppContext {
  Identity identity;
  Icon default_icon;
  // Further members (policy, embedded page, permission set) are the desktop
  // layer's; the headless layer ignores them.
};

Result<AppContext> build_app_context();

}  // namespace wexly::app
