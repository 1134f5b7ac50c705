// The message box under Xvfb: results of Enter, Escape and the close request
// for every kind, inputs and validation, sizing within the screen, the
// copied text and the main-thread rule.
#include "GUI/GUI.MessageBox.h"
#include "GuiApp.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

TfmBox* ActiveBox()
{
  // The cast gives null both when nothing modal is open and when the modal widget is of another
  // type, so callers check the result.
  return qobject_cast<TfmBox*>(QApplication::activeModalWidget());
}

// Runs Act on the box once it shows; a box that is still open after that is
// closed with -99 so that no test hangs.
void WhenShown(const std::function<void(TfmBox&)>& Act)
{
  // Must be called before the box is shown: showing blocks in the box's own event loop, and the
  // zero timer fires in that loop. Act is copied into the timer, but whatever Act holds by
  // reference has to outlive the box.
  QTimer::singleShot(0, [Act] {
    TfmBox* box = ActiveBox();
    // A failed assertion leaves only this lambda, not the test that called WhenShown.
    ASSERT_NE(box, nullptr);
    Act(*box);
    QTimer::singleShot(2000, [] {
      if (TfmBox* b = ActiveBox())
        b->done(-99);
    });
  });
}

// Document services standing in for the engine's layout: a message of
// Chars characters, 8 pixels each, in lines of 16 pixels.
struct TFakeOps : TVantrelViewDocumentOps {
  int Chars = 0;
  std::string Plain;
  bool Selected = false, PreSelected = false;
  float Render(TVantrelDocument&, int32_t width) override
  {
    // At least one character a line, so a width below 8 pixels never divides by zero.
    const int perLine = std::max(1, width / 8);
    // Rounds up to whole lines: 30 characters at width 80 are 10 a line, so (30 + 9) / 10 = 3
    // lines, 48 pixels. No characters give height 0.
    return static_cast<float>((Chars + perLine - 1) / perLine * 16);
  }
  // PreSelected plays the part of a selection the user made: unlike Selected, it survives
  // ClearSelection and wins in SelectedText.
  bool HasSelection(TVantrelDocument&) override { return PreSelected || Selected; }
  void SelectAll(TVantrelDocument&) override { Selected = true; }
  void ClearSelection(TVantrelDocument&) override { Selected = false; }
  std::string SelectedText(TVantrelDocument&) override { return PreSelected ? "part" : Selected ? Plain : ""; }
};

// Gives every box of the scope fake document services.
struct TFakeLayout {
  TFakeLayout(int chars, std::string plain = "", bool preSelected = false)
  {
    // The hook outlives this constructor call, so it copies the arguments. Each box gets services
    // of its own, which its body then owns.
    BoxSetup().OnBoxCreated = [=](TfmBox& box) {
      auto ops = std::make_unique<TFakeOps>();
      ops->Chars = chars;
      ops->Plain = plain;
      ops->PreSelected = preSelected;
      box.Body()->SetDocumentOps(std::move(ops));
    };
  }
  // Clears the hook instead of restoring an earlier one, so after a nested scope ends no fake is
  // installed.
  ~TFakeLayout() { BoxSetup().OnBoxCreated = nullptr; }
};

void Key(TfmBox& b, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
  // Keys go where a user's would, to the focused widget; the box itself is the fallback while
  // nothing has the focus.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &b;
  QTest::keyClick(target, k, m);
}

} // namespace

TEST(GuiMessageBox, EnterEscapeAndCloseForEveryKind)
{
  GuiApp();
  for (int k = 0; k < BoxKindCount; ++k) {
    for (int how = 0; how < 3; ++how) {
      WhenShown([how](TfmBox& b) {
        EXPECT_EQ(b.ChoiceCount(), 1);
        EXPECT_EQ(b.Choice(0)->text(), "OK");
        if (how == 0)
          Key(b, Qt::Key_Return);
        else if (how == 1)
          Key(b, Qt::Key_Escape);
        else
          b.close();
      });
      // With no buttons given the box makes a single OK, which is default and cancel at once, so
      // all three ways give 0.
      EXPECT_EQ(ShowBox(static_cast<TBoxKind>(k), "", "<p>Hello</p>", {}), 0) << k << " " << how;
    }
  }
  // Two buttons, default 0, cancel unset: Escape and close give 1.
  for (int how = 0; how < 3; ++how) {
    WhenShown([how](TfmBox& b) {
      EXPECT_EQ(b.CancelIndex(), 1);
      EXPECT_TRUE(b.windowFlags() & Qt::WindowCloseButtonHint);
      // The cast to void gives the arms of the conditional one type, as Key returns nothing and
      // close() returns bool.
      how == 0 ? Key(b, Qt::Key_Return) : how == 1 ? Key(b, Qt::Key_Escape) : (void)b.close();
    });
    EXPECT_EQ(ShowBox(bkQuestion, "Q", "Sure?", {"Yes", "No"}, 0, -1), how == 0 ? 0 : 1) << how;
  }
  // Out-of-range indexes are corrected.
  WhenShown([](TfmBox& b) {
    EXPECT_EQ(b.DefaultIndex(), 0);
    EXPECT_EQ(b.CancelIndex(), 2);
    Key(b, Qt::Key_Escape);
  });
  // Default 7 falls back to the first button and cancel 9 to the last, so Escape gives 2.
  EXPECT_EQ(ShowBox(bkWarning, "", "x", {"A", "B", "C"}, 7, 9), 2);
}

TEST(GuiMessageBox, InputsCancelKeepsTheValuesOfConstruction)
{
  GuiApp();
  TBoxSpec spec;
  InitBoxSpec(spec, bkPassword, "Login", "Enter it");
  spec.Inputs = {{"User", "alice", false}, {"Password", "", true}};
  spec.Radios = {"One", "Two"};
  spec.RadioIndex = 1;
  spec.CheckText = "Remember";
  // Both rounds use the same spec, so the second also shows that the first round's input did not
  // change it.
  for (bool ok : {true, false}) {
    WhenShown([ok](TfmBox& b) {
      EXPECT_EQ(b.ChoiceCount(), 2);
      EXPECT_EQ(b.Choice(1)->text(), "Cancel");
      EXPECT_EQ(b.focusWidget(), b.Edit(0));
      EXPECT_EQ(b.Edit(1)->echoMode(), QLineEdit::Password);
      b.Edit(0)->setText("bob");
      QTest::keyClicks(b.Edit(1), "pw");
      b.Radio(0)->setChecked(true);
      b.Choice(ok ? 0 : 1)->click();
    });
    TBoxResult r;
    ShowBoxEx(r, spec);
    if (ok) {
      EXPECT_EQ(r.Button, 0);
      EXPECT_EQ(r.Edits, (TBoxStrings{"bob", "pw"}));
      EXPECT_EQ(r.Radio, 0);
    } else {
      EXPECT_EQ(r.Button, 1);
      // "bob", "pw" and the first radio were entered in this round too; cancelling drops them for
      // the spec's values.
      EXPECT_EQ(r.Edits, (TBoxStrings{"alice", ""}));
      EXPECT_EQ(r.Radio, 1);
    }
    EXPECT_FALSE(r.Checked);
  }
}

TEST(GuiMessageBox, ValidatorRefusesWithTheStandardTextAndTheBoxNeverShrinks)
{
  GuiApp();
  TBoxSpec spec;
  InitBoxSpec(spec, bkQuestion, "", "<p>" + std::string(40, 'w') + " short</p>");
  spec.Inputs = {{"", "bad", false}};
  spec.Buttons = {"Only"};
  spec.DefaultButton = 0;
  spec.CancelButton = 0;
  int calls = 0;
  // The message argument stays empty on refusal, which is what brings up the standard text.
  TBoxValidator v = [&](const TBoxResult& r, std::string&, int&) {
    ++calls;
    return r.Edits[0] == "good";
  };
  WhenShown([&](TfmBox& b) {
    EXPECT_FALSE(b.windowFlags() & Qt::WindowCloseButtonHint); // no close button
    const int before = b.Body()->height();
    b.close(); // the close request presses the button, and the refusal keeps the box
    EXPECT_TRUE(b.isVisible());
    EXPECT_EQ(b.ErrorText(), "This value cannot be used.");
    EXPECT_GE(b.Body()->height(), before);
    // Typing clears the error without asking the validator again; the body keeps the height it had
    // at least.
    QTest::keyClick(b.Edit(0), Qt::Key_X);
    EXPECT_EQ(b.ErrorText(), "");
    EXPECT_GE(b.Body()->height(), before);
    b.Edit(0)->setText("good");
    b.close();
  });
  TBoxResult r;
  ShowBoxEx(r, spec, v);
  // One call for the refused "bad" and one for "good"; the key press adds none.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r.Button, 0);
  EXPECT_EQ(r.Edits[0], "good");
}

TEST(GuiMessageBox, SizesWithinTheWorkArea)
{
  GuiApp();
  auto bodyOf = [](const std::string& html, TBoxStrings buttons = {}) {
    // The markup counts as characters too. The fake lasts for this one call, as the box is shown
    // and closed within it.
    TFakeLayout layout(static_cast<int>(html.size()));
    QSize body, box;
    int max = 0;
    bool scrolls = false;
    QRect area;
    WhenShown([&](TfmBox& b) {
      body = b.Body()->size();
      box = b.frameGeometry().size();
      max = b.Body()->MaxHeight;
      scrolls = b.Body()->NeedsScroll;
      area = b.WorkArea();
      EXPECT_TRUE(area.contains(b.frameGeometry())) << html.size();
      b.done(0);
    });
    ShowBox(bkInformation, "", html, buttons);
    return std::tuple{body, max, scrolls, area};
  };
  auto [shortBody, m1, s1, area] = bodyOf("Short.");
  EXPECT_EQ(shortBody.width(), 440);
  EXPECT_FALSE(s1);
  std::string para;
  for (int i = 0; i < 60; ++i)
    para += "many words in a paragraph ";
  auto [wide, m2, s2, a2] = bodyOf("<p>" + para + "</p>");
  // 1567 characters need 29 lines at 440 pixels but 18 at 720, so the body widens up to its limit,
  // or to what a narrow work area leaves.
  EXPECT_EQ(wide.width(), std::min(720, area.width() - 56));
  std::string tall;
  for (int i = 0; i < 400; ++i)
    tall += "<p>line " + std::to_string(i) + "</p>";
  auto [high, max, scrolls, a3] = bodyOf(tall);
  // 5890 characters at 720 pixels make 66 lines, 1056 pixels, more than six tenths of any work
  // area lower than 1760.
  EXPECT_TRUE(scrolls);
  EXPECT_EQ(high.height(), max);
  EXPECT_LE(max, area.height() * 6 / 10);
  EXPECT_GE(max, 80);
  // A short message with a wide button row takes the row's width.
  TBoxStrings many;
  for (int i = 0; i < 7; ++i)
    many.push_back("A rather long caption " + std::to_string(i));
  auto [rowBody, m4, s4, a4] = bodyOf("x", many);
  // One character alone would stay at 440, so the extra width comes from the seven captions.
  EXPECT_GT(rowBody.width(), 440);
}

TEST(GuiMessageBox, CtrlCCopiesTheBoxOrTheEditSelection)
{
  GuiApp();
  TBoxSpec spec;
  InitBoxSpec(spec, bkWarning, "Careful", "<p>Delete <b>3</b> devices?</p>");
  spec.Radios = {"Keep a copy"};
  spec.Inputs = {{"Reason", "because", false}};
  spec.CheckText = "Never ask";
  spec.Buttons = {"&Delete", "Cancel"};
  std::string boxText, editText;
  // The blank and the line break at the ends check that the copied message is trimmed.
  TFakeLayout layout(30, " Delete 3 devices?\n");
  WhenShown([&](TfmBox& b) {
    b.Edit(0)->selectAll();
    QTest::keyClick(b.Edit(0), Qt::Key_C, Qt::ControlModifier);
    editText = QGuiApplication::clipboard()->text().toStdString();
    // The focus has to leave the edit, whose own selection would otherwise be copied again.
    b.Choice(1)->setFocus();
    QTest::keyClick(b.Choice(1), Qt::Key_C, Qt::ControlModifier);
    boxText = QGuiApplication::clipboard()->text().toStdString();
    b.done(1);
  });
  TBoxResult r;
  ShowBoxEx(r, spec);
  // A selection in the message is copied alone.
  std::string selection;
  // Replaces the hook of the fake above, which is still in scope, so the next box reports a
  // selection.
  TFakeLayout selected(30, "", true);
  WhenShown([&](TfmBox& b) {
    QTest::keyClick(&b, Qt::Key_C, Qt::MetaModifier);
    selection = QGuiApplication::clipboard()->text().toStdString();
    b.done(0);
  });
  ShowBoxEx(r, spec);
  EXPECT_EQ(selection, "part");
  EXPECT_EQ(editText, "because");
  // Title, message, radio captions, input labels, check text and buttons follow in this order with
  // CRLF line ends. The value "because" is left out, and "&Delete" loses its mnemonic mark.
  EXPECT_EQ(boxText,
            "Careful\r\n\r\nDelete 3 devices?\r\n\r\nKeep a copy\r\nReason\r\nNever ask\r\n[Delete]  [Cancel]\r\n");
}

TEST(GuiMessageBox, OnlyFromTheMainThread)
{
  GuiApp();
  std::string error;
  // The error is caught inside the thread, since an exception leaving a thread's function would
  // terminate the whole program.
  std::thread t([&] { error = mrvtest::ErrorOf([] { ShowBox(bkError, "", "x", {}); }); });
  t.join();
  EXPECT_EQ(error, "A message box can be shown from the main thread only");
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
}
