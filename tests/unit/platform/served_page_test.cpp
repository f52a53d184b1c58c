/*
 * Checks how an embedded page is served. The stored Brotli bytes must decode to the HTML source,
 * and the stored script hash must equal a SHA-256 digest of the inline script. serve_page must
 * fill each style nonce placeholder and add the hash and the nonces to the policy. The helpers
 * read the source page, hash text with OpenSSL and cut a script or a directive out of a text.
 * ServedPageTest builds the app context and looks up /overlay.html before each test, while
 * injected nonce sources keep the policies predictable.
 */
#include "platform/gtk/served_page.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <set>

#include "support/brotli.hpp"

namespace wexly::platform::gtk {
namespace {

std::string source_page() {
  // Binary mode keeps the bytes exact for the comparison with the decoded page; a missing file
  // gives an empty string.
  std::ifstream in(WEXLY_SOURCE_DIR "/web/overlay.html", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_base64(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // A SHA-256 digest of 32 bytes base64-encodes to 44 characters, so 64 bytes fit; EVP_EncodeBlock
  // returns the length without its trailing NUL, which resize drops.
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length))));
  return out;
}

// The text between the page's <script> and </script>: what WebKit hashes.
std::string inline_script(const std::string& html) {
  std::size_t begin = html.find("<script>");
  std::size_t end = html.find("</script>");
  if (begin == std::string::npos || end == std::string::npos) return {};
  // Skips the eight characters of "<script>": for "<script>x()</script>" begin becomes 8, end is
  // 11 and the result is "x()".
  begin += 8;
  return html.substr(begin, end - begin);
}

// The directive `name` of a served policy, with its sources.
std::string directive(const std::string& policy, const std::string& name) {
  std::size_t at = policy.find(name + " ");
  if (at == std::string::npos) return {};
  // For the last directive there is no ';', so find gives npos and substr runs to the end of the
  // policy.
  return policy.substr(at, policy.find(';', at) - at);
}

using wexly::test::brotli;

NonceSource counting_nonces() {
  // The shared_ptr lets every copy of the returned callable advance one count, giving "1", "2" and
  // so on in call order.
  auto next = std::make_shared<int>(0);
  return [next]() -> Result<std::string> { return std::to_string(++*next); };
}

class ServedPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = app::build_app_context();
    ASSERT_TRUE(built.ok()) << built.error();
    context_ = std::move(*built);
    // The lookup runs on the member after the move, and the ASSERTs end the test when the context
    // cannot be built or the page is absent.
    page_ = context_.find_asset("/overlay.html");
    ASSERT_NE(page_, nullptr);
  }
  app::AppContext context_;
  const app::EmbeddedPage* page_ = nullptr;
};

TEST_F(ServedPageTest, StoredPageDecodesToTheSourcePage) {
  auto decoded = decode_brotli(page_->brotli, page_->size);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, source_page());
}

TEST_F(ServedPageTest, ScriptHashIsTheDigestOfTheInlineScript) {
  std::string script = inline_script(source_page());
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(page_->script_hash, "'sha256-" + sha256_base64(script) + "'");
}

TEST_F(ServedPageTest, PolicyNamesTheHashAndTheNonceOfItsLoad) {
  // A fixed nonce lets the policy be compared as text: the hash joins script-src, the nonce joins
  // style-src, and the other directives pass through.
  auto served = serve_page(*page_, context_.policy, [] { return Result<std::string>(std::string("4242")); });
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->policy,
            "default-src 'self'; script-src 'self' 'unsafe-inline' " + page_->script_hash +
                "; style-src 'self' 'unsafe-inline' 'nonce-4242'; img-src 'self' data:; "
                "connect-src 'self' https://rankings.wexly.dev http://localhost:8000");
  EXPECT_EQ(served->body.find(app::kStyleNoncePlaceholder), std::string::npos);
  EXPECT_NE(served->body.find("<style nonce=\"4242\">"), std::string::npos);
}

TEST_F(ServedPageTest, TwoLoadsCarryTwoDifferentNonces) {
  auto first = serve_page(*page_, context_.policy);
  auto second = serve_page(*page_, context_.policy);
  ASSERT_TRUE(first.ok() && second.ok());
  std::string style1 = directive(first->policy, "style-src");
  std::string style2 = directive(second->policy, "style-src");
  EXPECT_NE(style1, style2);
  for (const auto* served : {&*first, &*second}) {
    std::string style = directive(served->policy, "style-src");
    std::size_t at = style.find("'nonce-");
    ASSERT_NE(at, std::string::npos);
    // Assumes the nonce is the last source of style-src: "'nonce-4242'" at 0 with size 12 gives
    // substr(7, 4), which is "4242".
    std::string nonce = style.substr(at + 7, style.size() - at - 8);
    EXPECT_NE(served->body.find("nonce=\"" + nonce + "\""), std::string::npos) << "policy and page disagree";
  }
}

TEST(ServePage, EachPlaceholderGetsItsOwnNonce) {
  const std::string placeholder(app::kStyleNoncePlaceholder);
  const std::string html = "<style nonce=\"" + placeholder + "\"></style><style nonce=\"" + placeholder + "\"></style>";
  std::vector<std::uint8_t> compressed = brotli(html);
  app::EmbeddedPage page{"/two.html", compressed, html.size(), "'sha256-abc'"};
  auto policy = app::ContentSecurityPolicy::parse("script-src 'self'; style-src 'self'");
  ASSERT_TRUE(policy.ok());

  // Placeholders are filled in document order, each with a fresh nonce, and each nonce is appended
  // to style-src in that same order.
  auto served = serve_page(page, *policy, counting_nonces());
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->body, "<style nonce=\"1\"></style><style nonce=\"2\"></style>");
  EXPECT_EQ(served->policy, "script-src 'self' 'sha256-abc'; style-src 'self' 'nonce-1' 'nonce-2'");
}

TEST(ServePage, PageWithoutPlaceholderOrHash) {
  const std::string html = "<p>plain</p>";
  std::vector<std::uint8_t> compressed = brotli(html);
  app::EmbeddedPage page{"/plain.html", compressed, html.size(), ""};
  auto policy = app::ContentSecurityPolicy::parse("default-src 'self'");
  ASSERT_TRUE(policy.ok());
  // With no placeholder and an empty hash, both body and policy come back exactly as given.
  auto served = serve_page(page, *policy, counting_nonces());
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served->body, html);
  EXPECT_EQ(served->policy, "default-src 'self'");
}

TEST_F(ServedPageTest, FailedNonceFailsTheLoad) {
  // The nonce source's error text becomes the load's error unchanged.
  auto served = serve_page(*page_, context_.policy, [] { return Result<std::string>(error("no entropy")); });
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), "no entropy");
}

TEST_F(ServedPageTest, DamagedStreamIsAnError) {
  std::vector<std::uint8_t> damaged(page_->brotli.begin(), page_->brotli.end());
  damaged.resize(damaged.size() / 2);
  EXPECT_FALSE(decode_brotli(damaged, page_->size).ok());
  // The full stream with an expected size one byte short must fail too, so the decoded length is
  // checked against the size.
  EXPECT_FALSE(decode_brotli(page_->brotli, page_->size - 1).ok());
}

TEST(RandomNonce, DecimalAndFresh) {
  std::set<std::string> seen;
  // A repeated value would leave fewer than 8 entries in the set.
  for (int i = 0; i < 8; ++i) {
    auto nonce = random_nonce();
    ASSERT_TRUE(nonce.ok()) << nonce.error();
    ASSERT_FALSE(nonce->empty());
    EXPECT_EQ(nonce->find_first_not_of("0123456789"), std::string::npos) << *nonce;
    seen.insert(*nonce);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace wexly::platform::gtk
