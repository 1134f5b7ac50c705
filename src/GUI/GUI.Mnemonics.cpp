#include "GUI/GUI.Mnemonics.h"

#include "General/General.Lang.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QString>

#include <set>

namespace {

// A letter one key types on the keyboards of its script.
bool IsKeyLetter(QChar C)
{
  if (!C.isLetterOrNumber())
    return false;
  switch (C.script()) {
  case QChar::Script_Latin:
  case QChar::Script_Cyrillic:
  case QChar::Script_Greek:
  case QChar::Script_Armenian:
  case QChar::Script_Georgian:
    return true;
  case QChar::Script_Common:
    // Digits; not the marks that scripts without key letters share, such
    // as the Japanese prolonged sound mark.
    return C.unicode() < 0x80;
  default:
    return false;
  }
}

QString StripMarks(const QString& S)
{
  QString out;
  for (qsizetype i = 0; i < S.size(); ++i) {
    if (S[i] == '&') {
      if (i + 1 < S.size() && S[i + 1] == '&') {
        out += "&&";
        ++i;
      }
      continue;
    }
    out += S[i];
  }
  // A bracketed key of an earlier assignment, "(X)" at the end after a
  // caption without key letters, goes with its mark.
  if (out.size() >= 3 && out.endsWith(')') && out[out.size() - 3] == '(' && out[out.size() - 2].isLetter() &&
      out[out.size() - 2].script() == QChar::Script_Latin && (out.size() == 3 || !IsKeyLetter(out[out.size() - 4])) &&
      S.endsWith("(&" + QString(out[out.size() - 2]) + ")"))
    out.chop(3);
  return out;
}

// Positions worth a key, best first: the first character, then each
// word's first, then the rest.
std::vector<qsizetype> Candidates(const QString& S)
{
  std::vector<qsizetype> first, rest;
  for (qsizetype i = 0; i < S.size(); ++i) {
    if (S[i] == '&') { // a literal "&&"
      ++i;
      continue;
    }
    if (!IsKeyLetter(S[i]))
      continue;
    const bool wordStart = i == 0 || S[i - 1].isSpace() || S[i - 1] == '-' || S[i - 1] == '(';
    (wordStart ? first : rest).push_back(i);
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

} // namespace

std::string WithoutMnemonic(const std::string& Caption)
{
  QString s = StripMarks(QString::fromStdString(Caption));
  s.replace("&&", "&");
  return s.toStdString();
}

std::vector<std::string> AssignMnemonics(const std::vector<std::string>& Captions,
                                         const std::vector<std::string>& English)
{
  std::vector<QString> plain;
  for (const std::string& c : Captions)
    plain.push_back(StripMarks(QString::fromStdString(c)));
  std::set<QChar> used;
  std::vector<std::string> out(plain.size());
  std::vector<bool> done(plain.size(), false);
  // Captions with letters of their own first, so that the bracketed keys
  // take what is left.
  for (size_t k = 0; k < plain.size(); ++k) {
    // A caption whose letters are all taken gets a bracketed key below.
    for (qsizetype i : Candidates(plain[k])) {
      const QChar key = plain[k][i].toUpper();
      if (used.count(key))
        continue;
      used.insert(key);
      QString s = plain[k];
      s.insert(i, '&');
      out[k] = s.toStdString();
      done[k] = true;
      break;
    }
  }
  for (size_t k = 0; k < plain.size(); ++k) {
    if (done[k])
      continue;
    out[k] = plain[k].toStdString();
    if (plain[k].trimmed().isEmpty())
      continue;
    QString letters = k < English.size() ? QString::fromStdString(English[k]) : QString();
    letters += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (QChar c : letters) {
      const QChar key = c.toUpper();
      if (key < 'A' || key > 'Z' || used.count(key))
        continue;
      used.insert(key);
      out[k] = (plain[k] + "(&" + QString(key) + ")").toStdString();
      break;
    }
  }
  return out;
}

namespace {

// A tool button shows its action's text without the "&" marks, which would
// leave a bracketed key "(E)" behind: while the text carries one, the
// action's caption for buttons is the text without it, whatever the text
// becomes later.
void FollowIconText(QAction* A)
{
  if (A->property("mrvIconText").isValid())
    return;
  A->setProperty("mrvIconText", false);
  auto update = [A] {
    QString plain = A->text();
    plain.remove('&');
    const QString own = QString::fromStdString(WithoutMnemonic(A->text().toStdString()));
    const bool bracketed = own.size() != plain.size();
    const bool set = A->property("mrvIconText").toBool();
    if (bracketed && A->iconText() != own) {
      A->setProperty("mrvIconText", true);
      A->setIconText(own);
    } else if (!bracketed && set) {
      A->setProperty("mrvIconText", false);
      A->setIconText(QString());
    }
  };
  QObject::connect(A, &QAction::changed, A, update);
  update();
}

void AssignActions(const QList<QAction*>& Actions)
{
  std::vector<QAction*> items;
  std::vector<std::string> captions, english;
  for (QAction* a : Actions) {
    if (a->isSeparator() || !a->isVisible())
      continue;
    items.push_back(a);
    const std::string text = a->text().toStdString();
    captions.push_back(text);
    english.push_back(Lang().EnglishOf(WithoutMnemonic(text)));
  }
  const std::vector<std::string> assigned = AssignMnemonics(captions, english);
  for (size_t i = 0; i < items.size(); ++i) {
    FollowIconText(items[i]);
    if (items[i]->text().toStdString() != assigned[i])
      items[i]->setText(QString::fromStdString(assigned[i]));
  }
}

} // namespace

void InstallMnemonics(QMenuBar* Bar)
{
  if (!Bar)
    return;
  AssignActions(Bar->actions());
  for (QAction* a : Bar->actions())
    if (QMenu* m = a->menu())
      InstallMnemonics(m);
}

void InstallMnemonics(QMenu* Menu)
{
  if (!Menu || Menu->property("mrvMnemonics").toBool())
    return;
  Menu->setProperty("mrvMnemonics", true);
  QObject::connect(Menu, &QMenu::aboutToShow, Menu, [Menu] {
    AssignActions(Menu->actions());
    // Sub-menus made since (the list's Copy menu, the columns) join in.
    for (QAction* a : Menu->actions())
      if (QMenu* sub = a->menu())
        InstallMnemonics(sub);
  });
  for (QAction* a : Menu->actions())
    if (QMenu* sub = a->menu())
      InstallMnemonics(sub);
}
