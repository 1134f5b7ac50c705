// The maker's addresses as a new user meets them: User Manual (F1) and the
// alert's Help open the manual that comes with the program, in the user's
// language, through the desktop's opener (a recording stand-in for
// xdg-open on PATH); the program that opened it is collected once it ends;
// Website and Contact us show only while their settings hold an address.
#include "GUI/GUI.About.h"
#include "GUI/GUI.Manual.h"
#include "GUI/GUI.NotifyPopup.h"

#include "MainWindowTest.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class GuiManual : public TMainWindowTest {
protected:
  void SetUp() override
  {
    TMainWindowTest::SetUp();
    std::filesystem::create_directories(Dir + "/bin");
    mrvtest::WriteFile(Dir + "/bin/xdg-open", "#!/bin/sh\necho \"$1\" >> " + Opened + "\n");
    chmod((Dir + "/bin/xdg-open").c_str(), 0755);
  }
  // What the opener was asked to open, one line each, once it wrote them.
  std::vector<std::string> OpenedLines(size_t Count)
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 200 && lines.size() < Count; ++i) {
      lines.clear();
      std::istringstream in(mrvtest::ReadFile(Opened));
      for (std::string l; std::getline(in, l);)
        lines.push_back(l);
      if (lines.size() < Count)
        usleep(20000);
    }
    return lines;
  }
  // Children of this process that have ended and are not collected.
  static int Zombies()
  {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      if (!std::getline(stat, line))
        continue;
      const size_t close = line.rfind(')');
      if (close == std::string::npos)
        continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      int ppid = 0;
      rest >> state >> ppid;
      n += state == 'Z' && ppid == getpid();
    }
    return n;
  }

  std::string Opened = Dir + "/opened";
  std::string Path = Dir + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  mrvtest::TScopedEnv PathEnv{"PATH", Path.c_str()};
};

TEST_F(GuiManual, F1OpensTheManualThatComesWithTheProgramInTheUsersLanguage)
{
  Lang().SetLanguage("German");
  Make();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  QTest::keyClick(Window.get(), Qt::Key_F1);
  const std::vector<std::string> opened = OpenedLines(1);
  ASSERT_EQ(opened.size(), 1u);
  const std::string manual = ManualFolder() + "/manual.html";
  EXPECT_EQ(opened[0], "file://" + manual);
  const std::string html = mrvtest::ReadFile(manual);
  for (const std::string& text :
       {Lang().Translate("File"), Lang().Translate("Settings"),
        Lang().Translate("Scan the network (refresh the display)"), Lang().Translate("Rescan interval (minutes)"),
        Lang().Translate("I recognise this computer or device")})
    EXPECT_NE(html.find(HtmlEscape(text)), std::string::npos) << text;
  EXPECT_NE(html.find("<kbd>F5</kbd>"), std::string::npos);
  // Every command says what it does.
  EXPECT_EQ(html.find("</b></td><td></td>"), std::string::npos) << html;
  EXPECT_NE(html.find(HtmlEscape(Lang().Translate("Choose how MAC addresses are written"))), std::string::npos);
  EXPECT_NE(html.find("<h2 id=\"identify\">"), std::string::npos);
  EXPECT_EQ(html.find("Rescan interval (minutes)"), std::string::npos) << "German throughout";
  EXPECT_EQ(html.find(".invalid"), std::string::npos);

  // The opener that ended is collected by the next tick.
  for (int i = 0; i < 200 && Zombies() == 0; ++i)
    usleep(10000);
  Window->MainTimer();
  EXPECT_EQ(Zombies(), 0);

  // The alert window's Help: the manual's page on identifying devices.
  Window->ShowAlert("x", {{"10.0.0.7", "00-19-99-00-00-07"}});
  ASSERT_NE(Window->AlertWindow(), nullptr);
  Window->AlertWindow()->HelpButton()->click();
  const std::vector<std::string> both = OpenedLines(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], "file://" + ManualFolder() + "/identify.html");
  EXPECT_NE(mrvtest::ReadFile(ManualFolder() + "/identify.html").find(HtmlEscape(Lang().Translate("Mark as Known"))),
            std::string::npos);
  Lang().SetLanguage("English");
}

TEST_F(GuiManual, TheMakersLinksShowWhileTheirSettingsHoldAnAddress)
{
  Make();
  const struct {
    const char* Website;
    const char* Contact;
    bool WebsiteShown, ContactShown;
  } cases[] = {
      {"", "", false, false},
      {"https://example.org/", "", true, false},
      {"", "mailto:me@example.org", false, false},
      {"javascript:alert(1)", "http://example.org/help", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Website) + " " + c.Contact);
    Database().WriteConfig(WebsiteUrlSetting, std::string(c.Website));
    Database().WriteConfig(ContactUrlSetting, std::string(c.Contact));
    const std::string html = TfmAbout::BuildAboutHtml();
    EXPECT_EQ(html.find("mrv:website") != std::string::npos, c.WebsiteShown);
    EXPECT_EQ(html.find("mrv:contact") != std::string::npos, c.ContactShown);
  }
}

} // namespace
