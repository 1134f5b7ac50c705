// Saving lists and choosing files as a user does, through the dialogs the
// program opens: the chosen file type decides a name typed without an
// extension, the dialogs start in the home folder and then where the last
// one ended, exported days are dates, not "Today", and a page has a title.
#include "Base/Base.DateTime.h"
#include "GUI/GUI.DeviceList.h"
#include "GUI/GUI.FileDialog.h"
#include "GUI/GUI.SettingsDialog.h"
#include "Reporting/Reporting.Base.h"

#include "MainWindowTest.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>

namespace {

class GuiListFiles : public TMainWindowTest {
protected:
  // Runs Act on the file dialog once it shows; one still open after that
  // is cancelled, so that no test hangs.
  static void WhenDialogShown(const std::function<void(QFileDialog&)>& Act)
  {
    QTimer::singleShot(0, [Act] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      Act(*dialog);
      QTimer::singleShot(0, [d = QPointer<QFileDialog>(dialog)] {
        if (d && d->isVisible())
          d->reject();
      });
    });
  }
  // Saves the main list through its Save to File command: the dialog's
  // folder, then Type chosen and Name typed.
  QString SaveList(const QString& Type, const QString& Name)
  {
    QString folder;
    WhenDialogShown([&](QFileDialog& d) {
      folder = d.directory().absolutePath();
      d.selectNameFilter(Type);
      d.selectFile(Name);
      QMetaObject::invokeMethod(&d, "accept");
    });
    Window->DeviceList()->SaveAction()->trigger();
    return folder;
  }

  std::string Home = Dir + "/home";
  mrvtest::TScopedEnv HomeEnv{"HOME", Home.c_str()};
};

TEST_F(GuiListFiles, SaveToFileKeepsTheChosenTypeAndTheDatesAndTheFolder)
{
  std::filesystem::create_directories(Home + "/lists");
  Make();
  TFoundDeviceItem item;
  item.Mac = THWAddr::Parse("00:19:99:00:00:07");
  item.Address = TIPAddr::Parse("10.0.0.7");
  item.HostName = "printer";
  TDeviceItem& rec = DeviceDict().FindOrAdd(item.Mac);
  const TDateTime today = DateOf(Now()) + EncodeTime(9, 30, 0);
  rec.FirstSeen = rec.LastSeen = today;
  Window->DeviceList()->AddItem(item);
  std::string shown;
  Window->DeviceList()->DoGetText(Window->DeviceList()->GetFirst(), dcFirstSeen, ttNormal, shown);
  ASSERT_EQ(shown, "Today");

  // CSV chosen and "list" typed: a CSV file named list.csv, in the home
  // folder, where the first dialog opened.
  EXPECT_EQ(SaveList("CSV (*.csv)", "list"), QString::fromStdString(Home));
  ASSERT_TRUE(std::filesystem::exists(Home + "/list.csv"));
  EXPECT_FALSE(std::filesystem::exists(Home + "/list.txt"));
  const std::string csv = mrvtest::ReadFile(Home + "/list.csv");
  EXPECT_NE(csv.find(std::string("\"IP address\"") + ListSeparator() + "\"MAC address\""), std::string::npos) << csv;
  EXPECT_NE(csv.find(LocaleDateTimeText(today)), std::string::npos) << csv;
  EXPECT_EQ(csv.find("Today"), std::string::npos) << csv;

  // JSON into another folder: named values, the date in ISO 8601; the next
  // dialog opens where this one ended.
  SaveList("JSON (*.json)", QString::fromStdString(Home + "/lists/devices"));
  const std::string json = mrvtest::ReadFile(Home + "/lists/devices.json");
  EXPECT_NE(json.find(IsoLocalDateTimeText(today)), std::string::npos) << json;
  EXPECT_EQ(json.find("Today"), std::string::npos) << json;
  EXPECT_EQ(SaveList("TXT (*.txt)", "plain"), QString::fromStdString(Home + "/lists"));
  EXPECT_TRUE(std::filesystem::exists(Home + "/lists/plain.txt"));
  // A name with an extension of its own keeps it.
  SaveList("TXT (*.txt)", "page.htm");
  const std::string page = mrvtest::ReadFile(Home + "/lists/page.htm");
  EXPECT_NE(page.find("<table"), std::string::npos);
  // The page has its window's title.
  EXPECT_NE(page.find("<title>Mirevane</title>"), std::string::npos) << page.substr(0, 300);
  Window->DeviceList()->Clear();
}

TEST_F(GuiListFiles, TheSoundPickerOffersWaveFilesFromTheLastFolder)
{
  std::filesystem::create_directories(Home + "/sounds");
  mrvtest::WriteFile(Home + "/sounds/bell.wav", "RIFF");
  // Another dialog ended in the sounds folder.
  RememberFileDialogFolder(Home + "/sounds/other.txt");
  TfmSettings dialog(nullptr);
  dialog.show();
  QStringList filters;
  QString folder;
  WhenDialogShown([&](QFileDialog& d) {
    filters = d.nameFilters();
    folder = d.directory().absolutePath();
    d.selectFile("bell.wav");
    QMetaObject::invokeMethod(&d, "accept");
  });
  dialog.fePlaySound->Browse->click();
  EXPECT_EQ(filters, QStringList{"Audio files (*.wav)"});
  EXPECT_EQ(folder, QString::fromStdString(Home + "/sounds"));
  EXPECT_EQ(dialog.fePlaySound->FileName(), Home + "/sounds/bell.wav");
  dialog.hide();
}

} // namespace
