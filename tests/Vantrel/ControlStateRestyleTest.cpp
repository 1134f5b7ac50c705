// What the user did to the form controls outlives restyles: typed text, a
// toggled check box, a chosen radio button and a moved slider stay through a
// state refresh and a full rebuild of the styles, while a changed attribute
// still counts.
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElInput.h"
#include "Vantrel/dom/Vantrel.ElRange.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"

#include <gtest/gtest.h>

namespace {

template <class T> T* ById(TVantrelDocument& d, const char* id)
{
  auto* e = dynamic_cast<T*>(d.FindElementById(id));
  EXPECT_NE(e, nullptr) << id;
  return e;
}

} // namespace

TEST(VantrelControlState, UserChangesSurviveRestyles)
{
  TVantrelRecordingCanvas canvas;
  TVantrelNativeContainer host{&canvas};
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>:checked { margin-left: 3px } input:hover { color: red }</style>"
      "<input id=t value=ab><input id=p type=password value=pw><textarea id=a>x</textarea>"
      "<input type=checkbox id=c checked><input type=radio name=g id=r1 checked><input type=radio name=g id=r2>"
      "<input type=range id=s value=10>",
      &host);
  d->Render(600);
  auto* t = ById<TVantrelElTextInput>(*d, "t");
  auto* p = ById<TVantrelElTextInput>(*d, "p");
  auto* a = ById<TVantrelElTextArea>(*d, "a");
  auto* c = ById<TVantrelElCheckbox>(*d, "c");
  auto* r1 = ById<TVantrelElRadio>(*d, "r1");
  auto* r2 = ById<TVantrelElRadio>(*d, "r2");
  auto* s = ById<TVantrelElRange>(*d, "s");
  ASSERT_TRUE(t && p && a && c && r1 && r2 && s);
  t->OnChar("c");
  p->OnChar("x");
  a->OnChar("y");
  c->OnClick();
  r2->OnClick();
  s->OnKeyDown(38, 0);

  const auto expectKept = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(t->Value, "cab"); // typed at the caret, still at the start
    EXPECT_EQ(p->Value, "xpw");
    EXPECT_EQ(a->Value, "yx");
    EXPECT_FALSE(c->Checked);
    EXPECT_FALSE(c->HasPseudoClass(sidChecked));
    EXPECT_FALSE(r1->Checked);
    EXPECT_FALSE(r1->HasPseudoClass(sidChecked));
    EXPECT_TRUE(r2->Checked);
    EXPECT_TRUE(r2->HasPseudoClass(sidChecked));
    EXPECT_FLOAT_EQ(s->Value, 11);
  };
  expectKept("after the changes");
  t->OnMouseOver();
  d->UpdateStyles();
  expectKept("after a state refresh");
  d->Restyle();
  expectKept("after a full restyle");
  d->Render(500);
  d->Restyle();
  expectKept("after a second restyle");
}
