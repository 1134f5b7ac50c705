// The engine's small widgets under a virtual X server: the control base's
// colour through its parents, its scale and the per-thread canvas; the
// segmented switch's layout, keys, mouse, focus ring, action and painting
// on a recording canvas with a fixed-advance font; the paint box drawing
// the same pixels buffered and direct.
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/qt/Vantrel.CustomControl.Qt.h"
#include "Vantrel/qt/Vantrel.PaintBox.Qt.h"
#include "Vantrel/qt/Vantrel.SegmentedSwitch.Qt.h"
#include "Vantrel/view/Vantrel.Engine.h"

#include "support/TestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

bool HaveApp()
{
  return QApplication::instance() != nullptr;
}

QColor PixelAt(QWidget& w, int x, int y)
{
  return QColor(w.grab().toImage().pixel(x, y));
}

// Items 40, 60 and 50 px wide: ten px a character at 20 px.
std::unique_ptr<TVantrelSegmentedSwitch> MakeSwitch(int width, TVantrelRecordingCanvas** recording = nullptr)
{
  auto sw = std::make_unique<TVantrelSegmentedSwitch>();
  auto canvas = std::make_unique<TVantrelRecordingCanvas>();
  if (recording)
    *recording = canvas.get();
  sw->ReplaceCanvas(std::move(canvas));
  QFont f = sw->font();
  f.setPixelSize(20);
  sw->setFont(f);
  sw->SetItems({"abcd", "abcdef", "abcde"});
  sw->resize(width, 40);
  sw->UpdateLayout();
  return sw;
}

} // namespace

TEST(GuiControlBase, ColourThroughParentsAndCanvasPerThread)
{
  if (!HaveApp())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  QWidget panel;
  QPalette p = panel.palette();
  p.setColor(QPalette::Window, QColor(10, 120, 200));
  panel.setPalette(p);
  auto* box = new TVantrelPaintBox(&panel);
  box->SetColor(std::nullopt); // no colour of its own
  box->setGeometry(0, 0, 40, 30);
  panel.resize(40, 30);
  TVantrelWebColor c;
  box->GetBackgroundColor(c);
  EXPECT_EQ(c, TVantrelWebColor::Create(10, 120, 200));
  EXPECT_EQ(PixelAt(*box, 5, 5), QColor(10, 120, 200));
  p.setColor(QPalette::Window, QColor(200, 20, 30));
  panel.setPalette(p);
  EXPECT_EQ(PixelAt(*box, 5, 5), QColor(200, 20, 30));
  EXPECT_FALSE(box->testAttribute(Qt::WA_OpaquePaintEvent));
  // Shared canvases: one per thread, the same object on each.
  EXPECT_EQ(&SharedCanvas(), &SharedCanvas());
  TVantrelCanvas* other = nullptr;
  std::thread([&] { other = &SharedCanvas(); }).join();
  EXPECT_NE(other, &SharedCanvas());
  EXPECT_TRUE(box->OwnsCanvas());
  box->SetUseSharedCanvas(true);
  EXPECT_FALSE(box->OwnsCanvas());
  EXPECT_EQ(box->EngineCanvas(), &SharedCanvas());
  box->SetUseSharedCanvas(true);
  EXPECT_EQ(box->EngineCanvas(), &SharedCanvas());
  box->SetUseSharedCanvas(false);
  EXPECT_TRUE(box->OwnsCanvas());
  EXPECT_NE(box->EngineCanvas(), &SharedCanvas());
}

TEST(GuiControlBase, ScaleFollowsTheDevicePixelRatio)
{
  if (!HaveApp())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  if (std::getenv("MRV_SCALE_PROBE")) {
    // The probe run: report what a 300 x 150 device-pixel box hands its owner.
    TVantrelPaintBox box;
    box.resize(200, 100);
    float w = 0, h = 0;
    box.OnPaint = [&](TVantrelPaintBox&, TVantrelDrawingCanvas& dc) {
      w = dc.Width;
      h = dc.Height;
    };
    box.grab();
    std::printf("scale %g area %gx%g\n", double(box.Scale()), double(w), double(h));
    return;
  }
  std::string out;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int rc = mrvtest::Run({"/usr/bin/env", "QT_SCALE_FACTOR=1.5", "MRV_SCALE_PROBE=1", self,
                               "--gtest_filter=GuiControlBase.ScaleFollowsTheDevicePixelRatio"},
                              &out);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("scale 1.5 area 200x100"), std::string::npos) << out;
}

TEST(GuiSegmentedSwitch, WorkedLayouts)
{
  if (!HaveApp())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  auto wide = MakeSwitch(400);
  const float extra = (400 - 4 - 4 - (24 * 3 + 150)) / 3.0f;
  const float widths[] = {40, 60, 50};
  float x = 2;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(wide->SegLeft(i), x) << i;
    EXPECT_NEAR(wide->SegRight(i), x + extra + 24 + widths[i], 1e-3) << i;
    EXPECT_FALSE(wide->Truncated(i));
    x = wide->SegRight(i) + 2;
  }
  EXPECT_NEAR(wide->SegRight(2), 398, 1e-3); // touches the edge at 2 px
  EXPECT_EQ(wide->PreferredWidthPx(), 24 * 3 + 150 + 4 + 4);
  // Squeezed: the padding stops at 4 px and every text above the 39.33 cap
  // is shortened.
  auto narrow = MakeSwitch(150);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(narrow->Truncated(i)) << i;
    EXPECT_EQ(narrow->DisplayText(i), "ab\xE2\x80\xA6") << i;
    EXPECT_NEAR(narrow->SegRight(i) - narrow->SegLeft(i), 8 + 118.0f / 3, 1e-3) << i;
  }
  EXPECT_EQ(narrow->TruncateWithEllipsis("e\xCC\x81t\xC3\xA9 x", 30), "e\xCC\x81\xE2\x80\xA6"); // whole clusters
  EXPECT_EQ(narrow->TruncateWithEllipsis("abc", 5), "");
  // Right to left: segment 0 at the right.
  wide->setLayoutDirection(Qt::RightToLeft);
  wide->UpdateLayout();
  EXPECT_NEAR(wide->SegRight(0), 398, 1e-3);
  EXPECT_FLOAT_EQ(wide->SegLeft(2), 2);
}

TEST(GuiSegmentedSwitch, KeysMouseAndAction)
{
  if (!HaveApp())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  TVantrelRecordingCanvas* rec = nullptr;
  auto sw = MakeSwitch(400, &rec);
  int changes = 0;
  sw->OnChange = [&](TVantrelSegmentedSwitch&) { ++changes; };
  sw->SetItemIndex(-5);
  EXPECT_EQ(sw->ItemIndex(), -1);
  sw->SetItemIndex(1);
  EXPECT_EQ(changes, 0); // setting is no user change
  struct Case {
    Qt::Key Key;
    bool Rtl;
    int32_t From, To;
  } keys[] = {
      {Qt::Key_End, false, 0, 2},    {Qt::Key_Home, false, 2, 0}, {Qt::Key_Right, false, 0, 1},
      {Qt::Key_Left, false, 0, 0},   {Qt::Key_Down, false, 2, 2}, {Qt::Key_Left, true, 0, 1},
      {Qt::Key_Right, true, 1, 0},   {Qt::Key_Up, false, 1, 0},   {Qt::Key_Space, false, -1, 0},
      {Qt::Key_Right, false, -1, 0}, {Qt::Key_End, false, -1, 2},
  };
  for (const auto& k : keys) {
    sw->setLayoutDirection(k.Rtl ? Qt::RightToLeft : Qt::LeftToRight);
    sw->SetItemIndex(k.From);
    QTest::keyClick(sw.get(), k.Key);
    EXPECT_EQ(sw->ItemIndex(), k.To) << k.Key << " from " << k.From;
  }
  sw->setLayoutDirection(Qt::LeftToRight);
  sw->UpdateLayout();
  changes = 0;
  sw->SetItemIndex(0);
  QTest::keyClick(sw.get(), Qt::Key_Right, Qt::ControlModifier); // ignored with Ctrl
  EXPECT_EQ(sw->ItemIndex(), 0);
  // A click in the gap picks the nearer segment; a click on the selected
  // one changes nothing.
  const int gap = int(sw->SegRight(0)) + 1;
  QTest::mouseClick(sw.get(), Qt::LeftButton, {}, QPoint(gap, 20));
  EXPECT_EQ(sw->ItemIndex(), 0);
  QTest::mouseClick(sw.get(), Qt::LeftButton, {}, QPoint(gap + 1, 20));
  EXPECT_EQ(sw->ItemIndex(), 1);
  EXPECT_EQ(changes, 1);
  // Hover goes with a removed item; the index stays and draws no thumb.
  const QPointF at(sw->SegLeft(2) + 5, 20);
  QMouseEvent move(QEvent::MouseMove, at, sw->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(sw.get(), &move);
  EXPECT_EQ(sw->HotIndex(), 2);
  sw->SetItemIndex(2);
  sw->SetItems({"one", "two"});
  EXPECT_EQ(sw->HotIndex(), -1);
  EXPECT_EQ(sw->ItemIndex(), 2);
  rec->ClearTrace();
  sw->grab();
  EXPECT_EQ(rec->Trace().find("font2"), std::string::npos) << rec->Trace(); // nothing drawn bold
  sw->SetItemIndex(1);
  rec->ClearTrace();
  sw->grab();
  EXPECT_NE(rec->Trace().find("DrawText \"two\" font2"), std::string::npos) << rec->Trace();
  // A checkable action follows item 1 and fires on user changes only.
  QAction action;
  action.setCheckable(true);
  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
  sw->SetAction(&action);
  action.setChecked(false);
  EXPECT_EQ(sw->ItemIndex(), 0);
  QTest::keyClick(sw.get(), Qt::Key_End);
  EXPECT_TRUE(action.isChecked());
  EXPECT_EQ(triggered, 1);
  sw->SetItemIndex(0);
  EXPECT_EQ(triggered, 1);
}

TEST(GuiSegmentedSwitch, FocusRingByKeyboardOnly)
{
  if (!HaveApp())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* button = new QPushButton("b");
  layout->addWidget(button);
  auto* sw = new TVantrelSegmentedSwitch;
  sw->SetItems({"a", "b"});
  layout->addWidget(sw);
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window))
    GTEST_SKIP() << "the window manager gives no focus";
  button->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(button, Qt::Key_Tab);
  ASSERT_TRUE(sw->hasFocus());
  EXPECT_TRUE(sw->ShowFocus());
  button->setFocus(Qt::OtherFocusReason);
  QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(5, sw->height() / 2));
  EXPECT_TRUE(sw->hasFocus());
  EXPECT_FALSE(sw->ShowFocus());
}

TEST(GuiPaintBox, BufferedAndDirectAlike)
{
  if (!HaveApp())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  TVantrelPaintBox box;
  box.resize(60, 40);
  EXPECT_EQ(PixelAt(box, 30, 20), QColor(255, 255, 255)); // white without a painter
  box.OnPaint = [](TVantrelPaintBox&, TVantrelDrawingCanvas& dc) {
    dc.SetFill(TVantrelWebColor::Create(200, 0, 0));
    dc.FillRect(10, 10, 20, 10);
  };
  const QImage direct = box.grab().toImage();
  EXPECT_FALSE(box.Buffered());
  box.SetBuffered(true);
  EXPECT_TRUE(box.Buffered());
  EXPECT_NE(box.Bitmap(), nullptr);
  EXPECT_EQ(box.EngineCanvas(), &SharedCanvas());
  const QImage buffered = box.grab().toImage();
  for (QPoint at : {QPoint(15, 15), QPoint(5, 5), QPoint(29, 19), QPoint(31, 21)})
    EXPECT_EQ(QColor(direct.pixel(at)), QColor(buffered.pixel(at))) << at.x() << "," << at.y();
  EXPECT_EQ(QColor(buffered.pixel(15, 15)), QColor(200, 0, 0));
  box.SetBuffered(false);
  EXPECT_EQ(box.Bitmap(), nullptr);
  EXPECT_TRUE(box.OwnsCanvas());
  EXPECT_EQ(QColor(box.grab().toImage().pixel(15, 15)), QColor(200, 0, 0));
}

namespace {

class TLeaveProbe : public TVantrelCustomControl {
public:
  int Leaves = 0;

protected:
  void DoMouseLeave() override { ++Leaves; }
  void PaintContent(TVantrelPaintTarget&, const QRect&) override {}
};

} // namespace

// A custom control is a tab stop unless told otherwise; it still takes
// focus by a click then, and it hears when the pointer leaves.
TEST(GuiCustomControl, TabStopAndMouseLeave)
{
  if (!HaveApp())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* first = new QPushButton("first");
  auto* probe = new TLeaveProbe;
  probe->setMinimumSize(40, 20);
  auto* last = new QPushButton("last");
  layout->addWidget(first);
  layout->addWidget(probe);
  layout->addWidget(last);
  EXPECT_TRUE(probe->TabStop());
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window))
    GTEST_SKIP() << "the window manager gives no focus";
  first->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(probe->hasFocus());
  probe->SetTabStop(false);
  EXPECT_FALSE(probe->TabStop());
  first->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(last->hasFocus()); // skipped by Tab
  QTest::mouseClick(probe, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(probe->hasFocus()); // a click still focuses it
  probe->SetTabStop(true);
  EXPECT_TRUE(probe->TabStop());

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(probe, &leave);
  EXPECT_EQ(probe->Leaves, 1);
}

// Screen readers hear the switch as a group whose value is the chosen item.
TEST(GuiSegmentedSwitch, AccessibleValueIsTheChosenItem)
{
  if (!HaveApp())
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  TVantrelSegmentedSwitch sw;
  sw.SetItems({"Light", "Dark", "System"});
  sw.SetItemIndex(1);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&sw);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Grouping);
  EXPECT_EQ(a->text(QAccessible::Value), QString("Dark"));
  sw.SetItemIndex(2);
  EXPECT_EQ(a->text(QAccessible::Value), QString("System"));
}
