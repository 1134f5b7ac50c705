/*
 * Pins down the table that maps names to numeric ids. The predefined names must keep their
 * positions, since constants and literal ids refer to them, and names added at run time come after
 * them, from 383 up. GetStringId folds ASCII case and adds a missing name, InternString takes the
 * spelling as it is, and the two Find functions only look up. The table is shared by the whole
 * process, so the tests must not assume that it is untouched.
 */
#include "Vantrel/base/Vantrel.StringId.h"

#include <gtest/gtest.h>

TEST(VantrelStringId, PredefinedPositionsAreFixed)
{
  struct Case {
    TVantrelStringId Id;
    const char* Name;
  } cases[] = {
      {0, "a"},
      {sidBody, "body"},
      {sidDiv, "div"},
      {sidFieldset, "fieldset"},
      {sidHtml, "html"},
      {sidLegend, "legend"},
      {sidLink, "link"},
      {sidSvg, "svg"},
      {150, "xmp"},
      {sidAnnotationXml, "annotation-xml"},
      {sidTagBefore, "-tag-before"},
      {sidTagAfter, "-tag-after"},
      {sidBefore, "before"},
      {sidAfter, "after"},
      {sidRoot, "root"},
      {sidActive, "active"},
      {sidHover, "hover"},
      {sidChecked, "checked"},
      {sidDisabled, "disabled"},
      {sidEnabled, "enabled"},
      {sidFocus, "focus"},
      {sidFocusWithin, "focus-within"},
      {sidEmpty, "empty"},
      {178, "background"},
      {sidTextAlign, "text-align"},
      {sidDisplay, "display"},
      {sidContent, "content"},
      {sidCounterReset, "counter-reset"},
      {sidCounterIncrement, "counter-increment"},
      {sidDeg, "deg"},
      {sidNone, "none"},
      {sidAspectRatio, "aspect-ratio"},
      {sidMonochrome, "monochrome"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringIdName(c.Id), c.Name);
    EXPECT_EQ(GetStringId(c.Name), c.Id) << c.Name;
  }
  // The element names up to "xmp" are in byte order; every predefined name is distinct.
  for (TVantrelStringId id = 1; id <= 150; ++id)
    EXPECT_LT(StringIdName(id - 1), StringIdName(id)) << id;
  // If two ids shared a name, the lookup could return only one of them and the other id would fail
  // here.
  for (TVantrelStringId id = 0; id < sidPredefinedCount; ++id)
    EXPECT_EQ(FindInternedString(StringIdName(id)), id) << StringIdName(id);
  EXPECT_EQ(EmptyStringId, 381);
  EXPECT_EQ(UniversalStringId, 382);
  EXPECT_EQ(StringIdName(381), "");
  EXPECT_EQ(StringIdName(382), "*");
  // Ids outside the table, below zero or one past the last, give an empty name.
  EXPECT_EQ(StringIdName(-1), "");
  EXPECT_EQ(StringIdName(StringIdCount()), "");
}

TEST(VantrelStringId, CaseRulesAndInterning)
{
  EXPECT_EQ(GetStringId("DIV"), sidDiv);
  // Interning keeps the capitals, so this is a new entry apart from "div", and asking again
  // returns the same id.
  const TVantrelStringId upper = InternString("DIV");
  EXPECT_NE(upper, sidDiv);
  EXPECT_EQ(InternString("DIV"), upper);
  EXPECT_GE(upper, 383);

  // Names that start with two dashes keep their case; a single dash, as in "-X", is folded as
  // usual.
  EXPECT_NE(GetStringId("--MyVar"), GetStringId("--myvar"));
  EXPECT_EQ(GetStringId("--"), InternString("--"));
  EXPECT_EQ(GetStringId("-X"), InternString("-x"));
  EXPECT_NE(GetStringId("\xc3\x89t\xc3\xa9"), GetStringId("\xc3\xa9t\xc3\xa9")); // non-ASCII is never folded

  EXPECT_TRUE(IsCssPropertyName("COLOR"));
  EXPECT_TRUE(IsCssPropertyName("--anything"));
  // "deg" has a predefined id, but being in the table does not make a name a property.
  EXPECT_FALSE(IsCssPropertyName("deg"));
}

TEST(VantrelStringId, LookupsOfUnknownNamesDoNotGrowTheTable)
{
  const int32_t before = StringIdCount();
  EXPECT_FALSE(IsCssPropertyName("no-such-property-xyz"));
  EXPECT_EQ(FindStringId("No-Such-Element-Id"), NoStringId);
  EXPECT_EQ(FindInternedString("no-such-id-abc"), NoStringId);
  EXPECT_EQ(StringIdCount(), before);
  // FindStringId folds case and finds "display"; FindInternedString wants the exact spelling.
  EXPECT_EQ(FindStringId("DISPLAY"), sidDisplay);
  EXPECT_EQ(FindInternedString("DISPLAY"), NoStringId);
  // The count grows by exactly one only if nothing else in the process has interned this name
  // before.
  const TVantrelStringId id = InternString("now-interned-xyz");
  EXPECT_EQ(StringIdCount(), before + 1);
  EXPECT_EQ(FindInternedString("now-interned-xyz"), id);
}
