// The main window by keyboard: access keys on the menu bar and in every
// menu in each language, F10 to the bar, and the command keys.
#include "Core/Core.DeviceList.h"
#include "GUI/GUI.DeviceManager.h"
#include "GUI/GUI.Mnemonics.h"
#include "GUI/GUI.SettingsDialog.h"

#include "MainWindowTest.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <set>

namespace {

class GuiKeyboard : public TMainWindowTest {};

// Asks for the window to be the active one and waits until it is: its
// shortcuts answer only then, and the X server reports the change some time
// after the request (after a menu, even after the menu is hidden).
bool Activate(QWidget& Window)
{
  Window.activateWindow();
  return QTest::qWaitFor([&] { return QApplication::activeWindow() == &Window; }, 20000);
}

// The key of a caption's access key ("&File" gives F), 0 without one.
int KeyOf(const QString& Text)
{
  return QKeySequence::mnemonic(Text)[0].key();
}

// Every visible item of Actions has an access key and no two share one.
void ExpectOwnKeys(const QList<QAction*>& Actions, const std::string& Where)
{
  std::set<int> keys;
  for (QAction* a : Actions) {
    if (a->isSeparator() || !a->isVisible())
      continue;
    const int key = KeyOf(a->text());
    EXPECT_NE(key, 0) << Where << ": " << a->text().toStdString();
    EXPECT_TRUE(keys.insert(key).second) << Where << ": " << a->text().toStdString() << " shares its key";
  }
}

TEST(Mnemonics, EachCaptionGetsAKeyOfItsOwn)
{
  struct TCase {
    std::vector<std::string> Captions, English, Expected;
  } cases[] = {
      {{"File", "View", "Help"}, {}, {"&File", "&View", "&Help"}},
      {{"Save...", "Settings", "Device Catalog", "Quit"}, {}, {"&Save...", "S&ettings", "&Device Catalog", "&Quit"}},
      {{"Datei", "Ansicht", "Hilfe"}, {}, {"&Datei", "&Ansicht", "&Hilfe"}},
      {{"Файл", "Вид", "Справка"}, {}, {"&Файл", "&Вид", "&Справка"}},
      // Kana and Han have no keys of their own: the English wording's letter.
      {{"ファイル", "表示", "ヘルプ"}, {"File", "View", "Help"}, {"ファイル(&F)", "表示(&V)", "ヘルプ(&H)"}},
      {{"ファイル", "フォルダ"}, {"File", "Folder"}, {"ファイル(&F)", "フォルダ(&O)"}},
      // Keys are given anew each time (an item may sit in two menus); "&&"
      // stays a literal ampersand.
      {{"&Copy", "C&opy All"}, {}, {"&Copy", "Copy &All"}},
      {{"Sound && Light"}, {}, {"&Sound && Light"}},
      {{"表示(&V)", "Stop Now"}, {"View", ""}, {"表示(&V)", "&Stop Now"}},
      // The prolonged sound mark is no key; a caption whose letters are all
      // taken gets a bracketed one.
      {{"既知としてマーク", "不明としてマーク"},
       {"Mark as Known", "Mark as Unknown"},
       {"既知としてマーク(&M)", "不明としてマーク(&A)"}},
      {{"Ab", "Ba", "AB"}, {}, {"&Ab", "&Ba", "AB(&C)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AssignMnemonics(c.Captions, c.English), c.Expected) << c.Captions[0];
    for (size_t i = 0; i < c.Captions.size(); ++i)
      EXPECT_EQ(WithoutMnemonic(c.Expected[i]).find('&') == std::string::npos,
                c.Captions[i].find("&&") == std::string::npos);
  }
}

TEST_F(GuiKeyboard, TheMenusHaveAccessKeysInEveryLanguage)
{
  for (const char* language : {"English", "German", "Russian", "Japanese", "Chinese (Simplified)"}) {
    SCOPED_TRACE(language);
    Lang().SetLanguage(language);
    Make();
    ExpectOwnKeys(Window->menuBar()->actions(), "bar");
    QAction* fileTitle = Window->menuBar()->actions().front();
    QMenu* file = fileTitle->menu();
    ASSERT_NE(file, nullptr);
    // Alt and the File menu's key opens it; each of its items has a key of
    // its own there.
    ASSERT_TRUE(Activate(*Window));
    const auto key = static_cast<Qt::Key>(KeyOf(fileTitle->text()));
    const QString letter(QChar(static_cast<char16_t>(key)));
    QTest::sendKeyEvent(QTest::Press, Window.get(), key, letter.toLower(), Qt::AltModifier);
    QTest::sendKeyEvent(QTest::Release, Window.get(), key, letter.toLower(), Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 20000)) << fileTitle->text().toStdString();
    ExpectOwnKeys(file->actions(), "File");
    file->hide();
    for (QAction* title : Window->menuBar()->actions()) {
      QMenu* m = title->menu();
      emit m->aboutToShow();
      ExpectOwnKeys(m->actions(), title->text().toStdString());
    }
    Window.reset();
    DonePartialList();
    DoneDeviceDict();
    DoneDatabase();
  }
  Lang().SetLanguage("English");
}

TEST_F(GuiKeyboard, F10OpensTheBarAndTheCommandsHaveTheirKeys)
{
  Make();
  ASSERT_TRUE(Activate(*Window));
  QTest::keyClick(Window.get(), Qt::Key_F10);
  EXPECT_EQ(Window->menuBar()->activeAction(), Window->menuBar()->actions().front());
  if (QMenu* open = Window->menuBar()->actions().front()->menu())
    open->hide();
  ASSERT_TRUE(Activate(*Window));

  // F5 scans: without an adapter it says why it cannot.
  QTest::keyClick(Window.get(), Qt::Key_F5);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "No network adapter selected|");
  // Ctrl+, opens the settings.
  int settingsShown = 0;
  Window->OnRunSettings = [&](TfmSettings&) {
    ++settingsShown;
    return false;
  };
  QTest::keyClick(Window.get(), Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(settingsShown, 1);
  // Ctrl+Q quits.
  QTest::keyClick(Window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(Window->Quitting());
}

// In a language whose captions take their access key in brackets, the tool
// bar's captions stay without it ("(E)"), also once the menus that share
// its commands have been opened and when a command's text changes.
TEST_F(GuiKeyboard, ToolBarCaptionsCarryNoBracketedKey)
{
  Lang().SetLanguage("Japanese");
  Make();
  for (QAction* title : Window->menuBar()->actions())
    if (QMenu* m = title->menu())
      emit m->aboutToShow();
  const auto expectPlain = [&] {
    for (QAction* a : Window->ToolBar()->actions()) {
      auto* button = qobject_cast<QToolButton*>(Window->ToolBar()->widgetForAction(a));
      ASSERT_NE(button, nullptr);
      const std::string text = button->text().toStdString();
      EXPECT_EQ(text, WithoutMnemonic(a->text().toStdString()));
      EXPECT_EQ(text.find('('), std::string::npos) << text;
    }
  };
  expectPlain();
  // The menus still show the keys of the commands they share with the bar.
  int keyed = 0;
  for (QAction* a : Window->ToolBar()->actions())
    keyed += KeyOf(a->text()) != 0 && a->text().contains('(');
  EXPECT_GE(keyed, 2);
  Window->ScanCommandChanged(true);
  expectPlain();
  Window->ScanCommandChanged(false);
  for (QAction* title : Window->menuBar()->actions())
    if (QMenu* m = title->menu())
      emit m->aboutToShow();
  expectPlain();
  Lang().SetLanguage("English");
}

// The device catalog's context menu: every item has an access key of its
// own, in each language.
TEST_F(GuiKeyboard, TheCatalogsContextMenuHasAccessKeys)
{
  for (const char* language : {"English", "German", "Japanese"}) {
    SCOPED_TRACE(language);
    Lang().SetLanguage(language);
    Make();
    DeviceDict().FindOrAdd(THWAddr::Parse("00:19:99:00:00:07"));
    {
      TfmDeviceManager catalog(Window.get());
      catalog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&catalog));
      QWidget* list = catalog.stDevices->viewport();
      QContextMenuEvent open(QContextMenuEvent::Keyboard, QPoint(10, 10), list->mapToGlobal(QPoint(10, 10)));
      QTimer::singleShot(0, &catalog, [&] {
        QMenu* menu = catalog.pmMain;
        if (QTest::qWaitFor([&] { return menu->isVisible(); }, 5000))
          ExpectOwnKeys(menu->actions(), "catalog");
        else
          ADD_FAILURE() << "the menu did not open";
        menu->hide();
      });
      QApplication::sendEvent(catalog.stDevices, &open);
      QCoreApplication::processEvents();
      catalog.close();
    }
    Window.reset();
    DonePartialList();
    DoneDeviceDict();
    DoneDatabase();
  }
  Lang().SetLanguage("English");
}

} // namespace
