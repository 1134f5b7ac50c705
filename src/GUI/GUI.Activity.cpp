/*
 * Turns one device's ACTIVITY rows into a clickable heat map and a list for the selected day. The
 * layout functions work out cell and legend positions from the widget's size and today's date;
 * painting and hit testing both go through them and so share one geometry. The map holds no counts
 * itself: as a friend it reads the form's counts and selected day, and it reports clicks through
 * SelectDay and hovering through OnHover. Counts are read when the window is shown, the list then
 * and at each selection.
 */
#include "GUI/GUI.Activity.h"

#include "Braxel/Braxel.Header.h"
#include "Core/Core.Database.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Properties.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Each month has a whole date pattern of its own, so a translation can inflect the month name. The
// arguments are the day, then the year, and the index is the month less 1.
const char* const kDateFormats[12] = {"%d January %d",   "%d February %d", "%d March %d",    "%d April %d",
                                      "%d May %d",       "%d June %d",     "%d July %d",     "%d August %d",
                                      "%d September %d", "%d October %d",  "%d November %d", "%d December %d"};

// The first index is the result of ActivityLevel, the second is 0 for the light look and 1 for the
// dark one. Colours run darker with the level in the light look and brighter in the dark one, so
// busy days stand out in both.
const uint32_t kLevelColors[5][2] = {
    {0xF0F0F0, 0x2D2D2D}, {0xC6E5FF, 0x1A4D7A}, {0x6BB6FF, 0x2E7FD4}, {0x2E7FD4, 0x4A9FDB}, {0x1B5A9C, 0x6BB6FF}};

// Monday 1 ... Sunday 7.
int IsoDayOfWeek(TDateTime Day)
{
  // DayOfWeek counts from Sunday as 1, so Sunday gives (1 + 5) % 7 + 1 = 7 and Monday gives (2 +
  // 5) % 7 + 1 = 1.
  return (DayOfWeek(Day) + 5) % 7 + 1;
}

QString Tr(const char* Text)
{
  return QString::fromStdString(Lang().Translate(Text));
}

QColor Rgb(uint32_t c)
{
  // Unpacks 0xRRGGBB: 0x6BB6FF becomes 107, 182, 255.
  return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

} // namespace

TDateTime ActivityStartDate(TDateTime Today)
{
  const TDateTime day = DateOf(Today);
  // Steps back to this week's Monday, then 49 days more, so the eighth row is the current week.
  // Wednesday 15 January 2025 goes to 13 January and from there to 25 November 2024.
  return day - (IsoDayOfWeek(day) - 1) - 49;
}

int ActivityLevel(int Count)
{
  if (Count <= 0)
    return 0;
  if (Count <= 3)
    return 1;
  if (Count <= 7)
    return 2;
  if (Count <= 15)
    return 3;
  return 4;
}

uint32_t ActivityLevelColor(int Count, bool Dark)
{
  return kLevelColors[ActivityLevel(Count)][Dark ? 1 : 0];
}

TActivityGrid LayoutActivityGrid(float Width, float Height, float MonthNameWidth, TDateTime Today)
{
  TActivityGrid g;
  g.Today = DateOf(Today);
  g.Start = ActivityStartDate(Today);
  g.GridLeft = 14 + MonthNameWidth + 8;
  // The 12 is the six gaps of 2 between seven columns; in the row formula the last 14 is the seven
  // gaps between eight rows, and 26 leaves room for the legend. A map of 400 by 300 with month
  // names 25 wide has GridLeft 47, column 46.7 and row 25.9, so cells are 25.
  const float column = (Width - g.GridLeft - 14 - 12) / 7;
  const float row = (Height - 39 - 14 - 26 - 14) / 8;
  // The smaller of the two keeps the cells square and inside both directions. A canvas too small
  // gives 0, which HitTest takes as no grid.
  g.CellSize = std::max(0.0f, std::floor(std::min(column, row)));
  return g;
}

TActivityLegend LayoutActivityLegend(const TActivityGrid& Grid, float LessWidth, float MoreWidth)
{
  TActivityLegend l;
  const float pitch = Grid.CellSize + 2;
  l.Top = 8 * pitch + 39 + 6;
  const float right = 7 * pitch + Grid.GridLeft - 2;
  // The 84 is everything between and around the two words: 6, then five squares at 15 apart (4 *
  // 15 + 12 = 72), then 6. With cells of 25 and GridLeft 47, right is 234; words of 25 and 30 put
  // LessX at 95 and MoreX at 204, which ends at 234. On a narrow map the left margin of 14 wins
  // and the legend runs past the grid.
  l.LessX = std::max(14.0f, right - (LessWidth + MoreWidth + 84));
  l.FirstSquareX = l.LessX + LessWidth + 6;
  l.MoreX = l.SquareX(4) + 12 + 6;
  return l;
}

std::string ActivityHourText(int Hour)
{
  // Hour must be 0 to 23; another value makes an invalid QTime and an empty text. 14 reads 14:00
  // or 2:00 PM, depending on the locale.
  return QLocale().toString(QTime(Hour, 0), QLocale::ShortFormat).toStdString();
}

bool TActivityGrid::HitTest(float X, float Y, float Scale, TDateTime& Day) const
{
  if (CellSize <= 0 || Scale <= 0)
    return false;
  const float x = X / Scale, y = Y / Scale;
  // This must come before the casts below: they cut towards zero, so a point just left of or above
  // the grid would otherwise land in column or row 0.
  if (x < GridLeft || y < 39)
    return false;
  // Dividing by the cell plus its gap gives the gap to the cell before it: with cells of 25, an
  // offset of 26 is still column 0 and 27 is column 1.
  const int c = static_cast<int>((x - GridLeft) / (CellSize + 2));
  const int r = static_cast<int>((y - 39) / (CellSize + 2));
  if (c >= 7 || r >= 8)
    return false;
  const TDateTime d = CellDay(r, c);
  if (d > Today)
    return false;
  // Day is written only on a hit; after a false result it holds what the caller put there.
  Day = d;
  return true;
}

bool TActivityGrid::MonthLabelOnRow(int Row) const
{
  // Mondays are seven days apart, so just one in a month falls on day 1 to 7 and no month is
  // labelled twice. Rows starting 25 November, 2 December and 9 December carry no label, Dec and
  // no label.
  return DecodeDateTime(CellDay(Row, 0)).Day <= 7;
}

std::map<std::string, int> LoadActivityCounts(TDatabase& Db, const THWAddr& Mac, TDateTime Start)
{
  std::map<std::string, int> counts;
  Db.WithStatement("SELECT DAY, COUNT(*) as CNT FROM ACTIVITY WHERE HWADDR = :HWADDR AND DAY >= :STARTDATE GROUP BY "
                   "DAY ORDER BY DAY",
                   [&] {
                     Db.BindHWAddr("HWADDR", Mac);
                     Db.BindDate("STARTDATE", Start);
                     while (Db.Step())
                       counts[DateToDbText(Db.ColumnDate("DAY"))] = Db.ColumnInt("CNT");
                   });
  return counts;
}

std::vector<std::pair<int, std::string>> LoadActivityDay(TDatabase& Db, const THWAddr& Mac, TDateTime Day)
{
  std::vector<std::pair<int, std::string>> rows;
  Db.WithStatement("SELECT HOUR, IPADDR FROM ACTIVITY WHERE HWADDR = :HWADDR AND DAY = :DAY", [&] {
    Db.BindHWAddr("HWADDR", Mac);
    Db.BindDate("DAY", Day);
    while (Db.Step())
      rows.emplace_back(Db.ColumnInt("HOUR"), Db.ColumnText("IPADDR"));
  });
  return rows;
}

std::string ActivityDayText(TDateTime Day, int Count)
{
  const TDateParts p = DecodeDateTime(Day);
  const std::string date =
      FormatText(Lang().Translate(kDateFormats[p.Month - 1]), std::vector<TFormatArg>{int64_t(p.Day), int64_t(p.Year)});
  return FormatText(Lang().Translate("%s, Detections: %d"), std::vector<TFormatArg>{date, int64_t(Count)});
}

// ---- the window ----

class TActivityMap : public QWidget {
public:
  explicit TActivityMap(TfmActivity& Owner) : QWidget(&Owner), Form(Owner)
  {
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
    const QFontMetricsF fm(font());
    float d = 0;
    for (const char* n : kDayNames)
      d = std::max(d, static_cast<float>(fm.horizontalAdvance(Tr(n))));
    MonthWidth = 0;
    for (const char* n : kMonthNames)
      MonthWidth = std::max(MonthWidth, static_cast<float>(fm.horizontalAdvance(Tr(n))));
    const float cell = std::ceil(d) + 2;
    // This is LayoutActivityGrid solved for the size: 28 + 8 + 12 are its fixed widths and 79 + 14
    // its fixed heights. At the minimum size a cell is thus still as wide as the longest day name.
    // A change to the margins there has to be made here too.
    setMinimumSize(static_cast<int>(std::ceil(MonthWidth + 28 + 8 + 7 * cell + 12)),
                   static_cast<int>(std::ceil(8 * cell + 79 + 14)));
  }

  // Worked out anew at each call, so a resize or a new day needs no stored layout to be refreshed.
  TActivityGrid Grid() const { return LayoutActivityGrid(width(), height(), MonthWidth, Now()); }
  TActivityLegend Legend() const
  {
    const QFontMetricsF fm(font());
    return LayoutActivityLegend(Grid(), static_cast<float>(fm.horizontalAdvance(Tr("Less"))),
                                static_cast<float>(fm.horizontalAdvance(Tr("More"))));
  }
  std::function<void(const std::string&)> OnHover;

protected:
  int Count(TDateTime Day) const
  {
    auto it = Form.FCounts.find(DateToDbText(Day));
    return it == Form.FCounts.end() ? 0 : it->second;
  }

  void paintEvent(QPaintEvent*) override
  {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = IsDarkButtonFace();
    const QColor line = dark ? QColor(0x40, 0x40, 0x40) : QColor(0xE0, 0xE0, 0xE0);
    const QColor text = dark ? Qt::white : Qt::black;
    p.setPen(QPen(ThemeColor(15, dark), 1));
    // The half-pixel inset centres the 1-wide pen on whole pixels, which keeps the straight edges
    // sharp under antialiasing.
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 8, 8);
    const TActivityGrid g = Grid();
    p.setPen(text);
    for (int c = 0; c < 7; ++c) {
      // The box reaches 20 past the cell on both sides, so a name wider than its cell is still
      // centred and not cut off.
      const QRectF r(g.CellX(c) - 20, 16, g.CellSize + 40, 16);
      p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, Tr(kDayNames[c]));
    }
    for (int r = 0; r < 8; ++r) {
      if (g.MonthLabelOnRow(r)) {
        // The cells of the row before have changed the pen, so the text colour is set again. The
        // point given to drawText is the baseline, hence the ascent.
        p.setPen(text);
        p.drawText(QPointF(16, g.CellY(r) + 2 + QFontMetricsF(font()).ascent()),
                   Tr(kMonthNames[DecodeDateTime(g.CellDay(r, 0)).Month - 1]));
      }
      // Days rise along a row, so the loop can stop at the first one after today: on a Wednesday
      // the last row has three cells.
      for (int c = 0; c < 7 && g.CellDay(r, c) <= g.Today; ++c) {
        const QRectF cell(g.CellX(c), g.CellY(r), g.CellSize, g.CellSize);
        const bool selected = DateOf(g.CellDay(r, c)) == DateOf(Form.FSelectedDay);
        p.setBrush(Rgb(ActivityLevelColor(Count(g.CellDay(r, c)), dark)));
        p.setPen(selected ? QPen(palette().highlight().color(), 2) : QPen(line, 1));
        p.drawRoundedRect(cell, 2, 2);
      }
    }
    // The legend: from the lightest level to the darkest.
    const QFontMetricsF fm(font());
    const QString less = Tr("Less"), more = Tr("More");
    const TActivityLegend legend = Legend();
    QColor faded = text;
    faded.setAlpha(179);
    p.setPen(faded);
    p.drawText(QPointF(legend.LessX, legend.Top - 2 + fm.ascent()), less);
    p.drawText(QPointF(legend.MoreX, legend.Top - 2 + fm.ascent()), more);
    p.setPen(QPen(line, 1));
    for (int i = 0; i < 5; ++i) {
      // The sample counts go through the same function as the cells, so legend and map cannot
      // drift apart when levels or colours change.
      p.setBrush(Rgb(ActivityLevelColor(TActivityLegend::Counts[i], dark)));
      p.drawRoundedRect(QRectF(legend.SquareX(i), legend.Top, 12, 12), 2, 2);
    }
  }

  void mousePressEvent(QMouseEvent* E) override
  {
    TDateTime day = 0;
    // Mouse positions and width() are both in Qt's logical pixels, so the scale is 1 on a
    // high-density screen too.
    if (E->button() == Qt::LeftButton && Grid().HitTest(E->position().x(), E->position().y(), 1, day))
      Form.SelectDay(day);
  }

  void mouseMoveEvent(QMouseEvent* E) override
  {
    TDateTime day = 0;
    if (!Grid().HitTest(E->position().x(), E->position().y(), 1, day))
      day = 0;
    // Moves within one cell end here, so the text is rebuilt only when the day under the pointer
    // changes.
    if (day == HoverDay)
      return;
    HoverDay = day;
    // A single space, the text the label also starts with, stands for no day.
    if (OnHover)
      OnHover(day == 0 ? std::string(" ") : ActivityDayText(day, Count(day)));
  }

private:
  TfmActivity& Form;
  float MonthWidth = 0;
  // 0 means that the pointer is on no day.
  TDateTime HoverDay = 0;
};

TfmActivity::TfmActivity(QWidget* Owner, const THWAddr& Mac, const std::string& MacText, const std::string& Vendor,
                         const std::string& Name, int DeviceClass, bool Known)
    : TDialogBase(Owner), FMac(Mac)
{
  // The window deletes itself when closed, so it must be made with new, and a pointer to it is no
  // longer valid after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(Tr("Activity"));
  // The card's title is the name, with vendor and MAC text below it, or the MAC text alone without
  // a vendor. A device without a name has its MAC text as the title and the vendor, possibly
  // empty, below.
  std::string title = Name.empty() ? MacText : Name, sub;
  if (!Name.empty())
    sub = Vendor.empty() ? MacText : Vendor + " \u00B7\u00A0" + MacText;
  else
    sub = Vendor;
  auto* layout = new QVBoxLayout(this);
  hvCard = new FormHtmlView::TVantrelHtmlView(this);
  hvCard->SetAutoSize(true);
  FCardHead = BuildCardHead(DeviceClass, title, sub, Known);
  hvCard->RenderHtml("<div class=\"card\">" + FCardHead + "</div>", SharedStyleSheet() + CardCss);
  layout->addWidget(hvCard);
  layout->addSpacing(12);
  auto* row = new QHBoxLayout();
  pbHeatMap = new TActivityMap(*this);
  pbHeatMap->setObjectName("pbHeatMap");
  row->addWidget(pbHeatMap);
  row->addSpacing(12);
  stReport = new CommonTree::TBraxelStringTree(this);
  stReport->setObjectName("stReport");
  for (const char* caption : {"Time", "IP address"})
    stReport->Header().Columns().Add().Text = Lang().Translate(caption);
  // The address takes the width the time leaves.
  stReport->Header().SetAutoSizeIndex(1);
  stReport->SetupTree(TCommonTreeOptions{ctoCopy, ctoSaveToFile, ctoShowHeader});
  std::vector<std::string> hours;
  for (int h = 0; h < 24; ++h)
    hours.push_back(ActivityHourText(h));
  stReport->SetColumnTexts(0, hours, false);
  stReport->SetColumnText(1, "888.888.888.888", false);
  stReport->OnGetText = [this](TBaseBraxelTree*, PBraxelNode Node, TColumnIndex Column, TBxTextType,
                               std::string& Text) {
    Text.clear();
    // The tree holds no texts and asks for them by node index. The bounds check matters while
    // LoadDayReport has replaced FReport and the nodes of the previous day are still there.
    if (!Node || Node->Index >= FReport.size())
      return;
    if (Column == 0)
      Text = ActivityHourText(FReport[Node->Index].first);
    else if (Column == 1)
      Text = FReport[Node->Index].second;
  };
  row->addWidget(stReport);
  layout->addLayout(row);
  layout->addSpacing(8);
  hvHover = new QLabel(" ", this);
  layout->addWidget(hvHover);
  pbHeatMap->OnHover = [this](const std::string& text) { hvHover->setText(QString::fromStdString(text)); };
  FStartDate = ActivityStartDate(Now());
  FSelectedDay = DateOf(Now());
}

void TfmActivity::showEvent(QShowEvent* E)
{
  if (IsDarkButtonFace()) {
    // The dark look's list: a deeper background than the other lists, white text.
    QPalette p = stReport->palette();
    // The inactive group is set as well, so the list keeps its colours when the window loses the
    // focus.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(g, QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
      p.setColor(g, QPalette::Text, Qt::white);
    }
    stReport->setPalette(p);
  }
  // The start date dates from the constructor. If a new week has begun since, the grid starts
  // later than it, so the counts still cover each cell.
  FCounts = LoadActivityCounts(Database(), FMac, FStartDate);
  // Showing the window again goes back to today and drops an earlier selection.
  FSelectedDay = DateOf(Now());
  LoadDayReport();
  pbHeatMap->update();
  TDialogBase::showEvent(E);
}

TActivityLegend TfmActivity::MapLegend() const
{
  return pbHeatMap->Legend();
}

QWidget* TfmActivity::HeatMap() const
{
  return pbHeatMap;
}

void TfmActivity::SelectDay(TDateTime Day)
{
  FSelectedDay = DateOf(Day);
  // This only schedules a repaint, which runs later from the event loop, so its place before the
  // list is loaded does not matter.
  pbHeatMap->update();
  LoadDayReport();
}

void TfmActivity::LoadDayReport()
{
  FReport = LoadActivityDay(Database(), FMac, FSelectedDay);
  // The old nodes are cleared before the new count is set, so none is carried over from the
  // previous day. An empty report leaves an empty list.
  stReport->Clear();
  stReport->SetRootNodeCount(static_cast<uint32_t>(FReport.size()));
}
