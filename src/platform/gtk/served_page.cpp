/*
 * Decodes a stored Brotli page, swaps each style-nonce placeholder for a fresh nonce, and widens a
 * copy of the policy to admit those nonces and the page's script hash.
 */
#include "platform/gtk/served_page.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace wexly::platform::gtk {

Result<std::string> random_nonce() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or be interrupted, so the loop retries until all
  // eight bytes are set.
  while (filled < sizeof value) {
    ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return error(std::string("getrandom: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return std::to_string(value);
}

Result<std::string> decode_brotli(std::span<const std::uint8_t> compressed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t decoded = size;
  BrotliDecoderResult result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
                                                       reinterpret_cast<std::uint8_t*>(out.data()));
  // Output longer than `size` overflows the preallocated buffer and fails; shorter output fails
  // the length check.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return error("the stored page does not decode");
  return out;
}

Result<ServedPage> serve_page(const app::EmbeddedPage& page, const app::ContentSecurityPolicy& policy,
                              const NonceSource& nonce) {
  std::string body = WEXLY_TRY(decode_brotli(page.brotli, page.size));

  app::ContentSecurityPolicy served = policy;
  const std::string_view placeholder = app::kStyleNoncePlaceholder;
  std::string text;
  text.reserve(body.size());
  std::size_t from = 0;
  // Each placeholder draws its own nonce, so two placeholders add two nonce sources to style-src.
  for (std::size_t at; (at = body.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
    std::string value = WEXLY_TRY(nonce());
    text.append(body, from, at - from);
    text += value;
    served.append("style-src", "'nonce-" + value + "'");
  }
  // Copies the tail after the last placeholder; with no placeholder this is the whole body and no
  // nonce is drawn.
  text.append(body, from, std::string::npos);

  if (!page.script_hash.empty()) served.append("script-src", page.script_hash);
  return ServedPage{std::move(text), served.to_string()};
}

}  // namespace wexly::platform::gtk
