// The application context: identity, content-security policy, the embedded
// page and the default icon. Built once at start-up on its own thread.
//
// It is pure data fixed when the program is built: config/app.json,
// config/permissions/overlay.json, web/overlay.html and icons/32x32.png are
// embedded by the build step in config/embed_assets.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// One directive of a content-security policy: its name and its sources.
struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// A policy as an ordered list of directives; written back in the same order.
struct ContentSecurityPolicy {
  std::vector<PolicyDirective> directives;

  static Result<ContentSecurityPolicy> parse(std::string_view text);
  std::string to_string() const;
  // Appends `source` to the directive `name` (added at the end if missing).
  void append(std::string_view name, std::string source);
};

// The style element's nonce attribute carries this token in the stored page;
// the shell replaces it at every load.
inline constexpr std::string_view kStyleNoncePlaceholder = "__WEXLY_STYLE_NONCE__";

// A page stored in the binary: one brotli stream and the digest of its one
// inline script, taken at build time.
struct EmbeddedPage {
  std::string path;                            // "/overlay.html"
  std::span<const std::uint8_t> brotli;        // the compressed page
  std::size_t size = 0;                        // bytes once decoded
  std::string script_hash;                     // hash source: 'sha256-<base64>'
};

// What pages may ask of the shell beyond the program's own commands: the
// granted operations by group, for pages of the own origin in `windows`.
struct PermissionSet {
  std::vector<std::string> windows;                                      // {"overlay"}
  std::vector<std::pair<std::string, std::vector<std::string>>> granted;  // group -> operations

  bool allows(std::string_view window, std::string_view group, std::string_view operation) const;
  std::size_t grant_count() const;
};

struct AppContext {
  Identity identity;
  Icon default_icon;
  std::string frontend_dist;  // the page folder, relative to config/
  ContentSecurityPolicy policy;
  std::vector<std::string> bundle_icons;
  std::vector<EmbeddedPage> assets;
  PermissionSet permissions;

  // The stored page at `path` ("/overlay.html"), or nullptr.
  const EmbeddedPage* find_asset(std::string_view path) const;
};

Result<AppContext> build_app_context();

}  // namespace wexly::app
