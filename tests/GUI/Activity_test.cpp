// The activity heat map: its first day, its cells, its levels and the
// counts and day report of a known activity set.
#include "Base/Base.DateTime.h"
#include "Braxel/Braxel.Header.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "DarkMode/DarkMode.Qt.h"
#include "GUI/GUI.Activity.h"
#include "GUI/GUI.FormHtmlView.h"

#include "GuiApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include "GUI/GUI.CommonTree.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>

TEST(ActivityMap, FirstDayCellsAndLevels)
{
  Lang().SetLanguage("English");
  // Wednesday 2025-01-15: the Monday seven weeks before its week's Monday.
  EXPECT_EQ(DateToDbText(ActivityStartDate(EncodeDate(2025, 1, 15) + 0.7)), "2024-11-25");
  EXPECT_EQ(DateToDbText(ActivityStartDate(EncodeDate(2025, 1, 13))), "2024-11-25"); // a Monday
  EXPECT_EQ(DateToDbText(ActivityStartDate(EncodeDate(2025, 1, 19))), "2024-11-25"); // a Sunday

  const struct {
    int Count, Level;
  } levels[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {15, 3}, {16, 4}, {24, 4}};
  for (const auto& l : levels)
    EXPECT_EQ(ActivityLevel(l.Count), l.Level) << l.Count;
  EXPECT_EQ(ActivityLevelColor(0, false), 0xF0F0F0u);
  EXPECT_EQ(ActivityLevelColor(16, true), 0x6BB6FFu);

  // A 300 x 300 canvas, month names 20 wide: cells of 28 on a pitch of 30.
  const TActivityGrid g = LayoutActivityGrid(300, 300, 20, EncodeDate(2025, 1, 15) + 0.5);
  EXPECT_EQ(g.GridLeft, 42);
  EXPECT_EQ(g.CellSize, 25); // rows: (300 - 93) / 8 = 25.9
  const struct {
    float X, Y;
    bool Hit;
    const char* Day;
  } hits[] = {
      {42, 39, true, "2024-11-25"},
      {42 + 27 * 2, 39, true, "2024-11-27"}, // third column
      {42 + 26, 39, true, "2024-11-25"},     // the gap belongs to the cell before
      {41, 60, false, ""},
      {50, 38, false, ""},                            // left of and above the grid
      {42 + 27 * 7, 39, false, ""},                   // right of the last column
      {42 + 27 * 2, 39 + 27 * 7, true, "2025-01-15"}, // today
      {42 + 27 * 3, 39 + 27 * 7, false, ""},          // tomorrow is blank
  };
  for (const auto& h : hits) {
    TDateTime day = 0;
    EXPECT_EQ(g.HitTest(h.X, h.Y, 1, day), h.Hit) << h.X << "," << h.Y;
    if (h.Hit) {
      EXPECT_EQ(DateToDbText(day), h.Day);
    }
  }
  TDateTime day = 0;
  EXPECT_TRUE(g.HitTest(2 * 42, 2 * 39, 2, day)) << "device pixels at scale 2";
  // December 2024 begins on a Sunday: its label stands on the row of Monday 2nd.
  EXPECT_FALSE(g.MonthLabelOnRow(0)); // 25 November
  EXPECT_TRUE(g.MonthLabelOnRow(1));  // 2 December
  EXPECT_TRUE(g.MonthLabelOnRow(6));  // 6 January
  EXPECT_EQ(ActivityDayText(EncodeDate(2025, 1, 15), 3), "15 January 2025, Detections: 3");
}

// The hours follow the user's locale.
TEST(GuiActivity, HoursInTheLocalesShortTimeFormat)
{
  GuiApp();
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(ActivityHourText(9), "09:00");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const std::string us = ActivityHourText(21);
  EXPECT_EQ(us.rfind("9:00", 0), 0u) << us;
  EXPECT_NE(us.find("PM"), std::string::npos) << us;
  QLocale::setDefault(before);
}

TEST(GuiActivity, CountsAndTheDayReportOfAKnownActivitySet)
{
  GuiApp();
  const std::string dir = mrvtest::TempDir();
  mrvtest::TScopedEnv config("XDG_CONFIG_HOME", (dir + "/config").c_str());
  mrvtest::TScopedEnv data("XDG_DATA_HOME", (dir + "/data").c_str());
  const THWAddr mac = THWAddr::Parse("00:19:99:00:00:42");
  const TDateTime today = EncodeDate(2025, 1, 15);
  Database().SaveDevice(TDeviceItem(mac)); // activity rows belong to a catalog record
  const struct {
    int Day; // days before today
    int Hours;
  } set[] = {{0, 2}, {1, 5}, {49, 16}, {60, 3}};
  for (const auto& s : set)
    for (int h = 0; h < s.Hours; ++h) {
      SetNowForTesting(today - s.Day + h / 24.0 + 1.0 / 1440);
      Database().AddActivity(mac, TIPAddr::Parse("10.0.0." + std::to_string(h + 1)));
      Database().AddActivity(mac, TIPAddr::Parse("10.0.0.99")); // the same hour again adds nothing
    }
  SetNowForTesting(today + 0.5);
  const auto counts = LoadActivityCounts(Database(), mac, ActivityStartDate(Now()));
  const std::map<std::string, int> expected = {{"2024-11-27", 16}, {"2025-01-14", 5}, {"2025-01-15", 2}};
  EXPECT_EQ(counts, expected) << "the day 60 days back is before the map";
  {
    auto* window = new TfmActivity(nullptr, mac, "00:19:99:00:00:42", "Acme", "printer", 3, false);
    EXPECT_NE(window->CardHead().find(
                  "<div class=\"title\">printer</div><div class=\"sub\">Acme \u00B7\u00A000:19:99:00:00:42</div>"),
              std::string::npos)
        << window->CardHead();
    window->show();
    EXPECT_EQ(window->Counts(), expected);
    CommonTree::TBraxelStringTree* report = window->Report();
    ASSERT_EQ(report->RootNodeCount(), 2u);
    const PBraxelNode second = report->GetNext(report->GetFirst());
    EXPECT_EQ(report->GetText(second, 0), ActivityHourText(1));
    EXPECT_EQ(report->GetText(second, 1), "10.0.0.2");
    // The program's list: its copy and save commands, its columns fitted to
    // the widest hour and address before the window showed.
    QMenu* menu = report->ListMenu();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* a : menu->actions())
      if (!a->isSeparator())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"Copy...", "Copy All", "Save to File"}));
    EXPECT_GE(report->Header().Columns().At(0).Width(), report->GetColumnTextsWidth(0));
    EXPECT_GT(report->GetColumnTextsWidth(0), 0);
    EXPECT_GE(report->Header().Columns().At(1).Width(), report->GetColumnTextsWidth(1));
    window->SelectDay(today - 1);
    EXPECT_EQ(report->RootNodeCount(), 5u);

    // The legend under the map: the five levels from the lightest to the
    // darkest, ending at the grid's right edge.
    QCoreApplication::processEvents();
    QWidget* map = window->HeatMap();
    const QImage picture = map->grab().toImage();
    const TActivityLegend legend = window->MapLegend();
    const double scale = picture.devicePixelRatio();
    for (int i = 0; i < 5; ++i) {
      const QColor c = picture.pixelColor(static_cast<int>((legend.SquareX(i) + 6) * scale),
                                          static_cast<int>((legend.Top + 6) * scale));
      EXPECT_EQ(c.rgb() & 0xFFFFFF, ActivityLevelColor(TActivityLegend::Counts[i], false)) << i;
    }
    // "Less" left of the squares, "More" right of them: dark text pixels.
    auto inked = [&](float x0, float x1) {
      for (int x = static_cast<int>(x0 * scale); x < static_cast<int>(x1 * scale); ++x)
        for (int y = static_cast<int>((legend.Top - 2) * scale); y < static_cast<int>((legend.Top + 12) * scale); ++y)
          if (qGray(picture.pixel(x, y)) < 160)
            return true;
      return false;
    };
    EXPECT_TRUE(inked(legend.LessX, legend.FirstSquareX - 6));
    EXPECT_TRUE(inked(legend.MoreX, legend.MoreX + 20));
    window->close();
  }
  SetNowForTesting(0);
  DoneDatabase();
}

// In the dark look the day list is drawn on its own deeper background with
// white text; the light look keeps the palette's.
TEST(GuiActivity, TheDarkLooksDayListIsDeeperThanTheOtherLists)
{
  GuiApp();
  const std::string dir = mrvtest::TempDir();
  mrvtest::TScopedEnv config("XDG_CONFIG_HOME", (dir + "/config").c_str());
  mrvtest::TScopedEnv data("XDG_DATA_HOME", (dir + "/data").c_str());
  const QPalette before = QApplication::palette();
  const THWAddr mac = THWAddr::Parse("00:19:99:00:00:43");
  Database().SaveDevice(TDeviceItem(mac));
  Database().AddActivity(mac, TIPAddr::Parse("10.0.0.43"));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QApplication::setPalette(dark ? DarkQPalette() : before);
    ASSERT_EQ(IsDarkButtonFace(), dark);
    auto* window = new TfmActivity(nullptr, mac, "00:19:99:00:00:43", "Acme", "printer", 3, false);
    window->show();
    QCoreApplication::processEvents();
    CommonTree::TBraxelStringTree* report = window->Report();
    ASSERT_EQ(report->RootNodeCount(), 1u);
    const QImage shot = report->viewport()->grab().toImage();
    // Below the one row: the list's background.
    const QColor empty = shot.pixelColor(shot.width() / 2, shot.height() - 3);
    const QColor want = dark ? QColor(0x1E, 0x1E, 0x1E) : before.color(QPalette::Active, QPalette::Base);
    EXPECT_EQ(empty.rgb() & 0xFFFFFF, want.rgb() & 0xFFFFFF) << empty.name().toStdString();
    if (dark) {
      // The row's text in white.
      int white = 0;
      for (int y = 0; y < static_cast<int>(report->DefaultNodeHeight()); ++y)
        for (int x = 0; x < shot.width(); ++x)
          white += shot.pixelColor(x, y).rgb() == QColor(Qt::white).rgb();
      EXPECT_GT(white, 5);
    }
    window->close();
    QCoreApplication::processEvents();
  }
  QApplication::setPalette(before);
  DoneDatabase();
}
