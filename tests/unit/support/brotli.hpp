// Brotli-compresses a page the way the build stores overlay.html, for tests
// and tools that serve a page of their own.
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wexly::test {

inline std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

}  // namespace wexly::test
