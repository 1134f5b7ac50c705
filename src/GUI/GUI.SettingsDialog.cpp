/*
 * Builds the five settings pages in the constructor and moves values between a TSettings and the
 * controls. A caller makes the dialog, calls SetAdapterContext and LoadFrom, shows it, and calls
 * StoreTo once CanAccept has let it close. Showing fills the adapter list; toggles and edits run
 * the Update methods, which derive enabled and visible states from the controls. Rule edits wait
 * in FAddedRules and FDeletedRules until CanAccept has passed its checks and applies them.
 * Navigation links, keys caught by the event filter and failed checks change pages through
 * SelectPage.
 */
#include "GUI/GUI.SettingsDialog.h"

#include "Base/Base.ScopeExit.h"
#include "Base/Base.Text.h"
#include "Core/Core.AutoRun.h"
#include "Core/Core.CustomRange.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.Common.h"
#include "GUI/GUI.FileDialog.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Manual.h"
#include "GUI/GUI.Mnemonics.h"
#include "GUI/GUI.PartialEdit.h"
#include "GUI/GUI.Settings.h"
#include "General/General.Email.h"
#include "NetUtil/NetUtil.h"
#include "Sondrik/Sondrik.Core.h"
#include "Vantrel/qt/Vantrel.SegmentedSwitch.Qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

std::string Tr(const std::string& Text)
{
  return Lang().Translate(Text);
}
QString QTr(const std::string& Text)
{
  return QString::fromStdString(Tr(Text));
}

// Entry i describes the page that the i-th NewPage call of the constructor makes, so both must
// keep the same order and PageCount must match. The texts are untranslated here and go through Tr
// when used.
const TPageInfos PageTable = {
    {"PAGE_GENERAL_SVG", "General", "The network adapter, start-up and how long data is kept"},
    {"PAGE_SCANNING_SVG", "Scanning", "How often and how widely the network is scanned"},
    {"PAGE_NOTIFY_SVG", "Notifications", "A sound or a command when an unknown device is detected"},
    {"PAGE_EMAIL_SVG", "Email", "An email when an unknown device is detected"},
    {"PAGE_WHITELIST_SVG", "Whitelisting", "Devices treated as known without marking each one"},
};

void AddHeading(QVBoxLayout* L, const std::string& Text)
{
  auto* label = new QLabel(QTr(Text));
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Plain);
  row->addWidget(rule, 1);
  L->addLayout(row);
}

// A row of a grid of numbers: the caption, then the spin box in the
// column every spin box of the grid shares.
QSpinBox* AddSpin(QGridLayout* G, const std::string& Caption, int Min, int Max, int Step)
{
  // An empty QGridLayout already reports one row, so the first spin box lands in row 1 and row 0
  // stays empty. Each later call then appends below the last.
  const int row = G->rowCount();
  G->addWidget(new QLabel(QTr(Caption)), row, 0);
  auto* spin = new QSpinBox;
  spin->setRange(Min, Max);
  spin->setSingleStep(Step);
  G->addWidget(spin, row, 1);
  return spin;
}

// The grid's spin boxes as wide as the widest, so that their edges line up.
void AlignSpins(std::initializer_list<QSpinBox*> Spins)
{
  int width = 0;
  for (QSpinBox* s : Spins)
    width = std::max(width, s->sizeHint().width());
  for (QSpinBox* s : Spins)
    s->setMinimumWidth(width);
}

// The row is given by the caller, unlike in AddSpin, because the mail server grid puts a combo box
// between its edits.
QLineEdit* AddEdit(QGridLayout* G, int Row, const std::string& Caption)
{
  G->addWidget(new QLabel(QTr(Caption)), Row, 0);
  auto* edit = new QLineEdit;
  G->addWidget(edit, Row, 1);
  return edit;
}

QCheckBox* AddCheck(QVBoxLayout* L, const std::string& Caption)
{
  auto* cb = new QCheckBox(QTr(Caption));
  L->addWidget(cb);
  return cb;
}

// Reads back the pointer that AddRuleToList stored as an integer. The item doesn't own the rule:
// it belongs to FAddedRules while it is pending and to the rule list otherwise.
TPartialItem* ItemRule(QListWidgetItem* Item)
{
  return reinterpret_cast<TPartialItem*>(Item->data(Qt::UserRole).value<quintptr>());
}

} // namespace

// Kind is the item index of cmbConnType, so the cases must follow the order in which the
// constructor adds the items. An index of -1, nothing chosen, falls to the default.
int ConnectionPort(int Kind)
{
  switch (Kind) {
  case 0:
    return 25;
  case 1:
    return 587;
  case 2:
    return 465;
  default:
    return 0;
  }
}

std::string ServerTextWithPort(const std::string& Text, int Kind)
{
  const int port = ConnectionPort(Kind);
  if (port == 0)
    return Text;
  // For example "host:25" with kind 2: the colon is at 4, so "host" is kept and the result is
  // "host:465". Without a colon the whole text is kept.
  const size_t colon = Text.find(':');
  return (colon == std::string::npos ? Text : Text.substr(0, colon)) + ":" + std::to_string(port);
}

// A non-zero value at any position of each list is enough. An empty list fails, because any_of
// over nothing is false.
bool IsUsableAdapter(const TIfItem& Item)
{
  auto nonZero = [](const std::vector<uint32_t>& V) {
    return std::any_of(V.begin(), V.end(), [](uint32_t A) { return A != 0; });
  };
  return nonZero(Item.Addresses) && nonZero(Item.Masks);
}

std::string AdapterItemText(const TIfItem& Item)
{
  // An empty list counts as 0, so the text can be built for an adapter without addresses too.
  const uint32_t addr = Item.Addresses.empty() ? 0 : Item.Addresses[0];
  const uint32_t mask = Item.Masks.empty() ? 0 : Item.Masks[0];
  return Item.DisplayName() + " (" + IPv4ToStr(addr) + " / " + IPv4ToStr(mask) + ")";
}

bool SendsCredentialsInClear(bool Automatic, int Connection, const std::string& UserName, const std::string& Password)
{
  // The sender signs in only with both a user name and a password.
  return !Automatic && Connection == 0 && !UserName.empty() && !Password.empty();
}

// Checks in three steps: the text must parse, give at least one range, and stay within the limit
// on the sum of addresses.
void CheckCustomRangeText(const std::string& Text)
{
  TCustomRange ranges;
  // A parse error is rethrown as ESettingsInvalid with the parser's own message, so that callers
  // see one exception type for every refusal.
  try {
    ranges.SetText(Text);
  } catch (const std::exception& E) {
    throw ESettingsInvalid(E.what());
  }
  if (ranges.empty())
    throw ESettingsInvalid(Tr("No valid custom IP address ranges were found"));
  if (ranges.AddressCount() > MaxCustomRangeAddresses)
    throw ESettingsInvalid(Tr("The IP address range is too large"));
}

// ---------------------------------------------------------------------------

TFileNameEdit::TFileNameEdit(QWidget* Parent) : QWidget(Parent)
{
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  Edit = new QLineEdit(this);
  Browse = new QPushButton(QStringLiteral("..."), this);
  // Tab reaches the button, but a mouse click on it does not take the focus away from the edit.
  Browse->setFocusPolicy(Qt::TabFocus);
  row->addWidget(Edit, 1);
  row->addWidget(Browse);
  connect(Browse, &QPushButton::clicked, this, &TFileNameEdit::BrowseClick);
  // Calling setFocus on the whole control puts the cursor in the edit.
  setFocusProxy(Edit);
}

std::string TFileNameEdit::FileName() const
{
  return Edit->text().toStdString();
}
void TFileNameEdit::SetFileName(const std::string& Name)
{
  Edit->setText(QString::fromStdString(Name));
}

void TFileNameEdit::BrowseClick()
{
  // "Name|*.a;*.b" becomes Qt's "Name (*.a *.b)".
  std::vector<TFileType> types;
  // For "Audio|*.wav" the bar is at 5, which gives "Audio (*.wav)". Without a bar, as with the
  // empty default, no type is passed on.
  if (const size_t bar = Filter.find('|'); bar != std::string::npos) {
    QString patterns = QString::fromStdString(Filter.substr(bar + 1));
    patterns.replace(';', ' ');
    types.push_back({QString::fromStdString(Filter.substr(0, bar)) + " (" + patterns + ")", QString()});
  }
  std::string name;
  int type = 0;
  // The edit keeps its text unless a file was chosen.
  if (ChooseOpenFile(this, types, name, type, FileName()))
    Edit->setText(QString::fromStdString(name));
}

// ---------------------------------------------------------------------------

std::vector<TManualPage> SettingsPageTexts()
{
  // A real dialog is built but not shown, and the captions are read off its widgets, so the manual
  // follows the constructor without a second list of texts. Being a widget, it needs a running
  // QApplication.
  TfmSettings dialog(nullptr);
  std::vector<TManualPage> pages;
  for (int i = 0; i < dialog.nbPages->count() && static_cast<size_t>(i) < PageTable.size(); ++i) {
    TManualPage page{
        Tr(PageTable[static_cast<size_t>(i)].Title), Tr(PageTable[static_cast<size_t>(i)].Description), {}};
    // The search goes through all levels below the page and ignores visibility, so notes that are
    // hidden at the moment are listed as well.
    for (QWidget* w : dialog.nbPages->widget(i)->findChildren<QWidget*>()) {
      QString text;
      // Only labels and checkable buttons give a text. Push buttons such as "Test", and edits,
      // leave it empty and are dropped below.
      if (auto* label = qobject_cast<QLabel*>(w))
        text = label->text();
      else if (auto* check = qobject_cast<QAbstractButton*>(w); check && check->isCheckable())
        text = check->text();
      const std::string t = WithoutMnemonic(text.trimmed().toStdString());
      // Each caption is listed once per page, in the order it is first met.
      if (!t.empty() && std::find(page.Options.begin(), page.Options.end(), t) == page.Options.end())
        page.Options.push_back(t);
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// Null arguments fall back to the shared rule list and auto-run entry. The relay state comes from
// the mail sender until LoadFrom replaces it with that of the given settings.
TfmSettings::TfmSettings(QWidget* Owner, TPartialList* RuleList, TAutoRunStatus* AutoRunEntry)
    : TButtonDialog(Owner), Rules(RuleList ? RuleList : &PartialList()),
      AutoRunStatus(AutoRunEntry ? AutoRunEntry : &AutoRun()), FRelayConfigured(EmailSender().RelayConfigured())
{
  setWindowTitle(QTr("Settings"));
  auto* outer = new QHBoxLayout(Content());
  outer->setContentsMargins(0, 0, 0, 0);
  hvNav = new FormHtmlView::TVantrelHtmlView(this);
  hvNav->SetClickTrigger(pctMouseDown);
  hvNav->OnAnchorClick = [this](auto*, auto*, const std::string& Url) { NavLink(Url); };
  // The page list is in the Tab order: Up, Down, Home and End choose a
  // page, Tab goes on to the page's controls.
  hvNav->setFocusPolicy(Qt::TabFocus);
  outer->addWidget(hvNav);
  auto* right = new QVBoxLayout;
  hvHeader = new FormHtmlView::TVantrelHtmlView(this);
  right->addWidget(hvHeader);
  nbPages = new QStackedWidget(this);
  right->addWidget(nbPages, 1);
  outer->addLayout(right, 1);

  // General
  QWidget* page = NewPage();
  // The cast relies on NewPage, which gives every page a QVBoxLayout.
  auto* l = static_cast<QVBoxLayout*>(page->layout());
  AddHeading(l, "Network adapter");
  cmbIfList = new QComboBox;
  l->addWidget(cmbIfList);
  AddHeading(l, "User interface behaviour");
  cbMinToTray = AddCheck(l, "When closing, show in the notification area");
  // Only the user is kept from changing the box here; LoadFrom and CanAccept can still set it
  // while it is disabled.
  cbMinToTray->setEnabled(QSystemTrayIcon::isSystemTrayAvailable());
  cbAutoRun = AddCheck(l, "Start automatically with the operating system");
  cbAutoUpdate = AddCheck(l, "Automatically check for new versions");
  AddHeading(l, "Data retention");
  swRetention = new SegmentedSwitch::TVantrelSegmentedSwitch;
  // The item index is the value kept in AdvDataRetention, 0 to 2, so reordering these items would
  // change the meaning of stored settings.
  swRetention->SetItems({Tr("1 month"), Tr("1 year"), Tr("Indefinitely")});
  l->addWidget(swRetention);
  l->addStretch(1);

  // Scanning
  page = NewPage();
  l = static_cast<QVBoxLayout*>(page->layout());
  AddHeading(l, "Scanning options");
  auto* numbers = new QGridLayout;
  // The caption column takes the spare width, which pushes the spin boxes to the right edge.
  numbers->setColumnStretch(0, 1);
  seRescanFreq = AddSpin(numbers, "Rescan interval (minutes)", MinRescanFreq, MaxRescanFreq, 10);
  seMaxThreads = AddSpin(numbers, "Simultaneous scans", MinMaxThreads, MaxMaxThreads, 64);
  seRetryAttempts = AddSpin(numbers, "Discovery attempts", MinRetryAttempts, MaxRetryAttempts, 1);
  AlignSpins({seRescanFreq, seMaxThreads, seRetryAttempts});
  l->addLayout(numbers);
  cbDhcpMonitor = AddCheck(l, "Instantly detect new devices joining the network");
  cbOnlineRecog = AddCheck(l, "Online device recognition (sends device metadata to a cloud service)");
  lbRecognitionNote = new QLabel(QTr(RecognitionNotConfiguredText));
  lbRecognitionNote->setWordWrap(true);
  // Under the box's text, not under its mark.
  lbRecognitionNote->setIndent(style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                               style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
  l->addWidget(lbRecognitionNote);
  AddHeading(l, "Custom IP address ranges");
  edCustomRange = new QLineEdit;
  edCustomRange->setPlaceholderText(QStringLiteral("10.0.0.1-10.0.0.50, 192.168.1.0/24"));
  l->addWidget(edCustomRange);
  auto* hint = new QLabel(QString::fromStdString(CustomRangeHint()));
  hint->setWordWrap(true);
  l->addWidget(hint);
  l->addStretch(1);

  // Notifications
  page = NewPage();
  l = static_cast<QVBoxLayout*>(page->layout());
  AddHeading(l, "Play a sound on detection");
  fePlaySound = new TFileNameEdit;
  l->addWidget(fePlaySound);
  AddHeading(l, "Run a command on detection");
  feExecCommand = new TFileNameEdit;
  l->addWidget(feExecCommand);
  l->addStretch(1);

  // Email
  page = NewPage();
  l = static_cast<QVBoxLayout*>(page->layout());
  cbEnableEmail = AddCheck(l, "Send an email when unknown devices are detected");
  cbEmailOnce = AddCheck(l, "Email unidentified MAC addresses only once");
  auto* grid = new QGridLayout;
  edRecipients = AddEdit(grid, 0, "To");
  l->addLayout(grid);
  AddHeading(l, "Mail server");
  cbAutoSmtp = AddCheck(l, "Use automatic settings");
  // Said while no mail relay is set, in place of an offer that cannot work.
  lbRelayMissing =
      new QLabel(QTr("Automatic sending needs a mail relay, and none is set up: enter your own SMTP server."));
  lbRelayMissing->setObjectName("lbRelayMissing");
  lbRelayMissing->setWordWrap(true);
  l->addWidget(lbRelayMissing);
  grid = new QGridLayout;
  edMailServer = AddEdit(grid, 0, "SMTP server");
  grid->addWidget(new QLabel(QTr("Connection")), 1, 0);
  cmbConnType = new QComboBox;
  // The index of an item is the connection kind used by ConnectionPort, SendsCredentialsInClear
  // and AdvMailConnection. The unsecured kind must stay at 0.
  for (const char* item : {"Unsecured", "Secure to regular port (STARTTLS)", "Secure to dedicated port (TLS)"})
    cmbConnType->addItem(QTr(item));
  grid->addWidget(cmbConnType, 1, 1);
  edUserName = AddEdit(grid, 2, "Username");
  edPassword = AddEdit(grid, 3, "Password");
  edPassword->setEchoMode(QLineEdit::Password);
  l->addLayout(grid);
  btTest = new QPushButton(QTr("Test"));
  auto* testRow = new QHBoxLayout;
  testRow->addStretch(1);
  testRow->addWidget(btTest);
  l->addLayout(testRow);
  l->addStretch(1);

  // Whitelisting
  page = NewPage();
  l = static_cast<QVBoxLayout*>(page->layout());
  cbAutoKnownLaa = AddCheck(l, "Automatically mark locally administered addresses as known");
  AddHeading(l, "Partial match (first 3 MAC octets)");
  lbPartialMatch = new QListWidget;
  lbPartialMatch->setFlow(QListView::TopToBottom);
  lbPartialMatch->setWrapping(true);
  lbPartialMatch->setResizeMode(QListView::Adjust);
  lbPartialMatch->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lbPartialMatch->setMinimumSize(256, 120);
  l->addWidget(lbPartialMatch, 1);
  auto* ruleRow = new QHBoxLayout;
  btAdd = new QPushButton(QTr("Add..."));
  btDelete = new QPushButton(QTr("Delete"));
  ruleRow->addWidget(btAdd);
  ruleRow->addWidget(btDelete);
  ruleRow->addStretch(1);
  l->addLayout(ruleRow);

  // Connected only after all controls exist: the handlers end in UpdateActions, which reads the
  // email page and the rule list on the last page.
  connect(cbOnlineRecog, &QCheckBox::toggled, this, [this] { UpdateRecognitionNote(); });
  connect(cbEnableEmail, &QCheckBox::toggled, this, [this] { UpdateEmailControls(); });
  connect(cbAutoSmtp, &QCheckBox::toggled, this, [this] { UpdateEmailControls(); });
  // The activated signal comes from a choice by the user, not from setCurrentIndex. LoadFrom can
  // therefore select the stored kind without overwriting a port in the stored server text.
  connect(cmbConnType, &QComboBox::activated, this, [this](int Index) {
    edMailServer->setText(QString::fromStdString(ServerTextWithPort(edMailServer->text().toStdString(), Index)));
  });
  connect(btTest, &QPushButton::clicked, this, [this] { TestEmail(); });
  connect(btAdd, &QPushButton::clicked, this, [this] { AddPartial(); });
  connect(btDelete, &QPushButton::clicked, this, [this] { DeletePartial(); });
  for (QLineEdit* e : {edRecipients, edMailServer})
    connect(e, &QLineEdit::textChanged, this, [this] { UpdateActions(); });
  connect(lbPartialMatch, &QListWidget::itemSelectionChanged, this, [this] { UpdateActions(); });

  // The auto-run state is read from the entry itself, not from TSettings, so LoadFrom and StoreTo
  // leave this box out.
  cbAutoRun->setChecked(AutoRunStatus->IsEnabled());
  for (const auto& rule : *Rules)
    AddRuleToList(rule.get());

  // FPages must be filled before SelectPage below, which hands it to the navigation.
  TranslatePageInfos(FPages, PageTable, [](const std::string& T) { return Tr(T); });
  ApplyRuleColor(this);
  for (int i = 0; i < nbPages->count(); ++i)
    IndentPageContent(nbPages->widget(i));
  SelectPage(0);
  UpdateEmailControls();
  UpdateRecognitionNote();
  // Installed on the application, so that page keys work whichever control of the dialog has the
  // focus. Qt drops the filter when the dialog is destroyed.
  qApp->installEventFilter(this);
}

TfmSettings::~TfmSettings() = default;

// The stack takes ownership of the page. Its index is the number of pages made before it, which
// ties the order of calls to PageTable.
QWidget* TfmSettings::NewPage()
{
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  l->setContentsMargins(0, 0, 0, 0);
  nbPages->addWidget(page);
  return page;
}

// The list is kept by pointer and its indices are stored in the combo box, so it must stay alive
// and in the same order until StoreTo has run.
void TfmSettings::SetAdapterContext(const std::string& IfName, TIfList* IfList)
{
  FIfName = IfName;
  FIfList = IfList;
}

void TfmSettings::LoadFrom(const TSettings& S)
{
  cbMinToTray->setChecked(S.GenMinToTray);
  cbAutoUpdate->setChecked(S.AutoUpdateEnabled);
  swRetention->SetItemIndex(S.AdvDataRetention);
  // QSpinBox clamps to its range, so a stored value outside the limits is shown, and later stored,
  // as the nearest limit.
  seRescanFreq->setValue(S.GenRescanFreq);
  seMaxThreads->setValue(S.GenMaxThreads);
  seRetryAttempts->setValue(S.GenRetryAttempts);
  cbDhcpMonitor->setChecked(S.AdvDhcpMonitor);
  cbOnlineRecog->setChecked(S.AdvOnlineRecog);
  // True is passed whatever AdvOnlineRecog holds, so the result tells only whether the endpoint
  // and phrase are set up. UpdateRecognitionNote combines it with the box.
  FRecognitionConfigured = RecognitionState({true, S.RecognitionEndpoint, S.RecognitionClientPhrase}) == osReady;
  UpdateRecognitionNote();
  edCustomRange->setText(QString::fromStdString(S.AdvCustRange));
  fePlaySound->SetFileName(S.GenSoundAlert);
  feExecCommand->SetFileName(S.GenExecCommand);
  cbEnableEmail->setChecked(S.AdvEnableMail);
  cbEmailOnce->setChecked(S.AdvEmailOnce);
  edRecipients->setText(QString::fromStdString(S.AdvRecipients));
  // Must be known before the next line: without a relay, automatic sending is shown as off even if
  // the settings have it on, and StoreTo then writes it as off.
  FRelayConfigured = IsMailRelayConfigured(S.MailRelayUrl, S.MailRelayFromAddress);
  cbAutoSmtp->setChecked(S.AdvAutoSmtp && FRelayConfigured);
  edMailServer->setText(QString::fromStdString(S.AdvMailServer));
  // A value outside 0 to 2 selects nothing, and StoreTo then leaves that value as it was.
  cmbConnType->setCurrentIndex(S.AdvMailConnection >= 0 && S.AdvMailConnection <= 2 ? S.AdvMailConnection : -1);
  edUserName->setText(QString::fromStdString(S.AdvMailUserName));
  edPassword->setText(QString::fromStdString(S.AdvMailPassword));
  cbAutoKnownLaa->setChecked(S.AdvAutoKnownLaa);
  // Called directly because toggled is emitted only when a box changes; if the loaded values equal
  // the present ones, nothing else would bring in the new relay state.
  UpdateEmailControls();
}

void TfmSettings::StoreTo(TSettings& S) const
{
  S.GenMinToTray = cbMinToTray->isChecked();
  S.AutoUpdateEnabled = cbAutoUpdate->isChecked();
  // With no valid item selected, the value already in S is kept.
  if (const int r = swRetention->ItemIndex(); r >= 0 && r <= 2)
    S.AdvDataRetention = r;
  S.GenRescanFreq = seRescanFreq->value();
  S.GenMaxThreads = seMaxThreads->value();
  S.GenRetryAttempts = seRetryAttempts->value();
  S.AdvDhcpMonitor = cbDhcpMonitor->isChecked();
  S.AdvOnlineRecog = cbOnlineRecog->isChecked();
  S.AdvCustRange = edCustomRange->text().toStdString();
  S.GenSoundAlert = fePlaySound->FileName();
  S.GenExecCommand = feExecCommand->FileName();
  S.AdvEnableMail = cbEnableEmail->isChecked();
  S.AdvEmailOnce = cbEmailOnce->isChecked();
  S.AdvRecipients = edRecipients->text().toStdString();
  S.AdvAutoSmtp = cbAutoSmtp->isChecked();
  S.AdvMailServer = edMailServer->text().toStdString();
  if (const int c = cmbConnType->currentIndex(); c >= 0 && c <= 2)
    S.AdvMailConnection = c;
  S.AdvMailUserName = edUserName->text().toStdString();
  S.AdvMailPassword = edPassword->text().toStdString();
  S.AdvAutoKnownLaa = cbAutoKnownLaa->isChecked();
  // The item data holds the index in FIfList, which differs from the row once unusable adapters
  // are skipped: if adapter 0 is skipped, row 0 carries 1 and the name of adapter 1 is stored.
  // Without a selection the configured name stays, so an adapter that is down for now is not
  // forgotten.
  if (cmbIfList->currentIndex() >= 0 && FIfList) {
    const auto i = static_cast<size_t>(cmbIfList->currentData().toULongLong());
    if (i < FIfList->Count())
      S.GenIfName = (*FIfList)[i].DisplayName();
  }
}

void TfmSettings::showEvent(QShowEvent* E)
{
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored. Filling the list again then would throw away the adapter the user had picked.
  if (!E->spontaneous()) {
    FillAdapterList();
    UpdateEmailControls();
    // The alert plays WAV files only.
    fePlaySound->Filter = Tr("Audio files") + "|*.wav";
  }
  TButtonDialog::showEvent(E);
}

void TfmSettings::AdjustLayout()
{
  InitPageNav(hvNav, hvHeader, FPages, nbPages->currentIndex());
}

// With no configured name it selects a usable adapter whose first gateway is set, otherwise the
// one whose name matches. The loop runs on after a match, so the last one wins.
void TfmSettings::FillAdapterList()
{
  cmbIfList->clear();
  int selection = -1;
  if (FIfList)
    for (size_t i = 0; i < FIfList->Count(); ++i) {
      const TIfItem& item = (*FIfList)[i];
      if (!IsUsableAdapter(item))
        continue;
      // The list index travels with the item, since skipped adapters make rows and indices differ.
      cmbIfList->addItem(QString::fromStdString(AdapterItemText(item)), QVariant::fromValue<qulonglong>(i));
      const int index = cmbIfList->count() - 1;
      if (FIfName.empty()) {
        if (!item.Gateways.empty() && !item.Gateways[0].Equal(TIPAddr()))
          selection = index;
      } else if (SameTextAscii(item.DisplayName(), FIfName))
        selection = index;
    }
  // Needed even when selection is -1: QComboBox selects the first item added to an empty box by
  // itself, and CheckAdapter relies on -1 to tell that nothing was chosen.
  cmbIfList->setCurrentIndex(selection);
}

void TfmSettings::UpdateRecognitionNote()
{
  // The caches and the vendor database answer all the same; only the
  // service cannot be asked.
  lbRecognitionNote->setVisible(cbOnlineRecog->isChecked() && !FRecognitionConfigured);
}

void TfmSettings::UpdateEmailControls()
{
  const bool mail = cbEnableEmail->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{cbEmailOnce, edRecipients})
    w->setEnabled(mail);
  // Clearing a ticked box emits toggled, which enters this method once more. The inner call finds
  // the box already clear, so it goes no deeper.
  if (!FRelayConfigured)
    cbAutoSmtp->setChecked(false);
  cbAutoSmtp->setEnabled(mail && FRelayConfigured);
  lbRelayMissing->setVisible(!FRelayConfigured);
  // The server fields matter only when mail is on and is not sent automatically.
  const bool server = mail && !cbAutoSmtp->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{edMailServer, cmbConnType, edUserName, edPassword})
    w->setEnabled(server);
  UpdateActions();
}

// Needs mail switched on, a server or automatic sending, and an "@" somewhere in the recipients.
// The "@" is a rough test of the whole text, not of each address.
bool TfmSettings::TestEmailEnabled() const
{
  return cbEnableEmail->isChecked() && (!edMailServer->text().isEmpty() || cbAutoSmtp->isChecked()) &&
         edRecipients->text().contains('@');
}

void TfmSettings::UpdateActions()
{
  btTest->setEnabled(TestEmailEnabled());
  btDelete->setEnabled(!lbPartialMatch->selectedItems().isEmpty());
}

void TfmSettings::Message(TBoxKind Kind, const std::string& Text, const std::string& Detail)
{
  if (OnMessage) {
    OnMessage(Kind, Text, Detail);
    return;
  }
  // Every kind but bkSuccess is shown as an error. With a detail, Text is passed as the argument
  // of "%s", so a percent sign in it is not read as a format.
  if (Kind == bkSuccess)
    ShowSuccessText(Text);
  else if (!Detail.empty())
    ShowErrorFmt("%s", std::vector<TFormatArg>{Text}, Detail);
  else
    ShowErrorText(Text);
}

// Uses what the controls hold now, so the user can try a server before accepting the dialog.
void TfmSettings::TestEmail()
{
  TEmailSettings settings;
  settings.UseAutomatic = cbAutoSmtp->isChecked();
  // No selection, -1, becomes 0, the unsecured kind. Cast without the clamp, it would turn into
  // 255.
  settings.Connection = static_cast<uint8_t>(std::clamp(cmbConnType->currentIndex(), 0, 2));
  settings.SetServerText(edMailServer->text().toStdString());
  settings.UserName = edUserName->text().toStdString();
  settings.Password = edPassword->text().toStdString();
  // The same rule as in CheckMail, applied here because the test sends before the dialog's checks
  // have run.
  if (SendsCredentialsInClear(settings.UseAutomatic, settings.Connection, settings.UserName, settings.Password)) {
    Message(bkError, Tr("Email sending failed"),
            Tr("The user name and password would be sent unencrypted: choose a secure connection"));
    return;
  }
  TEmailMessage msg;
  msg.Subject = Tr("Test message from Mirevane");
  msg.Body = msg.Subject;
  msg.To = edRecipients->text().toStdString();
  std::string error;
  const bool sent = OnSendMail ? OnSendMail(settings, msg, error) : EmailSender().Send(settings, msg, error);
  if (sent)
    Message(bkSuccess, Tr("Email sent successfully"));
  else
    Message(bkError, Tr("Email sending failed"), error);
}

void TfmSettings::AddRuleToList(TPartialItem* Rule)
{
  // Passing the list box as parent appends the item and makes the list box its owner. The rule
  // stays with whoever owns it and must outlive the item.
  auto* item = new QListWidgetItem(QString::fromStdString(Rule->ToString() + " " + Rule->Info), lbPartialMatch);
  item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(Rule)));
}

// Compares with the list box instead of Rules, so rules added but not yet saved count, and rules
// marked for deletion don't. A prefix can thus be deleted and entered again in one session.
bool TfmSettings::IsDuplicatePrefix(const TPartialItem& Rule) const
{
  for (int i = 0; i < lbPartialMatch->count(); ++i)
    if (ItemRule(lbPartialMatch->item(i))->Prefix == Rule.Prefix)
      return true;
  return false;
}

std::vector<std::string> TfmSettings::RuleTexts() const
{
  std::vector<std::string> texts;
  for (int i = 0; i < lbPartialMatch->count(); ++i)
    texts.push_back(lbPartialMatch->item(i)->text().toStdString());
  return texts;
}

void TfmSettings::AddPartial()
{
  std::string prefix, comment;
  if (OnAskPrefix) {
    if (!OnAskPrefix(prefix, comment))
      return;
  } else {
    TfmPartialInput input(this);
    if (input.exec() != mrOk)
      return;
    prefix = input.edPartial->text().toStdString();
    comment = input.edComment->text().toStdString();
  }
  THWAddr mac;
  // The zeros complete a three-octet prefix to a full address: "AABBCC" is parsed as
  // "AABBCC000000", and only the bytes AA, BB and CC are kept. Input that does not parse ends the
  // method without a message.
  if (!THWAddr::TryParse(prefix + "000000", mac))
    return;
  auto rule = std::make_unique<TPartialItem>();
  std::copy_n(mac.Bytes.begin(), 3, rule->Prefix.begin());
  rule->Info = comment;
  if (IsDuplicatePrefix(*rule)) {
    Message(bkError, Tr("Duplicates are not allowed"));
    return;
  }
  // The item gets the raw pointer before ownership moves. Moving a unique_ptr leaves the rule at
  // the same address, so the pointer stays valid.
  AddRuleToList(rule.get());
  FAddedRules.push_back(std::move(rule));
}

void TfmSettings::DeletePartial()
{
  // Runs from the last row up, because deleting an item shifts the rows after it. With rows 1 and
  // 2 selected, 2 goes first and 1 keeps its place.
  for (int i = lbPartialMatch->count() - 1; i >= 0; --i) {
    QListWidgetItem* item = lbPartialMatch->item(i);
    if (!item->isSelected())
      continue;
    // Must be read before the item is deleted. The deletion also takes the item out of the list
    // box.
    TPartialItem* rule = ItemRule(item);
    delete item;
    auto added =
        std::find_if(FAddedRules.begin(), FAddedRules.end(), [rule](const auto& R) { return R.get() == rule; });
    // A rule added in this session was never saved, so dropping it from FAddedRules frees it and
    // ends the matter. An existing rule is only noted, and remains in Rules until
    // ApplyRuleChanges.
    if (added != FAddedRules.end())
      FAddedRules.erase(added);
    else
      FDeletedRules.push_back(rule);
  }
  UpdateActions();
}

void TfmSettings::ApplyRuleChanges()
{
  // Deletions come first, so that a prefix deleted and entered again is not in the rule list
  // twice.
  for (TPartialItem* rule : FDeletedRules)
    Rules->DeleteAndSave(rule, Db);
  FDeletedRules.clear();
  while (!FAddedRules.empty()) {
    // The raw pointer is kept because the owning one is moved away below, while the list item
    // still has to be found by it.
    TPartialItem* rule = FAddedRules.front().get();
    // Removes the front entry whether saving worked or threw, so each pass shortens the queue.
    // After a failure the remaining rules stay queued for the next OK. Being declared first, it
    // runs after the guard below.
    TScopeExit next{[this] { FAddedRules.erase(FAddedRules.begin()); }};
    // The rule that could not be saved leaves the list box with it.
    TScopeExit unlist{[&] {
      // Only pointer values are compared, and nothing is read through them: by now the rule may
      // have been freed along with the moved unique_ptr.
      for (int i = 0; i < lbPartialMatch->count(); ++i)
        if (ItemRule(lbPartialMatch->item(i)) == rule) {
          delete lbPartialMatch->item(i);
          break;
        }
    }};
    Rules->AddAndSave(std::move(FAddedRules.front()), Db);
    unlist.Dismiss();
  }
}

void TfmSettings::ShowAndFocus(QWidget* Control)
{
  // The page must be switched first, because SelectPage moves the focus to a control of its own
  // choosing. If Control is disabled, the focus stays where SelectPage put it.
  if (QWidget* page = FindParentPage(Control))
    SelectPage(nbPages->indexOf(page));
  if (Control->isEnabled() && Control->focusPolicy() != Qt::NoFocus)
    Control->setFocus();
}

void TfmSettings::CheckAdapter()
{
  // An empty selection is refused only if no adapter was configured before. A configured one that
  // is missing from the list passes, and StoreTo keeps its name.
  if (FIfName.empty() && cmbIfList->currentIndex() < 0) {
    ShowAndFocus(cmbIfList);
    throw ESettingsInvalid(Tr("You must select a network adapter"));
  }
}

void TfmSettings::CheckMail()
{
  if (!cbEnableEmail->isChecked())
    return;
  if (edRecipients->text().isEmpty() || (edMailServer->text().isEmpty() && !cbAutoSmtp->isChecked())) {
    // If both fields are empty, the recipients get the focus; the server gets it only when the
    // recipients are filled in.
    ShowAndFocus(edRecipients->text().isEmpty() ? edRecipients : edMailServer);
    throw ESettingsInvalid(Tr("Please enter your SMTP server and a recipient"));
  }
  if (SendsCredentialsInClear(cbAutoSmtp->isChecked(), cmbConnType->currentIndex(), edUserName->text().toStdString(),
                              edPassword->text().toStdString())) {
    ShowAndFocus(cmbConnType);
    throw ESettingsInvalid(Tr("The user name and password would be sent unencrypted: choose a secure connection"));
  }
}

void TfmSettings::CheckRanges()
{
  const std::string text = edCustomRange->text().toStdString();
  if (text.empty())
    return;
  // Runs when the check throws, so the field is on screen by the time CanAccept shows the message.
  // Dismiss cancels it on success.
  TScopeExit focus{[this] { ShowAndFocus(edCustomRange); }};
  CheckCustomRangeText(text);
  focus.Dismiss();
}

// A password the store cannot take keeps the dialog open with it: closed,
// the dialog would leave it in memory only, to be lost at the end.
void TfmSettings::StorePassword()
{
  if (!OnStorePassword)
    return;
  TScopeExit focus{[this] { ShowAndFocus(edPassword); }};
  std::string typed = edPassword->text().toStdString();
  // Declared after typed, so it runs while the string still exists, on success and on a throw
  // alike. It clears this copy only; the edit keeps its text, which StoreTo reads later.
  TScopeExit wipe{[&] { secure_zero(typed); }};
  OnStorePassword(typed);
  focus.Dismiss();
}

void TfmSettings::CanAccept(bool& Accept)
{
  // Set before anything else, so that each failure below leaves the dialog open.
  Accept = false;
  try {
    // The three checks change no settings and come before the steps that take effect at once, so
    // refused input stores no password and touches no rule. What a later step has done is not
    // undone when a following one throws.
    CheckAdapter();
    CheckMail();
    CheckRanges();
    StorePassword();
    ApplyRuleChanges();
    AutoRunStatus->SetEnabled(cbAutoRun->isChecked());
  } catch (const std::exception& E) {
    Message(bkError, E.what());
    return;
  }
  // Starting automatically implies the notification area setting. It is set on the control, so
  // StoreTo must run after this to pick it up.
  if (cbAutoRun->isChecked())
    cbMinToTray->setChecked(true);
  Accept = true;
}

int TfmSettings::CurrentPage() const
{
  return nbPages->currentIndex();
}

void TfmSettings::SelectPage(int Index, bool FocusPage)
{
  // An index outside the pages is ignored, which also covers the -1 that indexOf gives for an
  // unknown page.
  if (Index < 0 || Index >= nbPages->count())
    return;
  nbPages->setCurrentIndex(Index);
  // Before the dialog is shown, as in the constructor, no focus is moved. The next widget in the
  // focus chain is taken only if it lies inside the page, since the chain goes on into other parts
  // of the window.
  if (FocusPage && isVisible())
    if (QWidget* first = nbPages->widget(Index)->nextInFocusChain();
        first && nbPages->widget(Index)->isAncestorOf(first))
      first->setFocus(Qt::TabFocusReason);
  ShowPageNav(hvNav, hvHeader, FPages, Index);
}

void TfmSettings::NavLink(const std::string& Url)
{
  const int page = ParsePageLink(Url, PageCount);
  // Delayed until the event loop runs again, because SelectPage updates the very view whose click
  // is still being handled. With this as context, Qt drops the call if the dialog is destroyed
  // first. A negative page means the link names no page.
  if (page >= 0)
    QTimer::singleShot(0, this, [this, page] { SelectPage(page); });
}

bool TfmSettings::eventFilter(QObject* Watched, QEvent* E)
{
  if (Watched == hvNav && (E->type() == QEvent::FocusIn || E->type() == QEvent::FocusOut))
    // While the list has the focus, the chosen page's entry is outlined.
    // The list reloads for it, so not at once: a click that gives the list
    // the focus is still being handled and would find no entry under it.
    QTimer::singleShot(0, this, [this] {
      // The focus is tested when the timer fires, not when the event came, so a quick loss and
      // return ends in the right state.
      hvNav->SetUserCss(hvNav->hasFocus() ? ".nav a.on{outline:2px solid var(--system-accent);outline-offset:-2px}"
                                          : "");
    });
  if (Watched == hvNav && E->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(E);
    // Arrow, Home and End keys of the numeric keypad carry KeypadModifier, so it is let through.
    // With Ctrl, Alt or Shift the keys keep their other uses.
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
      int page = -1;
      switch (key->key()) {
      case Qt::Key_Up:
        // Stops at the ends: Up on page 0 gives max(0, -1) = 0, and Down on page 4 gives min(4, 5)
        // = 4.
        page = std::max(0, CurrentPage() - 1);
        break;
      case Qt::Key_Down:
        page = std::min(PageCount - 1, CurrentPage() + 1);
        break;
      case Qt::Key_Home:
        page = 0;
        break;
      case Qt::Key_End:
        page = PageCount - 1;
        break;
      case Qt::Key_Tab:
        // The focus is moved here and the key consumed, so the view does not get to handle Tab
        // itself.
        focusNextPrevChild(true);
        return true;
      default:
        break;
      }
      if (page >= 0) {
        // The focus stays in the list, so the next arrow key arrives here again.
        SelectPage(page, false);
        return true;
      }
    }
    // Backtab normally arrives with Shift set, so Shift is masked out before testing that no other
    // modifier is down.
    if (key->key() == Qt::Key_Backtab && (key->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier) {
      focusNextPrevChild(false);
      return true;
    }
  }
  // The application-wide filter also sees other windows and objects that are not widgets. The type
  // test must precede the cast, and the window test limits the page keys to this dialog.
  if (E->type() == QEvent::KeyPress && Watched->isWidgetType() && static_cast<QWidget*>(Watched)->window() == this) {
    auto* key = static_cast<QKeyEvent*>(E);
    if (const int delta = PageKeyDelta(key->key(), key->modifiers()); delta != 0) {
      SelectPage(WrapPageIndex(CurrentPage(), delta, PageCount));
      return true;
    }
  }
  return TButtonDialog::eventFilter(Watched, E);
}
