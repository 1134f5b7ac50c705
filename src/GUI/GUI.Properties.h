// The properties of one device: an HTML card (class picture, title,
// vendor, known state, addresses with copy links, web page, first and last
// seen) and the three things the user may change: the comment, the device
// class (one of nine icons, or none) and whether the device is known.
#pragma once

#include "Base/Base.DateTime.h"
#include "GUI/GUI.DialogBase.h"
#include "NetUtil/NetUtil.h"

#include <string>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
namespace FormHtmlView {
class TVantrelHtmlView;
}

// The head of a device card: class picture, title and sub-line, known chip.
std::string BuildCardHead(int Class, const std::string& Title, const std::string& Sub, bool Known);
// The card rules that go with the shared style sheet.
extern const char* const CardCss;

class TIconStrip;

class TfmProperties : public TButtonDialog {
  Q_OBJECT
public:
  // From the device catalog.
  TfmProperties(QWidget* Owner, const THWAddr& Mac, const std::string& MacText, const std::string& Vendor,
                TDateTime FirstSeen, TDateTime LastSeen);
  // From the main window's list.
  TfmProperties(QWidget* Owner, const THWAddr& Mac, const std::string& IPText, const std::string& MacText,
                const std::string& Vendor, const std::string& Name, const std::string& WebPage, TDateTime FirstSeen,
                TDateTime LastSeen);

  void SetDeviceClass(int Value);
  int DeviceClass() const { return FDeviceClass; }
  const std::string& CardHtml() const { return FCardHtml; }
  // What a click on a card link does.
  void CardLink(const std::string& Url);
  int CardBuilds() const { return FBuilds; }

  QCheckBox* cbKnownDevice;
  QPlainTextEdit* mmComment;
  TIconStrip* pbIcons;
  QPushButton* btActivity;

private:
  void BuildCard();

  THWAddr FMac;
  std::string FMacText, FVendor, FIPText, FName, FWebPage;
  TDateTime FFirstSeen = 0, FLastSeen = 0;
  int FDeviceClass = -1;
  FormHtmlView::TVantrelHtmlView* hvCard;
  std::string FCardHtml;
  int FBuilds = 0;
};
