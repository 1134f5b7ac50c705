// The HTML view's engine side, headless: reloads, scrolling by keys, wheel
// and scroll bar, zoom steps, links, selection drags with autoscroll, the
// caret rectangle, animations on a fake clock and the busy count that keeps
// replaced documents alive while a handler runs.
#include "Vantrel/view/Vantrel.HtmlView.Core.h"

#include "ImageTestSupport.h"

#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/image/Vantrel.ImageDecoders.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include "Base/Base.Base64.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A document stand-in: a fixed content height and a recorded selection.
struct FakeOps : TVantrelViewDocumentOps {
  float Height = 1000;
  int32_t LastWidth = -1;
  int Renders = 0;
  bool Selection = false;
  std::string Selected = "picked text";
  std::vector<std::string> Log;
  bool Caret = false;
  float CaretX = 0, CaretY = 0, CaretH = 0;
  float TargetTop = 500;

  float Render(TVantrelDocument&, int32_t width) override
  {
    ++Renders;
    LastWidth = width;
    return Height;
  }
  bool HasSelection(TVantrelDocument&) override { return Selection; }
  void SelectAll(TVantrelDocument&) override
  {
    Selection = true;
    Log.push_back("all");
  }
  void ClearSelection(TVantrelDocument&) override { Selection = false; }
  std::string SelectedText(TVantrelDocument&) override { return Selected; }
  void BeginSelection(TVantrelDocument&, float x, float y) override
  {
    Log.push_back("begin " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  bool ExtendSelection(TVantrelDocument&, float x, float y) override
  {
    Selection = true;
    Log.push_back("extend " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    return true;
  }
  bool SelectWordAt(TVantrelDocument&, float, float) override
  {
    Log.push_back("word");
    Selection = true;
    return true;
  }
  void EndSelection(TVantrelDocument&) override { Log.push_back("end"); }
  bool GetCaretRect(TVantrelDocument&, float& x, float& y, float& h) override
  {
    x = CaretX;
    y = CaretY;
    h = CaretH;
    return Caret;
  }
  bool ElementTop(TVantrelElement* e, float& y) override
  {
    y = TargetTop;
    return e != nullptr;
  }
};

class HtmlViewCoreTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { InitGifDecode(); }

  void SetUp() override
  {
    auto ops = std::make_unique<FakeOps>();
    Ops = ops.get();
    Core.SetDocumentOps(std::move(ops));
    Core.Host.ClientWidth = [this] { return Width; };
    Core.Host.ClientHeight = [this] { return Height; };
    Core.Host.Scale = [this] { return Scale; };
    Core.Host.Invalidate = [this] { ++Invalidates; };
    Core.Host.CopyText = [this](const std::string& t) { Copied = t; };
    Core.Clock = [this] { return Now; };
    Core.LoadHtml("<p id=t>Hello</p><a name=\"two words\">x</a>", "");
  }

  // Paints into an off-screen buffer of the client size.
  std::vector<uint8_t> Paint()
  {
    const int w = int(Width * 1), h = int(Height * 1);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    TVantrelPaintTarget target{px.data(), w, h, w * 4};
    Core.Paint(&target, TVantrelPosition{0, 0, float(w), float(h)});
    return px;
  }

  TVantrelCairoCanvas Canvas;
  TVantrelHtmlViewCore Core{&Canvas};
  FakeOps* Ops = nullptr;
  float Width = 400, Height = 300, Scale = 1;
  int Invalidates = 0;
  std::string Copied;
  uint64_t Now = 10000;
};

TEST_F(HtmlViewCoreTest, PaintLaysOutAtTheViewWidthAndResizeRelayouts)
{
  ASSERT_NE(Core.Document(), nullptr);
  EXPECT_TRUE(Core.NeedsLayout());
  Paint();
  EXPECT_EQ(Ops->LastWidth, 400);
  EXPECT_EQ(Core.ContentHeight(), 1000);
  EXPECT_FALSE(Core.NeedsLayout());
  Paint();
  EXPECT_EQ(Ops->Renders, 1);

  Width = 250;
  Core.Resize();
  EXPECT_TRUE(Core.NeedsLayout());
  Paint();
  EXPECT_EQ(Ops->LastWidth, 250);
  EXPECT_EQ(Core.Container()->ViewportWidth, 250);
  // The same size again changes nothing.
  Core.Resize();
  EXPECT_FALSE(Core.NeedsLayout());

  // A zoom lays out at the width in CSS pixels.
  Core.SetZoom(2);
  Paint();
  EXPECT_EQ(Ops->LastWidth, 125);

  // At the bottom of a zoomed view, a pixel more of height whose CSS size
  // rounds to the same layout keeps the view's end at the content's end.
  Core.SetZoom(3);
  Core.Resize();
  Paint();
  ASSERT_TRUE(Core.KeyDown(keyEnd, 0, false));
  Height = 301;
  Core.Resize();
  EXPECT_FALSE(Core.NeedsLayout());
  EXPECT_LE(Core.ScrollOffset(), Core.ContentHeight() - 301 / 3.0f);
  EXPECT_GT(Core.ScrollOffset(), Core.ContentHeight() - 301 / 3.0f - 0.01f);
}

TEST_F(HtmlViewCoreTest, KeysScrollAndAreHandled)
{
  Paint();
  struct Case {
    uint16_t Key;
    float From, Want;
  } cases[] = {{keyDown, 0, 40}, {keyUp, 40, 0},    {keyPageDown, 0, 300},   {keyPageUp, 300, 0},
               {keyEnd, 0, 700}, {keyHome, 700, 0}, {keyPageDown, 600, 700}, {keyUp, 20, 0}};
  for (const Case& c : cases) {
    Core.ScrollTo(c.From);
    EXPECT_TRUE(Core.KeyDown(c.Key, 0, false));
    EXPECT_EQ(Core.ScrollOffset(), c.Want) << c.Key << " from " << c.From;
  }
  EXPECT_FALSE(Core.KeyDown(keyLeft, 0, false)); // reaches the form
  EXPECT_FALSE(Core.KeyDown(keyTab, 0, false));  // nothing focusable: focus leaves

  // A document shorter than the view: handled, nothing moves.
  Ops->Height = 100;
  Core.Relayout();
  Paint();
  for (uint16_t key : {keyHome, keyEnd, keyPageUp, keyPageDown}) {
    EXPECT_TRUE(Core.KeyDown(key, 0, false));
    EXPECT_EQ(Core.ScrollOffset(), 0);
  }
}

TEST_F(HtmlViewCoreTest, CtrlKeysSelectCopyAndResetZoom)
{
  EXPECT_TRUE(Core.KeyDown(keyC, ssCtrlKey, true));
  EXPECT_EQ(Copied, ""); // no selection, still handled
  EXPECT_TRUE(Core.KeyDown(keyA, ssCtrlKey, true));
  EXPECT_TRUE(Core.KeyDown(keyC, ssCtrlKey, true));
  EXPECT_EQ(Copied, "picked text");
  Core.SetZoom(2.5);
  EXPECT_TRUE(Core.KeyDown(key0, ssCtrlKey, true));
  EXPECT_EQ(Core.Zoom(), 1.0);
}

TEST_F(HtmlViewCoreTest, WheelScrollsFortyPixelsANotchAndCtrlWheelZoomsInSteps)
{
  Paint();
  EXPECT_TRUE(Core.MouseWheel(-120, false, 10, 10));
  EXPECT_EQ(Core.ScrollOffset(), 40);
  EXPECT_TRUE(Core.MouseWheel(-360, false, 10, 10));
  EXPECT_EQ(Core.ScrollOffset(), 160);
  EXPECT_TRUE(Core.MouseWheel(240, false, 10, 10));
  EXPECT_EQ(Core.ScrollOffset(), 80);

  EXPECT_TRUE(Core.MouseWheel(120, true, 0, 0));
  EXPECT_DOUBLE_EQ(Core.Zoom(), 1.1);
  Core.SetZoom(1.0);
  EXPECT_TRUE(Core.MouseWheel(-120, true, 0, 0));
  EXPECT_DOUBLE_EQ(Core.Zoom(), 1 / 1.1);
  Core.SetZoom(0.87); // one step up lands in the band around 1
  Core.MouseWheel(120, true, 0, 0);
  EXPECT_EQ(Core.Zoom(), 1.0);
  for (int i = 0; i < 40; ++i)
    Core.MouseWheel(120, true, 0, 0);
  EXPECT_EQ(Core.Zoom(), 4.0);
  for (int i = 0; i < 40; ++i)
    Core.MouseWheel(-120, true, 0, 0);
  EXPECT_EQ(Core.Zoom(), 0.25);
}

TEST_F(HtmlViewCoreTest, LinksGoOutOrJumpInsideWithTheWheelGuard)
{
  Paint();
  std::vector<std::string> clicked;
  Core.OnAnchorClick = [&](void*, TVantrelElement*, const std::string& url) { clicked.push_back(url); };
  TVantrelNativeContainer& c = *Core.Container();
  c.OnAnchorClick("mrv:settings", nullptr);
  c.OnAnchorClick("#", nullptr);
  EXPECT_EQ(clicked, (std::vector<std::string>{"mrv:settings", "#"}));

  c.OnAnchorClick("#t", nullptr);
  EXPECT_EQ(Core.ScrollOffset(), 500);
  EXPECT_EQ(clicked.size(), 2u); // an in-page link never goes out
  c.OnAnchorClick("#nowhere", nullptr);
  EXPECT_EQ(clicked.size(), 2u);

  // Percent-escaped names are found too.
  Ops->TargetTop = 100;
  c.OnAnchorClick("#two%20words", nullptr);
  EXPECT_EQ(Core.ScrollOffset(), 100);

  Now += 199;
  EXPECT_TRUE(Core.MouseWheel(-120, false, 0, 0));
  EXPECT_EQ(Core.ScrollOffset(), 100); // swallowed
  Now += 1;
  Core.MouseWheel(-120, false, 0, 0);
  EXPECT_EQ(Core.ScrollOffset(), 140);
}

TEST_F(HtmlViewCoreTest, OnlyTheFetchHandlerReachesBeyondTheProgram)
{
  TVantrelNativeContainer& c = *Core.Container();
  Core.LoadHtml("<img src='/etc/hostname'>", "https://h/");
  EXPECT_EQ(c.LoadImageByUrl("/etc/hostname", ""), nullptr);
  EXPECT_EQ(c.LoadImageByUrl("file:///etc/hostname", ""), nullptr);

  std::vector<std::string> asked;
  Core.OnFetchUrl = [&](void* sender, const std::string& url, TBytes& data, bool& success) {
    EXPECT_EQ(sender, Core.Owner);
    asked.push_back(url);
    if (url == "https://h/pic.gif") {
      const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff"
                            "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                            35);
      data.assign(gif.begin(), gif.end());
      success = true;
    }
  };
  Core.Reload();
  EXPECT_NE(c.LoadImageByUrl("pic.gif", ""), nullptr);
  EXPECT_EQ(c.LoadImageByUrl("file:///etc/hostname", ""), nullptr);
  // The document's own img is a path on the web base: only the handler is asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://h/etc/hostname", "https://h/pic.gif", "file:///etc/hostname"}));
}

TEST_F(HtmlViewCoreTest, AnotherCanvasRemakesTheContentAndKeepsApplicationImages)
{
  TVantrelNativeContainer& c = *Core.Container();
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff"
                        "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                        35);
  Core.RegisterImage("dot", TBytes(gif.begin(), gif.end()));
  ASSERT_NE(c.LoadImageByUrl("#dot", ""), nullptr);
  int parses = 0;
  Core.OnAfterParse = [&](void*) { ++parses; };
  {
    TVantrelCairoCanvas other;
    Core.SetCanvas(&other);
    EXPECT_EQ(c.Canvas, &other);
    EXPECT_EQ(parses, 1); // the document is made again on the new canvas
    EXPECT_NE(Core.Document(), nullptr);
    EXPECT_EQ(c.CachedImageCount(), 0u);
    EXPECT_NE(c.LoadImageByUrl("#dot", ""), nullptr); // decoded again on the new canvas
    Core.SetCanvas(&Canvas);                          // before the other canvas goes
    EXPECT_EQ(parses, 2);
  }
  EXPECT_NE(c.LoadImageByUrl("#dot", ""), nullptr);
  Paint();
}

TEST_F(HtmlViewCoreTest, ReloadsOnlyWhenSomethingChanged)
{
  int parses = 0;
  Core.OnAfterParse = [&](void*) { ++parses; };
  Core.SetBaseUrl("https://h/");
  Core.SetBaseUrl("https://h/");
  Core.SetUserCss("p{}");
  Core.SetUserCss("p{}");
  EXPECT_EQ(parses, 2);
  Core.SetLines(Core.Lines());
  EXPECT_EQ(parses, 3);

  // Binary text raises and leaves the view empty, before any event.
  EXPECT_EQ(mrvtest::ErrorOf([&] { Core.LoadHtml(std::string("ab\x01\x02", 4), ""); }), "Binary content");
  EXPECT_EQ(Core.Document(), nullptr);
  EXPECT_EQ(parses, 3);

  // SVG text becomes a picture and fires no parse events.
  Core.LoadHtml("\xef\xbb\xbf <!-- c --> <svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>", "");
  EXPECT_EQ(Core.Document(), nullptr);
  EXPECT_NE(Core.SvgRenderer(), nullptr);
  EXPECT_EQ(parses, 3);

  // A reload from a before-parse handler wins.
  bool again = true;
  Core.OnBeforeParse = [&](void*) {
    if (again) {
      again = false;
      Core.LoadHtml("<p>inner</p>", "");
    }
  };
  Core.LoadHtml("<p>outer</p>", "");
  EXPECT_EQ(Core.Text(), "<p>inner</p>");
  EXPECT_NE(Core.Document(), nullptr);
  EXPECT_EQ(parses, 4);
}

TEST_F(HtmlViewCoreTest, ReplacedDocumentsWaitForTheLastHandlerEvenWhenOneThrows)
{
  int parses = 0;
  Core.OnAfterParse = [&](void*) { ++parses; };
  bool deferredSeen = false;
  Core.OnBeforePaint = [&](void*) {
    Core.LoadHtml("<p>second</p>", "");
    deferredSeen = Core.DeferredCount() == 1 && parses == 1 && Core.Document() != nullptr;
  };
  Paint();
  EXPECT_TRUE(deferredSeen);
  EXPECT_EQ(Core.DeferredCount(), 0u);
  EXPECT_EQ(Core.BusyCount(), 0);

  Core.OnBeforePaint = [&](void*) {
    Core.LoadHtml("<p>third</p>", "");
    throw std::runtime_error("handler failed");
  };
  EXPECT_EQ(mrvtest::ErrorOf([&] { Paint(); }), "handler failed");
  EXPECT_EQ(Core.BusyCount(), 0);
  EXPECT_EQ(Core.DeferredCount(), 0u);
  EXPECT_EQ(Core.Text(), "<p>third</p>");
}

TEST_F(HtmlViewCoreTest, DraggingBelowTheViewAutoscrollsAndAccelerates)
{
  Paint();
  Core.MouseDown(true, false, 50, 100);
  ASSERT_TRUE(Core.Selecting());
  EXPECT_EQ(Ops->Log.back(), "begin 50,100");
  Core.MouseMove(50, 295); // in the bottom band
  EXPECT_TRUE(Core.AutoscrollTimer.Enabled);
  EXPECT_EQ(Core.AutoscrollTimer.Interval, 50u);
  EXPECT_EQ(Core.AutoscrollStep(), 20);
  for (int i = 1; i <= 4; ++i)
    Core.MouseMove(50 + 3 * i, 295);
  EXPECT_EQ(Core.AutoscrollLevel(), 3);
  EXPECT_EQ(Core.AutoscrollStep(), 80);
  Core.DragScrollTick();
  EXPECT_EQ(Core.ScrollOffset(), 80);
  EXPECT_EQ(Core.AutoscrollStep(), 60); // slows down while the pointer rests
  EXPECT_EQ(Ops->Log.back(), "extend 62,375");
  Core.DragScrollTick();
  EXPECT_EQ(Core.ScrollOffset(), 140);
  Core.MouseMove(62, 150); // back inside: stops
  EXPECT_FALSE(Core.AutoscrollTimer.Enabled);

  // Releasing after a drag selection fires no click.
  int clicks = 0;
  Core.OnElementClick = [&](void*, TVantrelElement*) { return ++clicks, true; };
  Core.MouseUp(true, 62, 150);
  EXPECT_FALSE(Core.Selecting());
  EXPECT_EQ(Ops->Log.back(), "end");
  EXPECT_EQ(clicks, 0);

  // A double press selects a word; with the press trigger no selection starts.
  Core.MouseDown(true, true, 20, 20);
  EXPECT_EQ(Ops->Log.back(), "word");
  Core.MouseUp(true, 20, 20);
  Core.SetClickTrigger(pctMouseDown);
  Ops->Log.clear();
  Core.MouseDown(true, false, 20, 20);
  EXPECT_FALSE(Core.Selecting());
  EXPECT_TRUE(Ops->Log.empty());
}

TEST_F(HtmlViewCoreTest, ScrollBarShowsOnScrollFadesAndDragsItsThumb)
{
  Paint();
  auto greenAtBar = [&](const std::vector<uint8_t>& px, int y) {
    // The thumb's column, 4 px wide, 2 px from the right edge.
    const size_t at = size_t(y) * 400 * 4 + size_t(400 - 2 - 2) * 4;
    return int(px[at + 1]);
  };
  // Auto-hide: invisible until the first scroll.
  EXPECT_EQ(greenAtBar(Paint(), 20), 255);
  Core.KeyDown(keyDown, 0, false);
  EXPECT_EQ(Core.ScrollbarOpacity(), 1);
  EXPECT_TRUE(Core.FadeTimer.Enabled);
  EXPECT_LT(greenAtBar(Paint(), 20), 240); // the grey thumb over white
  for (int i = 0; i < 10; ++i)
    Core.ScrollbarFadeTick();
  EXPECT_EQ(Core.ScrollbarOpacity(), 0);
  EXPECT_FALSE(Core.FadeTimer.Enabled);

  // Always shown: a press on the thumb drags it, a press below pages.
  TVantrelScrollbarSettings always;
  always.Mode = 0;
  const int invalidated = Invalidates;
  Core.SetScrollbarSettings(always);
  EXPECT_GT(Invalidates, invalidated);
  Core.ScrollTo(0);
  Core.MouseDown(true, false, 397, 250); // below the thumb (2 .. 2 + 88.8)
  EXPECT_EQ(Core.ScrollOffset(), 300);
  Core.ScrollTo(0);
  Core.MouseDown(true, false, 397, 10);
  Core.MouseMove(397, 10 + 104.2f); // thumb travel 296 - 88.8 = 207.2 for 700 px
  EXPECT_NEAR(Core.ScrollOffset(), 700 * 104 / 207.2, 1);
  Core.MouseUp(true, 397, 114);
  Core.MouseMove(397, 200);
  EXPECT_NEAR(Core.ScrollOffset(), 700 * 104 / 207.2, 1);

  // A short document has no bar: presses there go to the page.
  Ops->Height = 100;
  Core.Relayout();
  Paint();
  Core.MouseDown(true, false, 397, 250);
  EXPECT_EQ(Core.ScrollOffset(), 0);
  EXPECT_TRUE(Core.Selecting());
}

TEST_F(HtmlViewCoreTest, CaretRectangleFollowsScrollZoomAndScale)
{
  int32_t l = 0, t = 0, r = 0, b = 0;
  EXPECT_FALSE(Core.CaretRect(l, t, r, b));
  Ops->Caret = true;
  Ops->CaretX = 10;
  Ops->CaretY = 50;
  Ops->CaretH = 16;
  Paint();
  Core.ScrollTo(20);
  Core.SetZoom(1.5);
  Scale = 2; // s = 3
  ASSERT_TRUE(Core.CaretRect(l, t, r, b));
  EXPECT_EQ(l, 30);
  EXPECT_EQ(t, 90);
  EXPECT_EQ(r, 31);
  EXPECT_EQ(b, 138);
}

TEST_F(HtmlViewCoreTest, AnimationsRunOnTheClockAndPauseWhileHidden)
{
  // Two frames of 100 ms, looping for ever.
  const std::string gif = imgtest::TwoFrameGif();
  const std::string uri = "data:image/gif;base64," + EncodeBase64(std::string_view(gif));
  TVantrelNativeContainer& c = *Core.Container();
  ASSERT_NE(c.LoadImageByUrl(uri, ""), nullptr);
  TVantrelAnimatedImage* image = c.FindAnimation(uri, "");
  ASSERT_NE(image, nullptr);
  auto* cursor = static_cast<TVantrelAnimationCursor*>(c.StartImageAnimation(nullptr, image));
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(Core.AnimationTimer.Enabled);
  EXPECT_EQ(Core.AnimationTimer.Interval, 100u);

  const int before = Invalidates;
  Now += 100;
  Core.AnimationTick();
  EXPECT_EQ(cursor->FrameIndex, 1);
  EXPECT_GT(Invalidates, before);

  Core.PauseAnimations();
  EXPECT_FALSE(Core.AnimationTimer.Enabled);
  Now += 5000; // hidden
  Core.ResumeAnimations();
  EXPECT_TRUE(Core.AnimationTimer.Enabled);
  Now += 99;
  Core.AnimationTick();
  EXPECT_EQ(cursor->FrameIndex, 1); // no frame skipped for the hidden time
  Now += 1;
  Core.AnimationTick();
  EXPECT_EQ(cursor->FrameIndex, 0);

  c.StopAnimation(cursor);
  EXPECT_TRUE(Core.AnimationCursors().empty());
  EXPECT_FALSE(Core.AnimationTimer.Enabled);
}

} // namespace

namespace {

TEST(HtmlViewCoreDocument, TheDocumentsOwnLayoutSetsTheScrollRange)
{
  TVantrelCairoCanvas canvas;
  TVantrelHtmlViewCore core(&canvas);
  float width = 300;
  core.Host.ClientWidth = [&] { return width; };
  core.Host.ClientHeight = [] { return 200.0f; };
  core.LoadHtml("<body style='margin:0'><div style='height:700px'></div><div style='height:20px'></div></body>", "");
  EXPECT_EQ(core.EnsureLayout(), 720);
  core.MouseWheel(-120 * 20, false, 10, 10);
  EXPECT_EQ(core.ScrollOffset(), 520);
  width = 250;
  core.Resize();
  EXPECT_EQ(core.EnsureLayout(), 720);
  EXPECT_EQ(core.MeasureHeight(100), 720);
}

} // namespace

namespace {

TEST_F(HtmlViewCoreTest, AnAnimatedSvgPictureRunsOnTheClock)
{
  // Red, then blue from one second on.
  Core.LoadHtml("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10' "
                "fill='red'><set attributeName='fill' to='blue' begin='1s'/></rect></svg>",
                "");
  ASSERT_NE(Core.SvgRenderer(), nullptr);
  ASSERT_NE(Core.SvgCursor(), nullptr);
  EXPECT_TRUE(Core.AnimationTimer.Enabled);
  auto centre = [&] {
    const std::vector<uint8_t> px = Paint();
    const uint8_t* p = px.data() + (size_t(150) * 400 + 200) * 4;
    return std::vector<int>{p[2], p[1], p[0]};
  };
  EXPECT_EQ(centre(), (std::vector<int>{255, 0, 0}));
  Now += 1000;
  Core.AnimationTick();
  EXPECT_EQ(centre(), (std::vector<int>{0, 0, 255}));
  EXPECT_FALSE(Core.AnimationTimer.Enabled); // nothing changes after that

  // A still picture, and HTML, run no animation.
  Core.LoadHtml("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>", "");
  EXPECT_EQ(Core.SvgCursor(), nullptr);
  Core.LoadHtml("<svg xmlns='http://www.w3.org/2000/svg'><set attributeName='x' to='1' begin='1s'/></svg>", "");
  ASSERT_NE(Core.SvgCursor(), nullptr);
  Core.LoadHtml("<p>text</p>", "");
  EXPECT_EQ(Core.SvgCursor(), nullptr);
  EXPECT_TRUE(Core.AnimationCursors().empty());
}

} // namespace

// The caret timer's tick flips the caret-visible flag; it repaints only
// when a focused control shows the caret and the view has focus. Moving
// the focus shows the caret at once and starts a fresh period.
TEST_F(HtmlViewCoreTest, CaretBlinksOnlyWhereAFocusedControlShowsIt)
{
  bool focused = true;
  int restarts = 0;
  Core.Host.IsFocused = [&] { return focused; };
  Core.Host.RestartCaret = [&] { ++restarts; };
  Core.LoadHtml("<p>text</p><input id=i value=x>", "");
  Paint();
  TVantrelNativeContainer* c = Core.Container();
  ASSERT_NE(c, nullptr);
  const bool before = c->CaretVisible;
  Invalidates = 0;
  Core.CaretBlink(); // nothing focused: the flag flips, no repaint
  EXPECT_EQ(c->CaretVisible, !before);
  EXPECT_EQ(Invalidates, 0);

  c->CaretVisible = false;
  ASSERT_TRUE(Core.KeyDown(9, 0, false)); // Tab focuses the input and restarts the caret
  ASSERT_EQ(Core.Document()->FocusedElement(), Core.Document()->FindElementById("i"));
  EXPECT_TRUE(c->CaretVisible);
  EXPECT_EQ(restarts, 1);
  Invalidates = 0;
  Core.CaretBlink();
  EXPECT_FALSE(c->CaretVisible);
  EXPECT_EQ(Invalidates, 1);
  focused = false; // the window lost focus: the flag still flips, unseen
  Core.CaretBlink();
  EXPECT_TRUE(c->CaretVisible);
  EXPECT_EQ(Invalidates, 1);
}
