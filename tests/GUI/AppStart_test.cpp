// The start-up hooks: the translator and the language setting, the exception
// box behind the event loop, the restart offer, the message-box shortcuts
// and the update checker's boxes.
#include "Core/Core.Common.h"
#include "GUI/GUI.AppStart.h"
#include "GUI/GUI.Common.h"
#include "GUI/GUI.FormTranslator.h"
#include "General/General.OnlineUpdate.h"
#include "GuiApp.h"
#include "support/TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers the next box with button Index and records its kind's message.
struct TAnswer {
  std::string Html, Caption;
  std::vector<std::string> Buttons;
  // The hook captures this, so the object has to stay alive and in place while a box may open.
  // There is one hook slot, and a second TAnswer in the same scope would replace the first.
  explicit TAnswer(int Index)
  {
    BoxSetup().OnBoxCreated = [this, Index](TfmBox& box) {
      Caption = box.windowTitle().toStdString();
      // Captions are appended, so a second box answered by the same object would add to the list.
      for (int i = 0; i < box.ChoiceCount(); ++i)
        Buttons.push_back(box.Choice(i)->text().toStdString());
      // The zero timer puts the click off until an event loop runs. With the box as context, the
      // click is dropped if the box is destroyed first.
      QTimer::singleShot(0, &box, [&box, Index] { box.ButtonClick(Index); });
    };
  }
  ~TAnswer() { BoxSetup().OnBoxCreated = nullptr; }
};

} // namespace

TEST(GuiAppStart, TranslatorAndLanguage)
{
  GuiApp();
  TLanguage lang;
  // ApplyLanguage below changes lang without being handed it, so the installed translator stays
  // tied to this local until RemoveTranslator.
  InstallTranslator(lang, "Mirevane");
  EXPECT_EQ(BoxSetup().DefaultCaption, "Mirevane");
  EXPECT_EQ(mrvtest::ErrorOf([] { InstallFormTranslator(TranslateText); }), "A form translator is installed already");
  const std::string before = lang.CurrentLanguage();
  ApplyLanguage("Klingon"); // no such section: the language stays
  EXPECT_EQ(lang.CurrentLanguage(), before);
  // A reader that throws is absorbed, and the current language stands.
  LoadLanguageSetting([]() -> std::string { throw std::runtime_error("locked"); });
  EXPECT_EQ(lang.CurrentLanguage(), before);
  LoadLanguageSetting([] { return std::string("Chinese (Traditional)"); });
  EXPECT_EQ(lang.CurrentLanguage(), "Chinese (Traditional)");
  EXPECT_EQ(UiFontOverride(), "Noto Sans CJK TC");
  ApplyLanguage("German");
  EXPECT_EQ(lang.CurrentLanguage(), "German");
  // Leaving Chinese has to clear the font override as well, or it would carry over to German.
  EXPECT_EQ(UiFontOverride(), "");
  EXPECT_EQ(TranslateText("Cancel"), lang.Translate("Cancel"));
  {
    TAnswer a(0);
    ShowInfoText("x");
    EXPECT_EQ(a.Caption, "Mirevane");
    EXPECT_EQ(a.Buttons, std::vector<std::string>{lang.Translate("OK")});
  }
  // Without a translator TranslateText returns its input, which also shows that nothing still
  // leads to lang.
  RemoveTranslator();
  EXPECT_EQ(TranslateText("Cancel"), "Cancel");
}

TEST(GuiAppStart, ExceptionsReachingTheLoopAreShownAndTheProgramGoesOn)
{
  TMirevaneApplication& app = GuiApp();
  InstallExceptionBox();
  EXPECT_TRUE(app.CatchesExceptions());
  std::vector<std::string> shown;
  BoxSetup().OnBoxCreated = [&](TfmBox& box) {
    shown.push_back(box.windowTitle().toStdString());
    QTimer::singleShot(0, &box, [&box] { box.ButtonClick(0); });
  };
  BoxSetup().DefaultCaption = "Boxed";
  int after = 0;
  // Context of the timers: its destruction cancels the five-second one, which could otherwise end
  // the loop of a later test.
  QObject scope;
  QTimer::singleShot(0, &scope, [] { throw std::runtime_error("plain <failure>"); });
  QTimer::singleShot(0, &scope, [] { throw EFormattedError("Unable to read %s", {"a<b"}); });
  // The loop goes on after both: it ends once both boxes were answered.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &scope, [&] {
    // The title is recorded when a box is created, so the count alone could reach 2 with a box
    // still open. No active modal widget means that it was answered.
    if (shown.size() >= 2 && !QApplication::activeModalWidget()) {
      ++after;
      poll.stop();
      QCoreApplication::exit(0);
    }
  });
  poll.start(10);
  // Fallback against a hang: if it ends the loop, after is still 0 and the last check fails.
  QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(1); });
  app.exec();
  // The hook refers to the local shown, so it is cleared before that goes out of scope.
  BoxSetup().OnBoxCreated = nullptr;
  BoxSetup().DefaultCaption.clear();
  RemoveExceptionBox();
  EXPECT_FALSE(app.CatchesExceptions());
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(after, 1);
}

TEST(GuiAppStart, ShowExceptionPicksTheHtml)
{
  GuiApp();
  std::vector<std::string> html;
  BoxSetup().OnBoxCreated = [&](TfmBox& box) {
    QTimer::singleShot(0, &box, [&box, &html] {
      // The text is read before the click, while the box is still open.
      html.push_back(box.Body()->Core()->Text());
      box.ButtonClick(0);
    });
  };
  // A formatted error supplies its own HTML, which goes in as it is. A plain one is escaped and
  // its line breaks converted, so "plain <x>\nnext" becomes "plain &lt;x&gt;<br>next".
  ShowException(EFormattedError("Unable to read %s", {"a<b"}));
  ShowException(std::runtime_error("plain <x>\nnext"));
  BoxSetup().OnBoxCreated = nullptr;
  ASSERT_EQ(html.size(), 2u);
  const EFormattedError e("Unable to read %s", {"a<b"});
  EXPECT_NE(html[0].find("<div>" + e.HtmlMessage() + "</div>"), std::string::npos) << html[0];
  EXPECT_NE(html[0].find("msgbox-error"), std::string::npos);
  EXPECT_NE(html[1].find("<div>plain &lt;x&gt;<br>next</div>"), std::string::npos) << html[1];
}

TEST(GuiAppStart, RestartOnlyWhenTheActionEndsTheProgram)
{
  TMirevaneApplication& app = GuiApp();
  // The request is static state, so one left by an earlier test would spoil the checks below.
  TRestarter::Reset();
  int ran = 0;
  {
    TAnswer later(1);
    TRestarter::AskRestart([&] { ++ran; });
    EXPECT_EQ(later.Buttons, (std::vector<std::string>{"Restart Now", "Later"}));
  }
  // Gives an action that was merely queued the chance to run, so that the zero means it was
  // dropped.
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
  {
    TAnswer now(0);
    TRestarter::AskRestart([&] { ++ran; }); // the window only hid itself
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(TRestarter::RestartRequested());
  {
    TAnswer now(0);
    TRestarter::AskRestart([&] {
      ++ran;
      // Accepting the box is not enough: the request is recorded only when the action terminates
      // the application.
      app.Terminate();
    });
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(TRestarter::RestartRequested());
  // Neither parented nor deleted here. The QPointer turns null once RelaunchIfRequested has
  // destroyed the window.
  auto* window = new QWidget;
  QPointer<QWidget> watch(window);
  int restarted = 0;
  RelaunchIfRequested([&] { ++restarted; });
  EXPECT_EQ(restarted, 1);
  EXPECT_TRUE(watch.isNull());
  // Takes back the Terminate above, as later tests use the same application object.
  app.Resume();
  TRestarter::Reset();
  RelaunchIfRequested([&] { ++restarted; });
  EXPECT_EQ(restarted, 1);
}

TEST(GuiAppStart, ShortcutsAndUpdateBoxes)
{
  GuiApp();
  std::vector<std::string> texts;
  // Captured by reference, so each assignment below picks the button for the boxes that follow.
  int answer = 0;
  BoxSetup().OnBoxCreated = [&](TfmBox& box) {
    QTimer::singleShot(0, &box, [&box, &answer, &texts] {
      texts.push_back(box.Body()->Core()->Text());
      // Clamped to the last button: with answer 1, a box of one button gets min(1, 0) = 0.
      box.ButtonClick(std::min(answer, box.ChoiceCount() - 1));
    });
  };
  const TFormatArg args[] = {std::string("<eth0>")};
  // Arguments are escaped and then set in bold, so <eth0> becomes <b>&lt;eth0&gt;</b>. In the
  // detail the line break becomes <br>.
  ShowErrorFmt("No adapter %s", args, "detail\nline");
  EXPECT_NE(texts.back().find("No adapter <b>&lt;eth0&gt;</b><div class=\"detail\">detail<br>line</div>"),
            std::string::npos);
  EXPECT_TRUE(AskQuestionFmt("Delete %s?", args, "Yes", "No"));
  answer = 1;
  EXPECT_FALSE(AskWarningFmt("Delete %s?", args, "Yes", "No"));
  // The answer is still 1 here, which declines the update.
  EXPECT_FALSE(ShowUpdateFoundBox("English", "Mirevane", "1.0", "2.0<"));
  const std::string colon = TranslateUpdateText("English", ": ");
  EXPECT_NE(texts.back().find("New version of <b>Mirevane</b> is available!<div class=\"detail\">Your version" + colon +
                              "1.0<br>New version" + colon + "<b>2.0&lt;</b></div>"),
            std::string::npos)
      << texts.back();
  answer = 0;
  EXPECT_TRUE(AskAutoUpdateBox("English", 2, "Check?"));
  answer = 1;
  EXPECT_FALSE(AskAutoUpdateBox("English", 2, "Check?"));
  // The same answer that declined kind 2 gives true for kind 1.
  EXPECT_TRUE(AskAutoUpdateBox("English", 1, "Failed"));
  const size_t count = texts.size();
  // An unknown kind returns true without opening a box, so the number of recorded texts must not
  // grow.
  EXPECT_TRUE(AskAutoUpdateBox("English", 7, "never shown"));
  EXPECT_EQ(texts.size(), count);
  BoxSetup().OnBoxCreated = nullptr;
}

// The new-version box writes the colon after its labels as the language's
// other texts do: " : " in French, the full-width colon in Chinese, ": "
// elsewhere.
TEST(GuiAppStart, TheUpdateBoxSpellsItsColonsAsTheOtherDialogs)
{
  GuiApp();
  std::string text;
  BoxSetup().OnBoxCreated = [&](TfmBox& box) {
    QTimer::singleShot(0, &box, [&box, &text] {
      text = box.Body()->Core()->Text();
      box.ButtonClick(1);
    });
  };
  for (const char* language :
       {"English", "German", "French", "Chinese (Simplified)", "Chinese (Traditional)", "Japanese"}) {
    SCOPED_TRACE(language);
    // Sets the language for the expected texts, while the box is given its own as an argument.
    Lang().SetLanguage(language);
    // The separator of a label the status line shows.
    const std::string known = Lang().Translate("Known devices: %d");
    // Cuts the text before the number: "Known devices: %d" gives "Known devices: ", whose colon at
    // index 13 yields the separator ": ".
    const std::string head = known.substr(0, known.rfind("%d"));
    const size_t ascii = head.rfind(':'), wide = head.rfind("\uFF1A");
    // Takes the later of the two colons, or the one that exists. With neither, the result is npos
    // and the assertion stops the test.
    size_t at = wide != std::string::npos && (ascii == std::string::npos || wide > ascii) ? wide : ascii;
    ASSERT_NE(at, std::string::npos) << known;
    // A space before the colon belongs to the separator, as in the French " : ". The test for at >
    // 0 keeps the index from going below the start.
    if (at > 0 && head[at - 1] == ' ')
      --at;
    const std::string colon = head.substr(at);
    EXPECT_FALSE(ShowUpdateFoundBox(language, "Mirevane", "1.0", "2.0"));
    EXPECT_NE(text.find(HtmlEscape(Lang().Translate("Your version") + colon + "1.0")), std::string::npos)
        << "[" << colon << "] " << text;
    // The match ends at the colon because the new version follows inside a bold tag.
    EXPECT_NE(text.find(HtmlEscape(Lang().Translate("New version") + colon)), std::string::npos) << text;
  }
  BoxSetup().OnBoxCreated = nullptr;
  // Lang() is shared, so English is put back for the tests that follow.
  Lang().SetLanguage("English");
}
