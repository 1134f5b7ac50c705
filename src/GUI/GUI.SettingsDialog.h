// The settings dialog: five pages (general, scanning, notifications, e-mail,
// prefix rules) behind an HTML navigation column and page header. It edits
// controls only; the caller copies the settings in and, after OK, back out
// (LoadFrom/StoreTo). Accepting it applies two things itself: the
// start-with-the-desktop entry and the changes to the MAC-prefix rules.
#pragma once

#include "GUI/GUI.DialogBase.h"
#include "GUI/GUI.MessageBox.h"
#include "GUI/GUI.PageNav.h"
#include "GUI/GUI.SegmentedSwitch.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QLabel;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class TAutoRunStatus;
class TDatabase;
class TIfItem;
class TIfList;
class TPartialItem;
class TPartialList;
struct TEmailMessage;
struct TEmailSettings;
struct TSettings;
namespace FormHtmlView {
class TVantrelHtmlView;
}

// A check of the dialog refused its input; the message is translated.
class ESettingsInvalid : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The SMTP port of a connection kind (25, 587, 465), 0 for none.
int ConnectionPort(int Kind);
// The server text with the kind's port in place of anything after its first
// ":" (or appended with a ":"); unchanged for an unknown kind.
std::string ServerTextWithPort(const std::string& Text, int Kind);
// True when an adapter has a non-zero IPv4 address and a non-zero mask.
bool IsUsableAdapter(const TIfItem& Item);
// "name (address / mask)" with the adapter's first address and mask.
std::string AdapterItemText(const TIfItem& Item);
// True when these settings would send the user name and password over a
// connection that is not encrypted.
bool SendsCredentialsInClear(bool Automatic, int Connection, const std::string& UserName, const std::string& Password);
// Raises ESettingsInvalid unless the custom ranges text (non-empty) gives
// at least one range of at most 65535 addresses in all.
void CheckCustomRangeText(const std::string& Text);

// A file-name edit with a browse button.
class TFileNameEdit : public QWidget {
  Q_OBJECT
public:
  explicit TFileNameEdit(QWidget* Parent = nullptr);
  QLineEdit* Edit;
  QPushButton* Browse;
  std::string Filter; // the file dialog's filter, "Name|*.a;*.b"
  std::string FileName() const;
  void SetFileName(const std::string& Name);

private:
  void BrowseClick();
};

struct TManualPage;
// The settings pages as the dialog shows them: title, description and the
// captions of their headings, check boxes and labels (for the user manual).
std::vector<TManualPage> SettingsPageTexts();

class TfmSettings : public TButtonDialog {
  Q_OBJECT
public:
  static constexpr int PageCount = 5;

  // Rules and AutoRun null: the process-wide ones.
  explicit TfmSettings(QWidget* Owner = nullptr, TPartialList* RuleList = nullptr,
                       TAutoRunStatus* AutoRunEntry = nullptr);
  ~TfmSettings() override;

  // Before the dialog shows: the configured adapter and the adapters that
  // are up (not owned).
  void SetAdapterContext(const std::string& IfName, TIfList* IfList);
  // The controls from the settings, and back (after OK).
  void LoadFrom(const TSettings& S);
  void StoreTo(TSettings& S) const;

  void CanAccept(bool& Accept) override;
  // Shows the page; FocusPage gives its first control the focus.
  void SelectPage(int Index, bool FocusPage = true);
  int CurrentPage() const;
  // A navigation link: selects its page after the click has returned.
  void NavLink(const std::string& Url);
  void FillAdapterList();
  void UpdateEmailControls();
  // Shows that online recognition is on while its service is not set up.
  void UpdateRecognitionNote();
  bool TestEmailEnabled() const;
  void TestEmail();
  void AddPartial();
  void DeletePartial();
  // The prefix rules the list box shows, as their item texts.
  std::vector<std::string> RuleTexts() const;

  FormHtmlView::TVantrelHtmlView* NavView() const { return hvNav; }
  FormHtmlView::TVantrelHtmlView* HeaderView() const { return hvHeader; }

  TPartialList* Rules;
  TAutoRunStatus* AutoRunStatus;
  TDatabase* Db = nullptr; // null: the program database
  // Replaceable for tests:
  // Asks for a new prefix rule: false when the user cancels.
  std::function<bool(std::string& Prefix, std::string& Comment)> OnAskPrefix;
  // Sends the test e-mail: false with an error text when it fails.
  std::function<bool(const TEmailSettings& Settings, TEmailMessage& Msg, std::string& Error)> OnSendMail;
  // Shows a message (an error, success or information box unless set).
  std::function<void(TBoxKind Kind, const std::string& Text, const std::string& Detail)> OnMessage;
  // Hands the password field over to the secret store before the dialog
  // closes; throws with the reason when the store does not take it.
  std::function<void(const std::string& Password)> OnStorePassword;

  QStackedWidget* nbPages;
  QComboBox* cmbIfList;
  QCheckBox *cbMinToTray, *cbAutoRun, *cbAutoUpdate;
  SegmentedSwitch::TVantrelSegmentedSwitch* swRetention;
  QSpinBox *seRescanFreq, *seMaxThreads, *seRetryAttempts;
  QCheckBox *cbDhcpMonitor, *cbOnlineRecog;
  QLabel* lbRecognitionNote;
  QLineEdit* edCustomRange;
  TFileNameEdit *fePlaySound, *feExecCommand;
  QCheckBox *cbEnableEmail, *cbEmailOnce, *cbAutoSmtp;
  QLabel* lbRelayMissing;
  QLineEdit *edRecipients, *edMailServer, *edUserName, *edPassword;
  QComboBox* cmbConnType;
  QPushButton* btTest;
  QCheckBox* cbAutoKnownLaa;
  QListWidget* lbPartialMatch;
  QPushButton *btAdd, *btDelete;

protected:
  void AdjustLayout() override;
  void showEvent(QShowEvent* E) override;
  bool eventFilter(QObject* Watched, QEvent* E) override;

private:
  QWidget* NewPage();
  void CheckAdapter();
  void CheckMail();
  void CheckRanges();
  void StorePassword();
  void ApplyRuleChanges();
  void AddRuleToList(TPartialItem* Rule);
  bool IsDuplicatePrefix(const TPartialItem& Rule) const;
  void ShowAndFocus(QWidget* Control);
  void Message(TBoxKind Kind, const std::string& Text, const std::string& Detail = "");
  void UpdateActions();

  std::string FIfName;
  TIfList* FIfList = nullptr;
  // A mail relay is set (the settings given to LoadFrom; before that, the
  // mail sender's).
  bool FRelayConfigured = false;
  // The recognition service is set (the settings given to LoadFrom).
  bool FRecognitionConfigured = false;
  TPageInfos FPages;
  std::vector<std::unique_ptr<TPartialItem>> FAddedRules;
  std::vector<TPartialItem*> FDeletedRules;
  FormHtmlView::TVantrelHtmlView *hvNav, *hvHeader;
};
