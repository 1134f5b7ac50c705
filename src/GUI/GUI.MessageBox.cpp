/*
 * Shows modal message boxes whose text is an HTML view, with optional radio buttons, edits, a
 * check box and a row of choices below it. The entry points fill a TBoxSpec and end in ShowBoxEx,
 * which builds a TfmBox on the stack, lets Execute size, place and run it, and hands back its
 * result. A press, Escape or the close button arrives at ButtonClick or closeEvent, where a
 * validator may refuse the answer and keep the box open with an error in place of the message.
 * Settings common to the boxes, such as translation, icons, link handling and colours, are read
 * from the one BoxSetup object.
 */
#include "GUI/GUI.MessageBox.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.Resources.h"
#include "Base/Base.Text.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Mnemonics.h"
#include "GUI/GUI.SharedStyle.h"
#include "Vantrel/dom/Vantrel.Document.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Indexed by TBoxKind, so the order must follow that enumeration. The empty last entry is a kind
// without a picture, which IconMarkup and the indent of the rows take into account.
const char* const IconNames[BoxKindCount] = {
    "msgbox-information", "msgbox-warning",  "msgbox-error",    "msgbox-question",
    "msgbox-success",     "msgbox-security", "msgbox-password", "msgbox-delete",
    "msgbox-update",      "msgbox-stop",     "msgbox-tip",      "msgbox-notification",
    "msgbox-save",        "msgbox-settings", "msgbox-add",      ""};

QString Q(const std::string& s)
{
  return QString::fromStdString(s);
}

// "msgbox-information" is the resource "MSGBOX_INFORMATION".
std::string ResourceNameOf(const std::string& iconName)
{
  std::string r;
  for (char c : iconName)
    r += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool Usable(QWidget* w)
{
  return w && w->isVisible() && !w->isMinimized();
}

// The active window wins even when it is a dialog, so a box raised from a dialog lies over that
// dialog. With no usable window the result is null, and the box then picks a screen by itself and
// raises itself when shown.
QWidget* FindOwner()
{
  if (QWidget* w = QApplication::activeWindow(); Usable(w))
    return w;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && Usable(w))
      return w;
  return nullptr;
}

} // namespace

TBoxSetup& BoxSetup()
{
  // Created at the first call and shared from then on; a change shows in whatever reads it
  // afterwards.
  static TBoxSetup setup;
  return setup;
}

std::string BoxIconName(TBoxKind Kind)
{
  return Kind < BoxKindCount ? IconNames[Kind] : "";
}

// ---- the body view ------------------------------------------------------------

TBoxView::TBoxView(QWidget* Parent)
    : TVantrelHtmlViewBase(Parent), FDefaultOps(std::make_unique<TVantrelViewDocumentOps>())
{
  FOps = FDefaultOps.get();
}

void TBoxView::SetDocumentOps(std::unique_ptr<TVantrelViewDocumentOps> Ops)
{
  // The pointer is taken before the move, as Ops is null after it.
  FOps = Ops.get();
  Core()->SetDocumentOps(std::move(Ops));
}

// Fixes the view's height to its content, cut at MaxHeight and never below MinHeight; a MaxHeight
// under 1 means no limit. Content of 900 with a limit of 500 gives 500 and scrolling, while
// content of 30 with a minimum of 80 gives 80.
void TBoxView::UpdateHeight()
{
  if (Document()) {
    // Laid out at the view's width now.
    Core()->Relayout();
    FContentHeight = ContentHeight();
  } else {
    FContentHeight = 0;
  }
  NeedsScroll = MaxHeight >= 1 && MaxHeight < FContentHeight;
  setFixedHeight(std::max(NeedsScroll ? MaxHeight : FContentHeight, MinHeight));
}

// ---- the box ------------------------------------------------------------------

std::string TfmBox::Tr(const std::string& Text) const
{
  return BoxSetup().Translate ? BoxSetup().Translate(Text) : Text;
}

// Turns a length meant for 96 dpi into pixels of this screen: 440 becomes 660 at 144 dpi.
int TfmBox::Scaled(int V) const
{
  return static_cast<int>(std::lround(V * logicalDpiY() / 96.0));
}

// The box's own icon comes first, but only for the box's own kind, so that a question box with a
// custom icon still gets the error icon while it shows an error. Next comes the icon set in
// BoxSetup, then the built-in one, whose "#" name refers to the pictures the constructor
// registers.
std::string TfmBox::IconMarkup(TBoxKind Kind) const
{
  std::string source;
  if (!FIcon.empty() && Kind == FKind)
    source = FIcon;
  else if (Kind < BoxKindCount && !BoxSetup().Icons[Kind].empty())
    source = BoxSetup().Icons[Kind];
  else if (!BoxIconName(Kind).empty())
    source = "#" + BoxIconName(Kind);
  return source.empty() ? "" : "<img src=\"" + HtmlEscape(source) + "\" alt=\"\">";
}

TfmBox::TfmBox(const TBoxSpec& Spec, const TBoxValidator& Validator, QWidget* Owner)
    : QDialog(nullptr), FHtml(Spec.Html), FIcon(Spec.Icon), FKind(Spec.Kind), FOwner(Owner), FValidator(Validator)
{
  MRV_ASSERT_MAIN_THREAD();
  setObjectName("fmDialog");
  FIndent = IconMarkup(FKind).empty() ? 0 : 46;

  TBoxStrings buttons = Spec.Buttons;
  // Without buttons of its own a box gets OK, and also Cancel when there is something to choose or
  // type that one may want to back out of.
  if (buttons.empty()) {
    buttons.push_back(Tr("OK"));
    if (!Spec.Radios.empty() || !Spec.Inputs.empty())
      buttons.push_back(Tr("Cancel"));
  }
  const int last = static_cast<int>(buttons.size()) - 1;
  // An index out of range falls back to the first button for the default and to the last for
  // cancel: with three buttons, 5 and -1 give 0 and 2. If both end up as 0, cancel moves to the
  // last button, so they stay equal at 0 only in a box with one button.
  FDefault = Spec.DefaultButton < 0 || Spec.DefaultButton > last ? 0 : Spec.DefaultButton;
  FCancel = Spec.CancelButton < 0 || Spec.CancelButton > last ? last : Spec.CancelButton;
  if (FDefault == 0 && FCancel == 0)
    FCancel = last;

  std::string caption = Spec.Caption;
  if (caption.empty())
    caption = BoxSetup().DefaultCaption;
  if (caption.empty())
    caption = QApplication::applicationDisplayName().toStdString();
  setWindowTitle(Q(caption));
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  // When the only way out must pass the validator, the title bar offers no close button.
  if (!(FCancel == FDefault && FValidator))
    flags |= Qt::WindowCloseButtonHint;
  setWindowFlags(flags);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);
  // The window follows the size of its content, so a new body height resizes the box without
  // further calls.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  FBody = new TBoxView(this);
  FBody->setObjectName("hvBody");
  FBody->SetBorder(false);
  // The message sits on the box's own colour, light or dark, like the text
  // the body rule gives it; a page white of its own would leave light text
  // on white in the dark look.
  FBody->SetColor(std::nullopt);
  FBody->setFixedWidth(440);
  FBody->OnAnchorClick = [](TVantrelHtmlViewBase*, TVantrelElement*, const std::string& url) {
    if (BoxSetup().OnLink)
      BoxSetup().OnLink(url);
    else
      QDesktopServices::openUrl(QUrl(Q(url)));
  };
  // The wheel scrolls a message that needs it and never zooms.
  FBody->OnMouseWheel = [this](TVantrelHtmlViewBase*, int, Qt::KeyboardModifiers mods, QPoint) {
    return !FBody->NeedsScroll || (mods & Qt::ControlModifier);
  };
  // The pictures of the other kinds are registered too, since ShowError switches the box to the
  // error icon.
  for (int k = 0; k < BoxKindCount; ++k) {
    if (BoxIconName(static_cast<TBoxKind>(k)).empty())
      continue;
    if (const auto icon = FindResource(ResourceNameOf(IconNames[k])))
      FBody->RegisterImage(IconNames[k], *icon);
  }
  layout->addWidget(FBody);

  QWidget* lastControl = FBody;
  // Adds one control below the last, indented to line up with the text beside the icon. It also
  // adds the control's height and the gap above it to FRowsHeight, which ComputeMaxHeight later
  // takes off the room for the message.
  auto addRow = [&](QWidget* w, int top) {
    layout->addSpacing(top);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(FIndent, 0, 0, 0);
    row->addWidget(w);
    layout->addLayout(row);
    if (w->focusPolicy() != Qt::NoFocus)
      QWidget::setTabOrder(lastControl, w);
    lastControl = w;
    FRowsHeight += w->sizeHint().height() + top;
  };
  for (size_t i = 0; i < Spec.Radios.size(); ++i) {
    auto* r = new QRadioButton(Q(Spec.Radios[i]), this);
    r->setObjectName(QString("rbOption%1").arg(i));
    r->setChecked(static_cast<int>(i) == Spec.RadioIndex);
    // Another choice takes an error back and brings the message up again. Switching fires this for
    // the old and the new button; the second call finds no error and returns at once.
    connect(r, &QRadioButton::toggled, this, [this] { ShowError(""); });
    FRadios.push_back(r);
    addRow(r, i == 0 ? 12 : 4);
  }
  for (size_t i = 0; i < Spec.Inputs.size(); ++i) {
    const TBoxInput& in = Spec.Inputs[i];
    auto* e = new QLineEdit(Q(in.Value), this);
    e->setObjectName(i == 0 ? QString("edValue") : QString("edValue%1").arg(i));
    if (in.Password)
      e->setEchoMode(QLineEdit::Password);
    // Only typing by the user clears the error, as textEdited is not sent for text set by code.
    connect(e, &QLineEdit::textEdited, this, [this] { ShowError(""); });
    if (!in.Label.empty()) {
      auto* l = new QLabel(Q(in.Label), this);
      l->setObjectName(QString("lbValue%1").arg(i));
      l->setWordWrap(true);
      l->setBuddy(e);
      FLabels.push_back(l);
      addRow(l, 12);
      addRow(e, 4);
    } else {
      addRow(e, 12);
    }
    // Kept in the order of Spec.Inputs, which the validator's focus index and the result's Edits
    // rely on.
    FEdits.push_back(e);
  }
  if (!Spec.CheckText.empty()) {
    FCheck = new QCheckBox(Q(Spec.CheckText), this);
    FCheck->setObjectName("cbCheck");
    FCheck->setChecked(Spec.Checked);
    addRow(FCheck, 12);
  }

  FRow = new TDialogButtonRow(this);
  FRow->SetShowButtons({});
  for (size_t i = 0; i < buttons.size(); ++i) {
    QPushButton* b = FRow->AddButton(Q(buttons[i] + BoxSetup().ButtonSuffix));
    b->setObjectName(QString("btChoice%1").arg(i));
    b->setProperty("tag", static_cast<int>(i));
    b->setDefault(static_cast<int>(i) == FDefault);
    // Auto-default buttons in a QDialog take over Enter when they get the focus; with it off,
    // Enter stays with the box's default button.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, i] { ButtonClick(static_cast<int>(i)); });
    FChoices.push_back(b);
  }
  layout->addWidget(FRow);
  FRowsHeight += 38;
  for (QPushButton* b : FChoices) {
    QWidget::setTabOrder(lastControl, b);
    lastControl = b;
  }
  // The tab chain began at the body; this puts it behind the last button, so the controls come
  // before a message that scrolls.
  QWidget::setTabOrder(lastControl, FBody);

  // Key presses go to the focused child first, so the copy shortcut has to be caught there. This
  // must follow the creation of the controls, as a child added later would have no filter.
  for (QWidget* w : findChildren<QWidget*>())
    w->installEventFilter(this);
  // The answer if the box is cancelled: the cancel button with the values the box started with.
  // ButtonClick replaces it only for an accepted press, so text typed before a cancel is not
  // returned.
  FResult = CollectResult(FCancel);
}

TBoxResult TfmBox::CollectResult(int Button) const
{
  TBoxResult r;
  r.Button = Button;
  for (size_t i = 0; i < FRadios.size(); ++i)
    if (FRadios[i]->isChecked()) {
      r.Radio = static_cast<int>(i);
      break;
    }
  for (QLineEdit* e : FEdits)
    r.Edits.push_back(e->text().toStdString());
  r.Checked = FCheck && FCheck->isChecked();
  return r;
}

// Loads the page anew with either the message or, while FError is set, the error and its icon.
// FHtml goes in as markup, whereas the error is plain text and is converted first. The body rule
// stands last, so its font wins over an equal body rule in ExtraCss.
void TfmBox::RebuildHtml()
{
  const uint8_t scheme = BoxSetup().ColorScheme;
  FBody->SetColorScheme(scheme == 1 ? pcsLight : scheme == 2 ? pcsDark : DetectColorScheme());
  const std::string icon = FError.empty() ? IconMarkup(FKind) : IconMarkup(bkError);
  const std::string message = FError.empty() ? FHtml : TextToHtml(FError);
  const std::string doc = "<!DOCTYPE html><html><head><style>" + ColorVariablesCss() + SharedStyleSheet() +
                          ".row>img+div{padding-top:6px}" + BoxSetup().ExtraCss + "body{" + FontCss(FBody) +
                          "}</style></head><body><div class=\"row\">" + icon + "<div>" + message +
                          "</div></div></body></html>";
  FBody->LoadHtml(doc, "");
  FBody->UpdateHeight();
  // The body can take the focus only when it scrolls; otherwise Tab would stop at a text with
  // nothing to do there.
  FBody->setFocusPolicy(FBody->NeedsScroll ? Qt::StrongFocus : Qt::NoFocus);
}

QRect TfmBox::WorkArea() const
{
  // The owner's screen counts first, then the one under the mouse pointer, then the primary one;
  // the fixed size serves only when there is no screen at all.
  QScreen* screen = FOwner ? FOwner->screen() : QGuiApplication::screenAt(QCursor::pos());
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void TfmBox::ComputeMaxHeight()
{
  const double scale = logicalDpiY() / 96.0;
  const int h = WorkArea().height();
  // The button row's size hint is already in screen pixels, so it is divided by the scale that the
  // whole sum is multiplied with. At 96 dpi, with a work area 1040 high, FRowsHeight 38 and a
  // button row of 32, 158 is reserved; of the 882 left and 624 (six tenths) the smaller, 624, is
  // the limit.
  const int reserved = static_cast<int>(std::lround(scale * (FRowsHeight + FRow->sizeHint().height() / scale + 88)));
  FBody->MaxHeight = std::max(Scaled(80), std::min(h - reserved, h * 6 / 10));
  // Drops the floor that ShowError may have set, which belonged to the old measurements.
  FBody->MinHeight = 0;
}

void TfmBox::SetBodyWidth(int W)
{
  FBody->setFixedWidth(W);
  FRow->setFixedWidth(W);
}

// Finds the width first and lets the height follow. It starts at 440 or whatever the options and
// buttons need, tries 560 and then 720 while the text is higher than 160 (all scaled), and last
// widens for content that cannot wrap. The height limit must be known before RebuildHtml, because
// loading the page also sets the view's height.
void TfmBox::FitSize()
{
  const int rowW = FRow->sizeHint().width();
  int maxOpt = 0;
  for (QRadioButton* r : FRadios)
    maxOpt = std::max(maxOpt, r->sizeHint().width());
  if (FCheck)
    maxOpt = std::max(maxOpt, FCheck->sizeHint().width());
  const int availW = WorkArea().width() - Scaled(56);
  const int base = std::max(Scaled(440), std::max(Scaled(FIndent) + maxOpt, rowW));
  ComputeMaxHeight();
  // The work area limits the width, but never below what the buttons need, so these are not cut
  // off.
  SetBodyWidth(std::min(base, std::max(availW, rowW)));
  RebuildHtml();
  for (int w : {560, 720}) {
    if (Scaled(160) >= FBody->FContentHeight)
      break;
    const int candidate = std::min(Scaled(w), availW);
    if (candidate > FBody->width()) {
      SetBodyWidth(candidate);
      FBody->UpdateHeight();
    }
  }
  if (TVantrelDocument* doc = FBody->Document()) {
    // The document's CSS pixels are the view's window pixels.
    const int extra = static_cast<int>(std::lround(doc->Width())) - FBody->width();
    if (extra > 0) {
      const int current = FBody->width();
      SetBodyWidth(std::min(std::max(current, availW), current + extra));
      FBody->UpdateHeight();
    }
  }
  // Set again because the wider body may no longer need to scroll since RebuildHtml decided this.
  FBody->setFocusPolicy(FBody->NeedsScroll ? Qt::StrongFocus : Qt::NoFocus);
  FFitted = true;
  FFittedDpi = logicalDpiY();
}

void TfmBox::AfterDpiChange()
{
  if (!FFitted)
    return;
  FFittedDpi = logicalDpiY();
  // The limit comes before the reload, which uses it to set the height.
  ComputeMaxHeight();
  RebuildHtml();
}

void TfmBox::changeEvent(QEvent* E)
{
  QDialog::changeEvent(E);
  // A move to a screen with the same dpi changes nothing here and would only reload the page.
  if (E->type() == QEvent::ScreenChangeInternal && FFitted && logicalDpiY() != FFittedDpi)
    AfterDpiChange();
}

// Fits, places and runs the box, and returns only once it is closed. The exit code of exec is not
// used, since FResult holds the answer.
TBoxResult TfmBox::Execute()
{
  FitSize();
  adjustSize();
  // Centred on the owner (or the work area), kept on the work area.
  const QRect work = WorkArea();
  const QRect area = FOwner ? FOwner->frameGeometry() : work;
  const QSize size = frameGeometry().size();
  int left = area.left() + (area.width() - size.width()) / 2;
  int top = area.top() + (area.height() - size.height()) / 2;
  // QRect::right() is the last column inside, hence the + 1: on a work area from 0 to 1919, a box
  // 500 wide goes no further right than 1420. The outer max comes last, so a box larger than the
  // work area keeps its left and top edges, and with them the title, in view.
  left = std::max(std::min(left, work.right() + 1 - size.width()), work.left());
  top = std::max(std::min(top, work.bottom() + 1 - size.height()), work.top());
  move(left, top);
  if (FOwner) {
    // Asking for the id creates the native window; before that windowHandle() is null. The box has
    // no Qt parent, so the transient parent is what ties it to its owner.
    winId();
    if (QWindow* own = FOwner->window()->windowHandle())
      windowHandle()->setTransientParent(own);
  }
  // The first edit gets the focus if there is one, else the checked radio button, else the default
  // button.
  QWidget* first = FChoices[static_cast<size_t>(FDefault)];
  for (QRadioButton* r : FRadios)
    if (r->isChecked()) {
      first = r;
      break;
    }
  if (!FEdits.empty())
    first = FEdits.front();
  first->setFocus();
  exec();
  return FResult;
}

// Cancel ends the box without validation, unless it is also the default button and so the only
// answer. Other presses must pass the validator; on refusal FPressed goes back to false, by which
// closeEvent knows that the box must stay open.
void TfmBox::ButtonClick(int Index)
{
  FPressed = true;
  if (Index == FCancel && FCancel != FDefault) {
    done(Index);
    return;
  }
  TBoxResult r = CollectResult(Index);
  if (FValidator) {
    std::string error;
    int focus = -1;
    if (!FValidator(r, error, focus)) {
      FPressed = false;
      ShowError(error.empty() ? Tr("This value cannot be used.") : error);
      // An index the validator left at -1 or set out of range leads to the first edit.
      if (!FEdits.empty())
        FEdits[focus >= 0 && focus < static_cast<int>(FEdits.size()) ? static_cast<size_t>(focus) : 0]->setFocus();
      return;
    }
  }
  FResult = r;
  done(Index);
}

// Shows Text in place of the message; an empty Text brings the message back. The early return
// spares a reload at each key typed while no error is shown.
void TfmBox::ShowError(const std::string& Text)
{
  if (Text.empty() && FError.empty())
    return;
  // Keeps the present height as the floor, so the box does not shrink and move its buttons when a
  // shorter text comes in.
  FBody->MinHeight = FBody->height();
  FError = Text;
  RebuildHtml();
}

// A selection in the message is copied alone; otherwise the title, message, options, labels and
// buttons make up one text. What was typed into the edits is not part of it, so a password does
// not get into the copy.
std::string TfmBox::CopyText()
{
  TVantrelDocument* doc = FBody->Document();
  TVantrelViewDocumentOps& ops = FBody->Ops();
  if (doc && ops.HasSelection(*doc))
    return ops.SelectedText(*doc);
  std::string plain;
  if (doc) {
    // The plain text is read through a passing selection. Nothing was selected before, so clearing
    // it restores the earlier state.
    ops.SelectAll(*doc);
    plain = TrimAscii(ops.SelectedText(*doc));
    ops.ClearSelection(*doc);
  }
  std::string text = windowTitle().toStdString() + "\r\n\r\n" + plain + "\r\n";
  for (QRadioButton* r : FRadios)
    text += "\r\n" + r->text().toStdString();
  for (QLabel* l : FLabels)
    text += "\r\n" + l->text().toStdString();
  if (FCheck)
    text += "\r\n" + FCheck->text().toStdString();
  std::string row;
  // Yes and No buttons become "[Yes]  [No]", with the spaces at the end trimmed below.
  for (QPushButton* b : FChoices)
    row += "[" + WithoutMnemonic(b->text().toStdString()) + "]  ";
  return text + "\r\n" + TrimAscii(row) + "\r\n";
}

bool TfmBox::eventFilter(QObject* Watched, QEvent* E)
{
  if (E->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(E);
    const Qt::KeyboardModifiers m = k->modifiers();
    // Ctrl or Meta with C copies the box; together with Alt it is a different shortcut and passes
    // through.
    if (k->key() == Qt::Key_C && (m & (Qt::ControlModifier | Qt::MetaModifier)) && !(m & Qt::AltModifier)) {
      if (auto* e = qobject_cast<QLineEdit*>(Watched); e && e->hasSelectedText())
        return false; // the edit copies its selection
      QGuiApplication::clipboard()->setText(Q(CopyText()));
      return true;
    }
  }
  return QDialog::eventFilter(Watched, E);
}

void TfmBox::keyPressEvent(QKeyEvent* E)
{
  // The filter sits on the children only, so keys that reach the box itself are handed to it here.
  if (eventFilter(this, E))
    return;
  QDialog::keyPressEvent(E);
}

// Going through ButtonClick instead of QDialog's own reject means that the validator can refuse
// Escape when cancel is also the default.
void TfmBox::reject()
{
  // Escape presses the cancel button.
  ButtonClick(FCancel);
}

// Closing without a press counts as cancel and leaves FResult at its starting values. Where cancel
// and default are one button, closing presses it, and if the validator refuses, FPressed is false
// again and the close is ignored.
void TfmBox::closeEvent(QCloseEvent* E)
{
  if (!FPressed && FCancel == FDefault) {
    ButtonClick(FDefault);
    if (!FPressed) {
      E->ignore();
      return;
    }
    E->accept();
    return;
  }
  if (!FPressed)
    done(FCancel);
  E->accept();
}

void TfmBox::showEvent(QShowEvent* E)
{
  QDialog::showEvent(E);
  // Without an owner there is no window of the program to lie over, so the box brings itself to
  // the front.
  if (!FOwner) {
    raise();
    activateWindow();
  }
}

// ---- entry points -------------------------------------------------------------

void InitBoxSpec(TBoxSpec& Spec, TBoxKind Kind, const std::string& Caption, const std::string& Html)
{
  // Starts from a fresh spec, so a reused one keeps no buttons or inputs from its last box.
  Spec = TBoxSpec();
  Spec.Kind = Kind;
  Spec.Caption = Caption;
  Spec.Html = Html;
}

void ShowBoxEx(TBoxResult& Result, const TBoxSpec& Spec, const TBoxValidator& Validator)
{
  // Widgets belong to the thread of the application object, so a call from elsewhere, or before
  // that object exists, throws.
  if (!qApp || QThread::currentThread() != qApp->thread())
    throw std::logic_error("A message box can be shown from the main thread only");
  // The owner is looked up before the box exists, so the box cannot find itself. The OnBoxCreated
  // hook then runs on the finished controls, before Execute measures them.
  TfmBox box(Spec, Validator, FindOwner());
  if (BoxSetup().OnBoxCreated)
    BoxSetup().OnBoxCreated(box);
  Result = box.Execute();
}

int ShowBox(TBoxKind Kind, const std::string& Caption, const std::string& Html, const TBoxStrings& Buttons,
            int DefaultButton, int CancelButton)
{
  TBoxSpec spec;
  InitBoxSpec(spec, Kind, Caption, Html);
  spec.Buttons = Buttons;
  spec.DefaultButton = DefaultButton;
  spec.CancelButton = CancelButton;
  TBoxResult r;
  ShowBoxEx(r, spec);
  // The index in Buttons of the button pressed; with an empty list the box has just OK, and the
  // answer is 0.
  return r.Button;
}

void ShowHtmlBox(TBoxKind Kind, const std::string& Caption, const std::string& Html)
{
  ShowBox(Kind, Caption, Html, {});
}

// True only for the first button: Escape and the close button give the cancel index 1, which is
// No. Texts passed in are used as they are, and only the stand-by "Yes" and "No" are translated.
bool AskHtmlBox(const std::string& Caption, const std::string& Html, const std::string& YesText,
                const std::string& NoText)
{
  auto tr = [](const std::string& s) { return BoxSetup().Translate ? BoxSetup().Translate(s) : s; };
  return ShowBox(bkQuestion, Caption, Html, {YesText.empty() ? tr("Yes") : YesText, NoText.empty() ? tr("No") : NoText},
                 0, 1) == 0;
}

// Takes plain text first and the caption second, the reverse of ShowHtmlBox; both are strings, so
// the compiler does not notice a swap.
void ShowTextErrorBox(const std::string& Text, const std::string& Caption)
{
  ShowHtmlBox(bkError, Caption, TextToHtml(Text));
}

bool AskTextBox(const std::string& Text, const std::string& Caption, const std::string& YesText,
                const std::string& NoText)
{
  return AskHtmlBox(Caption, TextToHtml(Text), YesText, NoText);
}
