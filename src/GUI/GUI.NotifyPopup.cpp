#include "GUI/GUI.NotifyPopup.h"

#include "Core/Core.Lang.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.SharedStyle.h"
#include "OSUtil/OSUtil.h"
#include "Vantrel/Vantrel.HtmlView.Qt.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

const char* const TfmNotifyPopup::HelpUrl = "https://www.mirevane.invalid/products/mirevane/manual/#identify";

namespace {
QString Tr(const char* Text) { return QString::fromStdString(Lang().Translate(Text)); }
} // namespace

TfmNotifyPopup::TfmNotifyPopup(QWidget* Owner) : TDialogBase(Owner)
{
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
  stMainView = new QTreeWidget(this);
  stMainView->setColumnCount(2);
  stMainView->setHeaderLabels({Tr("IP address"), Tr("MAC address")});
  stMainView->setRootIsDecorated(false);
  stMainView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  stMainView->header()->setStretchLastSection(true);
  layout->addWidget(stMainView);
  auto* row = new QHBoxLayout();
  btHelp = new QPushButton(Tr("Help"), this);
  btOK = new QPushButton(Tr("OK"), this);
  btOK->setDefault(true);
  row->addWidget(btHelp);
  row->addStretch(1);
  row->addWidget(btOK);
  layout->addLayout(row);
  connect(btOK, &QPushButton::clicked, this, &QWidget::close);
  connect(btHelp, &QPushButton::clicked, this, [] { OS().OpenDocument(HelpUrl); });
}

void TfmNotifyPopup::SetTitle(const std::string& Fmt, std::vector<TFormatArg> Args)
{
  for (auto& a : Args)
    if (auto* text = std::get_if<std::string>(&a))
      *text = HtmlEscape(*text);
  const std::string title = FormatText(Fmt, Args);
  const std::string css = SharedStyleSheet() + ".head{gap:12px}.head>img{width:40px;height:40px}.title{margin-bottom:0}";
  const std::string body = "<div class=\"head\"><img src=\"@ICON_COLOR_SVG\" alt=\"\"><div class=\"title\">" + title +
                           "</div></div>";
  FTitleHtml = "<style>" + css + "</style>" + body;
  // The form's font, colours and colour scheme, at the height the heading needs.
  hvTitle->RenderHtml(body, css);
}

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
  stMainView->clear();
  for (const auto& [mac, ip] : FDevices)
    stMainView->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(ip), QString::fromStdString(mac)}));
  TDialogBase::showEvent(E);
}

void TfmNotifyPopup::closeEvent(QCloseEvent* E)
{
  auto reaction = std::move(OnCloseReaction);
  OnCloseReaction = nullptr;
  E->accept();
  if (reaction)
    reaction();
}

// Escape closes the window the way OK does.
void TfmNotifyPopup::reject() { close(); }
