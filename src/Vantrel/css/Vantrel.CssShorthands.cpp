/*
 * Expands a shorthand declaration into the longhand properties of a TVantrelStyle. ParseShorthand
 * picks a parser by property id; the parser walks the token list, using helpers for single
 * lengths, colours and keywords, and stores its results through SetPropertyNext, each with the
 * declaration's important flag. The parsers here that can return false gather into locals and
 * store only once the whole value is accepted, so a bad value leaves the target as it was. Values
 * with one to four entries go through the StoreBox functions, which count ids upwards from the
 * first side and so need the four ids to be consecutive.
 */
#include "Vantrel/css/Vantrel.CssShorthands.h"

#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssGridValues.h"
#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/css/Vantrel.CssTokenUtil.h"
#include "Vantrel/css/Vantrel.CssValues.h"
#include "Vantrel/css/Vantrel.Style.h"

#include <cmath>

namespace VantrelStyle::Detail {

// Declared ahead because ParseTextDecoration stands before the definition and passes on the words
// it can't place itself.
static bool ParseTextDecorationLine(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important);

// Maps a side (0 top, 1 right, 2 bottom, 3 left) to the entry that supplies it when count values,
// 1 to 4, were given. With three values the sides read entries 0, 1, 2, 1; with two they read 0,
// 1, 0, 1.
static int32_t BoxIndex(int32_t side, int32_t count)
{
  switch (side) {
  case 0:
    return 0;
  case 1:
    return count >= 2 ? 1 : 0;
  // Integer division does the choice: counts 1 and 2 give 0, so bottom copies top, while counts 3
  // and 4 give 2, its own entry.
  case 2:
    return 2 * (count / 3);
  // Left: count 1 gives 0, counts 2 and 3 give 1 (the right side's entry), and count 4 gives 2 + 1
  // = 3.
  default:
    return count / 2 + count / 4;
  }
}

// Entries of values from count onwards are not read, so the caller may leave them unset. The count
// must be at least 1: a 0 would still store entry 0 on all four sides, which is why callers test
// it first.
void StoreBoxLengths(TVantrelStyle& target, int32_t firstId, const TVantrelCssLength (&values)[4], int32_t count,
                     bool important)
{
  for (int32_t side = 0; side < 4; ++side)
    target.SetPropertyNext(firstId + side, TVantrelPropertyValue::MakeLength(values[BoxIndex(side, count)], important));
}

void StoreBoxIntegers(TVantrelStyle& target, int32_t firstId, const int32_t (&values)[4], int32_t count, bool important)
{
  for (int32_t side = 0; side < 4; ++side)
    target.SetPropertyNext(firstId + side,
                           TVantrelPropertyValue::MakeInteger(values[BoxIndex(side, count)], important));
}

void StoreBoxColors(TVantrelStyle& target, int32_t firstId, const TVantrelWebColor (&values)[4], int32_t count,
                    bool important)
{
  for (int32_t side = 0; side < 4; ++side)
    target.SetPropertyNext(firstId + side, TVantrelPropertyValue::MakeColor(values[BoxIndex(side, count)], important));
}

// Parses each comma-separated layer in a loop that tries the components still open for the next
// token, so they may come in any order but only once each. A token that fits no open component
// rejects the whole value, not just its layer.
static bool ParseBackground(TVantrelStyle& target, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                            bool important)
{
  std::vector<TVantrelCssTokenView> layers = SplitByComma(tokens);
  // One colour serves the whole element, so it lives outside the layer loop; it stays transparent
  // when the value names none.
  TVantrelWebColor color = TVantrelWebColor::Transparent();
  auto images = std::make_unique<TVantrelCssTokenList>();
  TVantrelCssLengthList xs, ys;
  TVantrelCssSizeList sizes;
  std::vector<int32_t> repeats, attachments, origins, clips;
  for (size_t li = 0; li < layers.size(); ++li) {
    const TVantrelCssTokens& layer = layers[li];
    const bool last = li + 1 == layers.size();
    bool haveColor = false, haveImage = false, havePosition = false, haveRepeat = false, haveAttachment = false,
         haveOrigin = false, haveClip = false;
    std::unique_ptr<TVantrelCssToken> image;
    // Starting values for what a layer leaves out. They are set afresh for each layer, so nothing
    // carries over from the layer before.
    TVantrelCssLength x = TVantrelCssLength::Create(0, cssUnitsPercentage), y = x;
    TVantrelCssSize size =
        TVantrelCssSize::Create(TVantrelCssLength::CreateKeyword(0), TVantrelCssLength::CreateKeyword(0));
    // Origin and clip start from different numbers because leaving both out is not the same as
    // giving one box keyword: CSS then uses padding-box for the origin and border-box for the
    // clip.
    int32_t repeat = 0, attachment = 0, origin = 1, clip = 0;
    int32_t i = 0;
    bool ok = true;
    while (i < layer.Count() && ok) {
      const TVantrelCssToken* t = layer[i];
      int32_t k;
      // Colour is tried in the last layer only. "url(a), red" is accepted, while in "red, url(a)"
      // no branch takes the first token and the value fails.
      if (last && !haveColor && ParseCssColor(t, color)) {
        haveColor = true;
        ++i;
      } else if (!haveImage && IsBackgroundImageToken(t)) {
        image = CopyToken(t);
        haveImage = true;
        ++i;
      } else if (!havePosition && ParseBackgroundPositionAndSize(layer, i, x, y, size)) {
        havePosition = true;
      } else if (!haveRepeat && ParseCssKeyword(t, k, GetKeywordList(sidBackgroundRepeat))) {
        repeat = k;
        haveRepeat = true;
        ++i;
      } else if (!haveAttachment && ParseCssKeyword(t, k, GetKeywordList(sidBackgroundAttachment))) {
        attachment = k;
        haveAttachment = true;
        ++i;
      } else if (!haveOrigin && ParseCssKeyword(t, k, GetKeywordList(sidBackgroundOrigin))) {
        // The first box keyword sets origin and clip together; a second one finds haveOrigin set
        // and falls to the next branch, which changes the clip alone. So "padding-box" fills both,
        // and "padding-box content-box" gives a padding-box origin with a content-box clip.
        origin = clip = k;
        haveOrigin = true;
        ++i;
      } else if (!haveClip && ParseCssKeyword(t, k, GetKeywordList(sidBackgroundClip))) {
        clip = k;
        haveClip = true;
        ++i;
      } else
        ok = false;
    }
    if (!ok)
      return false;
    if (!image) {
      // A layer without an image still adds a "none" token. The images and the position, size and
      // keyword lists must have one entry per layer, since entry n of each describes layer n.
      image = TVantrelCssToken::CreateText(ctkIdent, "none");
      image->Text = "none";
    }
    images->Add(std::move(image));
    xs.push_back(x);
    ys.push_back(y);
    sizes.push_back(size);
    repeats.push_back(repeat);
    attachments.push_back(attachment);
    origins.push_back(origin);
    clips.push_back(clip);
  }
  // Components the value didn't name are stored too, with their starting values, because a
  // shorthand resets all its longhands rather than leaving those from earlier declarations in
  // force.
  target.SetPropertyNext(sidBackgroundColor, TVantrelPropertyValue::MakeColor(color, important));
  target.SetPropertyNext(sidBackgroundImage, TVantrelPropertyValue::MakeTokens(std::move(images), important, false));
  target.SetPropertyNext(sidBackgroundImageBaseurl, TVantrelPropertyValue::MakeString(baseUrl, important));
  target.SetPropertyNext(sidBackgroundPositionX, TVantrelPropertyValue::MakeLengthList(std::move(xs), important));
  target.SetPropertyNext(sidBackgroundPositionY, TVantrelPropertyValue::MakeLengthList(std::move(ys), important));
  target.SetPropertyNext(sidBackgroundSize, TVantrelPropertyValue::MakeSizeList(std::move(sizes), important));
  target.SetPropertyNext(sidBackgroundRepeat, TVantrelPropertyValue::MakeIntegerList(std::move(repeats), important));
  target.SetPropertyNext(sidBackgroundAttachment,
                         TVantrelPropertyValue::MakeIntegerList(std::move(attachments), important));
  target.SetPropertyNext(sidBackgroundOrigin, TVantrelPropertyValue::MakeIntegerList(std::move(origins), important));
  target.SetPropertyNext(sidBackgroundClip, TVantrelPropertyValue::MakeIntegerList(std::move(clips), important));
  return true;
}

// Takes exactly one token per layer and stores copies, as the result has to own its tokens while
// the input is only lent. The base URL is stored along with the images, in the same way as for the
// full shorthand.
static bool ParseBackgroundImage(TVantrelStyle& target, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                 bool important)
{
  auto images = std::make_unique<TVantrelCssTokenList>();
  for (const TVantrelCssTokens& layer : SplitByComma(tokens)) {
    if (layer.Count() != 1)
      return false;
    images->Add(CopyToken(layer[0]));
  }
  target.SetPropertyNext(sidBackgroundImage, TVantrelPropertyValue::MakeTokens(std::move(images), important, false));
  target.SetPropertyNext(sidBackgroundImageBaseurl, TVantrelPropertyValue::MakeString(baseUrl, important));
  return true;
}

// Shared by the four layer properties whose value is one keyword per layer. The id selects the
// keyword list and is also the property that gets the resulting indexes.
static bool ParseLayerKeywords(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  std::vector<int32_t> list;
  for (const TVantrelCssTokens& layer : SplitByComma(tokens)) {
    int32_t k;
    if (layer.Count() != 1 || !ParseCssKeyword(layer[0], k, GetKeywordList(id)))
      return false;
    list.push_back(k);
  }
  target.SetPropertyNext(id, TVantrelPropertyValue::MakeIntegerList(std::move(list), important));
  return true;
}

// Splits each layer's position into x and y, kept in two lists of equal length, since the two axes
// are separate longhands.
static bool ParseBackgroundPositions(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLengthList xs, ys;
  for (const TVantrelCssTokens& layer : SplitByComma(tokens)) {
    int32_t i = 0;
    TVantrelCssLength x, y;
    // The position must use up the layer: i stops behind the last token it took, so a leftover
    // token makes the value invalid instead of being dropped.
    if (!ParseCssPosition(layer, i, x, y, true) || i != layer.Count())
      return false;
    xs.push_back(x);
    ys.push_back(y);
  }
  target.SetPropertyNext(sidBackgroundPositionX, TVantrelPropertyValue::MakeLengthList(std::move(xs), important));
  target.SetPropertyNext(sidBackgroundPositionY, TVantrelPropertyValue::MakeLengthList(std::move(ys), important));
  return true;
}

// Works like ParseBackgroundPositions, with one size per layer and the same demand that no token
// is left over.
static bool ParseBackgroundSizes(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssSizeList sizes;
  for (const TVantrelCssTokens& layer : SplitByComma(tokens)) {
    int32_t i = 0;
    TVantrelCssSize s;
    if (!ParseBackgroundSize(layer, i, s) || i != layer.Count())
      return false;
    sizes.push_back(s);
  }
  target.SetPropertyNext(sidBackgroundSize, TVantrelPropertyValue::MakeSizeList(std::move(sizes), important));
  return true;
}

static bool ParseBorder(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLength w;
  int32_t style;
  TVantrelWebColor c;
  if (!ParseBorderValues(tokens, w, style, c))
    return false;
  // Sides in the order left, right, top, bottom.
  const int32_t sides[] = {3, 1, 0, 2};
  // The offsets are added to the id of the top side, so 3 is left, 1 right, 0 top and 2 bottom.
  // All widths are stored first, then all styles, then all colours.
  for (int32_t s : sides)
    target.SetPropertyNext(sidBorderTopWidth + s, TVantrelPropertyValue::MakeLength(w, important));
  for (int32_t s : sides)
    target.SetPropertyNext(sidBorderTopStyle + s, TVantrelPropertyValue::MakeInteger(style, important));
  for (int32_t s : sides)
    target.SetPropertyNext(sidBorderTopColor + s, TVantrelPropertyValue::MakeColor(c, important));
  return true;
}

// Reads the same width, style and colour grammar as ParseBorder, but an outline has no separate
// sides, so three properties are enough.
static bool ParseOutline(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLength w;
  int32_t style;
  TVantrelWebColor c;
  if (!ParseBorderValues(tokens, w, style, c))
    return false;
  target.SetPropertyNext(sidOutlineWidth, TVantrelPropertyValue::MakeLength(w, important));
  target.SetPropertyNext(sidOutlineStyle, TVantrelPropertyValue::MakeInteger(style, important));
  target.SetPropertyNext(sidOutlineColor, TVantrelPropertyValue::MakeColor(c, important));
  return true;
}

// Finds the longhands by name rather than by id offset, so one function serves all four sides: the
// name "border-top" leads to "border-top-width", "border-top-style" and "border-top-color".
static bool ParseBorderSide(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLength w;
  int32_t style;
  TVantrelWebColor c;
  if (!ParseBorderValues(tokens, w, style, c))
    return false;
  const std::string name = StringIdName(id);
  target.SetPropertyNext(GetStringId(name + "-width"), TVantrelPropertyValue::MakeLength(w, important));
  target.SetPropertyNext(GetStringId(name + "-style"), TVantrelPropertyValue::MakeInteger(style, important));
  target.SetPropertyNext(GetStringId(name + "-color"), TVantrelPropertyValue::MakeColor(c, important));
  return true;
}

// Radii before the slash are horizontal, those after it vertical. The corners run top left, top
// right, bottom right, bottom left, so BoxIndex fills missing corners just as it fills missing
// sides. "10px 5px / 20px" gives horizontal radii 10, 5, 10, 5 and 20 for all four vertical ones.
static bool ParseBorderRadius(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  const int32_t flags = lfLength | lfPercent | lfNonNegative;
  // The search ends at the first slash; -1 means there is none. A second slash would land in the
  // vertical part and is left for ParseLengthBox to judge.
  int32_t slash = -1;
  for (int32_t i = 0; i < tokens.Count() && slash < 0; ++i)
    if (DelimChar(tokens[i]) == '/')
      slash = i;
  TVantrelCssLength xs[4], ys[4];
  int32_t nx, ny;
  if (slash < 0) {
    nx = ny = ParseLengthBox(tokens, xs, flags);
    // Without a slash the corners are circular: the vertical radii repeat the horizontal ones,
    // with the same count.
    for (int i = 0; i < 4; ++i)
      ys[i] = xs[i];
  } else {
    TVantrelCssTokenView before, after;
    for (int32_t i = 0; i < tokens.Count(); ++i)
      (i < slash ? before : after).Add(tokens[i]);
    // The split above sends the token at the slash position to the second list, so it is always
    // the first one there and must go before the lengths are read.
    after.Delete(0); // the '/'
    nx = ParseLengthBox(before, xs, flags);
    ny = ParseLengthBox(after, ys, flags);
  }
  // A count of 0 on either side rejects both, so horizontal radii are never stored without
  // vertical ones.
  if (nx == 0 || ny == 0)
    return false;
  StoreBoxLengths(target, sidBorderTopLeftRadiusX, xs, nx, important);
  StoreBoxLengths(target, sidBorderTopLeftRadiusY, ys, ny, important);
  return true;
}

// Accepts type, position and image in any order. The word "none" is valid for both type and image,
// so it is only counted in the loop and assigned afterwards, when it is known which of the two was
// given explicitly.
static bool ParseListStyle(TVantrelStyle& target, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                           bool important)
{
  int32_t type = 2, position = 1, nones = 0;
  std::string image;
  bool haveType = false, havePosition = false, haveImage = false;
  for (const TVantrelCssToken* t : tokens) {
    int32_t k;
    // Tested before the other branches; otherwise the type or the image would claim the first
    // "none" and "none url(a)" could be read differently from "url(a) none".
    if (TokenKeyword(t) == "none")
      ++nones;
    else if (!haveType && ParseCssKeyword(t, k, GetKeywordList(sidListStyleType))) {
      type = k;
      haveType = true;
    } else if (!havePosition && ParseCssKeyword(t, k, GetKeywordList(sidListStylePosition))) {
      position = k;
      havePosition = true;
    } else if (!haveImage && ParseImageUrlOrNone(t, image))
      haveImage = true;
    else
      return false;
  }
  // One "none" goes to whichever of type and image is missing. With "none url(a)" the type becomes
  // 0; with "square none" the type stays and the image keeps its starting value; a lone "none"
  // turns off both. If both were given, nothing is left for it to mean.
  if (nones == 1) {
    if (haveType && haveImage)
      return false;
    if (!haveType)
      type = 0;
  } else if (nones == 2) {
    if (haveType || haveImage)
      return false;
    type = 0;
  } else if (nones > 2)
    return false;
  target.SetPropertyNext(sidListStyleType, TVantrelPropertyValue::MakeInteger(type, important));
  target.SetPropertyNext(sidListStylePosition, TVantrelPropertyValue::MakeInteger(position, important));
  target.SetPropertyNext(sidListStyleImage, TVantrelPropertyValue::MakeString(image, important));
  target.SetPropertyNext(sidListStyleImageBaseurl, TVantrelPropertyValue::MakeString(baseUrl, important));
  return true;
}

// Reads optional style, variant and weight, then the required size, an optional slash with the
// line height, and the required family. The cursor i is passed from step to step. In "italic
// 12px/1.5 serif" the prefix takes token 0, the size is token 1, the slash token 2, the line
// height token 3 and the family starts at token 4.
static bool ParseFont(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  int32_t style = 0, variant = 0;
  // Keyword numbers are positions in the lists used below, counted from 0: 3 is "medium" among the
  // sizes, and 0 is "normal" for the line height.
  TVantrelCssLength weight = TVantrelCssLength::CreateKeyword(0), size = TVantrelCssLength::CreateKeyword(3),
                    lineHeight = TVantrelCssLength::CreateKeyword(0);
  std::string family;
  // A system font name counts only when it is the sole token. It is stored as the family and the
  // other properties keep their starting values.
  if (tokens.Count() == 1 && (tokens[0]->Kind == ctkString || tokens[0]->Kind == ctkIdent) &&
      ListContains(tokens[0]->Value, "caption;icon;menu;message-box;small-caption;status-bar")) {
    family = tokens[0]->Value;
  } else {
    int32_t i = 0;
    ParseFontPrefix(tokens, i, style, variant, weight);
    // The prefix may have used up all tokens, so the size is fetched with TokenAtOrNil rather than
    // by index.
    if (!ParseCssLength(TokenAtOrNil(tokens, i), size, lfLength | lfPercent | lfNonNegative,
                        "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger"))
      return false;
    ++i;
    if (DelimChar(TokenAtOrNil(tokens, i)) == '/') {
      // lfNumber is allowed here but not for the size, because a line height may be a bare factor
      // such as 1.5.
      if (!ParseCssLength(TokenAtOrNil(tokens, i + 1), lineHeight, lfLength | lfPercent | lfNumber, "normal"))
        return false;
      i += 2;
    }
    if (!ParseFontFamilyList(tokens, i, family))
      return false;
  }
  target.SetPropertyNext(sidFontStyle, TVantrelPropertyValue::MakeInteger(style, important));
  target.SetPropertyNext(sidFontVariant, TVantrelPropertyValue::MakeInteger(variant, important));
  target.SetPropertyNext(sidFontWeight, TVantrelPropertyValue::MakeLength(weight, important));
  target.SetPropertyNext(sidFontSize, TVantrelPropertyValue::MakeLength(size, important));
  target.SetPropertyNext(sidLineHeight, TVantrelPropertyValue::MakeLength(lineHeight, important));
  target.SetPropertyNext(sidFontFamily, TVantrelPropertyValue::MakeString(family, important));
  return true;
}

// Stores each component as soon as it is recognised and rejects nothing; words that are neither
// colour, thickness nor style go to ParseTextDecorationLine. What was not given depends on
// namesLine: after "underline red" thickness and style get their initial values, but after "none"
// or a lone "red" the missing components are set to inherit.
static bool ParseTextDecoration(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  // Needed for values such as "red", which leave no words, so that ParseTextDecorationLine is not
  // called and the line would not be written at all.
  target.SetPropertyNext(sidTextDecorationLine, TVantrelPropertyValue::MakeInteger(0, important));
  bool haveColor = false, haveThickness = false, haveStyle = false, namesLine = false;
  TVantrelCssTokenView words;
  for (TVantrelCssToken* t : tokens) {
    TVantrelWebColor c;
    TVantrelCssLength l;
    int32_t k;
    if (ParseDecorationColor(t, c)) {
      target.SetPropertyNext(sidTextDecorationColor, TVantrelPropertyValue::MakeColor(c, important));
      haveColor = true;
    } else if (ParseCssLength(t, l, lfLength | lfPercent | lfNonNegative, "auto;from-font")) {
      target.SetPropertyNext(sidTextDecorationThickness, TVantrelPropertyValue::MakeLength(l, important));
      haveThickness = true;
    } else if (t->Kind == ctkIdent && ParseCssKeyword(t, k, GetKeywordList(sidTextDecorationStyle))) {
      target.SetPropertyNext(sidTextDecorationStyle, TVantrelPropertyValue::MakeInteger(k, important));
      haveStyle = true;
    } else {
      words.Add(t);
      // The test is > 0, not >= 0: "none" has index 0 and doesn't count as naming a line.
      if (t->Kind == ctkIdent && ListIndexOf(TokenKeyword(t), "none;underline;overline;line-through", -1) > 0)
        namesLine = true;
    }
  }
  if (!words.Empty())
    ParseTextDecorationLine(target, words, important);
  // Stores a component the value left out; v is the initial value and is used only if a line was
  // named.
  auto fill = [&](bool have, int32_t id, TVantrelPropertyValue v) {
    if (have)
      return;
    target.SetPropertyNext(id, namesLine ? std::move(v) : TVantrelPropertyValue::MakeInherit(important));
  };
  fill(haveColor, sidTextDecorationColor,
       TVantrelPropertyValue::MakeColor(TVantrelWebColor::CurrentColor(), important));
  fill(haveThickness, sidTextDecorationThickness,
       TVantrelPropertyValue::MakeLength(TVantrelCssLength::CreateKeyword(0), important));
  fill(haveStyle, sidTextDecorationStyle, TVantrelPropertyValue::MakeInteger(0, important));
  return true;
}

// Builds a bit set from the list index: underline is 1, overline 2, line-through 4, so "underline
// line-through" gives 5. "none" and unknown words add no bit, and a value made up of them stores
// 0.
static bool ParseTextDecorationLine(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  int32_t bits = 0;
  for (const TVantrelCssToken* t : tokens) {
    int32_t p = t->Kind == ctkIdent ? ListIndexOf(TokenKeyword(t), "none;underline;overline;line-through", -1) : -1;
    if (p > 0)
      bits |= 1 << (p - 1);
  }
  target.SetPropertyNext(sidTextDecorationLine, TVantrelPropertyValue::MakeInteger(bits, important));
  return true;
}

// Takes out the colour, wherever it stands, and joins the other tokens into one string with single
// spaces. If only a colour is given, the style property is not touched.
static bool ParseTextEmphasis(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  std::string text;
  bool any = false;
  for (const TVantrelCssToken* t : tokens) {
    TVantrelWebColor c;
    if (ParseDecorationColor(t, c)) {
      target.SetPropertyNext(sidTextEmphasisColor, TVantrelPropertyValue::MakeColor(c, important));
      continue;
    }
    // The flag, not the text's length, decides on the separator: a first token with an empty value
    // leaves the text empty but still needs a space after it.
    if (any)
      text += ' ';
    any = true;
    const std::string& w = t->Value;
    // A value holding a space or a quote is put in double quotes with inner quotes doubled, so
    // that it stays distinguishable from two separate words: a"b becomes "a""b".
    if (w.find(' ') != std::string::npos || w.find('"') != std::string::npos) {
      text += '"';
      for (char ch : w) {
        text += ch;
        if (ch == '"')
          text += '"';
      }
      text += '"';
    } else
      text += w;
  }
  if (any)
    target.SetPropertyNext(sidTextEmphasisStyle, TVantrelPropertyValue::MakeString(text, important));
  return true;
}

// Collects the position words into bits and ignores other tokens; if none match, 0 is stored.
static bool ParseTextEmphasisPosition(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  uint32_t bits = 0;
  for (const TVantrelCssToken* t : tokens) {
    int32_t p = t->Kind == ctkIdent ? ListIndexOf(TokenKeyword(t), "over;under;left;right", -1) : -1;
    // Index p goes to bit p - 1, and adding 31 modulo 32 wraps index 0 round to bit 31 instead of
    // shifting by -1. So over is bit 31, under bit 0, left bit 1 and right bit 2. The bits are
    // unsigned for that reason, and any value with over is negative once cast to int32_t.
    if (p >= 0)
      bits |= 1u << ((p + 31) % 32);
  }
  target.SetPropertyNext(sidTextEmphasisPosition, TVantrelPropertyValue::MakeInteger(int32_t(bits), important));
  return true;
}

// Tells the forms apart by token count, then by whether the first token is a number. Every token
// counts, so white space must already be removed. Starting from grow 1, shrink 1 and basis 0%, "2"
// changes only the grow factor, giving 2 1 0%, while "100px" changes only the basis, giving 1 1
// 100px.
static bool ParseFlex(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  const int32_t n = tokens.Count();
  if (n < 1 || n > 3)
    return false;
  auto isNumber = [](const TVantrelCssToken* t) { return t->Kind == ctkNumber && t->Number >= 0; };
  // "auto" comes first in this list, which is why CreateKeyword(0) stands for it in the
  // single-word cases below.
  auto basisOf = [](const TVantrelCssToken* t, TVantrelCssLength& b) {
    return ParseCssLength(t, b, lfLength | lfPercent | lfNonNegative,
                          "auto;content;fit-content;min-content;max-content");
  };
  float grow = 1, shrink = 1;
  TVantrelCssLength basis = TVantrelCssLength::Create(0, cssUnitsPercentage);
  const TVantrelCssToken* a = tokens[0];
  if (n == 1) {
    const std::string word = TokenKeyword(a);
    // The words give grow, shrink and basis as follows: initial is 0 1 auto, auto is 1 1 auto,
    // none is 0 0 auto.
    if (word == "initial") {
      grow = 0;
      basis = TVantrelCssLength::CreateKeyword(0);
    } else if (word == "auto")
      basis = TVantrelCssLength::CreateKeyword(0);
    else if (word == "none") {
      grow = shrink = 0;
      basis = TVantrelCssLength::CreateKeyword(0);
    } else if (isNumber(a))
      grow = a->Number;
    else if (!basisOf(a, basis))
      return false;
  } else if (n == 2) {
    const TVantrelCssToken* b = tokens[1];
    // A leading number is the grow factor, and the second token is then shrink if it is a number,
    // else the basis. A leading basis must be followed by grow, and shrink stays 1.
    if (isNumber(a)) {
      grow = a->Number;
      if (isNumber(b))
        shrink = b->Number;
      else if (!basisOf(b, basis))
        return false;
    } else {
      if (!basisOf(a, basis) || !isNumber(b))
        return false;
      grow = b->Number;
    }
  } else {
    const TVantrelCssToken *b = tokens[1], *c = tokens[2];
    if (isNumber(a)) {
      if (!isNumber(b))
        return false;
      grow = a->Number;
      shrink = b->Number;
      // A zero without a unit can be the basis only here, where both factors are already taken. In
      // the shorter forms it is read as a factor.
      if (c->Kind == ctkNumber && c->Number == 0)
        basis = TVantrelCssLength::Create(0, cssUnitsPx);
      else if (!basisOf(c, basis))
        return false;
    } else {
      if (!basisOf(a, basis) || !isNumber(b) || !isNumber(c))
        return false;
      grow = b->Number;
      shrink = c->Number;
    }
  }
  target.SetPropertyNext(sidFlexGrow, TVantrelPropertyValue::MakeNumber(grow, important));
  target.SetPropertyNext(sidFlexShrink, TVantrelPropertyValue::MakeNumber(shrink, important));
  target.SetPropertyNext(sidFlexBasis, TVantrelPropertyValue::MakeLength(basis, important));
  return true;
}

// Either order is accepted and one of the two may be missing, which then gets keyword 0. A second
// direction finds haveDirection set and, unless it is a wrap keyword, fails.
static bool ParseFlexFlow(TVantrelStyle& target, const TVantrelCssTokens& tokens, bool important)
{
  int32_t direction = 0, wrap = 0;
  bool haveDirection = false, haveWrap = false;
  for (const TVantrelCssToken* t : tokens) {
    int32_t k;
    if (!haveDirection && ParseCssKeyword(t, k, GetKeywordList(sidFlexDirection))) {
      direction = k;
      haveDirection = true;
    } else if (!haveWrap && ParseCssKeyword(t, k, GetKeywordList(sidFlexWrap))) {
      wrap = k;
      haveWrap = true;
    } else
      return false;
  }
  // With no tokens the loop rejects nothing, so the empty value needs its own test.
  if (tokens.Empty())
    return false;
  target.SetPropertyNext(sidFlexDirection, TVantrelPropertyValue::MakeInteger(direction, important));
  target.SetPropertyNext(sidFlexWrap, TVantrelPropertyValue::MakeInteger(wrap, important));
  return true;
}

// Packs the alignment into one integer: the low part is the keyword, and a modifier adds a flag
// from 256 upwards. "first baseline" is 3 + 256 = 259 and "last baseline" is 3 + 512 = 515; "safe"
// adds 2048 and "unsafe" 1024 to the index of the position word.
static bool ParseAlignment(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  const int32_t n = tokens.Count();
  if (n < 1 || n > 2)
    return false;
  for (const TVantrelCssToken* t : tokens)
    if (t->Kind != ctkIdent)
      return false;
  std::string a = TokenKeyword(tokens[0]);
  // Tested before the lookup, so "auto" is refused for this property whatever its keyword list
  // holds.
  if (id == sidAlignItems && a == "auto")
    return false;
  std::string_view list = GetKeywordList(id);
  int32_t value;
  if (n == 1) {
    value = ListIndexOf(a, list, -1);
    if (value < 0)
      return false;
  } else {
    std::string b = TokenKeyword(tokens[1]);
    // Brings "baseline first" into the order "first baseline", so one test covers both. Safe and
    // unsafe get no such swap and must come before the position.
    if (a == "baseline")
      std::swap(a, b);
    if (b == "baseline" && (a == "first" || a == "last"))
      value = 3 + (a == "first" ? 256 : 512);
    else if (ListContains(b, "center;start;end;self-start;self-end;flex-start;flex-end") &&
             (a == "safe" || a == "unsafe"))
      value = ListIndexOf(b, list, -1) + (a == "safe" ? 2048 : 1024);
    else
      return false;
  }
  target.SetPropertyNext(id, TVantrelPropertyValue::MakeInteger(value, important));
  return true;
}

// The result says whether the id is dealt with here, not whether the value was valid. The parsers'
// own results are dropped on purpose: an invalid value stores nothing, yet returns true, so the
// caller doesn't take the id for one that this function leaves to it.
bool ParseShorthand(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                    bool important)
{
  switch (id) {
  case sidBackground:
    ParseBackground(target, tokens, baseUrl, important);
    return true;
  case sidBackgroundImage:
    ParseBackgroundImage(target, tokens, baseUrl, important);
    return true;
  case sidBackgroundRepeat:
  case sidBackgroundOrigin:
  case sidBackgroundClip:
  case sidBackgroundAttachment:
    ParseLayerKeywords(target, id, tokens, important);
    return true;
  case sidBackgroundSize:
    ParseBackgroundSizes(target, tokens, important);
    return true;
  case sidBackgroundPosition:
    ParseBackgroundPositions(target, tokens, important);
    return true;
  case sidBorder:
    ParseBorder(target, tokens, important);
    return true;
  case sidBorderWidth: {
    TVantrelCssLength box[4];
    // A count of 0 means the value was not accepted, and then no side is stored. The other box
    // cases work the same way.
    if (int32_t n = ParseBorderWidthBox(tokens, box))
      StoreBoxLengths(target, sidBorderTopWidth, box, n, important);
    return true;
  }
  case sidBorderStyle: {
    int32_t box[4];
    if (int32_t n = ParseKeywordBox(tokens, box, CssBorderStyleKeywords))
      StoreBoxIntegers(target, sidBorderTopStyle, box, n, important);
    return true;
  }
  case sidBorderColor: {
    TVantrelWebColor box[4];
    if (int32_t n = ParseColorBox(tokens, box))
      StoreBoxColors(target, sidBorderTopColor, box, n, important);
    return true;
  }
  case sidBorderTop:
  case sidBorderRight:
  case sidBorderBottom:
  case sidBorderLeft:
    ParseBorderSide(target, id, tokens, important);
    return true;
  case sidBorderRadius:
    ParseBorderRadius(target, tokens, important);
    return true;
  case sidOutline:
    ParseOutline(target, tokens, important);
    return true;
  case sidListStyle:
    ParseListStyle(target, tokens, baseUrl, important);
    return true;
  case sidMargin: {
    TVantrelCssLength box[4];
    // Margins may be negative or "auto"; padding, below, allows neither.
    if (int32_t n = ParseLengthBox(tokens, box, lfLength | lfPercent, "auto"))
      StoreBoxLengths(target, sidMarginTop, box, n, important);
    return true;
  }
  case sidPadding: {
    TVantrelCssLength box[4];
    if (int32_t n = ParseLengthBox(tokens, box, lfLength | lfPercent | lfNonNegative))
      StoreBoxLengths(target, sidPaddingTop, box, n, important);
    return true;
  }
  case sidFont:
    ParseFont(target, tokens, important);
    return true;
  case sidTextDecoration:
    ParseTextDecoration(target, tokens, important);
    return true;
  case sidTextDecorationLine:
    ParseTextDecorationLine(target, tokens, important);
    return true;
  case sidTextEmphasis:
    ParseTextEmphasis(target, tokens, important);
    return true;
  case sidTextEmphasisPosition:
    ParseTextEmphasisPosition(target, tokens, important);
    return true;
  case sidFlex:
    ParseFlex(target, tokens, important);
    return true;
  case sidFlexFlow:
    ParseFlexFlow(target, tokens, important);
    return true;
  case sidAlignItems:
  case sidAlignSelf:
  case sidJustifyItems:
  case sidJustifySelf:
    ParseAlignment(target, id, tokens, important);
    return true;
  case sidGridColumn:
  case sidGridRow:
    ParseGridLineShorthand(target, id, tokens, important);
    return true;
  // Internal longhands, written only by their shorthands, and the gradient
  // slot, which no declaration sets.
  case sidBackgroundImageBaseurl:
  // Returning true without storing makes a declaration that names one of these ids directly have
  // no effect here.
  case sidBackgroundPositionX:
  case sidBackgroundPositionY:
  case sidBackgroundGradient:
  case sidVantrelBorderSpacingX:
  case sidVantrelBorderSpacingY:
  case sidBorderTopLeftRadiusX:
  case sidBorderTopRightRadiusX:
  case sidBorderBottomRightRadiusX:
  case sidBorderBottomLeftRadiusX:
  case sidBorderTopLeftRadiusY:
  case sidBorderTopRightRadiusY:
  case sidBorderBottomRightRadiusY:
  case sidBorderBottomLeftRadiusY:
  case sidListStyleImageBaseurl:
    return true;
  // Any other id is not handled here, and the target has not been touched.
  default:
    return false;
  }
}

} // namespace VantrelStyle::Detail
