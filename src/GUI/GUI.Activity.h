// The activity window: when one device was on the network in the last
// eight weeks, as a heat map of 8 weeks by 7 days coloured by the hours it
// was seen each day, and the hours and addresses of the day chosen on it.
// The map's arithmetic is here as plain functions; the window draws it.
#pragma once

#include "Base/Base.DateTime.h"
#include "GUI/GUI.DialogBase.h"
#include "NetUtil/NetUtil.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QLabel;
namespace FormHtmlView {
class TVantrelHtmlView;
}
namespace CommonTree {
class TBraxelStringTree;
}
class TDatabase;

// The Monday of the week seven weeks before Today's week.
TDateTime ActivityStartDate(TDateTime Today);
// 0 for no detection, 1 for 1 to 3, 2 for 4 to 7, 3 for 8 to 15, 4 from 16.
int ActivityLevel(int Count);
// The fill colour (0xRRGGBB) of a day with Count detections.
uint32_t ActivityLevelColor(int Count, bool Dark);

// Where the cells of the map sit, in canvas units (1/96 inch).
struct TActivityGrid {
  float CellSize = 0;
  float GridLeft = 0;
  TDateTime Start = 0;
  TDateTime Today = 0;
  // The day of week row Row (0..7), weekday Column (0..6, Monday first).
  TDateTime CellDay(int Row, int Column) const { return Start + 7 * Row + Column; }
  float CellX(int Column) const { return GridLeft + Column * (CellSize + 2); }
  float CellY(int Row) const { return 39 + Row * (CellSize + 2); }
  // The day at X, Y (device pixels at Scale); false for none, a gap after
  // the last cell, or a day after today.
  bool HitTest(float X, float Y, float Scale, TDateTime& Day) const;
  // Whether row Row carries its month's label (its Monday is day 1 to 7).
  bool MonthLabelOnRow(int Row) const;
};
TActivityGrid LayoutActivityGrid(float Width, float Height, float MonthNameWidth, TDateTime Today);

// The legend under the map, ending at the grid's right edge: "Less", five
// squares of 12 units (the levels of 0, 1, 4, 8 and 16 detections, 15
// units apart), "More". X positions and the squares' top, in canvas units.
struct TActivityLegend {
  float Top = 0;
  float LessX = 0;
  float FirstSquareX = 0;
  float MoreX = 0;
  static constexpr int Counts[5] = {0, 1, 4, 8, 16};
  float SquareX(int Index) const { return FirstSquareX + 15.0f * static_cast<float>(Index); }
};
TActivityLegend LayoutActivityLegend(const TActivityGrid& Grid, float LessWidth, float MoreWidth);

// An hour of the day (minutes 0) in the user's short time format.
std::string ActivityHourText(int Hour);

// Detections per day ("yyyy-mm-dd") of Mac since Start.
std::map<std::string, int> LoadActivityCounts(TDatabase& Db, const THWAddr& Mac, TDateTime Start);
// The hours and addresses of Mac on Day, as the database gives them.
std::vector<std::pair<int, std::string>> LoadActivityDay(TDatabase& Db, const THWAddr& Mac, TDateTime Day);
// "15 January 2025, Detections: 3", translated.
std::string ActivityDayText(TDateTime Day, int Count);

class TActivityMap;

class TfmActivity : public TDialogBase {
  Q_OBJECT
public:
  TfmActivity(QWidget* Owner, const THWAddr& Mac, const std::string& MacText, const std::string& Vendor,
              const std::string& Name, int DeviceClass, bool Known);
  const std::string& CardHead() const { return FCardHead; }

  const std::map<std::string, int>& Counts() const { return FCounts; }
  TDateTime SelectedDay() const { return FSelectedDay; }
  CommonTree::TBraxelStringTree* Report() const { return stReport; }
  // Where the map's legend lies, as its last paint drew it (canvas units).
  TActivityLegend MapLegend() const;
  QWidget* HeatMap() const;
  // Chooses a day as a click on its cell does.
  void SelectDay(TDateTime Day);

protected:
  void showEvent(QShowEvent* E) override;

private:
  friend class TActivityMap;
  void LoadDayReport();

  THWAddr FMac;
  std::map<std::string, int> FCounts;
  // The day's rows: the hour and the address.
  std::vector<std::pair<int, std::string>> FReport;
  TDateTime FStartDate = 0, FSelectedDay = 0;
  FormHtmlView::TVantrelHtmlView* hvCard;
  std::string FCardHead;
  TActivityMap* pbHeatMap;
  CommonTree::TBraxelStringTree* stReport;
  QLabel* hvHover;
};
