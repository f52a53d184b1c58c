// Serving a stored page: decode it, give its style element a fresh nonce and
// build the policy that admits exactly that page.
//
// Pure functions, no toolkit: the URI-scheme handler calls them and the unit
// tests check them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "context/context.hpp"
#include "util/result.hpp"

namespace wexly::platform::gtk {

struct ServedPage {
  std::string body;    // the page, placeholders replaced
  std::string policy;  // the Content-Security-Policy header value
};

// Draws one nonce; the program's source reads the system's random source.
using NonceSource = std::function<Result<std::string>()>;

// A nonce: a 64-bit number from getrandom(2), in decimal.
Result<std::string> random_nonce();

Result<std::string> decode_brotli(std::span<const std::uint8_t> compressed, std::size_t size);

// Steps 1 to 3 of serving: decode `page`, replace each style-nonce placeholder
// by a fresh nonce (each one added to style-src) and add the page's script
// hash to script-src of `policy`.
Result<ServedPage> serve_page(const app::EmbeddedPage& page, const app::ContentSecurityPolicy& policy,
                              const NonceSource& nonce = random_nonce);

}  // namespace wexly::platform::gtk
