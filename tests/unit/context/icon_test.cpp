// The default icon: 32 x 32 RGBA, opaque, greyscale, white ground, a dark
// anti-aliased ring within columns 8 to 24 and rows 8 to 23, 2 to 3 px wide.
#include <gtest/gtest.h>

#include <algorithm>

#include "context/context.hpp"

namespace wexly::app {
namespace {

class DefaultIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = build_app_context();
    ASSERT_TRUE(context.ok()) << context.error();
    icon_ = context->default_icon;
    ASSERT_EQ(icon_.width, 32);
    ASSERT_EQ(icon_.height, 32);
    ASSERT_EQ(icon_.rgba.size(), 4096u);
  }
  const std::uint8_t* pixel(int x, int y) const { return &icon_.rgba[static_cast<std::size_t>((y * 32 + x) * 4)]; }
  int grey(int x, int y) const { return pixel(x, y)[0]; }
  // How much of the pixel the ring covers, 0 to 1.
  double ink(int x, int y) const { return (255 - grey(x, y)) / 255.0; }

  Icon icon_;
};

TEST_F(DefaultIcon, OpaqueGreyscale) {
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* p = pixel(x, y);
      EXPECT_EQ(p[3], 255) << x << "," << y;
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
    }
  }
}

TEST_F(DefaultIcon, RingSpansColumns8To24AndRows8To23) {
  int min_x = 32, max_x = -1, min_y = 32, max_y = -1;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (grey(x, y) == 255) continue;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  EXPECT_EQ(min_x, 8);
  EXPECT_EQ(max_x, 24);
  EXPECT_EQ(min_y, 8);
  EXPECT_EQ(max_y, 23);
}

TEST_F(DefaultIcon, BlackAtItsDarkestAndAntiAliased) {
  int darkest = 255;
  int partial = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      darkest = std::min(darkest, grey(x, y));
      if (grey(x, y) > 0 && grey(x, y) < 255) ++partial;
    }
  }
  EXPECT_EQ(darkest, 0);
  EXPECT_GT(partial, 20);  // soft edges all round, not a few stray pixels
}

TEST_F(DefaultIcon, HollowRingWithStrokeOfTwoToThreePixels) {
  EXPECT_EQ(grey(16, 16), 255);  // the middle is ground
  // Summed coverage across the stroke, on the four sides of the ring.
  double left = 0, right = 0, top = 0, bottom = 0;
  for (int x = 0; x < 16; ++x) left += ink(x, 15) / 2 + ink(x, 16) / 2;
  for (int x = 17; x < 32; ++x) right += ink(x, 15) / 2 + ink(x, 16) / 2;
  for (int y = 0; y < 16; ++y) top += ink(16, y);
  for (int y = 16; y < 32; ++y) bottom += ink(16, y);
  for (double width : {left, right, top, bottom}) {
    EXPECT_GE(width, 2.0);
    EXPECT_LE(width, 3.0);
  }
}

}  // namespace
}  // namespace wexly::app
