// The update offer of the program, started as main starts it, against a
// version file on a loopback HTTPS server whose certificate comes from a
// test CA: the new-version box with "Download Now", the product page opened
// in the desktop's browser, and the question whether to check
// automatically.
#include "Core/Core.Database.h"
#include "GUI/GUI.AppStart.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.MessageBox.h"
#include "General/General.OnlineUpdate.h"

#include "GuiApp.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QUrl>

#include <filesystem>

// Takes the place of the desktop's browser for https addresses.
class TBrowserStandIn : public QObject {
  Q_OBJECT
public:
  // Addresses in the order they were opened; comparing the whole list shows that the page was
  // opened once and nothing else was.
  std::vector<std::string> Opened;
public slots:
  // Qt calls this by its name, given as a string to setUrlHandler, so it must stay a slot named
  // Open that takes a QUrl. A rename would still compile.
  void Open(const QUrl& Url) { Opened.push_back(Url.toString().toStdString()); }
};

namespace {

// What a box showed, copied out because the box itself is gone by the time the test compares.
// Buttons is filled when the box is created, Html only once the event loop runs.
struct TShownBox {
  std::string Html;
  std::vector<std::string> Buttons;
};

} // namespace

TEST(GuiUpdateOffer, ANewVersionOffersTheProductPageAndThenAutomaticChecks)
{
  const std::string dir = mrvtest::TempDir();
  // The certificates must exist before the server starts, as it is given their files.
  MRV_REQUIRE(mrvtest::MakeTestCertificates(dir), "the openssl program");
  mrvtest::WriteFile(dir + "/version.txt", "99.1.2\r\n");
  mrvtest::THttpTestServer server(dir, dir + "/server.pem", dir + "/server.key");
  MRV_REQUIRE(server.Started(), "Debian's python3 for the HTTPS test server");
  std::filesystem::create_directories(dir + "/run");
  // The XDG rules want the runtime folder to be accessible to its owner alone.
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  // The three folders are redirected before the first call of Database(), so that the settings
  // below land in the temporary folder and not in the user's own.
  mrvtest::TScopedEnv config("XDG_CONFIG_HOME", (dir + "/config").c_str());
  mrvtest::TScopedEnv data("XDG_DATA_HOME", (dir + "/data").c_str());
  mrvtest::TScopedEnv runtime("XDG_RUNTIME_DIR", (dir + "/run").c_str());
  {
    // The settings are written ahead of the start and the database is closed again, so InitProgram
    // reads them as those of an earlier run.
    TDatabase& db = Database();
    db.WriteConfig("GenIfName", "eth9");
    db.WriteConfig("Language", "German");
    // Off at first, so that the value read back as true at the end can only come from the answer
    // to the second box.
    db.WriteConfig("AutoUpdateEnabled", false);
    db.WriteConfig(UpdateVersionUrlSetting, server.Url("/files/version.txt", true));
    db.WriteConfig(UpdateProductPageUrlSetting, server.Url("/products/mirevane/", true));
    DoneDatabase();
  }
  ASSERT_TRUE(InitProgram({}));
  TMirevaneApplication& app = GuiApp();
  TBrowserStandIn browser;
  // Must be set before the first box is answered, or Qt would pass the address to the real
  // browser.
  QDesktopServices::setUrlHandler("https", &browser, "Open");
  std::vector<TShownBox> boxes;
  // Runs as each box is created: the buttons are copied at once, while the text and the click wait
  // for the event loop.
  BoxSetup().OnBoxCreated = [&](TfmBox& box) {
    TShownBox shown;
    for (int i = 0; i < box.ChoiceCount(); ++i)
      shown.Buttons.push_back(box.Choice(i)->text().toStdString());
    boxes.push_back(shown);
    // The box is the timer's context, so the timer is dropped if the box goes first. The entry is
    // captured by its index because the vector may move its elements when the second box is added.
    QTimer::singleShot(0, &box, [&box, &boxes, n = boxes.size() - 1] {
      boxes[n].Html = box.Body()->Core()->Text();
      box.ButtonClick(0); // "Download Now", then "Check Automatically"
    });
  };
  {
    TProgramWindow program({});
    TfmMRVMain& window = program.MainWindow();
    // The server's certificate comes from the test CA, so the CA file must be in place before the
    // check is triggered.
    window.OnlineUpdate().CaFile = dir + "/ca.pem";
    QAction* check = nullptr;
    // The entry is looked up by its German text in the last menu, so this also depends on the
    // language stored above.
    for (QAction* a : window.menuBar()->actions().back()->menu()->actions())
      if (a->text() == QString::fromStdString("Nach Updates suchen"))
        check = a;
    ASSERT_NE(check, nullptr) << "Help > Check for Updates, in German";
    check->trigger();
    QElapsedTimer waited;
    waited.start();
    // The second box follows from the click in the first, so both need the event loop to run; the
    // loop gives up after 30 seconds.
    while (boxes.size() < 2 && waited.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Buttons, (std::vector<std::string>{"Jetzt herunterladen", "Später"}));
    EXPECT_NE(boxes[0].Html.find("msgbox-update"), std::string::npos) << boxes[0].Html;
    EXPECT_NE(boxes[0].Html.find("<b>99.1.2</b>"), std::string::npos) << boxes[0].Html;
    EXPECT_EQ(browser.Opened, std::vector<std::string>{server.Url("/products/mirevane/", true)});
    EXPECT_EQ(boxes[1].Buttons, (std::vector<std::string>{"Automatisch suchen", "Nicht jetzt"}));
    // The answer must reach both the running checker and the stored setting, which the next line
    // reads back.
    EXPECT_TRUE(window.OnlineUpdate().AutoCheck);
    EXPECT_TRUE(Database().ReadConfigBool("AutoUpdateEnabled", false)) << "the answer is kept";
    EXPECT_NE(server.Requests().find("GET /files/version.txt?ver="), std::string::npos);
  }
  // The hook refers to the local list of boxes, and the URL handler to the local browser, so both
  // are removed before these go out of scope.
  BoxSetup().OnBoxCreated = nullptr;
  QDesktopServices::unsetUrlHandler("https");
  app.Resume();
  DoneProgram();
}

#include "UpdateOffer_test.moc"
