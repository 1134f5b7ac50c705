/*
 * Translates the texts of a finished form in one walk over its objects and sets the application
 * font that suits the language. One installed translator serves the whole program; TranslateForm
 * and TranslateFormText go through it and change nothing while none is installed. Captions are
 * looked up by the key CaptionKey makes, items by their exact text. The translator and the font
 * state are statics reached through functions that assert the main thread.
 */
#include "GUI/GUI.FormTranslator.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.Text.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace {

std::unique_ptr<TFormTranslator>& Installed()
{
  MRV_ASSERT_MAIN_THREAD();
  static std::unique_ptr<TFormTranslator> translator;
  return translator;
}

// The face chosen for the language and the application font as it was before the first change.
struct TFontState {
  std::string Override;
  bool HaveDefault = false;
  QFont Default;
};

TFontState& FontState()
{
  MRV_ASSERT_MAIN_THREAD();
  static TFontState state;
  return state;
}

QString Q(const std::string& s)
{
  return QString::fromStdString(s);
}
std::string S(const QString& s)
{
  return s.toStdString();
}

} // namespace

// "&Open" gives "Open" and "Save && &Close" gives "Save & Close"; a lone "&" at the end is
// dropped.
std::string CaptionKey(const std::string& Text)
{
  const std::string trimmed = TrimAscii(Text);
  std::string key;
  key.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == '&') {
      if (i + 1 < trimmed.size() && trimmed[i + 1] == '&') {
        key += '&';
        ++i;
      }
      continue;
    }
    key += trimmed[i];
  }
  return key;
}

std::string TFormTranslator::TranslateCaption(const std::string& Text) const
{
  const std::string key = CaptionKey(Text);
  if (key.empty() || !Translate)
    return Text;
  const std::string t = Translate(key);
  // A result equal to the key counts as no translation. Returning Text then keeps its accelerator
  // and outer spaces: "&Open" stays "&Open" instead of becoming "Open".
  return t != key ? t : Text;
}

std::string TFormTranslator::TranslateItem(const std::string& Text) const
{
  if (Text.empty() || !Translate)
    return Text;
  return Translate(Text);
}

// Visits Root and all its descendants and sorts them by widget class. The texts are replaced in
// place, so a second pass would look up the translated texts instead of the originals.
void TFormTranslator::TranslateObject(QObject* Root) const
{
  if (!Root)
    return;
  auto caption = [&](const QString& text) { return Q(TranslateCaption(S(text))); };
  auto item = [&](const QString& text) { return Q(TranslateItem(S(text))); };
  QList<QObject*> objects{Root};
  objects += Root->findChildren<QObject*>();
  for (QObject* o : objects) {
    if (auto* w = qobject_cast<QWidget*>(o)) {
      if (w->isWindow() && !w->windowTitle().isEmpty())
        w->setWindowTitle(caption(w->windowTitle()));
      if (!w->toolTip().isEmpty())
        w->setToolTip(caption(w->toolTip()));
    }
    if (auto* l = qobject_cast<QLabel*>(o)) {
      // Only labels explicitly set to rich text are skipped; one left on automatic detection is
      // translated.
      if (l->textFormat() != Qt::RichText)
        l->setText(caption(l->text()));
    } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
      // The tabs' scroll buttons and the like carry no text.
      if (!b->text().isEmpty())
        b->setText(caption(b->text()));
    } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
      g->setTitle(caption(g->title()));
    } else if (auto* e = qobject_cast<QLineEdit*>(o)) {
      // Only the placeholder is touched, since the text of an edit is the user's data.
      if (!e->placeholderText().isEmpty())
        e->setPlaceholderText(caption(e->placeholderText()));
    } else if (auto* c = qobject_cast<QComboBox*>(o)) {
      for (int i = 0; i < c->count(); ++i)
        c->setItemText(i, item(c->itemText(i)));
      if (c->lineEdit() && !c->placeholderText().isEmpty())
        c->setPlaceholderText(caption(c->placeholderText()));
    } else if (auto* lw = qobject_cast<QListWidget*>(o)) {
      for (int i = 0; i < lw->count(); ++i)
        lw->item(i)->setText(item(lw->item(i)->text()));
    } else if (auto* tw = qobject_cast<QTabWidget*>(o)) {
      for (int i = 0; i < tw->count(); ++i)
        tw->setTabText(i, item(tw->tabText(i)));
    } else if (auto* tb = qobject_cast<QTabBar*>(o)) {
      // The bar inside a QTabWidget was handled through that widget; taking it here too would
      // translate its texts twice.
      if (!qobject_cast<QTabWidget*>(tb->parent()))
        for (int i = 0; i < tb->count(); ++i)
          tb->setTabText(i, item(tb->tabText(i)));
    } else if (auto* tree = qobject_cast<QTreeWidget*>(o)) {
      // Only the column headings are translated; the rows stay as they are.
      QTreeWidgetItem* head = tree->headerItem();
      for (int i = 0; head && i < head->columnCount(); ++i)
        head->setText(i, item(head->text(i)));
    }
    if (auto* m = qobject_cast<QMenu*>(o)) {
      if (!m->title().isEmpty())
        m->setTitle(caption(m->title()));
    }
    if (auto* a = qobject_cast<QAction*>(o)) {
      // A menu's own action shows the menu's title, handled above.
      if (!a->menu() && !a->isSeparator() && !a->text().isEmpty()) {
        // Both are read before setText, because a tool tip that Qt derives follows the text. For
        // "&Open" that tip is "Open"; it is left to Qt, which derives it anew from the translated
        // text.
        const QString before = a->text();
        const QString tip = a->toolTip();
        a->setText(caption(before));
        // A tool tip of its own (not the one Qt derives from the text).
        if (!tip.isEmpty() && tip != QString(before).remove('&'))
          a->setToolTip(caption(tip));
      }
    }
  }
}

// The returned reference is valid until RemoveFormTranslator, after which another translator may
// be installed.
TFormTranslator& InstallFormTranslator(TTranslateFunc Translate)
{
  auto& t = Installed();
  if (t)
    throw std::logic_error("A form translator is installed already");
  t = std::make_unique<TFormTranslator>(std::move(Translate));
  return *t;
}

void RemoveFormTranslator()
{
  Installed().reset();
}

std::string TranslateFormText(const std::string& Text)
{
  const auto& t = Installed();
  return t ? t->TranslateItem(Text) : Text;
}

void TranslateForm(QObject* Root)
{
  if (const auto& t = Installed())
    t->TranslateObject(Root);
}

void ApplyLanguageUiFont(const std::string& LanguageName)
{
  TFontState& f = FontState();
  if (LanguageName == "Chinese (Simplified)")
    f.Override = "Noto Sans CJK SC";
  else if (LanguageName == "Chinese (Traditional)")
    f.Override = "Noto Sans CJK TC";
  else
    f.Override.clear();
  // The face is recorded even before the application object exists, but the font is set only by a
  // call made after that.
  if (!qApp)
    return;
  // Taken once, before the first override, so that going from Chinese back to another language
  // restores the desktop's font and not the CJK one.
  if (!f.HaveDefault) {
    f.Default = QApplication::font();
    f.HaveDefault = true;
  }
  QFont font = f.Default;
  // The desktop's family stays second, for characters the CJK face lacks; size and style come from
  // the default font.
  if (!f.Override.empty())
    font.setFamilies({Q(f.Override), f.Default.family()});
  QApplication::setFont(font);
}

const std::string& UiFontOverride()
{
  return FontState().Override;
}
