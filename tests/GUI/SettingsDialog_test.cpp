// The settings dialog: limits, validation messages with their page and
// focus, connection kinds, the test e-mail, adapter choice and prefix rules
// against a real database file.
#include "Core/Core.AutoRun.h"
#include "Core/Core.Database.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Settings.h"
#include "GUI/GUI.SettingsDialog.h"
#include "General/General.Email.h"
#include "OSUtil/OSUtil.SecretStore.h"
#include "support/QtWait.h"
#include "support/StaticIfList.h"
#include "support/TestSupport.h"

#include "GuiApp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTest>

#include <memory>

using namespace mrvtest;

namespace {

// What the dialog's message hook received. Texts grows with each box, so its size counts the
// boxes, while Detail and Kind hold just the last one and belong to Texts.back().
struct TMessages {
  std::vector<std::string> Texts;
  std::string Detail;
  TBoxKind Kind = bkPlain;
};

// A dialog whose message boxes, mail and autostart entry stay in the test.
struct TDialog {
  // The order of these members matters. Dir comes first because Config and Db are built from it.
  // Form comes last, so it is destroyed first, while the rules, the database, the adapters and the
  // autostart object it has pointers to still exist.
  std::string Dir = TempDir();
  TScopedEnv Config{"XDG_CONFIG_HOME", Dir.c_str()};
  TAutoRunStatus AutoRun{"/usr/bin/true"};
  TPartialList Rules;
  TDatabase Db{Dir + "/Mirevane.DB"};
  TStaticIfList Adapters;
  TMessages Msgs;
  std::unique_ptr<TfmSettings> Form;

  // GuiApp() has to run before Open(), since a widget needs the application object. Form is a null
  // pointer until then. The adapter is added before the list is filled, so a new TDialog starts
  // with eth0 chosen and is not refused for lack of an adapter.
  TDialog()
  {
    GuiApp();
    Lang().SetLanguage("English");
    Open();
    AddAdapter("eth0", "10.1.0.5", "255.255.0.0", "10.1.0.1");
    Form->SetAdapterContext("eth0", &Adapters);
    Form->FillAdapterList();
  }
  // A new dialog (it reads the rules when it is made).
  void Open()
  {
    // Replaces any earlier dialog along with the values typed into it. The adapter context is not
    // set here, so a test that calls Open() again and then accepts has to set it itself.
    Form = std::make_unique<TfmSettings>(nullptr, &Rules, &AutoRun);
    Form->Db = &Db;
    Form->OnMessage = [this](TBoxKind Kind, const std::string& Text, const std::string& Detail) {
      Msgs.Kind = Kind;
      Msgs.Texts.push_back(Text);
      Msgs.Detail = Detail;
    };
  }
  // A second call with the same name adds another address to that adapter. Addresses and Masks
  // grow together, so equal indexes belong together; an empty Gw leaves the adapter without a
  // gateway.
  void AddAdapter(const std::string& Name, const std::string& Addr, const std::string& Mask, const std::string& Gw)
  {
    TIfItem& a = Adapters.FindOrAdd(Name);
    a.Addresses.push_back(TIPAddr::Parse(Addr).V4);
    a.Masks.push_back(TIPAddr::Parse(Mask).V4);
    if (!Gw.empty())
      a.Gateways.push_back(TIPAddr::Parse(Gw));
  }
  // Runs the check behind OK without closing the dialog. CanAccept clears the flag to refuse, so
  // it must start as true. A successful check is not free of effects: it also writes the prefix
  // rules and the autostart entry.
  bool Accept()
  {
    bool ok = true;
    Form->CanAccept(ok);
    return ok;
  }
};

// Runs the layout passes the last changes asked for, as the event loop
// would next, instead of waiting a while for them.
void RunLayoutPasses()
{
  // A null receiver means the posted events of all objects in this thread. Other kinds of events
  // stay in the queue, so timers and queued links do not run here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

} // namespace

// Checks the text function by itself first, then that choosing a kind in the dialog puts its
// result in the server field.
TEST(GuiSettingsDialog, ConnectionKindsWriteTheirPort)
{
  // Kind is the index in the connection box: 0 gives port 25, 1 gives 587, 2 gives 465, and -1
  // (nothing chosen) leaves the text alone. An old port is replaced along with anything after it:
  // "mail.example.com:25:9" with kind 2 becomes "mail.example.com:465".
  struct TCase {
    std::string Text;
    int Kind;
    std::string Expected;
  } cases[] = {
      {"mail.example.com:2525", 1, "mail.example.com:587"},
      {"mail.example.com", 1, "mail.example.com:587"},
      {"", 1, ":587"},
      {"mail.example.com:587", 0, "mail.example.com:25"},
      {"mail.example.com:25:9", 2, "mail.example.com:465"},
      {"mail.example.com:2525", -1, "mail.example.com:2525"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ServerTextWithPort(c.Text, c.Kind), c.Expected) << c.Text << " kind " << c.Kind;

  TDialog d;
  d.Form->edMailServer->setText("smtp.example.org");
  d.Form->cmbConnType->setCurrentIndex(2);
  // Qt emits activated when the user picks an item, not when code sets the index, so the test has
  // to emit it.
  emit d.Form->cmbConnType->activated(2);
  EXPECT_EQ(d.Form->edMailServer->text().toStdString(), "smtp.example.org:465");
  TSettings s;
  d.Form->StoreTo(s);
  EXPECT_EQ(s.AdvMailConnection, 2);
  EXPECT_EQ(s.AdvMailServer, "smtp.example.org:465");
}

TEST(GuiSettingsDialog, LimitsAndRoundTripOfValues)
{
  TDialog d;
  TSettings in;
  // Three values outside the limits: 5000 comes back as 1440, 10 is raised to 64 and 99 is lowered
  // to 10. The retention of 2 below is within its limits and must pass unchanged.
  in.GenRescanFreq = 5000;
  in.GenMaxThreads = 10;
  in.GenRetryAttempts = 99;
  in.AdvDataRetention = 2;
  in.AdvMailConnection = 7; // out of range: no item, the setting stays
  in.AdvCustRange = "10.0.0.1-10.0.0.9";
  in.AdvEnableMail = true;
  in.AdvAutoSmtp = false;
  // A relay makes automatic sending available, which the last step of this test switches on.
  in.MailRelayUrl = "https://relay.test/common/sendmail";
  in.MailRelayFromAddress = "no-reply@relay.test";
  in.AdvMailPassword = "s3cret";
  d.Form->LoadFrom(in);
  EXPECT_EQ(d.Form->seRescanFreq->value(), 1440);
  EXPECT_EQ(d.Form->seMaxThreads->value(), 64);
  EXPECT_EQ(d.Form->seRetryAttempts->value(), 10);
  EXPECT_EQ(d.Form->seMaxThreads->singleStep(), 64);
  EXPECT_EQ(d.Form->seRescanFreq->singleStep(), 10);
  EXPECT_EQ(d.Form->edPassword->echoMode(), QLineEdit::Password);
  TSettings out;
  // The 7 loaded above selects no item, so StoreTo must leave this field as it finds it. Starting
  // from 1 tells that apart from storing the 7 or a default 0.
  out.AdvMailConnection = 1;
  d.Form->StoreTo(out);
  EXPECT_EQ(out.GenRescanFreq, 1440);
  EXPECT_EQ(out.AdvDataRetention, 2);
  EXPECT_EQ(out.AdvMailConnection, 1);
  EXPECT_EQ(out.AdvCustRange, "10.0.0.1-10.0.0.9");
  EXPECT_EQ(out.AdvMailPassword, "s3cret");
  // The name comes from the adapter box that TDialog filled; the loaded settings never named an
  // adapter.
  EXPECT_EQ(out.GenIfName, "eth0");

  // The mail controls follow the two check boxes.
  d.Form->cbEnableEmail->setChecked(false);
  EXPECT_FALSE(d.Form->edRecipients->isEnabled());
  EXPECT_FALSE(d.Form->edMailServer->isEnabled());
  d.Form->cbEnableEmail->setChecked(true);
  EXPECT_TRUE(d.Form->edRecipients->isEnabled());
  EXPECT_TRUE(d.Form->edMailServer->isEnabled());
  // The server and password fields serve sending through the user's own server, so they go off
  // although mail itself is still on.
  d.Form->cbAutoSmtp->setChecked(true);
  EXPECT_FALSE(d.Form->edMailServer->isEnabled());
  EXPECT_FALSE(d.Form->edPassword->isEnabled());
}

// The box and the stored key are one value, off in a new database; while
// it is on without the service's address and phrase, the dialog says that
// the service is not configured.
TEST(GuiSettingsDialog, OnlineRecognitionIsOneStoredSettingOffByDefault)
{
  TDialog d;
  auto store = CreateFileSecretStore(d.Dir + "/secrets");
  // Reads the database into a new model and shows it in a new dialog, so the checks after it see
  // what was stored and not what an earlier dialog still held.
  const auto load = [&] {
    TSettingsModel m;
    m.LoadSettings(d.Db, *store, {});
    d.Open();
    d.Form->LoadFrom(m.Values);
    return m;
  };
  // Counts the stored rows of one key. A read by name would not show that a save had added a
  // second row beside the first.
  const auto rows = [&](const std::string& name) {
    int n = 0;
    d.Db.WithStatement("SELECT COUNT(*) AS N FROM CONFIG WHERE NAME = :NAME", [&] {
      d.Db.BindText("NAME", name);
      if (d.Db.Step())
        n = d.Db.ColumnInt("N");
    });
    return n;
  };
  // An older version's key, written with its old default, switches nothing on.
  d.Db.WriteConfig("AdvOnlineRecog", true);
  TSettingsModel m = load();
  // The field and the old key share a name, but the value is stored under "OnlineRecognition".
  // That key is still missing here, so the setting is off.
  EXPECT_FALSE(m.Values.AdvOnlineRecog);
  EXPECT_FALSE(d.Form->cbOnlineRecog->isChecked());
  EXPECT_NE(d.Form->cbOnlineRecog->text().toStdString().find("sends device metadata to a cloud service"),
            std::string::npos);
  // The dialog is never shown in this test, so isVisible() would be false for any child.
  // isHidden() tells whether the label itself was hidden.
  EXPECT_TRUE(d.Form->lbRecognitionNote->isHidden()) << "off: nothing to configure";

  // Switched on in the dialog: no endpoint, so the note shows; accepted and
  // saved, the stored key holds it.
  d.Form->cbOnlineRecog->setChecked(true);
  EXPECT_FALSE(d.Form->lbRecognitionNote->isHidden());
  EXPECT_EQ(d.Form->lbRecognitionNote->text().toStdString(), "Online recognition is not configured");
  d.Form->StoreTo(m.Values);
  m.SaveSettings(d.Db, *store, {});
  // The default is the opposite of the expected value, so a key that was never written fails the
  // check. The read at the end of the test uses true for the same reason.
  EXPECT_TRUE(d.Db.ReadConfigBool("OnlineRecognition", false));
  EXPECT_EQ(rows("OnlineRecognition"), 1);
  m = load();
  EXPECT_TRUE(m.Values.AdvOnlineRecog);
  EXPECT_TRUE(d.Form->cbOnlineRecog->isChecked());
  EXPECT_FALSE(d.Form->lbRecognitionNote->isHidden());

  // With the service's address and phrase the note goes; the save leaves
  // both as they are stored.
  const struct {
    const char* Endpoint;
    const char* Phrase;
    // Whether the note must show. Address and phrase are both needed, so one without the other
    // keeps it.
    bool Note;
  } cases[] = {
      {"https://rec.example", "dGVzdC1waHJhc2UtMjEtYnl0ZXMh", false},
      {"https://rec.example", "", true},
      {"", "dGVzdC1waHJhc2UtMjEtYnl0ZXMh", true},
      {"http://rec.example", "dGVzdC1waHJhc2UtMjEtYnl0ZXMh", true}, // not over the network in the clear
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Endpoint + std::string(" ") + c.Phrase);
    d.Db.WriteConfig("RecognitionEndpoint", c.Endpoint);
    d.Db.WriteConfig("RecognitionClientPhrase", c.Phrase);
    // The switch is still on in the database from the save above, so the note depends on these two
    // values alone.
    m = load();
    EXPECT_EQ(d.Form->lbRecognitionNote->isHidden(), !c.Note);
    m.SaveSettings(d.Db, *store, {});
    // The "?" tells a missing key from a stored empty text, which two of the cases expect.
    EXPECT_EQ(d.Db.ReadConfigText("RecognitionEndpoint", "?"), c.Endpoint);
    EXPECT_EQ(d.Db.ReadConfigText("RecognitionClientPhrase", "?"), c.Phrase);
  }
  // The last case left an address that keeps the note up, so it is the switch that hides it here.
  d.Form->cbOnlineRecog->setChecked(false);
  EXPECT_TRUE(d.Form->lbRecognitionNote->isHidden());
  d.Form->StoreTo(m.Values);
  m.SaveSettings(d.Db, *store, {});
  EXPECT_FALSE(d.Db.ReadConfigBool("OnlineRecognition", true));
}

TEST(GuiSettingsDialog, ValidationMessagesPagesAndFocus)
{
  // Setup changes a new dialog, then the check behind OK runs. With an empty Message the loop does
  // not look at Page and Focus, which is why those cases give 0 and a null function.
  struct TCase {
    const char* Name;
    std::function<void(TfmSettings&)> Setup;
    std::string Message; // empty: accepted
    int Page;
    std::function<QWidget*(TfmSettings&)> Focus;
  } cases[] = {
      {"mail without recipient",
       [](TfmSettings& f) {
         f.cbEnableEmail->setChecked(true);
         f.edMailServer->setText("smtp.example.org");
       },
       "Please enter your SMTP server and a recipient", 3, [](TfmSettings& f) { return f.edRecipients; }},
      {"mail without server",
       [](TfmSettings& f) {
         // The message is the same as in the case before; the focused field is what shows the user
         // which entry is missing.
         f.cbEnableEmail->setChecked(true);
         f.cbAutoSmtp->setChecked(false);
         f.edRecipients->setText("me@example.org");
       },
       "Please enter your SMTP server and a recipient", 3, [](TfmSettings& f) { return f.edMailServer; }},
      {"automatic mail needs no server",
       [](TfmSettings& f) {
         // The relay has no control of its own here and comes in through LoadFrom. That call has
         // to be first, because it also sets the controls changed below.
         TSettings relay;
         relay.MailRelayUrl = "https://relay.test/common/sendmail";
         relay.MailRelayFromAddress = "no-reply@relay.test";
         f.LoadFrom(relay);
         f.cbEnableEmail->setChecked(true);
         f.cbAutoSmtp->setChecked(true);
         f.edRecipients->setText("me@example.org");
       },
       "", 0, nullptr},
      {"automatic mail without a relay needs a server",
       [](TfmSettings& f) {
         // The check mark alone does not excuse the empty server field: no relay was loaded, so
         // the dialog asks for a server as if automatic sending were off.
         f.cbEnableEmail->setChecked(true);
         f.cbAutoSmtp->setChecked(true);
         f.edRecipients->setText("me@example.org");
       },
       "Please enter your SMTP server and a recipient", 3, [](TfmSettings& f) { return f.edMailServer; }},
      {"password over an unencrypted connection",
       [](TfmSettings& f) {
         f.cbEnableEmail->setChecked(true);
         f.cbAutoSmtp->setChecked(false);
         f.edRecipients->setText("me@example.org");
         f.edMailServer->setText("smtp.example.org:25");
         // Kind 0 is the unencrypted connection. Together with a user name and password it is
         // refused, and the focus goes to this box because changing the kind is the remedy.
         f.cmbConnType->setCurrentIndex(0);
         f.edUserName->setText("me");
         f.edPassword->setText("pw");
       },
       "The user name and password would be sent unencrypted: choose a secure connection", 3,
       [](TfmSettings& f) { return f.cmbConnType; }},
      {"password over STARTTLS",
       [](TfmSettings& f) {
         f.cbEnableEmail->setChecked(true);
         f.cbAutoSmtp->setChecked(false);
         f.edRecipients->setText("me@example.org");
         f.edMailServer->setText("smtp.example.org:587");
         // Differs from the refused case just in the port and this kind, so the encryption is what
         // makes the same credentials acceptable.
         f.cmbConnType->setCurrentIndex(1);
         f.edUserName->setText("me");
         f.edPassword->setText("pw");
       },
       "", 0, nullptr},
      {"range of 65536", [](TfmSettings& f) { f.edCustomRange->setText("10.0.0.0/16"); },
       "The IP address range is too large", 1, [](TfmSettings& f) { return f.edCustomRange; }},
      {"range of 65535", [](TfmSettings& f) { f.edCustomRange->setText("10.0.0.1-10.0.255.255"); }, "", 0, nullptr},
      {"two ranges of 40000",
       [](TfmSettings& f) { f.edCustomRange->setText("10.0.0.1-10.0.156.64, 10.1.0.1-10.1.156.64"); },
       "The IP address range is too large", 1, [](TfmSettings& f) { return f.edCustomRange; }},
      {"range that does not parse", [](TfmSettings& f) { f.edCustomRange->setText("10.0.0.1-banana"); },
       "10.0.0.1-banana is not a valid range", 1, [](TfmSettings& f) { return f.edCustomRange; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDialog d;
    c.Setup(*d.Form);
    const bool ok = d.Accept();
    EXPECT_EQ(ok, c.Message.empty());
    if (c.Message.empty()) {
      EXPECT_TRUE(d.Msgs.Texts.empty());
      continue;
    }
    // One message exactly: the check stops at the first problem. The assertion also guards the
    // access to Texts[0] below.
    ASSERT_EQ(d.Msgs.Texts.size(), 1u);
    EXPECT_EQ(d.Msgs.Texts[0], c.Message);
    EXPECT_EQ(d.Msgs.Kind, bkError);
    EXPECT_EQ(d.Form->CurrentPage(), c.Page);
    // The dialog is not shown, so no control can have the keyboard focus. focusWidget() still
    // names the child that setFocus was last called on.
    EXPECT_EQ(d.Form->focusWidget(), c.Focus(*d.Form));
  }
}

TEST(GuiSettingsDialog, AdapterChoice)
{
  // Nothing configured: the last adapter with a gateway; an adapter whose
  // first address is 0.0.0.0 is listed when another is set.
  TDialog d;
  d.AddAdapter("wlan0", "0.0.0.0", "0.0.0.0", "");
  TIfItem& wlan = d.Adapters.FindOrAdd("wlan0");
  wlan.Addresses.push_back(TIPAddr::Parse("192.168.5.2").V4);
  wlan.Masks.push_back(TIPAddr::Parse("255.255.255.0").V4);
  d.AddAdapter("eth1", "172.16.0.2", "255.255.0.0", "172.16.0.1");
  d.AddAdapter("down0", "0.0.0.0", "0.0.0.0", "");
  d.Form->SetAdapterContext("", &d.Adapters);
  d.Form->FillAdapterList();
  // Of the four adapters down0 is left out, since its one address is 0.0.0.0. That leaves eth0,
  // wlan0 and eth1.
  ASSERT_EQ(d.Form->cmbIfList->count(), 3);
  // The text shows the first address, even though it was the second that got the adapter listed.
  EXPECT_EQ(d.Form->cmbIfList->itemText(1).toStdString(), "wlan0 (0.0.0.0 / 0.0.0.0)");
  // eth0 has a gateway too; eth1 at index 2 is chosen because it is the last one that does.
  EXPECT_EQ(d.Form->cmbIfList->currentIndex(), 2);

  // A configured adapter that is no longer up: no selection, OK passes and
  // the setting stays.
  d.Form->SetAdapterContext("ETH9", &d.Adapters);
  d.Form->FillAdapterList();
  EXPECT_EQ(d.Form->cmbIfList->currentIndex(), -1);
  EXPECT_TRUE(d.Accept());
  TSettings s;
  // Spelled differently from the "ETH9" of the context, so the check below also shows that StoreTo
  // left the field untouched and did not copy the context's name.
  s.GenIfName = "eth9";
  d.Form->StoreTo(s);
  EXPECT_EQ(s.GenIfName, "eth9");
  d.Form->SetAdapterContext("ETH1", &d.Adapters);
  d.Form->FillAdapterList();
  EXPECT_EQ(d.Form->cmbIfList->currentIndex(), 2) << "the name is compared without case";

  // None configured and none chosen.
  d.Form->SetAdapterContext("", nullptr);
  // With a null adapter list there is nothing to choose from. Unlike the missing ETH9 above, no
  // configured name excuses the empty selection, so OK is refused.
  d.Form->FillAdapterList();
  EXPECT_FALSE(d.Accept());
  EXPECT_EQ(d.Msgs.Texts.back(), "You must select a network adapter");
  EXPECT_EQ(d.Form->CurrentPage(), 0);
}

// The program comes without a mail relay: the e-mail page then does not
// offer automatic sending, and says why; with a relay set it does.
TEST(GuiSettingsDialog, AutomaticSendingOnlyWithAMailRelay)
{
  TDialog d;
  TSettings in;
  in.AdvEnableMail = true;
  in.AdvAutoSmtp = true; // kept from a time with a relay
  d.Form->LoadFrom(in);
  EXPECT_FALSE(d.Form->cbAutoSmtp->isChecked());
  EXPECT_FALSE(d.Form->cbAutoSmtp->isEnabled());
  EXPECT_FALSE(d.Form->lbRelayMissing->isHidden());
  EXPECT_TRUE(d.Form->edMailServer->isEnabled());
  TSettings out;
  // StoreTo takes the box as it is shown, so saving without a relay turns the kept choice off in
  // the stored settings.
  d.Form->StoreTo(out);
  EXPECT_FALSE(out.AdvAutoSmtp);

  in.MailRelayUrl = "https://relay.test/common/sendmail";
  in.MailRelayFromAddress = "no-reply@relay.test";
  // The settings still ask for automatic sending, as StoreTo wrote to another object; with the
  // relay present the same value now switches the box on.
  d.Form->LoadFrom(in);
  EXPECT_TRUE(d.Form->cbAutoSmtp->isChecked());
  EXPECT_TRUE(d.Form->cbAutoSmtp->isEnabled());
  EXPECT_TRUE(d.Form->lbRelayMissing->isHidden());
  EXPECT_FALSE(d.Form->edMailServer->isEnabled());
}

TEST(GuiSettingsDialog, TestEmail)
{
  TDialog d;
  int sends = 0;
  std::string result = "";
  d.Form->OnSendMail = [&](const TEmailSettings& S, TEmailMessage& M, std::string& Error) {
    ++sends;
    EXPECT_EQ(S.Host, "smtp.example.org");
    EXPECT_EQ(S.Port, 465);
    EXPECT_EQ(S.Connection, 2);
    EXPECT_EQ(M.Subject, "Test message from Mirevane");
    EXPECT_EQ(M.To, "me@example.org");
    Error = result;
    return result.empty();
  };
  d.Form->cbEnableEmail->setChecked(true);
  d.Form->cbAutoSmtp->setChecked(false);
  // The button needs a recipient and a server. Both are still empty here, and filling them is
  // enough to enable it.
  EXPECT_FALSE(d.Form->TestEmailEnabled());
  d.Form->edRecipients->setText("me@example.org");
  d.Form->edMailServer->setText("smtp.example.org:465");
  EXPECT_TRUE(d.Form->TestEmailEnabled());
  // Chosen before the credentials are used, because TestEmail refuses to send them over kind 0, as
  // the end of this test shows.
  d.Form->cmbConnType->setCurrentIndex(2);
  d.Form->edUserName->setText("me");
  d.Form->edPassword->setText("pw");
  d.Form->TestEmail();
  EXPECT_EQ(d.Msgs.Kind, bkSuccess);
  EXPECT_EQ(d.Msgs.Texts.back(), "Email sent successfully");
  result = "554 refused";
  d.Form->TestEmail();
  EXPECT_EQ(d.Msgs.Kind, bkError);
  EXPECT_EQ(d.Msgs.Texts.back(), "Email sending failed");
  EXPECT_EQ(d.Msgs.Detail, "554 refused");
  EXPECT_EQ(sends, 2);

  // Credentials over an unencrypted connection never leave.
  d.Form->cmbConnType->setCurrentIndex(0);
  d.Form->TestEmail();
  // The count is unchanged, so the refusal came before the mail hook was called.
  EXPECT_EQ(sends, 2);
  EXPECT_EQ(d.Msgs.Texts.back(), "Email sending failed");
  EXPECT_EQ(d.Msgs.Detail, "The user name and password would be sent unencrypted: choose a secure connection");
}

TEST(GuiSettingsDialog, PrefixRulesApplyOnlyOnAccept)
{
  TDialog d;
  // One rule saved before the dialog opens.
  auto saved = std::make_unique<TPartialItem>();
  saved->Prefix = {0x00, 0x11, 0x22};
  saved->Info = "old";
  // Goes into the list and the database together. The dialog TDialog made read the rules while
  // there were none, hence the new one below.
  d.Rules.AddAndSave(std::move(saved), &d.Db);
  d.Open();
  // Accept() at the end needs this name. The adapter box of the new dialog is not filled, and a
  // configured name is enough to pass without a selection.
  d.Form->SetAdapterContext("eth0", &d.Adapters);
  ASSERT_EQ(d.Form->RuleTexts().size(), 1u);

  std::vector<std::pair<std::string, std::string>> answers;
  // Answers the prompt for a new rule with the front of the queue and removes it. Returning true
  // stands for OK.
  d.Form->OnAskPrefix = [&](std::string& P, std::string& C) {
    P = answers.front().first;
    C = answers.front().second;
    answers.erase(answers.begin());
    return true;
  };
  // Queues the answer before AddPartial() asks for it; the other way round the hook would read
  // from an empty vector.
  auto add = [&](const std::string& P, const std::string& C) {
    answers.push_back({P, C});
    d.Form->AddPartial();
  };
  add("00-11-22", "again");
  // The prefix is compared by its bytes, not its spelling: "00-11-22" equals the saved 00 11 22.
  EXPECT_EQ(d.Msgs.Texts.back(), "Duplicates are not allowed");
  add("AA:BB:CC", "temporary");
  add("zz", "not a prefix"); // nothing happens
  EXPECT_EQ(d.Form->RuleTexts().size(), 2u);
  // Delete the new rule and the saved one, then add the saved prefix again.
  d.Form->lbPartialMatch->selectAll();
  d.Form->DeletePartial();
  EXPECT_TRUE(d.Form->RuleTexts().empty());
  // The saved rule is still in the database at this point, but it was deleted in the dialog, so
  // its prefix counts as free again.
  add("00:11:22", "new");
  // Still just the duplicate message from above: neither the unreadable prefix nor this second
  // adding brought up a box.
  EXPECT_EQ(d.Msgs.Texts.size(), 1u);
  // A separate list read from the database shows what is stored; the dialog's own list would show
  // the pending changes.
  TPartialList before;
  before.LoadFromDb(&d.Db);
  EXPECT_EQ(before.Count(), 1u) << "nothing is written before OK";
  EXPECT_EQ(before[0].Info, "old");

  d.Form->cbAutoRun->setChecked(true);
  // Starting with the system brings minimizing to the tray with it, so accepting must switch this
  // box back on.
  d.Form->cbMinToTray->setChecked(false);
  EXPECT_TRUE(d.Accept());
  EXPECT_TRUE(d.Form->cbMinToTray->isChecked());
  EXPECT_TRUE(d.AutoRun.IsEnabled());
  TPartialList after;
  after.LoadFromDb(&d.Db);
  ASSERT_EQ(after.Count(), 1u);
  EXPECT_EQ(after[0].Info, "new");
  // The list shared with the rest of the program is updated as well, not just the database.
  EXPECT_EQ(d.Rules.Count(), 1u);
}

TEST(GuiSettingsDialog, PageKeysWrapAround)
{
  TDialog d;
  d.Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.Form.get()));
  EXPECT_EQ(d.Form->CurrentPage(), 0);
  // Qt reports Shift+Tab as Key_Backtab. From page 0 the step back wraps to the last page, 4, and
  // the step forward below wraps to 0 again.
  QTest::keyClick(d.Form->cmbIfList, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(d.Form->CurrentPage(), 4);
  QTest::keyClick(d.Form->cmbIfList, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(d.Form->CurrentPage(), 0);
  d.Form->NavLink("page:3");
  EXPECT_EQ(d.Form->CurrentPage(), 0) << "a link selects its page after the click";
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.Form->CurrentPage() == 3; }, 1000));
  // There is no page 9, so the link must leave page 3 chosen.
  d.Form->NavLink("page:9");
  // A timer started after the link fires after anything the link queued.
  ASSERT_TRUE(mrvtest::PumpPast(0));
  EXPECT_EQ(d.Form->CurrentPage(), 3);
  d.Form->hide();
}

TEST(GuiSettingsDialog, EveryClickOnThePageListChoosesItsPage)
{
  TDialog d;
  d.Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.Form.get()));
  d.Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(d.Form.get()));
  RunLayoutPasses();
  FormHtmlView::TVantrelHtmlView* nav = d.Form->NavView();
  // The layout height is 0 until the view has laid out its text, and the division below needs the
  // real one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->LayoutHeight() > 0; }, 1000));
  const int entry = nav->LayoutHeight() / TfmSettings::PageCount;
  ASSERT_GT(entry, 0);
  // Clicks one after another, each apart from the last by more than a
  // double click's time, as a user goes through the pages.
  for (int page : {1, 2, 3, 4, 0, 2}) {
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    // The entries share the height evenly, so this is the middle of one. With a height of 200 an
    // entry is 40 high, and page 3 is clicked at 3 * 40 + 20 = 140.
    QTest::mouseClick(nav, Qt::LeftButton, {}, QPoint(nav->width() / 2, entry * page + entry / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.Form->CurrentPage() == page; }, 1000)) << "page " << page;
  }
  d.Form->hide();
}

TEST(GuiSettingsDialog, NavigationAndHeaderAreMeasuredAtTheirShownSize)
{
  TDialog d;
  d.Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.Form.get()));
  RunLayoutPasses();
  FormHtmlView::TVantrelHtmlView* nav = d.Form->NavView();
  FormHtmlView::TVantrelHtmlView* header = d.Form->HeaderView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->LayoutHeight() > 0 && header->LayoutHeight() > 0; }, 1000));
  // Both sizes are taken before any page is changed, so the checks below show that going through
  // the pages moves neither the list nor the header.
  const int navWidth = nav->width();
  const int shown = header->height();
  EXPECT_GE(navWidth, nav->NaturalWidth()) << "every entry fits in one line, bold included";
  EXPECT_GT(nav->LayoutHeight(), 0) << "the entries are drawn";
  // The header is as tall as the tallest page header at the width it shows,
  // not stretched by the dialog and not measured at another width.
  int tallest = 0;
  for (int page = 0; page < TfmSettings::PageCount; ++page) {
    d.Form->SelectPage(page);
    RunLayoutPasses();
    ASSERT_TRUE(QTest::qWaitFor([&] { return header->LayoutHeight() > 0; }, 1000)) << "page " << page;
    tallest = std::max(tallest, header->LayoutHeight());
    EXPECT_EQ(header->height(), shown) << "page " << page;
  }
  EXPECT_GT(tallest, 0);
  // Can be checked just after the loop, once the layout of every page has been measured.
  EXPECT_EQ(shown, tallest);
  // An upper limit for a header measured at too narrow a width, where the text wraps into more
  // lines. With a font 17 pixels high it must stay below 3 * 17 + 20 = 71.
  EXPECT_LT(header->height(), 3 * QFontMetrics(d.Form->font()).height() + 20) << "a title and one line below";
  EXPECT_EQ(nav->width(), navWidth);
  // The page picture is drawn in the accent colour inside its tile.
  const QImage tile = header->grab(QRect(0, 0, 60, header->height())).toImage();
  const QColor accent = ThemeColor(1, IsDarkButtonFace());
  int accentPixels = 0;
  for (int y = 0; y < tile.height(); ++y)
    for (int x = 0; x < tile.width(); ++x) {
      const QColor c = tile.pixelColor(x, y);
      // Adds 1 for a pixel close to the accent colour. The differences of the three channels
      // together must stay below 40, which leaves room for slightly blended pixels.
      accentPixels +=
          std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue()) <
          40;
    }
  EXPECT_GT(accentPixels, 20);
  // Each page header shows its page's own picture.
  for (const char* name :
       {"PAGE_GENERAL_SVG", "PAGE_SCANNING_SVG", "PAGE_NOTIFY_SVG", "PAGE_EMAIL_SVG", "PAGE_WHITELIST_SVG"}) {
    const std::string svg = SvgByName(name);
    // rfind with position 0 looks at the start of the text alone, so this means "begins with".
    EXPECT_EQ(svg.rfind("<svg", 0), 0u) << name;
    EXPECT_NE(svg.find("currentColor"), std::string::npos) << name << " follows the accent colour";
  }
  d.Form->hide();
}

TEST(GuiSettingsDialog, ThePageListIsInTheTabOrder)
{
  TDialog d;
  d.Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.Form.get()));
  d.Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(d.Form.get()));
  FormHtmlView::TVantrelHtmlView* nav = d.Form->NavView();
  const auto shot = [&] {
    // Lets pending focus changes and repaints happen before the picture is taken.
    QCoreApplication::processEvents();
    return nav->grab().toImage();
  };
  const QImage unfocused = shot();
  // Shift+Tab from the first page's first control reaches the list.
  d.Form->cmbIfList->setFocus();
  // Without Ctrl the key moves the focus instead of changing the page.
  QTest::keyClick(d.Form->cmbIfList, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(nav->hasFocus());
  const QImage focused = shot();
  // The loop reads the same coordinates from both pictures, so their sizes have to agree.
  ASSERT_EQ(focused.size(), unfocused.size());
  int outlined = 0;
  for (int y = 0; y < focused.height(); ++y)
    for (int x = 0; x < focused.width(); ++x)
      outlined += focused.pixel(x, y) != unfocused.pixel(x, y);
  EXPECT_GT(outlined, 40) << "the chosen entry is outlined";
  const struct {
    // The keys are pressed one after another, starting on page 0. In the list they stop at the
    // ends, where Ctrl with Tab or Page Down wraps: Down on page 4 stays there, and so does Up on
    // page 0.
    Qt::Key Key;
    int Page;
  } keys[] = {{Qt::Key_Down, 1}, {Qt::Key_End, 4}, {Qt::Key_Down, 4},
              {Qt::Key_Home, 0}, {Qt::Key_Up, 0},  {Qt::Key_Down, 1}};
  for (const auto& k : keys) {
    QTest::keyClick(nav, k.Key);
    // A key chooses the page at once, so unlike after a click there is nothing to wait for.
    EXPECT_EQ(d.Form->CurrentPage(), k.Page) << k.Key;
    EXPECT_TRUE(nav->hasFocus());
  }
  // Tab goes on to the chosen page.
  QTest::keyClick(nav, Qt::Key_Tab);
  // This control is on page 1, where the last key of the table left the dialog; another last key
  // would need another control here.
  EXPECT_TRUE(d.Form->seRescanFreq->hasFocus());
  d.Form->hide();
}
