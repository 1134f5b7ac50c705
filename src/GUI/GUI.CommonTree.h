// What every list of the program has in common: one set-up call that
// switches its features on, a context menu with "Copy...", "Copy All" and
// "Save to File", rows copied as tab-separated text, the whole list saved
// as a TXT, CSV, HTML, XML or JSON file through the report writers, a
// natural sort order by cell text (empty cells first) when the window has
// no compare handler, and the one object reference each node carries.
#pragma once

#include "Base/Base.DateTime.h"
#include "Base/Base.Types.h"
#include "GUI/GUI.TreeFit.h"

#include <QMenu>
#include <QPointer>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QMenu;

enum TCommonTreeOption : uint8_t {
  ctoSortHeader,
  ctoCopy,
  ctoSaveToFile,
  ctoCheckBoxes,
  ctoMultiSelect,
  ctoShowHeader,
  ctoShowRoot,
};
using TCommonTreeOptions = TSet<TCommonTreeOption>;

// The row spacing of every list (the setting "ViewTreeDensity").
TBxDensity& ListDensity();

// Both empty 0, only A empty -1, only B empty 1, else the natural order.
int32_t CompareCellText(const std::string& A, const std::string& B);

// One line a row: one space a level, then the normal texts of every column
// (hidden ones too) each followed by TAB, or of Column alone; characters
// below 33 cut from the line's end.
void BuildCopyText(TCustomBraxelStringTree& Tree, bool SelectedOnly, std::vector<std::string>& Lines,
                   TColumnIndex Column);
// The lines each ended by LF, without the last line break, so that a
// first row whose first cell is empty keeps its columns.
std::string JoinCopyText(const std::vector<std::string>& Lines);

enum TExportKind : uint8_t { ekText, ekCsv, ekHtml, ekXml, ekJson };
// By the end of the name, ignoring case: ".htm", ".csv", ".xml", ".json",
// anything else text (so ".html" is text).
TExportKind ExportKindOf(const std::string& FileName);
// A decimal signed 64-bit integer and nothing else ("007" and "-5" are;
// "$1F", "0x1F", " 7" and "12a" are not).
bool IsDecimalInteger(const std::string& Text, int64_t& Value);
// The date a cell stands for, when it shows one relative to today ("Today",
// "Yesterday"): true and the date.
using TExportDateFunc = std::function<bool(PBraxelNode Node, TColumnIndex Column, TDateTime& Date)>;
// Writes the visible rows (filtered ones left out) and the visible columns
// in position order. Every cell is text, except in NumericColumns, where a
// decimal integer is written as a number, and the cells ExportDate gives a
// date for, which are written as that date.
void ExportTree(TCustomBraxelStringTree& Tree, const std::string& FileName, const std::string& Title,
                const std::string& Caption, const std::set<TColumnIndex>& NumericColumns,
                const TExportDateFunc& ExportDate = {});

namespace CommonTree {

class TBraxelStringTree : public TreeFit::TBraxelStringTree {
  Q_OBJECT
public:
  explicit TBraxelStringTree(QWidget* Parent = nullptr);

  void SetupTree(TCommonTreeOptions options);
  TCommonTreeOptions CommonOptions() const { return FOptions; }
  // The object in the node's data (not owned).
  QObject* GetNodeObject(PBraxelNode Node);
  void SetNodeObject(PBraxelNode Node, QObject* Value);
  // Columns whose cells are numbers by design (a ping time).
  std::set<TColumnIndex> NumericColumns;
  // The cells that show a day relative to today; exports write the date.
  TExportDateFunc OnGetExportDate;

  // The form's own menu for the list; the list commands join it.
  void SetPopupMenu(QMenu* Menu);
  QMenu* PopupMenu() const { return FPopupMenu; }
  // The menu shown on a right click (the form's, else the list's own, built
  // on first use; null without copy and save commands).
  QMenu* ListMenu();
  // Adds the list commands to Menu, once per tree.
  void BuildListMenu(QMenu* Menu);
  // Runs every command's enabling rule (before a menu shows).
  void UpdateActions();

  void DoCopyExecute(TColumnIndex Column);
  void DoCopyAllExecute();
  // Asks for a file name, then ExportToFileName.
  void ExportToFile();
  // Asks before replacing an existing file; false when the user declined.
  bool ExportToFileName(const std::string& FileName);

  QAction* CopyAllAction() const { return FCopyAll; }
  QAction* SaveAction() const { return FSave; }
  const std::vector<QAction*>& CopyActions() const { return FCopyActions; }

  int32_t DoCompare(PBraxelNode Node1, PBraxelNode Node2, TColumnIndex Column) override;

protected:
  void contextMenuEvent(QContextMenuEvent* E) override;
  // Escape that ends nothing in the list (no header drag, no rubber band)
  // goes on to the window, which closes as its Escape says.
  void keyPressEvent(QKeyEvent* E) override;

private:
  TCommonTreeOptions FOptions;
  bool FMenuBuilt = false;
  QPointer<QMenu> FPopupMenu;
  QMenu* FListMenu = nullptr;
  QAction* FCopyAll = nullptr;
  QAction* FSave = nullptr;
  std::vector<QAction*> FCopyActions;
};

} // namespace CommonTree
