// The program's lists fit their columns to the rows they show: once rows
// arrive, in the main window's device list and in the device catalog, no
// cell's text is cut while the window has room, in English and German, on
// a plain screen and at 200 % (each test runs in a process of its own, so
// the scale is the process's).
#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.DeviceList.h"
#include "GUI/GUI.DeviceManager.h"
#include "GUI/GUI.MainView.h"

#include "Braxel/Braxel.Header.h"
#include "GuiApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Counts the cell texts a list had to shorten while it painted.
struct TCutCounter {
  std::map<TColumnIndex, std::vector<std::string>> Cut;
  explicit TCutCounter(TCustomBraxelStringTree& Tree)
  {
    Tree.OnShortenString = [this](TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex Column,
                                  const std::string& Text, int32_t, std::string&,
                                  bool&) { Cut[Column].push_back(Text); };
  }
  std::string Report() const
  {
    std::string s;
    for (const auto& [column, texts] : Cut)
      for (const std::string& t : texts)
        s += "column " + std::to_string(column) + ": \"" + t + "\"\n";
    return s;
  }
};

// Paints the list and answers how many cell texts were cut where there was
// room: in any column but the one that takes the window's free width, and
// there too when the window is wide enough for its widest cell.
size_t CutCells(TreeFit::TBraxelStringTree& List, TCutCounter& Counter)
{
  Counter.Cut.clear();
  List.viewport()->grab();
  const TBraxelTreeColumns& cols = List.Header().Columns();
  const TColumnIndex autoSize = cols.GetAutoSizeColumn();
  int32_t others = 0;
  for (TColumnIndex c : cols.GetVisibleColumns())
    others += c == autoSize ? 0 : cols.At(c).Width();
  const bool room = others + List.GetMaxColumnWidth(autoSize, false) <= List.viewport()->width();
  size_t n = 0;
  for (const auto& [column, texts] : Counter.Cut)
    if (column != autoSize || room)
      n += texts.size();
  return n;
}

TFoundDeviceItem Device(const char* Ip, const char* Mac, const char* Name, int32_t Ping)
{
  TFoundDeviceItem d;
  d.Address = TIPAddr::Parse(Ip);
  d.Mac = THWAddr::Parse(Mac);
  d.HostName = Name;
  d.PingTime = Ping;
  return d;
}

class GuiFittedLists : public ::testing::Test {
protected:
  void SetUp() override
  {
    GuiApp();
    TfmMRVMain::SettingsOnFirstStart = false;
    SetMainThreadQueue(&Queue);
  }
  void TearDown() override
  {
    QCoreApplication::processEvents();
    SetMainThreadQueue(nullptr);
    DonePartialList();
    DoneDeviceDict();
    DoneDatabase();
    Lang().SetLanguage("English");
  }

  // Rows arrive in the main window's list: a first batch, then one more
  // with a longer name; after each fit no cell is cut.
  void DeviceListKeepsEveryCellWhole(const char* Language)
  {
    Lang().SetLanguage(Language);
    TfmMRVMain window(std::vector<std::string>{}, false);
    window.OnError = [](const std::string& T, const std::string& D) { ADD_FAILURE() << T << "|" << D; };
    QCoreApplication::processEvents();
    window.resize(1500, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    TDeviceListView& list = *window.DeviceList();
    TCutCounter counter(list);
    DeviceDict().FindOrAdd(THWAddr::Parse("B8:27:EB:12:34:56")).Info = "Wohnzimmer, Lautsprecher am Fenster";
    DeviceDict().FindOrAdd(THWAddr::Parse("B8:27:EB:12:34:56")).ImageIndex = 4;
    DeviceDict().FindOrAdd(THWAddr::Parse("00:1A:11:AB:CD:EF")).Known = true;
    std::vector<TFoundDeviceItem> first{Device("192.168.178.254", "B8:27:EB:12:34:56", "Raspberry Pi Four", 1234),
                                        Device("10.0.0.3", "00:1A:11:AB:CD:EF", "android-5f2a9c3b7d1e6e0f", 7),
                                        Device("10.0.0.200", "00:00:00:AB:CD:01", "", -1)};
    for (TFoundDeviceItem& d : first)
      window.RowAdded(d);
    QCoreApplication::processEvents();
    EXPECT_TRUE(list.RowsFitted());
    EXPECT_EQ(CutCells(list, counter), 0u) << Language << "\n" << counter.Report();
    // A row that comes later with a longer name widens its column.
    const int32_t name = list.Header().Columns().At(dcName).Width();
    TFoundDeviceItem later = Device("10.0.0.44", "00:00:00:AB:CD:02", "Raspberry Pi Four Model B Rev 1.4", 12);
    later.WebPort = 80;
    window.RowAdded(later);
    QCoreApplication::processEvents();
    EXPECT_GT(list.Header().Columns().At(dcName).Width(), name);
    EXPECT_EQ(CutCells(list, counter), 0u) << Language << "\n" << counter.Report();
    // A double click on the splitter of a narrowed column with pictures
    // (the web page mark) fits it again.
    TBraxelTreeColumn& column = list.Header().Columns()[dcName];
    const int32_t fitted = column.Width();
    column.SetWidth(40);
    ASSERT_GT(CutCells(list, counter), 0u);
    const QPoint splitter(column.GetVisibleLeft() + column.Width(), 5);
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(splitter), list.viewport()->mapToGlobal(QPointF(splitter)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &click);
    EXPECT_EQ(column.Width(), fitted);
    EXPECT_EQ(CutCells(list, counter), 0u) << Language << "\n" << counter.Report();
    window.RowsCleared();
  }

  // The catalog fills at once when it opens, as wide as its cells need when
  // the screen lets it (RoomAtOpen); no cell is cut where there is room.
  void CatalogKeepsEveryCellWhole(const char* Language, bool RoomAtOpen)
  {
    Lang().SetLanguage(Language);
    const struct {
      const char* Mac;
      const char* Info;
      int Class;
    } devices[] = {{"B8:27:EB:12:34:56", "Wohnzimmer, Lautsprecher am Fenster", 4},
                   {"00:1A:11:AB:CD:EF", "Samsung Galaxy Tab S7+ im Arbeitszimmer", 3},
                   {"00:00:00:AB:CD:01", "", -1}};
    for (const auto& d : devices) {
      TDeviceItem& item = DeviceDict().FindOrAdd(THWAddr::Parse(d.Mac));
      item.Info = d.Info;
      item.ImageIndex = d.Class;
      item.Known = d.Class >= 0;
      Database().SaveDevice(item);
    }
    TfmDeviceManager form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QCoreApplication::processEvents();
    TCutCounter counter(*form.stDevices);
    EXPECT_TRUE(form.stDevices->RowsFitted());
    if (RoomAtOpen) {
      counter.Cut.clear();
      form.stDevices->viewport()->grab();
      EXPECT_TRUE(counter.Cut.empty()) << Language << ", as it opened\n" << counter.Report();
    }
    // Wider than it opened (as far as the screen lets it): the comment column
    // takes the room.
    form.resize(1500, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(CutCells(*form.stDevices, counter), 0u) << Language << "\n" << counter.Report();
  }

  std::string Dir = mrvtest::TempDir();
  mrvtest::TScopedEnv Config{"XDG_CONFIG_HOME", (Dir + "/config").c_str()};
  mrvtest::TScopedEnv Data{"XDG_DATA_HOME", (Dir + "/data").c_str()};
  TQtMainThreadQueue Queue;
};

class GuiFittedListsAt200 : public GuiFittedLists {
protected:
  void SetUp() override
  {
    Scale.emplace("QT_SCALE_FACTOR", "2");
    GuiFittedLists::SetUp();
  }
  std::optional<mrvtest::TScopedEnv> Scale;
};

} // namespace

TEST_F(GuiFittedLists, DeviceListCellsAreWholeAfterAFit)
{
  for (const char* language : {"English", "German"})
    DeviceListKeepsEveryCellWhole(language);
}

TEST_F(GuiFittedLists, CatalogCellsAreWholeAfterAFit)
{
  for (const char* language : {"English", "German"})
    CatalogKeepsEveryCellWhole(language, true);
}

TEST_F(GuiFittedListsAt200, DeviceListCellsAreWholeAfterAFit)
{
  if (qApp->devicePixelRatio() != 2.0)
    GTEST_SKIP() << "the application was made before this test; run it alone";
  for (const char* language : {"English", "German"})
    DeviceListKeepsEveryCellWhole(language);
}

TEST_F(GuiFittedListsAt200, CatalogCellsAreWholeAfterAFit)
{
  if (qApp->devicePixelRatio() != 2.0)
    GTEST_SKIP() << "the application was made before this test; run it alone";
  for (const char* language : {"English", "German"})
    CatalogKeepsEveryCellWhole(language, false); // half the screen's pixels: too narrow
}
