/*
 * Shows one device's properties: an HTML card with its addresses and dates, a comment memo, a
 * strip of class icons and a known-device check box. The card mirrors the form's state:
 * SetDeviceClass and the check box both lead to BuildCard, which writes the whole markup again and
 * renders it. The icon strip holds no choice of its own but reads and sets the class through the
 * form. Clicks on the card's links come back through CardLink, which copies an address or opens
 * the link.
 */
#include "GUI/GUI.Properties.h"

#include "Base/Base.Resources.h"
#include "Base/Base.Utf8.h"
#include "Core/Core.Common.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.Activity.h"
#include "GUI/GUI.DialogButtons.h"
#include "GUI/GUI.FormHtmlView.h"
#include "OSUtil/OSUtil.h"
#include "Sondrik/Sondrik.Images.h"
#include "Sondrik/Sondrik.Lang.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

std::string Tr(const std::string& Text)
{
  return Lang().Translate(Text);
}

// Caption is plain text, translated and escaped here; ValueHtml goes in as markup, so the caller
// escapes the text in it.
std::string KeyValueRow(const std::string& Caption, const std::string& ValueHtml)
{
  return "<tr><td class=\"k\">" + HtmlEscape(Tr(Caption)) + "</td><td><div class=\"v\">" + ValueHtml +
         "</div></td></tr>";
}

std::string CopyLink(const std::string& Url)
{
  return "<a class=\"cp\" href=\"" + Url + "\">" + ResourceText(std::string("COPY_SVG")) + "</a>";
}

// A memo in which Enter does not start a new line.
class TCommentEdit : public QPlainTextEdit {
public:
  using QPlainTextEdit::QPlainTextEdit;

protected:
  void keyPressEvent(QKeyEvent* E) override
  {
    if (E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter) {
      // An ignored key event goes on to the parent widget, so Enter can still reach the dialog.
      E->ignore();
      return;
    }
    QPlainTextEdit::keyPressEvent(E);
  }
};

} // namespace

// The class names must match those that BuildCardHead, KeyValueRow and CopyLink write. BuildCard
// puts these rules after the shared sheet.
const char* const CardCss =
    ".card{border:1px solid var(--plain-bd);border-radius:8px;padding:12px "
    "16px}.head{gap:12px}.head>img.cls{width:40px;"
    "height:40px}.id{flex:1;min-width:0;overflow-wrap:anywhere}.title{margin-bottom:0}.sub,.k{opacity:.7}.chip{display:"
    "flex;flex:none;align-items:center;gap:5px;padding:2px 10px;border-radius:10px;background:var(--chip);white-space:"
    "nowrap}.chip svg{width:10px;height:10px}.sep{height:1px;background:var(--plain-bd);margin:10px 0 4px}.kv{border-"
    "collapse:collapse}.kv td{padding:4px 0;vertical-align:middle;overflow-wrap:anywhere}.kv td.k{white-space:nowrap;"
    "padding-right:16px}.v{display:flex;align-items:center;gap:6px}.cp{display:flex;color:inherit;opacity:.7}.cp "
    "svg{width:14px;height:14px}";

// Title and Sub are plain text and are escaped here; an empty Sub gets no line.
std::string BuildCardHead(int Class, const std::string& Title, const std::string& Sub, bool Known)
{
  // The picture of the look the card is drawn in.
  std::string html = "<div class=\"head\"><img class=\"cls\" src=\"@" +
                     DeviceClassPictureName(Class, IsDarkButtonFace()) +
                     "\" alt=\"\"><div class=\"id\"><div class=\"title\">" + HtmlEscape(Title) + "</div>";
  if (!Sub.empty())
    html += "<div class=\"sub\">" + HtmlEscape(Sub) + "</div>";
  html += "</div><span class=\"chip\">";
  html += Known ? ResourceText(std::string("STATUS_KNOWN_SVG")) + HtmlEscape(Tr("Known Device"))
                : ResourceText(std::string("STATUS_UNKNOWN_SVG")) + HtmlEscape(Tr("Unknown Device"));
  return html + "</span></div>";
}

// The nine class icons; the chosen one is outlined, and none is while the
// device has no class. A click on an icon chooses it, a click on the chosen
// icon takes the choice back. By keyboard: Left and Right step through the
// classes, Home and End go to the first and the last, Delete or Backspace
// takes the choice back, and Space acts on the focus-marked cell as a click.
class TIconStrip : public QWidget {
public:
  static constexpr int Cells = 9;
  explicit TIconStrip(TfmProperties& Owner) : QWidget(&Owner), Form(Owner)
  {
    setObjectName("pbIcons");
    setFixedHeight(26);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
  }
  // At a width of 450 a cell is 50 wide, so X = 120 gives 1080 / 450 = 2. During a drag X can lie
  // outside the strip, which the clamp maps to the first or the last cell.
  int CellAt(int X) const { return std::clamp(width() > 0 ? X * Cells / width() : 0, 0, Cells - 1); }

protected:
  void paintEvent(QPaintEvent*) override
  {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cell = width() / static_cast<double>(Cells);
    // Device pixels for a 16-pixel icon: a ratio of 1.25 needs 20 and takes the 20 picture, 1.1
    // needs 18 and also takes 20, and 3 needs 48 and stays with 32, drawn enlarged.
    const int need = static_cast<int>(std::ceil(16 * devicePixelRatioF()));
    int size = 32;
    for (int s : {16, 20, 24, 28, 32})
      if (s >= need) {
        size = s;
        break;
      }
    const bool dark = IsDarkButtonFace();
    for (int i = 0; i < Cells; ++i) {
      QPixmap pm;
      // Without a resource the pixmap stays null and the cell is left empty.
      if (auto png = FindResource(DeviceClassResourceName(i, size, dark)))
        pm.loadFromData(png->data(), static_cast<uint>(png->size()), "PNG");
      p.drawPixmap(QRectF((cell - 16) / 2 + i * cell, (height() - 16) / 2.0, 16, 16), pm, pm.rect());
    }
    const int chosen = Form.DeviceClass();
    if (chosen >= 0 && chosen < Cells) {
      p.setPen(QPen(QColor(0x1E, 0x8C, 0xFF), 1));
      p.setBrush(Qt::NoBrush);
      // The half-pixel offset centres the one-pixel line on a pixel rather than between two.
      p.drawRoundedRect(QRectF(chosen * cell + 0.5, 0.5, cell - 1, height() - 1), 4, 4);
    }
    if (hasFocus()) {
      // Where the keys act: the chosen class, else the first.
      const int at = chosen >= 0 && chosen < Cells ? chosen : 0;
      QPen pen(palette().color(QPalette::WindowText), 1, Qt::DotLine);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(at * cell + 2.5, 2.5, cell - 5, height() - 5));
    }
  }
  void mousePressEvent(QMouseEvent* E) override
  {
    const int c = CellAt(static_cast<int>(E->position().x()));
    Form.SetDeviceClass(c == Form.DeviceClass() ? -1 : c);
  }
  // Mouse tracking, set in the constructor, brings these events without a pressed button, so the
  // tool tip names the cell under the pointer.
  void mouseMoveEvent(QMouseEvent* E) override { setToolTip(ClassName(CellAt(static_cast<int>(E->position().x())))); }
  void keyPressEvent(QKeyEvent* E) override
  {
    // A class outside the strip counts as none, as it does in paintEvent.
    const int chosen = Form.DeviceClass() >= 0 && Form.DeviceClass() < Cells ? Form.DeviceClass() : -1;
    int next = chosen;
    switch (E->key()) {
    case Qt::Key_Left:
      // With no class chosen, Left starts at the last cell and Right at the first; at the ends
      // both stop and do not wrap.
      next = chosen < 0 ? Cells - 1 : std::max(0, chosen - 1);
      break;
    case Qt::Key_Right:
      next = chosen < 0 ? 0 : std::min(Cells - 1, chosen + 1);
      break;
    case Qt::Key_Home:
      next = 0;
      break;
    case Qt::Key_End:
      next = Cells - 1;
      break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      next = -1;
      break;
    // Space acts on the cell the focus mark is on, as a click does there:
    // it chooses that class, or takes the chosen one back.
    case Qt::Key_Space:
      next = chosen < 0 ? 0 : -1;
      break;
    default:
      // The base class ignores them, so keys such as Escape travel on to the dialog.
      QWidget::keyPressEvent(E);
      return;
    }
    Form.SetDeviceClass(next);
    setAccessibleDescription(ClassName(next));
    update();
  }
  void focusInEvent(QFocusEvent* E) override
  {
    QWidget::focusInEvent(E);
    // The focus mark is drawn only while the strip has the focus, so gaining and losing it both
    // repaint.
    update();
  }
  void focusOutEvent(QFocusEvent* E) override
  {
    QWidget::focusOutEvent(E);
    update();
  }

private:
  // The class's name in the user-interface language (empty for none).
  static QString ClassName(int Class)
  {
    if (Class >= 0 && Class < Cells)
      if (const std::string* name =
              DeviceClassNames().Find(Lang().CurrentLanguage(), TSondrikImageIndexCache::ClassKey(Class)))
        return QString::fromStdString(*name);
    return QString();
  }
  TfmProperties& Form;
};

TfmProperties::TfmProperties(QWidget* Owner, const THWAddr& Mac, const std::string& MacText, const std::string& Vendor,
                             TDateTime FirstSeen, TDateTime LastSeen)
    : TButtonDialog(Owner), FMac(Mac), FMacText(MacText), FVendor(Vendor), FFirstSeen(FirstSeen), FLastSeen(LastSeen)
{
  setWindowTitle(QString::fromStdString(Tr("Properties")));
  auto* layout = new QVBoxLayout(Content());
  layout->setContentsMargins(0, 0, 0, 0);
  hvCard = new FormHtmlView::TVantrelHtmlView(this);
  hvCard->setMinimumWidth(440);
  hvCard->SetAutoSize(true);
  // The copy links and the web page by keyboard too.
  hvCard->SetKeyboardLinks(true);
  hvCard->OnAnchorClick = [this](TVantrelHtmlViewBase*, TVantrelElement*, const std::string& url) { CardLink(url); };
  layout->addWidget(hvCard);
  auto* group = new QGroupBox(QString::fromStdString(Tr("Comment")), this);
  auto* inner = new QVBoxLayout(group);
  mmComment = new TCommentEdit(group);
  mmComment->setMinimumHeight(98);
  // Tab goes on to the class icons (the comment is one line of text).
  mmComment->setTabChangesFocus(true);
  // No longer than the catalog keeps a comment.
  connect(mmComment, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = mmComment->toPlainText();
    // The limit counts UTF-8 bytes, not characters: an accented Latin letter such as é takes two.
    if (static_cast<size_t>(text.toUtf8().size()) <= MaxDeviceInfoBytes)
      return;
    // setPlainText emits textChanged again; that inner call returns at the length test once the
    // text fits. It also puts the cursor at the start, hence the move to the end.
    mmComment->setPlainText(
        QString::fromStdString(CleanForeignText(text.toStdString(), MaxDeviceInfoBytes, ftComment)));
    mmComment->moveCursor(QTextCursor::End);
  });
  inner->addWidget(mmComment);
  pbIcons = new TIconStrip(*this);
  inner->addWidget(pbIcons);
  cbKnownDevice = new QCheckBox(QString::fromStdString(Tr("I recognise this computer or device")), group);
  inner->addWidget(cbKnownDevice);
  layout->addWidget(group);
  connect(cbKnownDevice, &QCheckBox::toggled, this, [this] { BuildCard(); });
  ButtonRow()->SetShowButtons(TDialogButtonKinds{dbOK, dbCancel});
  // An extra button of the row: left of OK and Cancel, right-aligned with them.
  btActivity = ButtonRow()->AddButton(QString::fromStdString(Tr("Activity")));
  connect(btActivity, &QPushButton::clicked, this, [this] {
    // The activity window gets the values as they stand at the click, including a class or known
    // mark not yet confirmed with OK.
    auto* activity = new TfmActivity(this, FMac, FMacText, FVendor, FName, FDeviceClass, cbKnownDevice->isChecked());
    activity->show();
  });
  // BuildCard reads the check box and renders into hvCard, so both must exist by now.
  BuildCard();
}

TfmProperties::TfmProperties(QWidget* Owner, const THWAddr& Mac, const std::string& IPText, const std::string& MacText,
                             const std::string& Vendor, const std::string& Name, const std::string& WebPage,
                             TDateTime FirstSeen, TDateTime LastSeen)
    : TfmProperties(Owner, Mac, MacText, Vendor, FirstSeen, LastSeen)
{
  FIPText = IPText;
  FName = Name;
  FWebPage = WebPage;
  // The delegated constructor has drawn the card without these three fields, so it is built again.
  BuildCard();
}

// Value is 0 to 8, or -1 for no class. An unchanged value returns early and spares a rendering;
// otherwise the strip and the card must both follow.
void TfmProperties::SetDeviceClass(int Value)
{
  if (Value == FDeviceClass)
    return;
  FDeviceClass = Value;
  pbIcons->update();
  BuildCard();
}

void TfmProperties::BuildCard()
{
  // The heading is the first non-empty text of name, IP address and MAC address; the vendor
  // becomes the line below it.
  const std::string title = !FName.empty() ? FName : !FIPText.empty() ? FIPText : FMacText;
  std::string rows;
  if (!FIPText.empty())
    rows += KeyValueRow("IP address", HtmlEscape(FIPText) + CopyLink("mrv:copy-ip"));
  rows += KeyValueRow("MAC address", HtmlEscape(FMacText) + CopyLink("mrv:copy-mac"));
  // The page address is escaped both as the attribute's value and as the shown text.
  if (!FWebPage.empty())
    rows += KeyValueRow("Web page", "<a href=\"" + HtmlEscape(FWebPage) + "\">" + HtmlEscape(FWebPage) + "</a>");
  rows += KeyValueRow("First Seen", HtmlEscape(RelativeDayText(FFirstSeen)));
  rows += KeyValueRow("Last Seen", HtmlEscape(RelativeDayText(FLastSeen)));
  FCardHtml = "<div class=\"card\">" + BuildCardHead(FDeviceClass, title, FVendor, cbKnownDevice->isChecked()) +
              "<div class=\"sep\"></div><table class=\"kv\">" + rows + "</table></div>";
  ++FBuilds;
  hvCard->RenderHtml(FCardHtml, SharedStyleSheet() + CardCss);
}

// The copy links carry only a command; the text comes from the fields, so it is copied without
// HTML escapes. The two names must match the ones in BuildCard. Other non-empty links are handed
// to the system to open.
void TfmProperties::CardLink(const std::string& Url)
{
  if (Url == "mrv:copy-ip")
    QApplication::clipboard()->setText(QString::fromStdString(FIPText));
  else if (Url == "mrv:copy-mac")
    QApplication::clipboard()->setText(QString::fromStdString(FMacText));
  else if (!Url.empty())
    OS().OpenDocument(Url);
}
