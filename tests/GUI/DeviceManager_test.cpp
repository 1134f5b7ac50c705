// The device catalog window over a real catalog in a temporary program
// database: filter and find, marks and forgetting read back with the sqlite3
// CLI, edits, exports and imports through the window, and files it refuses.
#include "Braxel/Braxel.Header.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.CatalogTransfer.h"
#include "GUI/GUI.DeviceManager.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.MessageBox.h"
#include "GUI/GUI.Properties.h"
#include "GUI/GUI.SegmentedSwitch.h"

#include "GuiApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <chrono>
#include <clocale>
#include <thread>

using namespace mrvtest;

TEST(CatalogCsv, CellsDatesAndRows)
{
  // In is a std::string because one cell holds a NUL byte and needs its length of 5 spelled out.
  // The NUL and each invalid byte become U+FFFD, the bytes EF BF BD. Every kind of line end
  // becomes CR LF inside quotes, and blanks at either end call for quotes while inner ones do not.
  // "-12.5" gets no apostrophe, because it is a number and not a formula.
  const struct {
    std::string In;
    const char* Out;
  } cells[] = {
      {"plain", "plain"},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"bad\xFF\xC3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD("},
      {"two words", "two words"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"l1\nl2\r\nl3\rl4", "\"l1\r\nl2\r\nl3\r\nl4\""},
      {"", ""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-12.5", "-12.5"},
  };
  for (const auto& c : cells)
    EXPECT_EQ(CatalogCsvCell(c.In), c.Out) << c.In;

  // setlocale returns a pointer that a later call may overwrite, so the name is copied before the
  // locale changes. The "C" locale fixes the date form expected below.
  const std::string saved = std::setlocale(LC_TIME, nullptr);
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(CatalogCsvDateTime(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7)), "03/04/26 05:06:07");
  EXPECT_EQ(CatalogCsvDateTime(EncodeDate(2026, 3, 4)), "03/04/26") << "midnight: the date alone";
  Lang().SetLanguage("English");
  // A catalog of its own, apart from the shared DeviceDict(), so nothing needs clearing
  // afterwards.
  TDeviceDict dict;
  TDeviceItem& d = dict.FindOrAdd(THWAddr::Parse("00:19:99:0a:0b:0c"));
  d.Known = true;
  d.Info = "Kitchen, \"speaker\"";
  d.FirstSeen = EncodeDate(2026, 1, 2);
  d.LastSeen = EncodeDate(2026, 1, 3) + EncodeTime(12, 0, 1);
  // The MAC is written in capitals without separators, whatever form it was read from, and the
  // comment is quoted for its comma with its inner quotes doubled. FirstSeen has no time of day,
  // so it prints as a date alone.
  EXPECT_EQ(CatalogCsvText(dict), "Known Device,MAC address,Comment,First Seen,Last Seen\r\n"
                                  "True,0019990A0B0C,\"Kitchen, \"\"speaker\"\"\",01/02/26,01/03/26 12:00:01\r\n");
  std::setlocale(LC_TIME, saved.c_str());
}

namespace {

// Answers every message box with one button and keeps its text.
struct TBoxes {
  std::vector<std::string> Texts;
  // Read when the click is made, not when the box appears, so a test can change it between two
  // boxes. In these tests 0 accepts and 1 declines.
  int Answer = 0;
  TBoxes()
  {
    // The callback holds this, so the object must stay in place, and only one should live at a
    // time: there is a single hook, and the destructor empties it.
    BoxSetup().OnBoxCreated = [this](TfmBox& box) {
      // The timer fires from an event loop after the creation callback has returned, and the box
      // as its context drops it if the box goes first. The text is taken before the click, which
      // may end the box.
      QTimer::singleShot(0, &box, [this, &box] {
        Texts.push_back(box.CopyText());
        box.ButtonClick(Answer);
      });
    };
  }
  ~TBoxes() { BoxSetup().OnBoxCreated = nullptr; }
  // Empty when no box has appeared, so it can be used in failure messages without a check.
  std::string Last() const { return Texts.empty() ? "" : Texts.back(); }
};

// Runs the catalog window over the process-wide catalog, database and formatter. Add writes a
// device to memory and to the database, Open builds the window over them, Shown and Row read its
// list back by MAC text, and Sql looks at the database file from another process. Settings a test
// wants the window to start with must be written before Open.
class GuiDeviceManager : public ::testing::Test {
protected:
  void SetUp() override
  {
    GuiApp();
    Lang().SetLanguage("English");
    Formatter().MacStyle = 2;
  }
  void TearDown() override
  {
    // The window goes first, because it writes its filter and sort order to the database as it is
    // destroyed; the catalog and the database must still be there then.
    Form.reset();
    DonePartialList();
    DoneDeviceDict();
    DoneDatabase();
    Formatter().MacStyle = 0;
  }
  // A catalog of devices saved in the program database.
  void Add(const std::string& Mac, const std::string& Info, bool Known, int Class = -1)
  {
    TDeviceItem& d = DeviceDict().FindOrAdd(THWAddr::Parse(Mac));
    d.Info = Info;
    d.Known = Known;
    d.ImageIndex = Class;
    // The milliseconds are there so that a round trip through a file can be checked for more than
    // whole seconds.
    d.FirstSeen = EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 89);
    d.LastSeen = EncodeDate(2026, 12, 24) + EncodeTime(23, 59, 58, 999);
    Database().SaveDevice(d);
  }
  void AddFour()
  {
    // Added out of MAC order, so that a sorted list differs from the order of adding. Two devices
    // are known and two are not, and one has no comment.
    Add("00:19:99:00:00:04", "Kitchen speaker", true, 5);
    Add("00:19:99:00:00:01", "printer", false);
    Add("00:19:99:00:00:03", "", false);
    Add("00:19:99:00:00:02", "Laptop", true);
  }
  void Open() { Form = std::make_unique<TfmDeviceManager>(nullptr); }
  // The MAC texts of the rows shown, top to bottom.
  std::vector<std::string> Shown()
  {
    std::vector<std::string> out;
    for (PBraxelNode n : Form->stDevices->VisibleNodes()) {
      // VisibleNodes can still hold rows that the find text has filtered out, so they are skipped
      // here.
      if (Form->stDevices->IsFiltered(n))
        continue;
      std::string t;
      Form->stDevices->DoGetText(n, dmMac, ttNormal, t);
      out.push_back(t);
    }
    return out;
  }
  // Looks a row up by its text at each call, in the colon style that SetUp chose; null when no row
  // has it.
  PBraxelNode Row(const std::string& MacText)
  {
    for (PBraxelNode n : Form->stDevices->VisibleNodes()) {
      std::string t;
      Form->stDevices->DoGetText(n, dmMac, ttNormal, t);
      if (t == MacText)
        return n;
    }
    return nullptr;
  }
  std::string Sql(const std::string& Query)
  {
    std::string out;
    // The command-line tool reads the database file on its own, so it sees what the program has
    // really stored and not what it holds in memory. Each row ends in a line feed, and columns are
    // parted by "|".
    EXPECT_EQ(mrvtest::Run({"sqlite3", "-readonly", Database().FileName(), Query}, &out), 0) << Query;
    return out;
  }

  // Dir comes first because the two variables below are built from it. They are set when the
  // fixture is constructed, before SetUp, so the database opens in the temporary folder and not in
  // the user's own.
  std::string Dir = TempDir();
  TScopedEnv Config{"XDG_CONFIG_HOME", (Dir + "/config").c_str()};
  TScopedEnv Data{"XDG_DATA_HOME", (Dir + "/data").c_str()};
  std::unique_ptr<TfmDeviceManager> Form;
};

} // namespace

TEST_F(GuiDeviceManager, FilterFindSortAndTheStoredView)
{
  AddFour();
  // The switch has the positions 0 to 2, so 7 stands for a damaged or foreign setting.
  Database().WriteConfig("DeviceFilter", 7);
  Database().WriteConfig("DevManSortColumn", 0);
  Open();
  EXPECT_EQ(Form->swDevFilter->ItemIndex(), 0) << "a stored 7 shows all devices";
  EXPECT_NE(Form->findChild<SegmentedSwitch::TVantrelSegmentedSwitch*>(), nullptr)
      << "the forms' switch, in their colours";
  EXPECT_EQ(Form->windowTitle(), "Device Catalog");
  EXPECT_FALSE(Form->ButtonRow()->CloseButton()->isDefault()) << "Enter does not close the catalog";
  // Sorted by MAC, although the devices were added as 04, 01, 03, 02.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"00:19:99:00:00:01", "00:19:99:00:00:02", "00:19:99:00:00:03",
                                               "00:19:99:00:00:04"}));
  std::string vendor, comment, first;
  PBraxelNode kitchen = Row("00:19:99:00:00:04");
  Form->stDevices->DoGetText(kitchen, dmComment, ttNormal, comment);
  Form->stDevices->DoGetText(kitchen, dmFirstSeen, ttNormal, first);
  EXPECT_EQ(comment, "Kitchen speaker");
  EXPECT_EQ(first, RelativeDayText(EncodeDate(2026, 3, 4)));

  // Pictures: the known mark in the MAC column, the class beside a comment.
  struct {
    const char* Mac;
    TColumnIndex Column;
    int Image;
  } images[] = {{"00:19:99:00:00:04", dmMac, 2},
                {"00:19:99:00:00:01", dmMac, 1},
                {"00:19:99:00:00:04", dmComment, 5},
                {"00:19:99:00:00:01", dmComment, -1},
                {"00:19:99:00:00:04", dmVendor, -1}};
  for (const auto& i : images) {
    // Set to -1 before the call, so a callback that leaves it alone counts as giving no picture.
    int32_t index = -1;
    bool ghosted = false;
    Form->stDevices->OnGetImageIndex(Form->stDevices, Row(i.Mac), ikNormal, i.Column, ghosted, index);
    EXPECT_EQ(index, i.Image) << i.Mac << " column " << i.Column;
  }

  // Sorting by a date compares the values, by the comment the texts.
  Form->stDevices->SortTree(dmComment, sdAscending);
  EXPECT_EQ(Shown().front(), "00:19:99:00:00:03") << "the empty comment first";
  // The order is the empty comment, "Kitchen speaker", "Laptop" and "printer", so the printer's
  // row is last.
  EXPECT_EQ(Shown().back(), "00:19:99:00:00:01");

  // Position 0 shows all devices, 1 the known and 2 the unknown ones; with two of each, the counts
  // are 4, 2 and 2.
  const struct {
    int Filter;
    size_t Rows;
  } filters[] = {{1, 2}, {2, 2}, {0, 4}};
  for (const auto& f : filters) {
    Form->swDevFilter->SetItemIndex(f.Filter);
    Form->RefreshList();
    EXPECT_EQ(Form->Items().size(), f.Rows) << "filter " << f.Filter;
    EXPECT_EQ(Shown().size(), f.Rows) << "filter " << f.Filter;
  }

  // The find text is matched against the comment, ignoring case, and against the MAC as it is
  // shown. "00:02" fits only the address ending in 00:00:02. Setting the text is enough; no
  // refresh is called.
  const struct {
    const char* Text;
    std::vector<std::string> Rows;
  } finds[] = {
      {"KITCHEN", {"00:19:99:00:00:04"}},
      {"00:02", {"00:19:99:00:00:02"}},
      {"nothing like it", {}},
  };
  for (const auto& f : finds) {
    Form->edFind->setText(f.Text);
    EXPECT_EQ(Shown(), f.Rows) << f.Text;
  }
  Form->edFind->clear();
  EXPECT_EQ(Shown().size(), 4u);

  Form->swDevFilter->SetItemIndex(2);
  Form->stDevices->Header().SetSortColumn(dmLastSeen);
  Form->stDevices->Header().SetSortDirection(sdDescending);
  Form.reset();
  // The defaults given to these reads differ from the values expected, so a setting that was never
  // written cannot pass for a stored one.
  EXPECT_EQ(Database().ReadConfigInt("DeviceFilter", -1), 2);
  EXPECT_EQ(Database().ReadConfigInt("DevManSortColumn", -9), dmLastSeen);
  EXPECT_EQ(Database().ReadConfigInt("DevManSortDesc", -1), 1);
  Database().WriteConfig("DeviceFilter", 7);
  Open();
  Form.reset();
  EXPECT_EQ(Database().ReadConfigInt("DeviceFilter", -1), 0) << "7 goes back as 0";
}

TEST_F(GuiDeviceManager, AnEmptyCatalog)
{
  Open();
  Form->UpdateActions();
  EXPECT_EQ(Form->stDevices->EmptyListMessage, "No devices have been detected yet.\r\nPlease scan your network first.");
  // Export needs devices, while import stays on, since it is a way to fill an empty catalog. The
  // commands below need a selected row.
  EXPECT_FALSE(Form->acExport->isEnabled());
  EXPECT_FALSE(Form->btExport->isEnabled());
  EXPECT_TRUE(Form->acImport->isEnabled());
  for (QAction* a : {Form->acActivity, Form->acEdit, Form->acForget, Form->acMarkAsKnown, Form->acMarkAsUnknown})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  Form->show();
  QCoreApplication::processEvents();
  Form->close();
}

TEST_F(GuiDeviceManager, MarksEditsAndForgettingReachTheDatabase)
{
  MRV_REQUIRE(!FindProgram("sqlite3").empty(), "sqlite3");
  AddFour();
  // Gives the printer an activity record, so that forgetting it can be seen to clear that table
  // too.
  Database().AddActivity(THWAddr::Parse("00:19:99:00:00:01"), TIPAddr::Parse("10.0.0.7"));
  // The window opens on the known devices alone, the ones ending in 04 and 02.
  Database().WriteConfig("DeviceFilter", 1);
  Open();
  ASSERT_EQ(Shown().size(), 2u);
  Form->stDevices->SelectAll(false);
  Form->UpdateActions();
  EXPECT_FALSE(Form->acEdit->isEnabled()) << "two rows selected";
  EXPECT_TRUE(Form->acMarkAsUnknown->isEnabled());
  Form->acMarkAsUnknown->trigger();
  EXPECT_EQ(Shown().size(), 2u) << "the rows stay until the filter is chosen again";
  EXPECT_EQ(Sql("SELECT count(*) FROM DEVICE WHERE KNOWN;"), "0\n");
  // The mark has to change in both places: the query above checks the database and this line the
  // catalog in memory.
  EXPECT_FALSE(DeviceDict().Find(THWAddr::Parse("00:19:99:00:00:04"))->Known);
  // Both rows are now unknown and no longer fit filter 1, so rebuilding the list drops them.
  Form->RefreshList();
  EXPECT_EQ(Shown().size(), 0u);

  Form->swDevFilter->SetItemIndex(0);
  Form->RefreshList();
  Form->stDevices->SetSelected(Row("00:19:99:00:00:03"), true);
  Form->acMarkAsKnown->trigger();
  EXPECT_EQ(Sql("SELECT HWADDR FROM DEVICE WHERE KNOWN;"), "00:19:99:00:00:03\n");

  // Edit: the properties dialog's choices are saved.
  Form->OnRunProperties = [](TfmProperties& p) {
    EXPECT_TRUE(p.cbKnownDevice->isChecked());
    p.mmComment->setPlainText("Garage door");
    p.SetDeviceClass(6);
    return true;
  };
  Form->UpdateActions();
  ASSERT_TRUE(Form->acEdit->isEnabled());
  Form->acEdit->trigger();
  EXPECT_EQ(Sql("SELECT INFO, IMAGE_INDEX FROM DEVICE WHERE HWADDR = '00:19:99:00:00:03';"), "Garage door|6\n");

  // Forget: declined changes nothing; accepted, the rows, the catalog
  // records and their activity go, and the other rows keep their devices.
  Form->stDevices->ClearSelection();
  Form->stDevices->SetSelected(Row("00:19:99:00:00:01"), true);
  Form->stDevices->SetSelected(Row("00:19:99:00:00:02"), true);
  {
    TBoxes boxes;
    boxes.Answer = 1;
    Form->acForget->trigger();
    EXPECT_NE(boxes.Last().find("Forget 2 selected devices?"), std::string::npos) << boxes.Last();
    EXPECT_EQ(Sql("SELECT count(*) FROM DEVICE;"), "4\n");
    // The same TBoxes serves both rounds: the first answer leaves all four devices, this one lets
    // the two go.
    boxes.Answer = 0;
    Form->acForget->trigger();
  }
  EXPECT_EQ(Sql("SELECT HWADDR FROM DEVICE ORDER BY HWADDR;"), "00:19:99:00:00:03\n00:19:99:00:00:04\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM ACTIVITY;"), "0\n");
  EXPECT_EQ(DeviceDict().Count(), 2u);
  EXPECT_EQ(DeviceDict().Find(THWAddr::Parse("00:19:99:00:00:01")), nullptr);
  EXPECT_EQ(Form->Items().size(), 2u) << "the dialog keeps no forgotten device";
  EXPECT_EQ(Shown(), (std::vector<std::string>{"00:19:99:00:00:03", "00:19:99:00:00:04"}));
}

TEST_F(GuiDeviceManager, ForgettingUnsortedRowsKeepsEachRowOnItsDevice)
{
  for (int i = 0; i < 6; ++i)
    Add("00:19:99:00:01:0" + std::to_string(i), "d" + std::to_string(i), false);
  Open();
  // Copies the pointers, which lets the rows be compared with their devices afterwards. The first
  // device is freed by the forgetting, so before[0] must not be read from then on.
  const std::vector<TDeviceItem*> before = Form->Items();
  // Rows not yet asked for take their device by position.
  PBraxelNode first = Form->stDevices->GetFirst();
  Form->stDevices->SetSelected(first, true);
  TBoxes boxes;
  Form->UpdateActions();
  Form->acForget->trigger();
  ASSERT_EQ(Form->Items().size(), 5u);
  // Starts at 1 because row 0 is gone: each remaining row must show the device that stood one
  // place lower before. A list that only shortened its count would show "d0" or a neighbour's
  // comment instead.
  size_t i = 1;
  for (PBraxelNode n : Form->stDevices->VisibleNodes()) {
    ASSERT_LT(i, before.size());
    std::string comment;
    Form->stDevices->DoGetText(n, dmComment, ttNormal, comment);
    EXPECT_EQ(comment, before[i]->Info) << "row " << i - 1;
    ++i;
  }
}

TEST_F(GuiDeviceManager, TheCommandsActOnlyOnTheRowsTheFindTextLeavesShown)
{
  MRV_REQUIRE(!FindProgram("sqlite3").empty(), "sqlite3");
  AddFour();
  Open();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Form->stDevices->SetSelected(Row("00:19:99:00:00:01"), true);
  Form->UpdateActions();
  ASSERT_TRUE(Form->acForget->isEnabled());

  // The selected printer is hidden by what the user types: nothing is left
  // to act on, and neither command reaches it.
  QTest::keyClicks(Form->edFind, "Laptop");
  ASSERT_EQ(Shown(), std::vector<std::string>{"00:19:99:00:00:02"});
  Form->UpdateActions();
  for (QAction* a : {Form->acEdit, Form->acForget, Form->acActivity, Form->acMarkAsKnown})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  EXPECT_FALSE(Form->btDelete->isEnabled());
  EXPECT_FALSE(Form->btEdit->isEnabled());
  bool edited = false;
  // Sets the flag and returns true in one expression, so any run of the properties dialog leaves a
  // trace.
  Form->OnRunProperties = [&](TfmProperties&) { return edited = true; };
  {
    TBoxes boxes;
    Form->acForget->trigger();
    Form->acEdit->trigger();
    EXPECT_TRUE(boxes.Texts.empty());
  }
  EXPECT_FALSE(edited);
  EXPECT_EQ(Sql("SELECT count(*) FROM DEVICE;"), "4\n");

  // Clearing the find text brings the printer back unselected; a selection
  // the find text partly hides loses the hidden rows only.
  Form->edFind->clear();
  ASSERT_EQ(Shown().size(), 4u);
  // Hiding a row takes it out of the selection for good. If it came back selected, a later command
  // could reach a device the user had not chosen again.
  EXPECT_FALSE(Form->stDevices->IsSelected(Row("00:19:99:00:00:01")));
  Form->stDevices->SelectAll(false);
  QTest::keyClicks(Form->edFind, "Laptop");
  // All four rows were selected and the text leaves only "Laptop", so the selection shrinks to
  // that row.
  EXPECT_EQ(Form->stDevices->SelectedCount(), 1u);
  Form->UpdateActions();
  {
    TBoxes boxes;
    Form->acForget->trigger();
    // The question speaks of a single device, so its count too comes from the rows still shown.
    // The default answer 0 accepts, and only the device ending in 02 is removed.
    EXPECT_NE(boxes.Last().find("Forget the selected device?"), std::string::npos) << boxes.Last();
  }
  EXPECT_EQ(Sql("SELECT HWADDR FROM DEVICE ORDER BY HWADDR;"),
            "00:19:99:00:00:01\n00:19:99:00:00:03\n00:19:99:00:00:04\n");
  EXPECT_EQ(DeviceDict().Count(), 3u);
}

TEST_F(GuiDeviceManager, ExportsAndImportsThroughTheWindow)
{
  MRV_REQUIRE(!FindProgram("sqlite3").empty(), "sqlite3");
  AddFour();
  // A setting whose value can be searched for in the exported database, which should carry devices
  // and not the program's settings.
  Database().WriteConfig("AdvMailServer", std::string("smtp.secret.example"));
  Open();
  Form->UpdateActions();
  ASSERT_TRUE(Form->acExport->isEnabled());
  TBoxes boxes;
  // The chosen kind decides the format, whatever the name says.
  const struct {
    TCatalogFileKind Kind;
    const char* Name;
  } exports[] = {{cfDatabase, "catalog.xml"}, {cfXml, "catalog.db"}, {cfCsv, "catalog.txt"}};
  for (const auto& e : exports) {
    // Takes the place of the file dialog: it fills in the name and kind, and true means that a
    // file was chosen. The names and kinds are crossed on purpose, so the database goes to
    // "catalog.xml" and the XML to "catalog.db".
    Form->OnChooseFile = [&](bool Save, std::string& Name, TCatalogFileKind& Kind) {
      EXPECT_TRUE(Save);
      Name = Dir + "/" + e.Name;
      Kind = e.Kind;
      return true;
    };
    Form->acExport->trigger();
  }
  // An export that succeeds shows no box, so any text here is an error message.
  EXPECT_TRUE(boxes.Texts.empty()) << boxes.Last();
  EXPECT_EQ(mrvtest::Run({"sqlite3", "-readonly", Dir + "/catalog.xml", "SELECT count(*) FROM DEVICE;"}), 0);
  // Searches the raw bytes of the file, so the value is found wherever in the database it might
  // sit.
  EXPECT_EQ(ReadFile(Dir + "/catalog.xml").find("smtp.secret.example"), std::string::npos);
  EXPECT_NE(ReadFile(Dir + "/catalog.db").find("<Cache Count=\"4\">"), std::string::npos);
  EXPECT_EQ(ReadFile(Dir + "/catalog.txt").rfind("Known Device,MAC address,", 0), 0u);

  // A file that cannot be made: a clear message, nothing else.
  Form->OnChooseFile = [&](bool, std::string& Name, TCatalogFileKind& Kind) {
    Name = Dir + "/no/such/folder/x.csv";
    Kind = cfCsv;
    return true;
  };
  Form->acExport->trigger();
  EXPECT_NE(boxes.Last().find("Unable to create file " + Dir + "/no/such/folder/x.csv"), std::string::npos)
      << boxes.Last();

  // Forget all, then import the XML file through the window.
  Form->stDevices->SelectAll(false);
  Form->UpdateActions();
  Form->acForget->trigger();
  // The catalog is empty at this point, so the four devices found after the import can only have
  // come from the file.
  ASSERT_EQ(DeviceDict().Count(), 0u);
  Form->OnChooseFile = [&](bool Save, std::string& Name, TCatalogFileKind& Kind) {
    EXPECT_FALSE(Save);
    Name = Dir + "/catalog.db";
    Kind = cfXml;
    return true;
  };
  Form->acImport->trigger();
  EXPECT_NE(boxes.Last().find("Imported devices: 4"), std::string::npos) << boxes.Last();
  EXPECT_EQ(Shown().size(), 4u);
  EXPECT_EQ(Sql("SELECT count(*) FROM DEVICE WHERE KNOWN;"), "2\n");
  const TDeviceItem* kitchen = DeviceDict().Find(THWAddr::Parse("00:19:99:00:00:04"));
  ASSERT_NE(kitchen, nullptr);
  EXPECT_EQ(kitchen->Info, "Kitchen speaker");
  // The time has been through the text of the XML file, so it is compared with a small tolerance
  // instead of exactly.
  EXPECT_NEAR(kitchen->FirstSeen, EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 89), 1e-8);

  // Files the import refuses leave the catalog and the database alone.
  WriteFile(Dir + "/broken.xml", "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"1\"><Item0 HWAddr=\"001999000009\">");
  WriteFile(Dir + "/text.db", "not a database at all");
  const struct {
    const char* Name;
    TCatalogFileKind Kind;
    const char* Detail;
  } bad[] = {{"broken.xml", cfXml, "not a valid XML document"},
             {"text.db", cfDatabase, ""},
             {"missing.db", cfDatabase, "does not exist"}};
  for (const auto& b : bad) {
    Form->OnChooseFile = [&](bool, std::string& Name, TCatalogFileKind& Kind) {
      Name = Dir + "/" + b.Name;
      Kind = b.Kind;
      return true;
    };
    Form->acImport->trigger();
    EXPECT_NE(boxes.Last().find("Unable to import " + Dir + "/" + b.Name), std::string::npos) << boxes.Last();
    EXPECT_NE(boxes.Last().find(b.Detail), std::string::npos) << boxes.Last();
    EXPECT_EQ(DeviceDict().Count(), 4u) << b.Name;
    // Checked in memory above and in the database here, after each file, so an import that fails
    // halfway cannot leave the two apart.
    EXPECT_EQ(Sql("SELECT count(*) FROM DEVICE;"), "4\n") << b.Name;
  }

  // The database copy merges back, the settings of this database kept.
  Database().WriteConfig("AdvMailServer", std::string("mine.example"));
  Form->OnChooseFile = [&](bool, std::string& Name, TCatalogFileKind& Kind) {
    Name = Dir + "/catalog.xml";
    Kind = cfDatabase;
    return true;
  };
  Form->acImport->trigger();
  // The devices are all in the catalog already; the message counts those taken from the file, not
  // just new ones.
  EXPECT_NE(boxes.Last().find("Imported devices: 4"), std::string::npos) << boxes.Last();
  EXPECT_EQ(Database().ReadConfigText("AdvMailServer", ""), "mine.example");
}

// The file is read on a thread of its own: the window's loop goes on (a
// timer of the window fires while the import is under way), and Cancel in
// the progress window ends the import with nothing changed and no box.
TEST_F(GuiDeviceManager, TheWindowGoesOnWhileAnImportReadsItsFileAndCancelStopsIt)
{
  AddFour();
  Open();
  TBoxes boxes;
  ExportCatalogDb(Database(), Dir + "/catalog.db");
  Form->OnChooseFile = [&](bool, std::string& Name, TCatalogFileKind& Kind) {
    Name = Dir + "/catalog.db";
    Kind = cfDatabase;
    return true;
  };
  // Atomic because the timer sets the flag on the window's thread while the import's own thread
  // waits for it.
  std::atomic<bool> fired{false}, seenWhileWorking{false};
  QTimer::singleShot(0, Form.get(), [&] { fired = true; });
  Form->OnImportWorking = [&] {
    // Holds the import back until the timer has fired, for at most 1000 waits of 10 ms, or ten
    // seconds. If the file were read on the window's thread, the timer could not fire during this
    // wait and the flag would stay false.
    for (int i = 0; i < 1000 && !fired; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seenWhileWorking = fired.load();
  };
  Form->acImport->trigger();
  EXPECT_TRUE(seenWhileWorking);
  EXPECT_NE(boxes.Last().find("Imported devices: 4"), std::string::npos) << boxes.Last();

  const size_t shownBefore = boxes.Texts.size();
  // The table and the catalog in memory are both emptied, so a single device let in by the
  // cancelled import would show in the counts below.
  Database().Exec("DELETE FROM DEVICE");
  DeviceDict().Clear();
  Form->OnImportWorking = nullptr;
  Form->OnImportProgress = [](QProgressDialog& Progress) {
    auto* cancel = Progress.findChild<QPushButton*>();
    // The assertion returns from this callback only; the import around it goes on.
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text().toStdString(), "Cancel");
    cancel->click();
  };
  Form->acImport->trigger();
  // The number of boxes must not grow, since a cancelled import reports neither success nor
  // failure.
  EXPECT_EQ(boxes.Texts.size(), shownBefore) << boxes.Last();
  EXPECT_EQ(DeviceDict().Count(), 0u);
  EXPECT_EQ(Database().DeviceCount(), 0);
}

TEST_F(GuiDeviceManager, TheMainWindowCommandOpensAndFreesTheCatalog)
{
  AddFour();
  TfmMRVMain::SettingsOnFirstStart = false;
  // Declared outside the inner block, so the queue outlives the window that may post to it.
  TQtMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  {
    TfmMRVMain window({}, false);
    QCoreApplication::processEvents();
    QAction* command = nullptr;
    for (QAction* a : window.ToolBar()->actions())
      if (a->text() == "Device Catalog")
        command = a;
    ASSERT_NE(command, nullptr);
    window.UpdateActions();
    EXPECT_TRUE(command->isEnabled());
    // A QPointer becomes null when its object is destroyed, which lets the test see that the
    // catalog window was freed.
    QPointer<TfmDeviceManager> shown;
    bool found = false;
    // Posted before the command runs, because trigger does not return until the modal catalog
    // closes; the timer fires inside that window's loop and closes it.
    QTimer::singleShot(0, [&] {
      shown = qobject_cast<TfmDeviceManager*>(QApplication::activeModalWidget());
      // Noted apart from the pointer, which is null at the end both when the window was freed and
      // when it never appeared.
      found = shown != nullptr;
      if (shown) {
        EXPECT_EQ(shown->Items().size(), 4u);
        shown->ButtonRow()->CloseButton()->click();
      }
    });
    command->trigger();
    EXPECT_TRUE(found);
    EXPECT_TRUE(shown.isNull()) << "freed after it closed";
  }
  // Lets work that is still waiting run while the queue is registered. The queue is then taken out
  // before it goes out of scope, so no stale pointer is left behind.
  QCoreApplication::processEvents();
  SetMainThreadQueue(nullptr);
}

TEST_F(GuiDeviceManager, ARightClickSelectsTheRowItsMenuActsOn)
{
  AddFour();
  Open();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  DeviceManager::TDeviceTree* list = Form->stDevices;
  const PBraxelNode row = Row("00:19:99:00:00:02");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(list->SelectedCount(), 0u);
  const TBxRect r = list->GetDisplayRect(row, dmMac, false);
  const QPoint at((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  // Sent straight to the viewport as a context-menu event at the middle of the MAC cell, with
  // nothing selected beforehand.
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &click);
  EXPECT_EQ(list->SelectedCount(), 1u);
  EXPECT_TRUE(list->IsSelected(row));
  QMenu* menu = list->PopupMenu();
  ASSERT_NE(menu, nullptr);
  // The menu may open only after the event has been handled, so the test waits for it for up to
  // two seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
  EXPECT_TRUE(Form->acEdit->isEnabled()) << "the menu acts on the clicked row";
  menu->hide();
  // A second row joins no selection by a right click inside it.
  list->SetSelected(Row("00:19:99:00:00:03"), true);
  QApplication::sendEvent(list->viewport(), &click);
  // The clicked row is already part of the selection, so both rows stay selected and the menu acts
  // on the two.
  EXPECT_EQ(list->SelectedCount(), 2u);
  menu->hide();
}

TEST_F(GuiDeviceManager, EscapeClosesItWhateverHasFocus)
{
  AddFour();
  Open();
  // The list type is spelled out because the three pointers have different types. The same window
  // is shown again in each round, so Escape must hide it and not destroy it.
  for (QWidget* focus : std::initializer_list<QWidget*>{Form->stDevices, Form->edFind, Form->swDevFilter}) {
    SCOPED_TRACE(focus->objectName().toStdString());
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Form->activateWindow();
    focus->setFocus();
    // With text in the find box, Escape must still close the window instead of only clearing the
    // text; in the list, a row gets the focus first.
    if (focus == Form->edFind)
      QTest::keyClicks(focus, "00:19");
    if (focus == Form->stDevices)
      QTest::keyClick(focus, Qt::Key_Down);
    // The key goes to the widget that really has the focus, or to the intended one when the window
    // system has not made the window active.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : focus, Qt::Key_Escape);
    EXPECT_FALSE(Form->isVisible());
  }
}
