/*
 * Gives the program's lists their shared behaviour: set-up, a menu of copy and save commands, and
 * export of the rows to a file. SetupTree stores the options that the menu building reads, so it
 * comes before the menu is asked for, and the header columns should exist by then, since each gets
 * a copy command. Copying collects lines with BuildCopyText and joins them for the clipboard;
 * saving picks a report writer by the file name and sends the rows through it. Both read cells
 * through DoGetText, as the default sort comparison does.
 */
#include "GUI/GUI.CommonTree.h"

#include "Base/Base.ScopeExit.h"
#include "Base/Base.Stream.h"
#include "Base/Base.Text.h"
#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Painting.h"
#include "GUI/GUI.Common.h"
#include "GUI/GUI.FileDialog.h"
#include "Reporting/Reporting.CSV.h"
#include "Reporting/Reporting.HTML.h"
#include "Reporting/Reporting.JSON.h"
#include "Reporting/Reporting.TXT.h"
#include "Reporting/Reporting.XML.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

#include <charconv>
#include <memory>

// SetupTree reads this value once for its list, so a later change does not by itself reach lists
// already set up.
TBxDensity& ListDensity()
{
  static TBxDensity density = vdStandard;
  return density;
}

// Empty texts are settled first, so CompareNatural is handed two texts that both hold something.
int32_t CompareCellText(const std::string& A, const std::string& B)
{
  if (A.empty() && B.empty())
    return 0;
  if (A.empty())
    return -1;
  if (B.empty())
    return 1;
  return CompareNatural(A, B);
}

// Lines is appended to, not cleared. The selected rows are taken as they are, while the full copy
// leaves filtered rows out.
void BuildCopyText(TCustomBraxelStringTree& Tree, bool SelectedOnly, std::vector<std::string>& Lines,
                   TColumnIndex Column)
{
  std::vector<PBraxelNode> nodes;
  if (SelectedOnly) {
    for (PBraxelNode n : Tree.SelectedNodes())
      nodes.push_back(n);
  } else {
    for (PBraxelNode n : Tree.VisibleNodes())
      if (!Tree.IsFiltered(n))
        nodes.push_back(n);
  }
  // At least one pass, so that a tree without header columns still gives its text, asked for
  // through NoColumn.
  const int columns = std::max<int>(1, static_cast<int>(Tree.Header().Columns().Count()));
  for (PBraxelNode n : nodes) {
    // One space for each level: a row at level 2 starts with two spaces. The single-column branch
    // below replaces the whole line and so drops this indent.
    std::string line(Tree.GetNodeLevel(n), ' ');
    std::string cell;
    if (Column < 0) {
      // Every cell, an empty last one too, so that the rows paste into the
      // same columns.
      for (int c = 0; c < columns; ++c) {
        cell.clear();
        Tree.DoGetText(n, Tree.Header().UseColumns() ? c : NoColumn, ttNormal, cell);
        line += (c > 0 ? "\t" : "") + cell;
      }
    } else {
      Tree.DoGetText(n, Column, ttNormal, cell);
      line = cell;
      // The cast matters: where char is signed, the bytes of a non-ASCII UTF-8 character are
      // negative and would be cut off as if they were below 33.
      while (!line.empty() && static_cast<unsigned char>(line.back()) < 33)
        line.pop_back();
    }
    Lines.push_back(line);
  }
}

std::string JoinCopyText(const std::vector<std::string>& Lines)
{
  // Lines end as text on this system ends them (LF), which is what the
  // desktop's editors and terminals paste.
  std::string text;
  // The lines "a" and "b" become "a\nb\n" here and "a\nb" after the last break is removed; an
  // empty list gives an empty text.
  for (const std::string& l : Lines)
    text += l + "\n";
  // Only the final line break goes: leading TABs of a first row with an
  // empty first cell keep the columns in place.
  if (!text.empty())
    text.pop_back();
  return text;
}

TExportKind ExportKindOf(const std::string& FileName)
{
  const std::string lower = LowerAscii(FileName);
  auto ends = [&](const char* suffix) {
    // The length test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix. For "a.csv" the comparison starts at 5 - 4 = 1.
    const std::string s(suffix);
    return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".htm"))
    return ekHtml;
  if (ends(".csv"))
    return ekCsv;
  if (ends(".xml"))
    return ekXml;
  if (ends(".json"))
    return ekJson;
  return ekText;
}

bool IsDecimalInteger(const std::string& Text, int64_t& Value)
{
  // Value counts only when the result is true: "12a" stores 12 and still returns false, because
  // the parse stops before the end.
  if (Text.empty() || Text.size() > 255)
    return false;
  const char* first = Text.data();
  const char* last = first + Text.size();
  // std::from_chars does not accept a leading plus, so it is stepped over here.
  if (*first == '+')
    ++first;
  if (first == last || (*first == '-' && first + 1 == last))
    return false;
  // A number too large for 64 bits sets ec and is refused, so an export writes such a cell as text
  // instead of a wrong number.
  const auto [end, ec] = std::from_chars(first, last, Value);
  return ec == std::errc() && end == last;
}

void ExportTree(TCustomBraxelStringTree& Tree, const std::string& FileName, const std::string& Title,
                const std::string& Caption, const std::set<TColumnIndex>& NumericColumns,
                const TExportDateFunc& ExportDate)
{
  HtmlTitle() = Title;
  // Declared before the writer, which holds its address: locals are destroyed in reverse order, so
  // the stream is still there when the writer is finished and freed.
  TFileStream file(FileName, fmCreate);
  std::unique_ptr<TReportWriter> writer;
  switch (ExportKindOf(FileName)) {
  case ekHtml:
    writer = std::make_unique<THTMLReportWriter>(&file);
    break;
  case ekCsv:
    writer = std::make_unique<TCSVReportWriter>(&file);
    break;
  case ekXml:
    writer = std::make_unique<TXMLReportWriter>(&file);
    break;
  case ekJson:
    writer = std::make_unique<TJSONReportWriter>(&file);
    break;
  default:
    writer = std::make_unique<TTextReportWriter>(&file);
    break;
  }
  auto finish = [&] {
    writer->EndTable();
    writer->Finish();
    writer.reset();
  };
  // The table is ended and the file finished however the export ends; a
  // failure to finish after another failure is not the one reported.
  TScopeExit end{finish};
  writer->BeginTable("export", Caption);
  std::vector<TColumnIndex> columns;
  const TBraxelTreeColumns& cols = Tree.Header().Columns();
  // PositionOrder lists columns as they stand on screen, not by index. With the order 2, 0, 1 and
  // column 0 hidden, columns 2 and 1 are written, and the header and every record use this same
  // list.
  for (TColumnIndex i : cols.PositionOrder)
    if (cols.IsValidColumn(i) && cols.At(i).Visible())
      columns.push_back(i);
  std::vector<std::string> names;
  for (TColumnIndex i : columns)
    names.push_back(cols.At(i).Text);
  writer->WriteHeader(names);
  for (PBraxelNode n : Tree.VisibleNodes()) {
    if (Tree.IsFiltered(n))
      continue;
    writer->BeginRecord();
    {
      // Closes the record however the block is left, so that each BeginRecord is matched even when
      // a cell's text cannot be fetched.
      TScopeExit endRecord{[&] { writer->EndRecord(); }};
      for (TColumnIndex c : columns) {
        // Asked before the text, because a cell with a date would otherwise be written as the
        // relative day it shows. Without a callback every cell goes on to the text below.
        if (TDateTime date = 0; ExportDate && ExportDate(n, c, date)) {
          writer->WriteDateTimeValue(date);
          continue;
        }
        std::string text;
        Tree.DoGetText(n, c, ttNormal, text);
        int64_t value = 0;
        // Being in a numeric column is not enough: "12" is written as a number, but "12 ms" or
        // "---" in the same column stays text.
        if (NumericColumns.count(c) && IsDecimalInteger(text, value))
          writer->WriteIntValue(value);
        else
          writer->WriteValue(text);
      }
    }
  }
}

// ---- the list widget ----------------------------------------------------------

namespace CommonTree {

namespace {

QString Tr(const char* s)
{
  return QString::fromStdString(TranslateText(s));
}

} // namespace

TBraxelStringTree::TBraxelStringTree(QWidget* Parent) : TreeFit::TBraxelStringTree(Parent) {}

// Each option set is copied, changed and handed back through its setter. The header's options are
// gathered in h and set once near the end, so a header change added here has to come before that
// call.
void TBraxelStringTree::SetupTree(TCommonTreeOptions options)
{
  FOptions = options;
  TStringTreeOptions& o = TreeOptions();
  if (options.Contains(ctoCheckBoxes)) {
    TBxMiscOptions m = o.MiscOptions();
    m.Include(toCheckSupport);
    o.SetMiscOptions(m);
  }
  TBxPaintOptions p = o.PaintOptions();
  p.Set(toShowRoot, options.Contains(ctoShowRoot));
  // Lines and root exclude each other here. A list that wants neither has to switch the lines off
  // after this call.
  p.Set(toShowTreeLines, !options.Contains(ctoShowRoot));
  o.SetPaintOptions(p);
  TBxHeaderOptions h = Header().Options();
  if (options.Contains(ctoSortHeader)) {
    h.Include(hoVisible);
    h.Include(hoHeaderClickAutoSort);
  } else {
    // A list without a sort header keeps the order its rows were added in.
    TBxAutoOptions a = o.AutoOptions();
    a.Exclude(toAutoSort);
    o.SetAutoOptions(a);
  }
  if (options.Contains(ctoShowHeader))
    h.Include(hoVisible);
  if (options.Contains(ctoMultiSelect)) {
    // The tree's own selecting on a right click is switched off for multi-selection;
    // contextMenuEvent decides which row such a click selects.
    TBxSelectionOptions s = o.SelectionOptions();
    s.Include(toMultiSelect);
    s.Exclude(toRightClickSelect);
    o.SetSelectionOptions(s);
  }
  // A form's menu set before this call gets the list commands here. SetPopupMenu adds none itself,
  // so for a menu set later the caller has to run BuildListMenu.
  if (FPopupMenu)
    BuildListMenu(FPopupMenu);
  h.Include(hoAutoResize);
  h.Include(hoDblClickResize);
  Header().SetOptions(h);
  // A caption under the pointer keeps the header's text colour: the grey
  // of disabled text would make it look unavailable.
  Colors.Set(TBxColors::HeaderHotColor, Header().Font.Color);
  // Room for one pointer in each node. A derived list may keep another kind of object pointer
  // there, provided it reads the slot back as the type it stored.
  SetNodeDataSize(static_cast<int32_t>(sizeof(QObject*)));
  SetDensity(ListDensity());
}

QObject* TBraxelStringTree::GetNodeObject(PBraxelNode Node)
{
  auto* slot = static_cast<QObject**>(GetNodeData(Node));
  return slot ? *slot : nullptr;
}

void TBraxelStringTree::SetNodeObject(PBraxelNode Node, QObject* Value)
{
  if (auto* slot = static_cast<QObject**>(GetNodeData(Node)))
    *slot = Value;
}

int32_t TBraxelStringTree::DoCompare(PBraxelNode Node1, PBraxelNode Node2, TColumnIndex Column)
{
  // With a handler the cell texts are not compared at all, and a handler that leaves the result
  // alone makes the two rows equal.
  if (OnCompareNodes) {
    int32_t result = 0;
    OnCompareNodes(this, Node1, Node2, Column, result);
    return result;
  }
  std::string a, b;
  DoGetText(Node1, Column, ttNormal, a);
  DoGetText(Node2, Column, ttNormal, b);
  return CompareCellText(a, b);
}

void TBraxelStringTree::SetPopupMenu(QMenu* Menu)
{
  FPopupMenu = Menu;
}

QMenu* TBraxelStringTree::ListMenu()
{
  // The form's menu wins over the list's own, which is made on demand and, as a child of this
  // widget, is deleted with it.
  if (FPopupMenu)
    return FPopupMenu;
  if (!FOptions.Contains(ctoCopy) && !FOptions.Contains(ctoSaveToFile))
    return nullptr;
  if (!FListMenu) {
    FListMenu = new QMenu(this);
    BuildListMenu(FListMenu);
  }
  return FListMenu;
}

void TBraxelStringTree::BuildListMenu(QMenu* Menu)
{
  if (FMenuBuilt || !Menu)
    return;
  // Set before the options are tested, so a first call without copy and save commands also counts
  // as done and later calls add nothing.
  FMenuBuilt = true;
  if (!FOptions.Contains(ctoCopy) && !FOptions.Contains(ctoSaveToFile))
    return;
  // A separator is added only when the menu already shows a command, so that the list commands do
  // not start with a stray line.
  for (QAction* a : Menu->actions())
    if (a->isVisible() && !a->isSeparator()) {
      Menu->addSeparator();
      break;
    }
  if (FOptions.Contains(ctoCopy)) {
    QMenu* sub = Menu->addMenu(Tr("Copy..."));
    QAction* copy = sub->addAction(Tr("Copy"));
    // The data is the column to copy; BuildCopyText takes -1 as every cell of the row.
    copy->setData(-1);
    FCopyActions.push_back(copy);
    sub->addSeparator();
    const TBraxelTreeColumns& cols = Header().Columns();
    for (size_t i = 0; i < cols.Count(); ++i) {
      QAction* a = sub->addAction(QString::fromStdString(cols.At(static_cast<TColumnIndex>(i)).Text));
      a->setData(static_cast<int>(i));
      FCopyActions.push_back(a);
    }
    // Connected before the submenu's own action joins the vector. That action carries no data,
    // which reads as 0, so connecting it too would make it copy column 0.
    for (QAction* a : FCopyActions)
      connect(a, &QAction::triggered, this, [this, a] { DoCopyExecute(a->data().toInt()); });
    // The submenu's entry is put in front so that UpdateActions greys it together with its
    // commands when no row is selected.
    FCopyActions.insert(FCopyActions.begin(), sub->menuAction());
    FCopyAll = Menu->addAction(Tr("Copy All"));
    connect(FCopyAll, &QAction::triggered, this, [this] { DoCopyAllExecute(); });
  }
  if (FOptions.Contains(ctoSaveToFile)) {
    FSave = Menu->addAction(Tr("Save to File"));
    connect(FSave, &QAction::triggered, this, [this] { ExportToFile(); });
  }
  // Selection and row count change between uses, so the enabled states are worked out afresh each
  // time the menu is about to show.
  connect(Menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
}

// Copying needs a selected row; copying all and saving need just one row in the list, and filtered
// rows count as well.
void TBraxelStringTree::UpdateActions()
{
  for (QAction* a : FCopyActions)
    a->setEnabled(SelectedCount() > 0);
  if (FCopyAll)
    FCopyAll->setEnabled(RootNodeCount() != 0);
  if (FSave)
    FSave->setEnabled(RootNodeCount() != 0);
}

void TBraxelStringTree::DoCopyExecute(TColumnIndex Column)
{
  std::vector<std::string> lines;
  BuildCopyText(*this, true, lines, Column);
  QGuiApplication::clipboard()->setText(QString::fromStdString(JoinCopyText(lines)));
}

void TBraxelStringTree::DoCopyAllExecute()
{
  std::vector<std::string> lines;
  BuildCopyText(*this, false, lines, -1);
  QGuiApplication::clipboard()->setText(QString::fromStdString(JoinCopyText(lines)));
}

void TBraxelStringTree::ExportToFile()
{
  std::vector<TFileType> types;
  const std::pair<const char*, const char*> kinds[] = {{"TXT (*.txt)", "txt"},
                                                       {"CSV (*.csv)", "csv"},
                                                       {"HTML (*.htm)", "htm"},
                                                       {"XML (*.xml)", "xml"},
                                                       {"JSON (*.json)", "json"}};
  for (const auto& [filter, suffix] : kinds)
    types.push_back({Tr(filter), suffix});
  std::string name;
  int type = 0;
  // A name typed without an extension takes the chosen type's, which then
  // decides the format.
  if (ChooseSaveFile(window(), types, name, type))
    ExportToFileName(name);
}

bool TBraxelStringTree::ExportToFileName(const std::string& FileName)
{
  if (QFileInfo::exists(QString::fromStdString(FileName))) {
    const TFormatArg name[] = {FileName};
    if (!AskWarningFmt(TranslateText("The file %s exists already. Replace it?"), name, TranslateText("Replace"),
                       TranslateText("Cancel")))
      return false;
  }
  const std::string caption = window() ? window()->windowTitle().toStdString() : "";
  // A list has no caption of its own: the page is titled like its window.
  const std::string own = windowTitle().toStdString();
  ExportTree(*this, FileName, own.empty() ? caption : own, caption, NumericColumns, OnGetExportDate);
  return true;
}

// An ignored key event is passed by Qt to the parent widget, which is how Escape reaches the
// window. While the header is busy or a rubber band is drawn, the tree gets the key instead.
void TBraxelStringTree::keyPressEvent(QKeyEvent* E)
{
  const TBraxelTreeStates states = TreeStates();
  if (E->key() == Qt::Key_Escape && E->modifiers() == Qt::NoModifier && !Header().Busy() &&
      !states.Contains(tsDrawSelPending) && !states.Contains(tsDrawSelecting)) {
    E->ignore();
    return;
  }
  TreeFit::TBraxelStringTree::keyPressEvent(E);
}

void TBraxelStringTree::contextMenuEvent(QContextMenuEvent* E)
{
  // A right click on a row outside the selection selects that row alone,
  // so that the menu acts on what was clicked (a list of several selected
  // rows keeps them when one of them is clicked).
  if (E->reason() == QContextMenuEvent::Mouse) {
    THitInfo hit;
    GetHitInfoAt(E->pos().x(), E->pos().y(), true, hit);
    if (hit.HitNode && !IsSelected(hit.HitNode)) {
      ClearSelection();
      SetFocused(hit.HitNode);
      SetSelected(hit.HitNode, true);
      viewport()->update();
    }
  }
  TreeFit::TBraxelStringTree::contextMenuEvent(E);
  // Shown after the selection is settled, so that the enabling rules run by aboutToShow see the
  // clicked row as selected.
  if (QMenu* m = ListMenu())
    m->popup(E->globalPos());
}

} // namespace CommonTree
