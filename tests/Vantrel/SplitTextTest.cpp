// The host's default word splitter and the text offset under an x.
#include "LayoutTestHost.h"

#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/dom/Vantrel.Container.h"

#include <gtest/gtest.h>

namespace {

// Pieces joined by "|", white space in brackets.
std::string Split(const std::string& text)
{
  TVantrelQuietContainer host;
  std::string out;
  host.SplitText(
      text,
      [](std::string_view piece, int32_t kind, void* data) {
        auto& s = *static_cast<std::string*>(data);
        if (!s.empty())
          s += "|";
        s += kind == 1 ? "[" + std::string(piece) + "]" : std::string(piece);
      },
      &out);
  return out;
}

} // namespace

TEST(VantrelSplitText, WordsSpacesCjkAndHangul)
{
  const struct {
    const char* text;
    const char* pieces;
  } cases[] = {
      {"Hello  world", "Hello|[  ]|world"},
      {"a\n\nb", "a|[\n]|[\n]|b"},
      {"a \t b\r\fc", "a|[ \t ]|b|[\r]|[\f]|c"},
      {"a,b (c)", "a,b|[ ]|(c)"},
      // Ideographs one by one; the full stop joins the one before it.
      {"\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE3\x80\x82", "\xE4\xB8\x80|\xE4\xBA\x8C|\xE4\xB8\x89\xE3\x80\x82"},
      // A fullwidth opening bracket stays with the ideograph after it, the
      // closing one with the ideograph before it.
      {"\xE4\xB8\x80\xEF\xBC\x88\xE4\xBA\x8C\xEF\xBC\x89\xE4\xB8\x89",
       "\xE4\xB8\x80|\xEF\xBC\x88\xE4\xBA\x8C\xEF\xBC\x89|\xE4\xB8\x89"},
      // No-break space is no white space here.
      {"a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      // A zero-width space ends the word it follows.
      {"ab\xE2\x80\x8B"
       "cd",
       "ab\xE2\x80\x8B|cd"},
      // Latin then Hangul splits where the class changes; two syllables
      // split (each is a block of its own).
      {"ab\xEA\xB0\x80\xEA\xB0\x81", "ab|\xEA\xB0\x80|\xEA\xB0\x81"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Split(c.text), c.pieces) << c.text;
}

TEST(VantrelSplitText, CharOffsetAtX)
{
  layouttest::TLayoutTestHost host;
  TVantrelFontDescription desc;
  TVantrelFontDescription::Init(desc);
  desc.Size = 16;
  TVantrelFontMetrics m;
  const TVantrelFontHandle font = host.CreateFont(desc, nullptr, m);
  // "mia": prefixes 12, 16 and 24 px wide.
  const struct {
    float x;
    int32_t offset;
  } cases[] = {{-5, 0}, {0, 0}, {5, 0}, {7, 1}, {14, 1}, {15, 2}, {20, 2}, {21, 3}, {100, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(host.CharOffsetAtX("mia", font, c.x), c.offset) << c.x;
  // A combining mark adds no width: the shorter prefix wins the tie.
  EXPECT_EQ(host.CharOffsetAtX("e\xCC\x81x", font, 8), 1);
}
