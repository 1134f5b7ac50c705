// The HTML view widget under a virtual X server: painting through one
// buffer, clicks reaching elements, click counting, the wheel, keys and the
// clipboard, resizing, and the input method's caret rectangle.
#include "Vantrel/qt/Vantrel.HtmlView.Qt.h"

#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"
#include "Vantrel/view/Vantrel.Engine.h"

#include "support/TestSupport.h"

#include "ChromiumSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Brings the engine, the application object and the clipboard binding up before the first test and
// down after the last. Without a display App stays null, QApplication::instance() returns null
// too, and the tests that need a widget skip themselves on that.
class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    // The engine comes up as the program's start-up brings it up, and the
    // view layer binds the text controls to the desktop's clipboard.
    InitVantrelEngine();
    // Constructing a QApplication without a reachable X display ends the whole process, so the
    // check comes first and the tests get the chance to skip.
    if (!std::getenv("DISPLAY"))
      return;
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // have to outlive SetUp; hence the statics.
    static int argc = 1;
    static char name[] = "test_VantrelQt";
    static char* argv[] = {name, nullptr};
    App = std::make_unique<QApplication>(argc, argv);
    // The desktop's clipboard belongs to the application object, so this has to follow its
    // construction.
    InitHtmlViewClipboard();
  }
  void TearDown() override
  {
    // The reverse of SetUp: the clipboard binding goes while the application still exists. After a
    // start without a display App is already null and the reset does nothing.
    DoneHtmlViewClipboard();
    App.reset();
  }
  std::unique_ptr<QApplication> App;
};
// Registration happens during static initialisation, ahead of the test run; the comma expression
// merely gives it a variable to hang on. GoogleTest takes ownership of the environment and deletes
// it.
const bool QtRegistered = (::testing::AddGlobalTestEnvironment(new QtEnvironment), true);

// A document stand-in that paints a blue band where its content is and
// records the selection calls.
struct PaintingOps : TVantrelViewDocumentOps {
  // The content height that Render reports. 1000 against a view 200 high leaves room to scroll.
  float Height = 1000;
  // The width of the latest Render call, -1 before the first; tests read it to see at which width
  // the view laid out.
  int32_t Width = -1;
  // What HasSelection answers. SelectAll sets it and nothing here clears it, so a test has to do
  // that itself.
  bool Selection = false;
  bool Caret = false;
  std::vector<std::string> Log;
  // Borrowed from the view. It must be set before the first paint, because Draw uses it unchecked.
  TVantrelCanvas* Canvas = nullptr;

  float Render(TVantrelDocument&, int32_t width) override
  {
    Width = width;
    return Height;
  }
  // x and y are where the document's origin falls in the view, so the band moves with scrolling:
  // rows 100 to 119 unscrolled, rows 60 to 79 at an offset of 40.
  void Draw(TVantrelDocument&, void*, float x, float y, const TVantrelPosition&) override
  {
    Canvas->FillRect(x + 10, y + 100, 50, 20, TVantrelWebColor::Create(0, 0, 255));
  }
  bool HasSelection(TVantrelDocument&) override { return Selection; }
  void SelectAll(TVantrelDocument&) override
  {
    Log.push_back("all");
    Selection = true;
  }
  bool SelectBlockAt(TVantrelDocument&, float, float) override
  {
    Log.push_back("block");
    return true;
  }
  // The tab lets a test see that the text reaches the clipboard unaltered.
  std::string SelectedText(TVantrelDocument&) override { return "Hello\tworld"; }
  void BeginSelection(TVantrelDocument&, float, float) override { Log.push_back("begin"); }
  bool SelectWordAt(TVantrelDocument&, float, float) override
  {
    Log.push_back("word");
    return true;
  }
  // The rectangle is in document coordinates and is filled in either way; the result alone says
  // whether there is a caret.
  bool GetCaretRect(TVantrelDocument&, float& x, float& y, float& h) override
  {
    x = 30;
    y = 140;
    h = 18;
    return Caret;
  }
};

// A 300 x 200 view whose document calls end in PaintingOps. The core owns that object and Ops
// merely points at it, so a test that installs other ops must leave Ops alone afterwards.
class GuiHtmlView : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A skip in SetUp keeps the test body from running, so the bodies can use View without a null
    // check.
    if (!QApplication::instance())
      GTEST_SKIP() << "needs an X display (xvfb-run)";
    View = std::make_unique<TVantrelHtmlView>();
    // With no border the client area is the full 300 x 200, and widget pixels equal page pixels at
    // zoom 1 and offset 0.
    View->SetBorder(false);
    auto ops = std::make_unique<PaintingOps>();
    // The plain pointer is taken before the move below empties ops.
    Ops = ops.get();
    Ops->Canvas = View->EngineCanvas();
    // Installed before LoadHtml, so that the page is handled by the recording object from its
    // start.
    View->Core()->SetDocumentOps(std::move(ops));
    View->resize(300, 200);
    View->LoadHtml("<p id=p>Hello <a id=l href='page:devices'>devices</a></p>", "");
  }

  // Boxes for the page's elements, so that clicks find them.
  void ScriptBoxes()
  {
    // PaintingOps computes no layout, so the elements have no boxes until these are built by hand.
    TVantrelDocument& d = *View->Document();
    auto root = std::make_unique<TVantrelRenderItem>(d.Root());
    root->Pos = TVantrelPosition::Create(0, 0, 300, 1000);
    // Elements hold plain pointers to their boxes while the render tree owns them. The root's
    // pointer is therefore stored before root is moved into the document at the end.
    d.Root()->Renders.push_back(root.get());
    TVantrelElement* link = d.FindElementById("l");
    auto box = std::make_unique<TVantrelRenderItem>(link);
    // The same rectangle as the blue band that PaintingOps draws, so a click at (20, 110) lands on
    // the link.
    box->Pos = TVantrelPosition::Create(10, 100, 50, 20);
    link->Renders.push_back(root->AddChild(std::move(box)));
    d.SetRenderRoot(std::move(root));
  }

  void Wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
  {
    // Wheel angles count in eighths of a degree, 120 to the usual notch, and negative turns scroll
    // down. The pixel delta is left empty, so the angle is all the view has to go by.
    QWheelEvent e(QPointF(50, 50), View->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    // sendEvent delivers synchronously: scrolling or zooming has taken effect by the time Wheel
    // returns.
    QApplication::sendEvent(View.get(), &e);
  }

  std::unique_ptr<TVantrelHtmlView> View;
  PaintingOps* Ops = nullptr;
};

TEST_F(GuiHtmlView, PaintsTheDocumentOverTheViewColourAndScrolls)
{
  View->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
  QImage shot = View->grab().toImage();
  EXPECT_EQ(Ops->Width, 300);
  EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(255, 255, 255));
  EXPECT_EQ(QColor(shot.pixel(20, 110)), QColor(0, 0, 255));

  Wheel(-120); // one notch down: 40 px
  EXPECT_EQ(View->Core()->ScrollOffset(), 40);
  shot = View->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(20, 110)), QColor(255, 255, 255));
  // The band now covers rows 60 to 79, so row 70 is blue and row 110, blue before, shows the
  // background.
  EXPECT_EQ(QColor(shot.pixel(20, 70)), QColor(0, 0, 255));

  Wheel(120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View->Zoom(), 1.1);
  shot = View->grab().toImage();
  // At a higher zoom the page gets fewer layout pixels: 300 / 1.1 is 272.7, which arrives here as
  // 273.
  EXPECT_EQ(Ops->Width, 273); // 300 / 1.1

  // A wheel handler that takes the event keeps the view still.
  View->OnMouseWheel = [](TVantrelHtmlViewBase*, int, Qt::KeyboardModifiers, QPoint) { return true; };
  // Read after zooming, so the check below does not depend on what the zoom did to the offset.
  const float before = View->Core()->ScrollOffset();
  Wheel(-120);
  Wheel(120, Qt::ControlModifier);
  EXPECT_EQ(View->Core()->ScrollOffset(), before);
  EXPECT_DOUBLE_EQ(View->Zoom(), 1.1);
}

TEST_F(GuiHtmlView, ResizingRelayoutsAtTheNewWidth)
{
  View->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
  View->grab();
  EXPECT_EQ(Ops->Width, 300);
  View->resize(180, 200);
  // Resizing just marks the layout as stale; the grab that follows paints, and that calls Render
  // with 180.
  EXPECT_TRUE(View->Core()->NeedsLayout());
  View->grab();
  EXPECT_EQ(Ops->Width, 180);
  TVantrelMediaFeatures m;
  View->Core()->Container()->GetMediaFeatures(m);
  EXPECT_EQ(m.Width, 180);

  // The automatic colour scheme follows the desktop's palette.
  const QPalette saved = QGuiApplication::palette();
  QPalette dark = saved;
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  // The palette belongs to the whole application, so it has to be put back before other tests run.
  // The media features are asked for again after each change.
  QGuiApplication::setPalette(dark);
  View->Core()->Container()->GetMediaFeatures(m);
  EXPECT_TRUE(m.PrefersDark);
  QGuiApplication::setPalette(saved);
  View->Core()->Container()->GetMediaFeatures(m);
  EXPECT_FALSE(m.PrefersDark);
  // An explicit scheme wins over the palette, which is light again at this point.
  View->SetColorScheme(pcsDark);
  View->Core()->Container()->GetMediaFeatures(m);
  EXPECT_TRUE(m.PrefersDark);

  Ops->Height = 64;
  // The new Height counts once Render is called again, so the layout is forced before the height
  // is read.
  View->Core()->Relayout();
  EXPECT_EQ(View->ContentHeight(), 64);
  // Measuring for another width really lays out at that width and leaves the document there, as
  // the recorded 500 shows.
  EXPECT_EQ(View->ContentHeightForWidth(500), 64);
  EXPECT_EQ(Ops->Width, 500);
  View->grab(); // painting lays out at the view's width again
  EXPECT_EQ(Ops->Width, 180);
}

TEST_F(GuiHtmlView, ClicksReachTheElementUnderThePointer)
{
  View->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
  View->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(View.get()));
  ScriptBoxes();
  std::vector<std::string> clicked;
  View->OnElementClick = [&](TVantrelHtmlViewBase* sender, TVantrelElement* e) {
    EXPECT_EQ(sender, View.get());
    // The "-" fallback would show up in the list if an element without an href were reported.
    clicked.push_back(e->GetAttr("href", "-"));
    return true;
  };
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 110));
  EXPECT_EQ(clicked, std::vector<std::string>{"page:devices"});
  // This point is inside the root's box but outside the link's, and the handler is not called for
  // it.
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 30));
  EXPECT_EQ(clicked.size(), 1u);
  EXPECT_TRUE(View->hasFocus());

  // The container's link notifications come out as the anchor event.
  std::string url;
  View->OnAnchorClick = [&](TVantrelHtmlViewBase*, TVantrelElement*, const std::string& u) { url = u; };
  // The element is null here, so a handler for this event cannot count on having one.
  View->Core()->Container()->OnAnchorClick("page:devices", nullptr);
  EXPECT_EQ(url, "page:devices");
}

TEST_F(GuiHtmlView, CountsClicksAndCopiesTheSelection)
{
  View->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
  // Clears the log, clicks n times in quick succession on one spot and returns a copy of the calls
  // made. The spot stays the same so that the presses count as one series.
  auto presses = [&](int n) {
    Ops->Log.clear();
    for (int i = 0; i < n; ++i) {
      QTest::mousePress(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
      QTest::mouseRelease(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    }
    return Ops->Log;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(presses(2), (L{"begin", "word"}));
  // Waiting out the double-click interval ends the series, so the next press counts as the first
  // again.
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
  // The count runs in a cycle of four: caret, word, block, everything; the fifth press starts over
  // with "begin".
  EXPECT_EQ(presses(5), (L{"begin", "word", "block", "all", "begin"}));
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
  // The window system's double click: the second press, then the double
  // click event with its time stamp, counts once.
  Ops->Log.clear();
  // The second press and the double click share the stamp 7020, which marks them as one physical
  // click. Counted separately they would make three, and the log would end in "block".
  const struct {
    QEvent::Type Type;
    quint64 Stamp;
  } events[] = {{QEvent::MouseButtonPress, 7000},
                {QEvent::MouseButtonRelease, 7010},
                {QEvent::MouseButtonPress, 7020},
                {QEvent::MouseButtonDblClick, 7020},
                {QEvent::MouseButtonRelease, 7030}};
  for (const auto& ev : events) {
    const bool release = ev.Type == QEvent::MouseButtonRelease;
    // In a release event the button is named as the cause but is no longer among the buttons held
    // down.
    QMouseEvent e(ev.Type, QPointF(40, 40), View->mapToGlobal(QPointF(40, 40)), Qt::LeftButton,
                  release ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    e.setTimestamp(ev.Stamp);
    QApplication::sendEvent(View.get(), &e);
  }
  EXPECT_EQ(Ops->Log, (L{"begin", "word"}));
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
  // The five presses above went through SelectAll and left this set; cleared, it can become true
  // again only through Ctrl+A.
  Ops->Selection = false;

  QTest::keyClick(View.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(Ops->Selection);
  QGuiApplication::clipboard()->setText("old");
  QTest::keyClick(View.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Hello\tworld");

  // Keys the view does not use go on to the parent.
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(View.get(), &left);
  // False means that the view ignored the key, which is what lets Qt offer it to a parent widget.
  EXPECT_FALSE(left.isAccepted());
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(View.get(), &down);
  EXPECT_TRUE(down.isAccepted());
  EXPECT_EQ(View->Core()->ScrollOffset(), 40);
}

TEST_F(GuiHtmlView, InputMethodCaretRectangleFollowsTheCaret)
{
  EXPECT_FALSE(View->ImeAnchor()->Update()); // no window yet
  View->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
  EXPECT_FALSE(View->ImeAnchor()->Update()); // no caret
  EXPECT_EQ(View->inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect());
  Ops->Caret = true;
  EXPECT_TRUE(View->ImeAnchor()->Update());
  View->grab();
  // The caret's (30, 140) and height 18 come through unchanged at zoom 1 and offset 0, with a
  // fixed width of one pixel.
  EXPECT_EQ(View->inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect(30, 140, 1, 18));
  View->Core()->ScrollTo(100);
  EXPECT_EQ(View->inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect(30, 40, 1, 18));
  View->SetZoom(2);
  // The offset comes off before the zoom is applied: (140 - 100) * 2 = 80, x is 30 * 2 = 60 and
  // the height 18 * 2 = 36. The width stays 1.
  EXPECT_EQ(View->inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect(60, 80, 1, 36));
  EXPECT_TRUE(View->inputMethodQuery(Qt::ImEnabled).toBool());
}

// Text and boxes through the document host, as a page draws them.
struct TextOps : TVantrelViewDocumentOps {
  // The container of the core these ops are installed in; borrowed, and needed by the first Draw.
  TVantrelNativeContainer* Host = nullptr;
  // Taller than the 200 pixel view, so that scrolling by 4 is possible.
  float Render(TVantrelDocument&, int32_t) override { return 400; }
  void Draw(TVantrelDocument&, void* dc, float x, float y, const TVantrelPosition&) override
  {
    TVantrelFontDescription d;
    d.Family = "sans-serif";
    d.Size = 16;
    TVantrelFontMetrics m;
    // CreateFont also fills in m, whose height the text rectangle below uses. The handle is
    // released at the end of each Draw.
    const TVantrelFontHandle f = Host->CreateFont(d, nullptr, m);
    Host->FillRect(dc, TVantrelPosition::Create(x + 8, y + 8, 120, 40), TVantrelWebColor::Create(230, 240, 255));
    Host->DrawText(dc, "Next scan in 12 minutes", f, TVantrelWebColor::Create(20, 20, 20),
                   TVantrelPosition::Create(x + 12, y + 16, 200, m.Height));
    Host->DeleteFont(f);
  }
};

TEST_F(GuiHtmlView, TheWidgetShowsExactlyTheOffscreenRendering)
{
  // Each core gets ops of its own, bound to its own container, so the two renderings share no
  // drawing state.
  auto use = [](TVantrelHtmlViewCore& core) {
    auto ops = std::make_unique<TextOps>();
    ops->Host = core.Container();
    core.SetDocumentOps(std::move(ops));
  };
  // This replaces the fixture's PaintingOps, so Ops is not to be used from here on.
  use(*View->Core());
  View->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
  // A small offset brings scrolling into the comparison; the second core has to be scrolled by the
  // same amount.
  View->Core()->ScrollTo(4);
  const QImage shown = View->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

  // The same document in a core of its own, painted into plain memory.
  TVantrelCairoCanvas canvas;
  // The core draws through canvas, which is declared first and so destroyed last. With no widget
  // behind it, the two callbacks below supply the client size that layout needs.
  TVantrelHtmlViewCore core(&canvas);
  core.Host.ClientWidth = [] { return 300.0f; };
  core.Host.ClientHeight = [] { return 200.0f; };
  use(core);
  core.LoadHtml(View->Core()->Text(), "");
  core.EnsureLayout();
  // Scrolling follows the layout, when the content height of 400 is known.
  core.ScrollTo(4);
  std::vector<uint8_t> px(300 * 200 * 4);
  TVantrelPaintTarget target{px.data(), 300, 200, 300 * 4};
  core.Paint(&target, TVantrelPosition::Create(0, 0, 300, 200));

  ASSERT_EQ(shown.size(), QSize(300, 200));
  int differing = 0, inked = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      // Pixels are stored as blue, green, red, alpha, so red is p[2]. With 1200 bytes to a row,
      // the pixel at x = 2, y = 1 starts at byte 1208. Alpha is not compared.
      const uint8_t* p = px.data() + (size_t(y) * 300 + x) * 4;
      const QRgb q = shown.pixel(x, y);
      if (qRed(q) != p[2] || qGreen(q) != p[1] || qBlue(q) != p[0])
        ++differing;
      // The box and the background both have a blue value of 255 and the text has 20, so a low
      // blue byte means glyph ink. Without this count two blank images would pass as equal.
      if (p[0] < 100)
        ++inked;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(inked, 50); // the text is there
}

TEST(GuiHtmlViewPage, TextControlsCutCopyAndPasteThroughTheDesktopClipboard)
{
  if (!QApplication::instance())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  TVantrelHtmlView view;
  view.SetBorder(false);
  view.resize(320, 200);
  view.LoadHtml("<!DOCTYPE html><body style='margin:0;font:13px sans-serif'>"
                "<p><input id=input value='one two'></p><p><textarea id=area>three\nfour</textarea></p>"
                "<p><input id=locked readonly value='five'></p>",
                "");
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QClipboard* clipboard = QGuiApplication::clipboard();
  struct Case {
    const char* Id;
    std::string Value;
    bool Editable;
  } cases[] = {{"input", "one two", true}, {"area", "three\nfour", true}, {"locked", "five", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    ASSERT_NE(view.Document(), nullptr);
    // The common base covers both the input and the textarea; the cast gives null for a missing
    // element or one of another kind.
    auto* control = dynamic_cast<TVantrelElTextBase*>(view.Document()->FindElementById(c.Id));
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->GetFirstRender(), nullptr);
    // Page coordinates serve directly as widget coordinates, because the view has no border, no
    // scrolling and no zoom.
    const TVantrelPosition box = control->GetFirstRender()->GetAbsolutePosition();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(box.x + box.width / 2), int(box.y + box.height / 2)));
    // The keys below go to the focused control, so a click that missed would make the remaining
    // checks meaningless; hence ASSERT.
    ASSERT_EQ(view.Document()->FocusedElement(), control);
    // Copy: the selection reaches the desktop's clipboard, the value stays.
    clipboard->setText("before");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text().toStdString(), c.Value);
    EXPECT_EQ(control->Value, c.Value);
    // Cut: the text moves to the clipboard; a read-only value stays.
    clipboard->setText("before");
    // Cut works on the selection made by Ctrl+A above, which copying leaves in place. For the
    // read-only field the clipboard keeps "before".
    QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text().toStdString(), c.Editable ? c.Value : "before");
    EXPECT_EQ(control->Value, c.Editable ? "" : c.Value);
    // Paste: the clipboard's text comes in at the caret.
    clipboard->setText("pasted");
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    // The cut emptied the editable controls, so the pasted text is the whole value; the read-only
    // one still holds its own.
    EXPECT_EQ(control->Value, c.Editable ? "pasted" : c.Value);
  }
}

TEST(GuiHtmlViewPage, AFullPageLoadsAndPaintsThroughTheEngine)
{
  if (!QApplication::instance())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  TVantrelHtmlView view;
  view.resize(320, 240);
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' "
                          "height='8' fill='red'/></svg>";
  view.LoadHtml("<!DOCTYPE html><style>body{font:13px sans-serif} .st{border:1px solid #888}</style>"
                "<p>Devices <b>12</b> <a href='page:devices'>show</a></p>"
                "<table><tr><th>IP</th><th>MAC</th></tr><tr><td>10.0.0.2</td><td>00:11:22:33:44:55</td></tr></table>"
                "<img src='#logo' width=16 height=16> <img src='/etc/passwd'>"
                "<p class=st>Next scan in <span>12</span> minutes</p>" +
                    svg,
                "");
  ASSERT_NE(view.Document(), nullptr);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(shot.width() - 3, shot.height() - 3)), QColor(255, 255, 255));
  // Painting did the pending layout, and nothing in the page has asked for another since.
  EXPECT_FALSE(view.Core()->NeedsLayout());
  EXPECT_GE(view.ContentHeight(), 0);

  // On the thread's shared canvas the page is made again there.
  view.SetUseSharedCanvas(true);
  ASSERT_NE(view.Document(), nullptr);
  // Switching canvases changes what EngineCanvas returns, so it is asked afresh after each switch
  // instead of being kept.
  EXPECT_EQ(view.Core()->Canvas(), view.EngineCanvas());
  view.grab();
  view.SetUseSharedCanvas(false);
  view.grab();
  EXPECT_EQ(view.Core()->Canvas(), view.EngineCanvas());

  // An SVG text shows as a picture scaled into the view.
  view.LoadHtml(svg, "");
  // A picture has no document, so code that uses Document() must allow for null.
  EXPECT_EQ(view.Document(), nullptr);
  const QImage picture = view.grab().toImage();
  // The view's centre is far outside an 8 x 8 picture placed at the origin, so red here shows the
  // scaling.
  EXPECT_EQ(QColor(picture.pixel(160, 120)), QColor(255, 0, 0));
}

} // namespace

namespace {

// The same page in the widget and in headless Chromium: block boxes with
// backgrounds, borders, rounded corners and a tiled image, compared on the
// mean colour of 10 x 10 blocks with a tolerance (structure, not pixels).
constexpr int BoxesW = 200, BoxesH = 260;
// The page has no text, so fonts cannot cause differences. Vertical margins between the boxes
// collapse to 10, which puts the last box's bottom at 10 + 40 + 10 + 42 + 10 + 50 + 10 + 48 = 220,
// inside the 260 high page. The 42 is 30 plus two 6 pixel borders.
std::string BoxesPage()
{
  // A 4 x 4 tile, half green and half white.
  const std::string tile = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAG0lEQVR4nGNk"
                           "WMDAwMDwP/4/AwMDEwMSwM0BAIhAAwWDOzhHAAAAAElFTkSuQmCC";
  return "<!DOCTYPE html><html style='background:#eeeeee'><body style='margin:0'>"
         "<div style='margin:10px;width:120px;height:40px;background:#3060c0'></div>"
         "<div style='margin:10px;width:100px;height:30px;border:6px solid #c03030;background:#ffe080'></div>"
         "<div style='margin:10px;width:140px;height:50px;border-radius:20px;background:#208040'></div>"
         "<div style='margin:10px;width:120px;height:48px;border-radius:16px;background:url(" +
         tile + ")'></div></body></html>";
}
// Static initialisation runs before any test, so the page is on the sheet before the first shot is
// asked for. The function is handed over, not its result.
const bool BoxesAdded = mrvtest::AddChromiumPage("boxes", BoxesW, BoxesH, BoxesPage);

TEST(GuiHtmlViewChromium, BoxesAndBackgroundsLookTheSame)
{
  if (!QApplication::instance())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  const std::string py = mrvtest::Python();
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty() && mrvtest::Run({py, "-c", "import PIL"}) == 0,
              "chromium and python3-pil");
  TVantrelHtmlView view;
  view.SetBorder(false);
  view.resize(BoxesW, BoxesH);
  view.LoadHtml(BoxesPage(), "");
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage ours = view.grab().toImage();
  // Both images must have the same size, or the blocks would cover different parts of the page.
  ASSERT_EQ(ours.size(), QSize(BoxesW, BoxesH));

  const std::string& theirs = mrvtest::ChromiumShot("boxes");
  // Three bytes per pixel, 156000 in all; the empty result of a failed Chromium run stops the test
  // here.
  ASSERT_EQ(theirs.size(), size_t(BoxesW) * BoxesH * 3);
  std::string where;
  // The limit is tight enough to catch a shifted edge. If the blue box's left edge moved by one
  // column, 10 of a block's 100 pixels would change in red by 238 - 48 = 190, moving the mean by
  // 19.
  EXPECT_LE(mrvtest::WorstBlockDifference(ours, theirs, 10, where), 12) << "worst block at " << where;
}

} // namespace
