// Pairs of pages that must give the same pixels: a page that uses the
// feature under test, and a reference that draws the expected picture
// another way (plain boxes of the right size and colour).
#pragma once

#include "ImageTestSupport.h"

#include "Vantrel/dom/Vantrel.NativeContainer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace refpair {

struct TPair {
  const char* Name;
  std::string Test, Reference;
};

// An absolutely placed box of a colour, for reference pages.
inline std::string Box(int x, int y, int w, int h, const char* colour)
{
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "<div style='position:absolute;left:%dpx;top:%dpx;width:%dpx;height:%dpx;background:%s'></div>", x, y,
                w, h, colour);
  return buf;
}

// The page drawn by the engine on the cairo canvas over white.
inline imgtest::TDocumentShot Shot(TVantrelCairoCanvas& canvas, const std::string& html, int w, int h)
{
  TVantrelNativeContainer host(&canvas);
  host.ViewportWidth = float(w);
  host.ViewportHeight = float(h);
  auto doc = TVantrelDocument::CreateFromString(html, &host);
  doc->Render(float(w));
  return imgtest::TDocumentShot(canvas, *doc, w, h);
}

// Both pages of every pair give the same pixels; a difference names the
// first pixel that differs.
inline void ExpectSamePixels(const std::string& head, const TPair* pairs, size_t count, int w = 200, int h = 150)
{
  TVantrelCairoCanvas canvas;
  for (size_t i = 0; i < count; ++i) {
    const TPair& p = pairs[i];
    const imgtest::TDocumentShot test = Shot(canvas, head + p.Test, w, h);
    const imgtest::TDocumentShot ref = Shot(canvas, head + p.Reference, w, h);
    ASSERT_TRUE(test.Ok && ref.Ok) << p.Name;
    int differing = 0;
    std::string first;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (test.At(x, y) != ref.At(x, y) && !differing++)
          first = std::to_string(x) + "," + std::to_string(y) + ": " + test.At(x, y) + ", reference " + ref.At(x, y);
    EXPECT_EQ(differing, 0) << p.Name << ": " << first;
  }
}

} // namespace refpair
