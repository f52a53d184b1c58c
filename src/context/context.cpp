/*
 * Builds the application context from data linked into the binary. It parses the embedded app
 * config and permission set as JSON, checks and copies their fields, registers the one embedded
 * overlay page with its script hash, and copies the default icon. A failure at any step ends
 * build_app_context with an error that names the config key or part at fault, and no partial
 * context is returned. Alongside, it parses and prints the content-security policy, answers
 * permission checks and finds assets by path.
 */
#include "context/context.hpp"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>

// Written by the build step (config/embed_assets.cpp).
namespace wexly::app::embedded {
extern const unsigned char kAppConfig[];
extern const std::size_t kAppConfigSize;
extern const unsigned char kOverlayPermissions[];
extern const std::size_t kOverlayPermissionsSize;
extern const unsigned char kOverlayPageBrotli[];
extern const std::size_t kOverlayPageBrotliSize;
extern const std::size_t kOverlayPageSize;
extern const char kOverlayScriptSha256[];
extern const unsigned char kDefaultIconRgba[];
extern const std::size_t kDefaultIconRgbaSize;
extern const int kDefaultIconWidth;
extern const int kDefaultIconHeight;
}  // namespace wexly::app::embedded

namespace wexly::app {
namespace {

using nlohmann::json;

// Only space, tab, newline, carriage return and form feed are trimmed; vertical tab is kept.
std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

Result<json> parse_embedded(const unsigned char* data, std::size_t size, std::string_view what) {
  // With no callback and exceptions off, bad input gives a discarded value instead of throwing;
  // valid JSON that is not an object, such as an array, is refused too.
  json value = json::parse(data, data + size, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return error(std::string(what) + " is not a JSON object");
  return value;
}

Result<std::string> text_member(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and a non-text value give the same error.
  if (it == object.end() || !it->is_string()) return error(std::string("config: `") + key + "` must be a text");
  return it->get<std::string>();
}

Result<std::vector<std::string>> text_list(const json& value, std::string_view what) {
  if (!value.is_array()) return error("config: `" + std::string(what) + "` must be a list of texts");
  std::vector<std::string> out;
  // The first item that is not text fails the whole list; an empty array passes, leaving emptiness
  // to the callers.
  for (const json& item : value) {
    if (!item.is_string()) return error("config: `" + std::string(what) + "` must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Status read_app_config(const json& config, AppContext& context) {
  // The key order fixes the indexes below: values 0 to 4 become the identity, 5 the page directory
  // and 6 the policy.
  const char* const keys[] = {"product_name", "version", "identifier", "package_name", "description",
                              "frontend_dist", "content_security_policy"};
  std::string values[std::size(keys)];
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    values[i] = WEXLY_TRY(text_member(config, keys[i]));
  }
  context.identity = Identity{values[0], values[1], values[2], values[3], values[4]};
  context.frontend_dist = values[5];
  // The policy text is parsed now, so a malformed or doubled directive stops the build.
  context.policy = WEXLY_TRY(ContentSecurityPolicy::parse(values[6]));

  auto icons = config.find("bundle_icons");
  if (icons == config.end()) return error("config: `bundle_icons` is missing");
  std::vector<std::string> list = WEXLY_TRY(text_list(*icons, "bundle_icons"));
  // bundle_icons needs at least one entry, unlike windows and the permission groups, which may be
  // empty.
  if (list.empty()) return error("config: `bundle_icons` is empty");
  context.bundle_icons = std::move(list);
  return ok_status();
}

Status read_permissions(const json& set, PermissionSet& permissions) {
  auto windows = set.find("windows");
  if (windows == set.end()) return error("permissions: `windows` is missing");
  permissions.windows = WEXLY_TRY(text_list(*windows, "windows"));

  auto granted = set.find("granted");
  if (granted == set.end() || !granted->is_object()) return error("permissions: `granted` must be an object");
  // Groups keep the object's iteration order, which for nlohmann::json is sorted by key.
  for (const auto& [group, operations] : granted->items()) {
    permissions.granted.emplace_back(group, WEXLY_TRY(text_list(operations, group)));
  }
  return ok_status();
}

}  // namespace

// Splits on ';' into directives, then each directive on spaces or tabs into tokens: the first
// token is the name, the rest are its sources. "default-src 'self'; img-src data: 'self'" gives
// default-src with ['self'] and img-src with [data:, 'self'].
Result<ContentSecurityPolicy> ContentSecurityPolicy::parse(std::string_view text) {
  ContentSecurityPolicy policy;
  while (!text.empty()) {
    std::size_t end = text.find(';');
    std::string_view part = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Empty parts, as from ";;" or a trailing ';', are skipped.
    if (part.empty()) continue;
    PolicyDirective directive;
    while (!part.empty()) {
      std::size_t gap = part.find_first_of(" \t");
      std::string_view token = part.substr(0, gap);
      if (directive.name.empty()) {
        directive.name = std::string(token);
      } else {
        directive.sources.emplace_back(token);
      }
      // Trimming after the gap skips runs of separators, so "a  b" yields two tokens and no empty
      // one.
      part = gap == std::string_view::npos ? std::string_view() : trim(part.substr(gap));
    }
    // Names are compared exactly, so "Default-Src" and "default-src" count as different
    // directives.
    for (const auto& known : policy.directives) {
      if (known.name == directive.name) return error("content-security policy: `" + directive.name + "` given twice");
    }
    policy.directives.push_back(std::move(directive));
  }
  // Text made only of separators and semicolons yields no directives and is refused.
  if (policy.directives.empty()) return error("content-security policy is empty");
  return policy;
}

// Joins directives with "; " and tokens with one space, so parsing and printing again evens out
// the spacing.
std::string ContentSecurityPolicy::to_string() const {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

// Adds the source to the first directive of that name, else appends a new directive holding only
// that source; a source already present is added again.
void ContentSecurityPolicy::append(std::string_view name, std::string source) {
  for (auto& directive : directives) {
    if (directive.name == name) {
      directive.sources.push_back(std::move(source));
      return;
    }
  }
  directives.push_back(PolicyDirective{std::string(name), {std::move(source)}});
}

// Both must hold: the window is listed and the group grants the operation. Only the first group
// with that name is looked at.
bool PermissionSet::allows(std::string_view window, std::string_view group, std::string_view operation) const {
  if (std::find(windows.begin(), windows.end(), window) == windows.end()) return false;
  for (const auto& [name, operations] : granted) {
    if (name == group) return std::find(operations.begin(), operations.end(), operation) != operations.end();
  }
  return false;
}

// Counts operations across all groups, repeats included.
std::size_t PermissionSet::grant_count() const {
  std::size_t count = 0;
  for (const auto& entry : granted) count += entry.second.size();
  return count;
}

// Linear search by exact path; nullptr when no asset has it.
const EmbeddedPage* AppContext::find_asset(std::string_view path) const {
  for (const auto& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

Result<AppContext> build_app_context() {
  AppContext context;

  json config = WEXLY_TRY(parse_embedded(embedded::kAppConfig, embedded::kAppConfigSize, "config/app.json"));
  WEXLY_TRY(read_app_config(config, context));

  json permissions = WEXLY_TRY(
      parse_embedded(embedded::kOverlayPermissions, embedded::kOverlayPermissionsSize, "the permission set"));
  WEXLY_TRY(read_permissions(permissions, context.permissions));

  // The page stays compressed with its uncompressed size beside it; the hash is wrapped as
  // 'sha256-…', the form a policy source takes.
  context.assets.push_back(EmbeddedPage{
      "/overlay.html",
      std::span<const std::uint8_t>(embedded::kOverlayPageBrotli, embedded::kOverlayPageBrotliSize),
      embedded::kOverlayPageSize,
      std::string("'sha256-") + embedded::kOverlayScriptSha256 + "'",
  });

  context.default_icon.width = embedded::kDefaultIconWidth;
  context.default_icon.height = embedded::kDefaultIconHeight;
  context.default_icon.rgba.assign(embedded::kDefaultIconRgba,
                                   embedded::kDefaultIconRgba + embedded::kDefaultIconRgbaSize);
  // Four bytes per pixel, multiplied in size_t: a 32 by 32 icon must carry exactly 4096 bytes.
  if (context.default_icon.rgba.size() !=
      static_cast<std::size_t>(context.default_icon.width) * static_cast<std::size_t>(context.default_icon.height) * 4)
    return error("the default icon's pixels do not match its size");
  return context;
}

}  // namespace wexly::app
