// A status page shown through the whole engine in the widget: text in a
// pinned font, images, a picture, a link and a form-styled status line,
// against the engine's own off-screen rendering and headless Chromium; the
// link, the selection, the clipboard and an animated image end to end.
#include "Vantrel/qt/Vantrel.HtmlView.Qt.h"

#include "Base/Base.Base64.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include "support/QtWait.h"
#include "support/TestSupport.h"

#include "ChromiumSheet.h"
#include "Vantrel/ImageTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int PageW = 320, PageH = 220;

// A one-pixel GIF of the given colour, or two 100 ms frames, red then blue.
std::string Gif(bool animated)
{
  if (animated)
    return imgtest::TwoFrameGif();
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff", 19);
  gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4c\x01\x00", 15);
  return gif + ';';
}

std::string DataUri(const std::string& type, const std::string& bytes)
{
  return "data:" + type + ";base64," + EncodeBase64(std::string_view(bytes));
}

// DejaVu Sans cut down to ASCII, so that both engines draw the same glyphs.
std::string PinnedFont()
{
  static const std::string font = [] {
    const std::string dir = mrvtest::TempDir();
    if (mrvtest::Run({mrvtest::Python(), "-m", "fontTools.subset", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                      "--unicodes=U+0020-007E", "--output-file=" + dir + "/pinned.ttf"}) != 0)
      return std::string();
    return mrvtest::ReadFile(dir + "/pinned.ttf");
  }();
  return font;
}

std::string StatusPage()
{
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'>"
                          "<rect x='2' y='2' width='20' height='20' fill='#d04000'/></svg>";
  return "<!DOCTYPE html><html><head><style>"
         "@font-face{font-family:Pinned;src:url(" +
         DataUri("font/ttf", PinnedFont()) +
         ") format('truetype')}"
         "html{background:#ffffff}"
         "body{margin:8px;font:15px/20px Pinned;color:#202020}"
         "h1{font-size:20px;line-height:26px;margin:0 0 6px;font-weight:normal}"
         "p{margin:0 0 6px}a{color:#0645ad}"
         ".st{padding:4px 8px;border:1px solid #7a7a7a;border-radius:3px;background:#e8eef8;width:260px}"
         "</style></head><body>"
         "<h1 id=h>Network status</h1>"
         "<p id=p>Devices online: 12 <a id=l href='page:devices?sort=ip'>show all</a></p>"
         "<p><img src='" +
         DataUri("image/gif", Gif(false)) + "' width=24 height=24> <img src='" + DataUri("image/svg+xml", svg) +
         "' width=24 height=24></p>"
         "<div class=st id=st>Next scan in 12 minutes</div>"
         "</body></html>";
}

const bool StatusAdded = mrvtest::AddChromiumPage("status", PageW, PageH, StatusPage);

class GuiHtmlViewStatusPage : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!QApplication::instance())
      GTEST_SKIP() << "needs an X display (xvfb-run)";
    MRV_REQUIRE(!PinnedFont().empty(), "python3-fonttools and fonts-dejavu-core");
    View = std::make_unique<TVantrelHtmlView>();
    View->SetBorder(false);
    View->resize(PageW, PageH);
    View->LoadHtml(StatusPage(), "https://mirevane.local/status/");
    View->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
    View->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(View.get()));
    Shot = View->grab().toImage();
    ASSERT_NE(View->Document(), nullptr);
  }

  // A point (widget pixels) on the line of the element's first box, past
  // the width of the given leading text.
  QPoint After(const char* id, const std::string& leading, float extra = 4)
  {
    TVantrelElement* e = View->Document()->FindElementById(id);
    TVantrelPosition box;
    EXPECT_TRUE(e && TVantrelViewDocumentOps().ElementBox(e, box)) << id;
    if (!e)
      return QPoint();
    const float w = leading.empty() ? 0 : View->Core()->Container()->GetTextWidth(leading, e->GetCss()->Font);
    return QPoint(int(box.x + w + extra), int(box.y + box.height / 2 - View->Core()->ScrollOffset()));
  }

  std::string Copied()
  {
    QGuiApplication::clipboard()->setText("old");
    QTest::keyClick(View.get(), Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text().toStdString();
  }

  std::unique_ptr<TVantrelHtmlView> View;
  QImage Shot;
};

TEST_F(GuiHtmlViewStatusPage, TheWidgetShowsExactlyTheOffscreenRendering)
{
  const QImage shown = Shot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  TVantrelCairoCanvas canvas;
  TVantrelHtmlViewCore core(&canvas);
  core.Host.ClientWidth = [] { return float(PageW); };
  core.Host.ClientHeight = [] { return float(PageH); };
  core.LoadHtml(StatusPage(), "https://mirevane.local/status/");
  core.EnsureLayout();
  std::vector<uint8_t> px(size_t(PageW) * PageH * 4);
  TVantrelPaintTarget target{px.data(), PageW, PageH, PageW * 4};
  core.Paint(&target, TVantrelPosition::Create(0, 0, PageW, PageH));

  ASSERT_EQ(shown.size(), QSize(PageW, PageH));
  int differing = 0, statusLine = 0;
  for (int y = 0; y < PageH; ++y)
    for (int x = 0; x < PageW; ++x) {
      const uint8_t* p = px.data() + (size_t(y) * PageW + x) * 4;
      const QRgb q = shown.pixel(x, y);
      if (qRed(q) != p[2] || qGreen(q) != p[1] || qBlue(q) != p[0])
        ++differing;
      statusLine += p[2] == 0xe8 && p[1] == 0xee && p[0] == 0xf8;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(statusLine, 260 * 20); // the status line's background
}

// Text, images and boxes as Chromium draws them, on the mean colour of
// 10 x 10 blocks: glyph edges are smoothed differently, positions match.
TEST_F(GuiHtmlViewStatusPage, LooksLikeChromiumsRendering)
{
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty() && mrvtest::Run({mrvtest::Python(), "-c", "import PIL"}) == 0,
              "chromium and python3-pil");
  const std::string& theirs = mrvtest::ChromiumShot("status");
  ASSERT_EQ(theirs.size(), size_t(PageW) * PageH * 3);
  std::string where;
  EXPECT_LE(mrvtest::WorstBlockDifference(Shot, theirs, 10, where), 24) << "worst block at " << where;
}

TEST_F(GuiHtmlViewStatusPage, AClickOnTheLinkFiresTheAnchorEvent)
{
  std::vector<std::string> urls;
  View->OnAnchorClick = [&](TVantrelHtmlViewBase* sender, TVantrelElement* e, const std::string& url) {
    EXPECT_EQ(sender, View.get());
    EXPECT_EQ(e, View->Document()->FindElementById("l"));
    urls.push_back(url);
  };
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, After("p", "Devices"));
  EXPECT_TRUE(urls.empty());
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, After("p", "Devices online: 12 show"));
  EXPECT_EQ(urls, std::vector<std::string>{"page:devices?sort=ip"});
}

TEST_F(GuiHtmlViewStatusPage, CtrlACopiesThePageAndAClickClearsTheSelection)
{
  QTest::keyClick(View.get(), Qt::Key_A, Qt::ControlModifier);
  const std::string all = Copied();
  EXPECT_NE(all.find("Network status"), std::string::npos) << all;
  EXPECT_NE(all.find("Devices online: 12 show all"), std::string::npos) << all;
  EXPECT_NE(all.find("Next scan in 12 minutes"), std::string::npos) << all;
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, After("h", "Network"));
  EXPECT_EQ(Copied(), "old");
}

// A drag from the status line's start to past its last word selects all
// of it; a double click selects the word under the pointer.
TEST_F(GuiHtmlViewStatusPage, DragAndDoubleClickSelect)
{
  const QPoint from = After("st", "", 2), to = After("st", "Next scan in 12 minutes", 8);
  QTest::mousePress(View.get(), Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(View.get(), (from + to) / 2);
  QTest::mouseMove(View.get(), to);
  QTest::mouseRelease(View.get(), Qt::LeftButton, Qt::NoModifier, to);
  EXPECT_EQ(Copied(), "Next scan in 12 minutes");
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);

  const QPoint word = After("p", "Dev");
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, word);
  QTest::mouseDClick(View.get(), Qt::LeftButton, Qt::NoModifier, word);
  EXPECT_EQ(Copied(), "Devices");
}

// A third quick click selects the paragraph, a fourth the whole page.
TEST_F(GuiHtmlViewStatusPage, TripleAndQuadrupleClicksSelectTheBlockAndAll)
{
  const QPoint word = After("p", "Devices onl");
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, word);
  QTest::mouseDClick(View.get(), Qt::LeftButton, Qt::NoModifier, word);
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, word);
  EXPECT_EQ(Copied(), "Devices online: 12 show all");
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, word);
  const std::string all = Copied();
  EXPECT_NE(all.find("Network status"), std::string::npos) << all;
  EXPECT_NE(all.find("Next scan in 12 minutes"), std::string::npos) << all;
}

// A small view on a clock of the test's own, shown with a page.
class GuiHtmlViewAnimation : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!QApplication::instance())
      GTEST_SKIP() << "needs an X display (xvfb-run)";
    view.SetBorder(false);
    view.Core()->Clock = [this] { return now; };
    view.resize(100, 60);
  }
  void Show(const std::string& html)
  {
    view.LoadHtml(html);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  uint64_t now = 1000;
  TVantrelHtmlView view;
};

// The widget's timer drives the frames on the view's clock, and repaints.
TEST_F(GuiHtmlViewAnimation, AnAnimatedGifAdvancesWithTheClock)
{
  const std::string uri = DataUri("image/gif", Gif(true));
  ASSERT_NO_FATAL_FAILURE(
      Show("<body style='margin:0'><div id=d style='width:20px;height:20px;background:url(" + uri + ")'></div>"));
  EXPECT_EQ(QColor(view.grab().toImage().pixel(10, 10)), QColor(255, 0, 0));

  // As an image element starts its animation once it shows.
  TVantrelNativeContainer& host = *view.Core()->Container();
  TVantrelAnimatedImage* image = host.FindAnimation(uri, "");
  ASSERT_NE(image, nullptr);
  auto* cursor =
      static_cast<TVantrelAnimationCursor*>(host.StartImageAnimation(view.Document()->FindElementById("d"), image));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->FrameIndex, 0);
  now += 100;
  EXPECT_TRUE(QTest::qWaitFor([&] { return cursor->FrameIndex != 0; }, 20000));
  EXPECT_EQ(cursor->FrameIndex, 1);
  now += 100;
  EXPECT_TRUE(QTest::qWaitFor([&] { return cursor->FrameIndex != 1; }, 20000));
  EXPECT_EQ(cursor->FrameIndex, 0); // it loops

  // Hidden, the clock runs on without it: long past the tick that would
  // have come, the frame is the same.
  view.hide();
  now += 100;
  ASSERT_TRUE(mrvtest::PumpPast(1000));
  EXPECT_EQ(cursor->FrameIndex, 0);
}

TEST_F(GuiHtmlViewAnimation, SvgPicturesInImagesAndBackgroundsPlayTheirAnimations)
{
  // Red for the first second, blue from then on; a still picture stays green.
  const std::string turns = DataUri("image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                                                     "<rect width='20' height='20' fill='red'>"
                                                     "<set attributeName='fill' to='blue' begin='1s'/></rect></svg>");
  const std::string still = DataUri("image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                                                     "<rect width='20' height='20' fill='lime'/></svg>");
  ASSERT_NO_FATAL_FAILURE(
      Show("<body style='margin:0'><img src='" + turns +
           "' style='position:absolute;left:0;top:0'>"
           "<div style='position:absolute;left:30px;top:0;width:20px;height:20px;background:url(" +
           turns + ")'></div><div style='position:absolute;left:60px;top:0;width:20px;height:20px;background:url(" +
           still + ")'></div></body>"));
  struct Shot {
    QColor Image, Background, Still;
  };
  auto shoot = [&] {
    const QImage i = view.grab().toImage();
    return Shot{QColor(i.pixel(10, 10)), QColor(i.pixel(40, 10)), QColor(i.pixel(70, 10))};
  };
  const Shot before = shoot();
  EXPECT_EQ(before.Image, QColor(255, 0, 0));
  EXPECT_EQ(before.Background, QColor(255, 0, 0));
  EXPECT_EQ(before.Still, QColor(0, 255, 0));
  // The view's animation clock passes the change: its next tick repaints.
  now += 1500;
  view.Core()->AnimationTick();
  const Shot after = shoot();
  EXPECT_EQ(after.Image, QColor(0, 0, 255));
  EXPECT_EQ(after.Background, QColor(0, 0, 255));
  EXPECT_EQ(after.Still, QColor(0, 255, 0));
}

} // namespace
