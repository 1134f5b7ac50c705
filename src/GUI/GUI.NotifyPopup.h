// The alert window: after a scan it names the devices found that are not
// marked known (IP and MAC address), above every window, not modal, freed
// when closed.
#pragma once

#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.DialogBase.h"
#include "General/General.Lang.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QPushButton;
namespace FormHtmlView {
class TVantrelHtmlView;
}

class TfmNotifyPopup : public TDialogBase {
  Q_OBJECT
public:
  // Images: the main window's device pictures (the window makes its own
  // when none are given).
  explicit TfmNotifyPopup(QWidget* Owner = nullptr, TBxImageList* Images = nullptr);
  ~TfmNotifyPopup() override;

  // The heading: Fmt formatted with the HTML-escaped Args.
  void SetTitle(const std::string& Fmt, std::vector<TFormatArg> Args);
  // Lists MAC with IP; a MAC listed already gets the new IP.
  void AddDevice(const std::string& Ip, const std::string& Mac);

  // The close reaction of the owner (run when the user closes the window).
  std::function<void()> OnCloseReaction;

  const std::string& TitleHtml() const { return FTitleHtml; }
  const std::vector<std::pair<std::string, std::string>>& Devices() const { return FDevices; } // (MAC, IP)
  CommonTree::TBraxelStringTree* List() const { return stMainView; }
  QPushButton* OKButton() const { return btOK; }
  QPushButton* HelpButton() const { return btHelp; }
  TDialogButtonRow* ButtonRow() const { return bpButtons; }

  // Help: the user manual's section on identifying devices (the owner
  // opens it; without an owner's handler the section's page alone).
  std::function<void()> OnHelp;

protected:
  void showEvent(QShowEvent* E) override;
  void closeEvent(QCloseEvent* E) override;
  void reject() override;

private:
  FormHtmlView::TVantrelHtmlView* hvTitle;
  CommonTree::TBraxelStringTree* stMainView;
  std::unique_ptr<TBxImageList> FOwnImages;
  TDialogButtonRow* bpButtons;
  QPushButton* btHelp;
  QPushButton* btOK;
  std::string FTitleHtml;
  std::vector<std::pair<std::string, std::string>> FDevices;
};
