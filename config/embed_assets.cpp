// Build step: turns the configuration, the widget page and the default icon
// into one C++ source that the program links.
//
//   wexly-embed-assets <app.json> <permissions.json> <overlay.html> <32x32.png> <out.cpp>
//
// The page is stored brotli-compressed, with the SHA-256 digest (base64) of
// its one inline script, taken from the exact script text the browser will
// hash. The icon is decoded here, so the program holds its raw RGBA pixels.
// Any surprise in the inputs fails the build with a message.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.hpp"

namespace {

using wexly::app::kStyleNoncePlaceholder;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "wexly-embed-assets: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The HTML parser turns CR LF and lone CR into LF before a script's text is
// seen, and the digest is taken over that text.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string inline_script(const std::string& html) {
  constexpr std::string_view open = "<script>";
  constexpr std::string_view close = "</script>";
  std::size_t first = html.find("<script");
  if (first == std::string::npos) fail("the page has no inline script");
  if (html.compare(first, open.size(), open) != 0) fail("the page's script element must be a plain <script>");
  if (html.find("<script", first + 1) != std::string::npos) fail("the page must hold exactly one script element");
  std::size_t begin = first + open.size();
  std::size_t end = html.find(close, begin);
  if (end == std::string::npos) fail("the page's script element is not closed");
  return normalize_newlines(std::string_view(html).substr(begin, end - begin));
}

std::string sha256_base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) fail("SHA-256 failed");
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

std::uint32_t be32(const std::string& data, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a non-interlaced 8-bit RGBA PNG, the form scripts/make-icons writes.
Image decode_png(const std::string& png) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) fail("the icon is not a PNG file");
  Image image;
  std::string idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t length = be32(png, at);
    std::string kind = png.substr(at + 4, 4);
    if (at + 12 + length > png.size()) fail("the icon's PNG chunk runs past the file");
    std::string data = png.substr(at + 8, length);
    if (kind == "IHDR") {
      if (length != 13) fail("bad IHDR");
      image.width = be32(data, 0);
      image.height = be32(data, 4);
      if (data[8] != 8 || data[9] != 6 || data[12] != 0) fail("the icon must be 8-bit RGBA without interlacing");
    } else if (kind == "IDAT") {
      idat += data;
    } else if (kind == "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) fail("bad icon size");
  std::size_t stride = image.width * 4;
  std::vector<std::uint8_t> raw((stride + 1) * image.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size())
    fail("the icon's image data does not inflate to its size");
  image.rgba.resize(stride * image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    int filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &image.rgba[y * stride];
    const std::uint8_t* up = y > 0 ? &image.rgba[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      int a = x >= 4 ? out[x - 4] : 0;
      int b = up ? up[x] : 0;
      int c = (up && x >= 4) ? up[x - 4] : 0;
      int predictor = 0;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = paeth(a, b, c); break;
        default: fail("bad PNG filter");
      }
      out[x] = static_cast<std::uint8_t>(in[x] + predictor);
    }
  }
  return image;
}

void write_bytes(std::ostringstream& out, std::string_view name, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  out << "extern const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 24 == 0) out << "\n ";
    out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << "\n 0};\nextern const std::size_t " << name << "Size = " << size << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) fail("usage: wexly-embed-assets <app.json> <permissions.json> <overlay.html> <icon.png> <out.cpp>");
  std::string app_config = read_file(argv[1]);
  std::string permissions = read_file(argv[2]);
  std::string page = read_file(argv[3]);
  std::string icon_png = read_file(argv[4]);

  if (page.find(kStyleNoncePlaceholder) == std::string::npos)
    fail("the page carries no style-nonce placeholder " + std::string(kStyleNoncePlaceholder));
  std::string script_hash = sha256_base64(inline_script(page));
  std::string compressed = brotli(page);
  Image icon = decode_png(icon_png);

  std::ostringstream out;
  out << "// Generated by wexly-embed-assets from config/, web/overlay.html and icons/. Do not edit.\n"
      << "#include <cstddef>\n\nnamespace wexly::app::embedded {\n\n";
  write_bytes(out, "kAppConfig", app_config.data(), app_config.size());
  write_bytes(out, "kOverlayPermissions", permissions.data(), permissions.size());
  write_bytes(out, "kOverlayPageBrotli", compressed.data(), compressed.size());
  out << "extern const std::size_t kOverlayPageSize = " << page.size() << ";\n"
      << "extern const char kOverlayScriptSha256[] = \"" << script_hash << "\";\n\n";
  write_bytes(out, "kDefaultIconRgba", icon.rgba.data(), icon.rgba.size());
  out << "extern const int kDefaultIconWidth = " << icon.width << ";\n"
      << "extern const int kDefaultIconHeight = " << icon.height << ";\n\n}  // namespace wexly::app::embedded\n";

  // Write only on change, so an unchanged page does not relink the program.
  std::string text = out.str();
  {
    std::ifstream old(argv[5], std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()) == text) return 0;
  }
  std::ofstream file(argv[5], std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) fail(std::string("cannot write ") + argv[5]);
  return 0;
}
