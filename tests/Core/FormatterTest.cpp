/*
 * Checks that the shared formatter renders a MAC and its sample text in each style, and that
 * freeing it brings the default style back.
 */
#include "Core/Core.Formatter.h"

#include <gtest/gtest.h>

namespace {

TEST(Formatter, StylesAndSample)
{
  const THWAddr mac = THWAddr::Parse("0a:1b:2c:3d:4e:5f");
  // Style 7 has no layout of its own and falls back to the bare digits of style 0.
  const struct {
    uint8_t Style;
    const char* Mac;
    const char* Sample;
  } cases[] = {
      {0, "0A1B2C3D4E5F", "DDDDDDDDDDDD"},
      {1, "0A-1B-2C-3D-4E-5F", "DD-DD-DD-DD-DD-DD"},
      {2, "0A:1B:2C:3D:4E:5F", "DD:DD:DD:DD:DD:DD"},
      {7, "0A1B2C3D4E5F", "DDDDDDDDDDDD"},
  };
  EXPECT_EQ(Formatter().MacStyle, 0);
  for (const auto& c : cases) {
    Formatter().MacStyle = c.Style;
    EXPECT_EQ(Formatter().FormatMAC(mac), c.Mac);
    EXPECT_EQ(Formatter().SampleText(), c.Sample);
  }
  DoneFormatter();
  EXPECT_EQ(Formatter().MacStyle, 0) << "a fresh formatter after it was freed";
  DoneFormatter();
}

} // namespace
