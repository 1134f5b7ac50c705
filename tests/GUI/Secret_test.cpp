// The mail password and a Secret Service that is there but never answers
// (a stand-in on the test's private session bus that takes the service's
// name, writes down every call and replies to none): the window starts
// without asking it, and the settings, which need the password, ask it and
// give up after a few seconds with the reason, leaving the stored password
// where it is.
#include "GUI/GUI.SettingsDialog.h"
#include "OSUtil/OSUtil.SecretStore.h"

#include "MainWindowTest.h"
#include "support/ProtoTestSupport.h"

#include <QLineEdit>

#include <unistd.h>

#include <functional>

namespace {

const char* const SilentService = R"(
import sys
import dbus, dbus.lowlevel, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
log = open(sys.argv[1], "a")
def calls(connection, message):
    if message.get_type() == dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
        log.write("%s.%s\n" % (message.get_interface(), message.get_member()))
        log.flush()
        return dbus.lowlevel.HANDLER_RESULT_HANDLED
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
bus.add_message_filter(calls)
bus.request_name("org.freedesktop.secrets")
log.write("ready\n")
log.flush()
GLib.MainLoop().run()
)";

bool WaitFor(const std::function<bool()>& Done, int Ms)
{
  for (int waited = 0; waited <= Ms; waited += 20) {
    if (Done())
      return true;
    usleep(20000);
  }
  return false;
}

class GuiSecret : public TMainWindowTest {
protected:
  void TearDown() override
  {
    TMainWindowTest::TearDown();
    DoneSecretStore();
  }
  // The stand-in on the bus, and mail settings that sign in.
  void StartSilentService()
  {
    MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import dbus, gi.repository.GLib"}) == 0,
                "python3-dbus and python3-gi");
    MRV_REQUIRE(std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr, "a session bus of the test's own");
    mrvtest::WriteFile(Dir + "/service.py", SilentService);
    Service = std::make_unique<prototest::TPeerProcess>(
        std::vector<std::string>{mrvtest::Python(), Dir + "/service.py", Calls}, Dir + "/service.log");
    ASSERT_TRUE(WaitFor([&] { return mrvtest::ReadFile(Calls).find("ready") != std::string::npos; }, 10000))
        << mrvtest::ReadFile(Dir + "/service.log");
    Database().WriteConfig("AdvEnableMail", true);
    Database().WriteConfig("AdvAutoSmtp", false);
    Database().WriteConfig("AdvMailUserName", "watcher");
  }
  std::string Calls = Dir + "/calls";
  std::unique_ptr<prototest::TPeerProcess> Service;
};

TEST_F(GuiSecret, TheWindowStartsWithoutTheSecretServiceAndTheSettingsGiveItUpInTime)
{
  StartSilentService();
  if (IsSkipped() || HasFatalFailure())
    return;
  Database().WriteConfig("AdvMailPassword", std::string(StoredSecretMarker));

  Make();
  Window->SaveSettings();
  EXPECT_EQ(mrvtest::ReadFile(Calls), "ready\n") << "nothing asked the Secret Service while the window started";

  // The settings show the password: the service is asked now, and given up.
  bool shown = false;
  Window->OnRunSettings = [&](TfmSettings&) {
    shown = true;
    return false;
  };
  Window->SettingsExecute();
  EXPECT_TRUE(shown);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], std::string(SecretServiceNoAnswerText) + "|");
  EXPECT_NE(mrvtest::ReadFile(Calls).find("org.freedesktop"), std::string::npos) << "it was asked";
  // The stored password stays as it was.
  Window->SaveSettings();
  EXPECT_EQ(Database().ReadConfigText("AdvMailPassword", ""), StoredSecretMarker);
}

TEST_F(GuiSecret, APasswordTypedWhileTheServiceDoesNotAnswerIsNotDroppedSilently)
{
  StartSilentService();
  if (IsSkipped() || HasFatalFailure())
    return;

  Database().WriteConfig("GenIfName", "eth9");
  Database().WriteConfig("AdvMailServer", "mail.example");
  Database().WriteConfig("AdvRecipients", "me@example.org");
  Database().WriteConfig("AdvMailConnection", 1);
  Make();
  // OK keeps the dialog open with the password and says why; a cleared
  // field, which needs nothing stored, closes it.
  std::vector<std::string> said;
  bool refused = false;
  Window->OnRunSettings = [&](TfmSettings& d) {
    d.OnMessage = [&](TBoxKind, const std::string& Text, const std::string&) { said.push_back(Text); };
    d.edPassword->setText("typed while the keyring hangs");
    d.ButtonRow()->OKButton()->click();
    refused = d.result() != mrOk;
    EXPECT_EQ(d.edPassword->text().toStdString(), "typed while the keyring hangs");
    d.edPassword->clear();
    d.ButtonRow()->OKButton()->click();
    return d.result() == mrOk;
  };
  Window->SettingsExecute();
  EXPECT_TRUE(refused) << "the settings did not close as saved";
  ASSERT_EQ(said.size(), 1u) << said.back();
  EXPECT_EQ(said[0], std::string("The mail password could not be stored: ") + SecretServiceNoAnswerText);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Database().ReadConfigText("AdvMailPassword", "x"), "");
}

} // namespace
