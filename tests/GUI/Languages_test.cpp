// The window in the user's language: the Language menu names each language
// in its own language too, and the comments the program gave devices by
// itself speak the language the program runs in.
#include "GUI/GUI.Mnemonics.h"

#include "MainWindowTest.h"

#include <QAction>
#include <QActionGroup>

namespace {

// Checks the captions of the Language menu, and that comments the program wrote itself are
// translated when the window is made. For the latter, devices are saved, the catalog in memory is
// dropped and the language switched before Make; then both the live catalog and a fresh load from
// the database must show the new texts.
class GuiLanguages : public TMainWindowTest {};

TEST_F(GuiLanguages, TheMenuNamesEachLanguageInItsOwnToo)
{
  Make();
  std::vector<std::string> texts;
  for (QAction* a : Window->LanguageActions()->actions())
    texts.push_back(WithoutMnemonic(a->text().toStdString()));
  ASSERT_EQ(texts.size(), 33u);
  for (const char* expected : {"English", "Deutsch (German)", "日本語 (Japanese)", "Français (French)",
                               "简体中文 (Chinese (Simplified))", "Русский (Russian)", "Ελληνικά (Greek)"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
}

TEST_F(GuiLanguages, CommentsTheProgramGaveFollowTheLanguageItRunsIn)
{
  // The stored texts mix English and German, so a comment must be recognised whatever language it
  // was written in. The user's own text and an empty comment stay as they are.
  const struct {
    const char* Mac;
    const char* Stored;
    const char* Shown;
  } devices[] = {
      {"02:00:00:00:00:01", "This computer", "このコンピューター"},
      {"02:00:00:00:00:02", "Internet-Gateway", "インターネット ゲートウェイ"},
      {"02:00:00:00:00:03", "Locally administered address", "ローカル管理アドレス"},
      {"02:00:00:00:00:04", "My laptop", "My laptop"},
      {"02:00:00:00:00:05", "", ""},
  };
  for (const auto& d : devices) {
    TDeviceItem& rec = DeviceDict().FindOrAdd(THWAddr::Parse(d.Mac));
    rec.Info = d.Stored;
    Database().SaveDevice(rec);
  }
  DoneDeviceDict();
  Lang().SetLanguage("Japanese");
  Make();
  TDeviceDict stored;
  stored.LoadFromDb();
  for (const auto& d : devices) {
    SCOPED_TRACE(d.Mac);
    ASSERT_NE(DeviceDict().Find(THWAddr::Parse(d.Mac)), nullptr);
    EXPECT_EQ(DeviceDict().Find(THWAddr::Parse(d.Mac))->Info, d.Shown);
    ASSERT_NE(stored.Find(THWAddr::Parse(d.Mac)), nullptr);
    EXPECT_EQ(stored.Find(THWAddr::Parse(d.Mac))->Info, d.Shown) << "and so it is stored";
  }
  // The language is shared by the whole process, so it is set back for tests that follow.
  Lang().SetLanguage("English");
}

} // namespace
