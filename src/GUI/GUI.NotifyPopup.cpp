/*
 * Shows a modeless, always-on-top window with an HTML heading above a list of devices by IP and
 * MAC address. SetTitle and AddDevice supply the content before the window is shown: showEvent
 * sets the row count from FDevices, and the tree then asks for each cell's text by row index. OK,
 * Escape and the title bar all end in closeEvent, which runs OnCloseReaction.
 */
#include "GUI/GUI.NotifyPopup.h"

#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Painting.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.DeviceList.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Manual.h"
#include "GUI/GUI.SharedStyle.h"
#include "OSUtil/OSUtil.h"
#include "Vantrel/qt/Vantrel.HtmlView.Qt.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QString Tr(const char* Text)
{
  return QString::fromStdString(Lang().Translate(Text));
}
} // namespace

TfmNotifyPopup::TfmNotifyPopup(QWidget* Owner, TBxImageList* Images) : TDialogBase(Owner)
{
  // Closing deletes the window, so it has to live on the heap and pointers to it die with the
  // close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(false);
  setWindowTitle("Mirevane");
  auto* layout = new QVBoxLayout(this);
  hvTitle = new FormHtmlView::TVantrelHtmlView(this);
  hvTitle->setMinimumWidth(400);
  hvTitle->SetAutoSize(true);
  layout->addWidget(hvTitle);
  layout->addSpacing(12);
  stMainView = new CommonTree::TBraxelStringTree(this);
  stMainView->setObjectName("stMainView");
  for (const char* caption : {"IP address", "MAC address"})
    stMainView->Header().Columns().Add().Text = Lang().Translate(caption);
  // The MAC address takes the room the IP address leaves.
  stMainView->Header().SetAutoSizeIndex(1);
  // A list passed in stays the caller's and must outlive the window; otherwise the window keeps
  // its own in FOwnImages.
  if (!Images) {
    FOwnImages = CreateDevicePictures();
    Images = FOwnImages.get();
  }
  stMainView->Images = Images;
  stMainView->ImagesWidth = 16;
  layout->addWidget(stMainView);
  // The dialogs' button row without its own buttons: Help, then OK, which
  // Enter and Escape both press.
  bpButtons = new TDialogButtonRow(this);
  bpButtons->setObjectName("bpButtons");
  bpButtons->SetShowButtons({});
  btHelp = bpButtons->AddButton(Tr("Help"));
  btHelp->setObjectName("btHelp");
  btOK = bpButtons->AddButton(Tr("OK"));
  btOK->setObjectName("btOK");
  btOK->setDefault(true);
  layout->addWidget(bpButtons);
  connect(btOK, &QPushButton::clicked, this, &QWidget::close);
  connect(btHelp, &QPushButton::clicked, this, [this] {
    // A handler in OnHelp replaces the manual altogether. Without one, an empty page path opens
    // nothing.
    if (OnHelp) {
      OnHelp();
      return;
    }
    std::string error;
    if (const std::string page = WriteManualPages({}, {}, true, error); !page.empty())
      OS().OpenDocument(QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString());
  });

  // FormCreate.
  stMainView->SetupTree(TCommonTreeOptions{ctoCopy, ctoSaveToFile, ctoMultiSelect, ctoShowHeader});
  stMainView->SetColumnText(0, "888.888.888.888", true);
  stMainView->SetColumnText(1, Formatter().SampleText(), true);
  stMainView->OnGetText = [this](TBaseBraxelTree*, PBraxelNode Node, TColumnIndex Column, TBxTextType,
                                 std::string& Text) {
    Text.clear();
    if (!Node || Node->Index >= FDevices.size())
      return;
    // Pairs are stored MAC first, the reverse of the columns, so column 0 reads second.
    if (Column == 0)
      Text = FDevices[Node->Index].second;
    else if (Column == 1)
      Text = FDevices[Node->Index].first;
  };
  // Every row is a device not marked known.
  // The mark of a device not known, once a row: beside its address.
  stMainView->OnGetImageIndex = [](TBaseBraxelTree*, PBraxelNode, TBxImageKind Kind, TColumnIndex Column, bool&,
                                   int32_t& Index) {
    if ((Kind == ikNormal || Kind == ikSelected) && Column <= 0)
      Index = dpUnknown;
  };
}

TfmNotifyPopup::~TfmNotifyPopup()
{
  // The rows go before the pictures they point at.
  stMainView->Clear();
  // The tree is a child widget, destroyed only after members such as FOwnImages, so it must let go
  // of the list here.
  stMainView->Images = nullptr;
}

void TfmNotifyPopup::SetTitle(const std::string& Fmt, std::vector<TFormatArg> Args)
{
  // Only text arguments are escaped; Fmt goes into the heading as markup. Args is a copy, so the
  // caller's strings stay as they were.
  for (auto& a : Args)
    if (auto* text = std::get_if<std::string>(&a))
      *text = HtmlEscape(*text);
  const std::string title = FormatText(Fmt, Args);
  const std::string css =
      SharedStyleSheet() + ".head{gap:12px}.head>img{width:40px;height:40px}.title{margin-bottom:0}";
  const std::string body =
      "<div class=\"head\"><img src=\"@ICON_COLOR_SVG\" alt=\"\"><div class=\"title\">" + title + "</div></div>";
  FTitleHtml = "<style>" + css + "</style>" + body;
  // The form's font, colours and colour scheme, at the height the heading needs.
  hvTitle->RenderHtml(body, css);
}

// The MAC text is the key: adding one MAC with address A and then B leaves one row, in its old
// place, showing B.
void TfmNotifyPopup::AddDevice(const std::string& Ip, const std::string& Mac)
{
  for (auto& d : FDevices)
    if (d.first == Mac) {
      d.second = Ip;
      return;
    }
  FDevices.emplace_back(Mac, Ip);
}

void TfmNotifyPopup::showEvent(QShowEvent* E)
{
  stMainView->SetRootNodeCount(static_cast<uint32_t>(FDevices.size()));
  TDialogBase::showEvent(E);
}

void TfmNotifyPopup::closeEvent(QCloseEvent* E)
{
  // The reaction is taken out before it runs, so a second close event cannot run it again.
  auto reaction = std::move(OnCloseReaction);
  OnCloseReaction = nullptr;
  // QDialog's own closeEvent is not called, as it would call reject, which closes again.
  E->accept();
  if (reaction)
    reaction();
}

// Escape closes the window the way OK does.
void TfmNotifyPopup::reject()
{
  // QDialog's reject would bypass closeEvent and with it OnCloseReaction.
  close();
}
