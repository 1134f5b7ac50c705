#include "Vantrel/dom/Vantrel.ElText.h"

#include <gtest/gtest.h>

#include <string>

// Texts in place and in a block of their own read back as given, also when
// a new text is taken from the old one's own bytes (a part of itself).
TEST(VantrelWordText, KeepsEveryLengthAndTakesPartsOfItself)
{
  static_assert(sizeof(TVantrelWordText) == 16 && alignof(TVantrelWordText) == 4);
  for (const std::string& text : {std::string(), std::string("a"), std::string(12, 'b'), std::string(13, 'c'),
                                  std::string("caf\xC3\xA9 \0 nul", 10), std::string(5000, 'd')}) {
    TVantrelWordText word(text);
    EXPECT_EQ(word.View(), text);
    const size_t from = text.empty() ? 0 : 1;
    word = word.View().substr(from);
    EXPECT_EQ(word.View(), text.substr(from));
  }
  TVantrelWordText word(std::string(40, 'x') + "tail");
  word = word.View().substr(36); // from the block into place
  EXPECT_EQ(word.View(), "xxxxtail");
  word = std::string(20, 'y');
  word = word.View(); // the block onto itself
  EXPECT_EQ(word.View(), std::string(20, 'y'));
}
