// The program's own message box: a modal dialog whose message is HTML in an
// engine view beside an icon chosen by the kind of message, with any number
// of buttons and optionally radio options, labelled edits (also for
// passwords) and one check box. A validator may refuse a press with an error
// text shown in the box. The box sizes itself to its message (440, then 560,
// then 720 pixels wide) within the work area, scrolls a message taller than
// 60 % of it, copies its text with Ctrl+C, and opens from the main thread
// only.
#pragma once

#include "GUI/GUI.DialogButtons.h"
#include "Vantrel/qt/Vantrel.HtmlView.Qt.h"

#include <QDialog>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

enum TBoxKind : uint8_t {
  bkInformation,
  bkWarning,
  bkError,
  bkQuestion,
  bkSuccess,
  bkSecurity,
  bkPassword,
  bkDelete,
  bkUpdate,
  bkStop,
  bkTip,
  bkNotification,
  bkSave,
  bkSettings,
  bkAdd,
  bkPlain,
};
constexpr int BoxKindCount = 16;

using TBoxStrings = std::vector<std::string>;

struct TBoxInput {
  std::string Label; // above the edit; may be empty
  std::string Value;
  bool Password = false;
};
using TBoxInputs = std::vector<TBoxInput>;

struct TBoxSpec {
  TBoxKind Kind = bkInformation;
  std::string Caption; // empty: the default caption
  std::string Html;    // the message; callers escape their texts
  std::string Icon;    // an image source in place of the kind's icon
  TBoxStrings Radios;
  TBoxInputs Inputs;
  std::string CheckText; // empty: no check box
  TBoxStrings Buttons;   // empty: the default buttons
  int DefaultButton = -1;
  int CancelButton = -1;
  int RadioIndex = -1;
  bool Checked = false;
};

struct TBoxResult {
  int Button = -1;
  int Radio = -1;
  TBoxStrings Edits;
  bool Checked = false;
};

// True accepts the press; otherwise ErrorText (or a standard text) shows in
// the box and FocusEdit names the edit to focus.
using TBoxValidator = std::function<bool(const TBoxResult& Result, std::string& ErrorText, int& FocusEdit)>;

struct TBoxSetup {
  std::string DefaultCaption;
  std::function<std::string(const std::string&)> Translate;
  std::function<void(const std::string&)> OnLink; // none: the default browser
  uint8_t ColorScheme = 0;                        // 1 light, 2 dark, else the button face decides
  std::string ExtraCss;
  std::array<std::string, BoxKindCount> Icons;
  std::string ButtonSuffix;
  // Runs after a box is built and before it sizes itself (a host can give
  // its body view other document services).
  std::function<void(class TfmBox&)> OnBoxCreated;
};
TBoxSetup& BoxSetup();

// The icon's name in the body view, "" for bkPlain.
std::string BoxIconName(TBoxKind Kind);

int ShowBox(TBoxKind Kind, const std::string& Caption, const std::string& Html, const TBoxStrings& Buttons,
            int DefaultButton = -1, int CancelButton = -1);
void ShowBoxEx(TBoxResult& Result, const TBoxSpec& Spec, const TBoxValidator& Validator = {});
void InitBoxSpec(TBoxSpec& Spec, TBoxKind Kind, const std::string& Caption, const std::string& Html);
void ShowHtmlBox(TBoxKind Kind, const std::string& Caption, const std::string& Html);
bool AskHtmlBox(const std::string& Caption, const std::string& Html, const std::string& YesText = "",
                const std::string& NoText = "");
void ShowTextErrorBox(const std::string& Text, const std::string& Caption = "");
bool AskTextBox(const std::string& Text, const std::string& Caption = "", const std::string& YesText = "",
                const std::string& NoText = "");

// The message view: its height follows the laid-out message up to MaxHeight.
class TBoxView : public TVantrelHtmlViewBase {
  Q_OBJECT
public:
  explicit TBoxView(QWidget* Parent = nullptr);
  int MaxHeight = 0; // 0: unlimited
  int MinHeight = 0;
  int FContentHeight = 0;
  bool NeedsScroll = false;
  void UpdateHeight();
  // The document services the box reads its text selection through.
  void SetDocumentOps(std::unique_ptr<TVantrelViewDocumentOps> Ops);
  TVantrelViewDocumentOps& Ops() const { return *FOps; }

private:
  TVantrelViewDocumentOps* FOps;
  std::unique_ptr<TVantrelViewDocumentOps> FDefaultOps;
};

class TfmBox : public QDialog {
  Q_OBJECT
public:
  TfmBox(const TBoxSpec& Spec, const TBoxValidator& Validator, QWidget* Owner);

  // Fits, shows modally and gives the result.
  TBoxResult Execute();
  // What Ctrl+C puts on the clipboard.
  std::string CopyText();
  void ButtonClick(int Index);

  TBoxView* Body() const { return FBody; }
  QPushButton* Choice(int Index) const { return FChoices.at(static_cast<size_t>(Index)); }
  int ChoiceCount() const { return static_cast<int>(FChoices.size()); }
  QLineEdit* Edit(int Index) const { return FEdits.at(static_cast<size_t>(Index)); }
  QRadioButton* Radio(int Index) const { return FRadios.at(static_cast<size_t>(Index)); }
  int DefaultIndex() const { return FDefault; }
  int CancelIndex() const { return FCancel; }
  const std::string& ErrorText() const { return FError; }
  const TBoxResult& StoredResult() const { return FResult; }
  // The work area the box fits into.
  QRect WorkArea() const;
  void FitSize();
  // The layout was scaled for a new screen resolution: a fitted box works
  // out its body's largest height again and lays its message out anew.
  void AfterDpiChange();

protected:
  void keyPressEvent(QKeyEvent* E) override;
  bool eventFilter(QObject* Watched, QEvent* E) override;
  void closeEvent(QCloseEvent* E) override;
  void reject() override;
  void showEvent(QShowEvent* E) override;
  void changeEvent(QEvent* E) override;

private:
  TBoxResult CollectResult(int Button) const;
  void RebuildHtml();
  void ComputeMaxHeight();
  void ShowError(const std::string& Text);
  void SetBodyWidth(int W);
  int Scaled(int V) const;
  std::string IconMarkup(TBoxKind Kind) const;
  std::string Tr(const std::string& Text) const;

  std::string FHtml, FIcon, FError;
  TBoxKind FKind;
  int FDefault = 0, FCancel = 0, FIndent = 0, FRowsHeight = 0;
  QPointer<QWidget> FOwner;
  TBoxValidator FValidator;
  bool FPressed = false, FFitted = false;
  int FFittedDpi = 0;
  TBoxResult FResult;
  TBoxView* FBody = nullptr;
  std::vector<QRadioButton*> FRadios;
  std::vector<QLabel*> FLabels;
  std::vector<QLineEdit*> FEdits;
  QCheckBox* FCheck = nullptr;
  TDialogButtonRow* FRow = nullptr;
  std::vector<QPushButton*> FChoices;
};
