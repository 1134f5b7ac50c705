// The device catalog window: every device the program has ever recorded,
// filtered by its known mark and by a text, with the commands that edit a
// device, open its activity, mark devices known or not, forget them, and
// export or import the whole catalog.
#pragma once

#include "Base/Base.DateTime.h"
#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.DialogBase.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLineEdit;
class QMenu;
class QProgressDialog;
class QPushButton;
class TBxImageList;
class TDeviceItem;
class TDeviceDict;
class TfmProperties;
namespace SegmentedSwitch {
class TVantrelSegmentedSwitch;
}

// A cell of the catalog's CSV file: in double quotes (each one inside
// doubled) when it holds a comma, a double quote, CR or LF, or begins or
// ends with a blank or a tab; every line break becomes CR LF. A cell a
// spreadsheet would take for a formula is written as text (a leading ').
std::string CatalogCsvCell(const std::string& Text);
// The locale's short date and its time with seconds, separated by a blank;
// the date alone at midnight.
std::string CatalogCsvDateTime(TDateTime Value);
// The whole catalog as CSV text (header row first, rows ended by CR LF).
std::string CatalogCsvText(const TDeviceDict& Dict);

// The file kinds of export (all three) and import (the first two), in the
// order the file dialogs list them.
enum TCatalogFileKind : uint8_t { cfDatabase, cfXml, cfCsv };

namespace DeviceManager {

// The catalog list: each node holds its catalog device; the class column
// takes its pictures from the class image list.
class TDeviceTree : public CommonTree::TBraxelStringTree {
  Q_OBJECT
public:
  using CommonTree::TBraxelStringTree::TBraxelStringTree;

  TDeviceItem* NodeDevice(PBraxelNode Node);
  void SetNodeDevice(PBraxelNode Node, TDeviceItem* Item);
  void RepaintNode(PBraxelNode Node) { InvalidateNode(Node); }

  TBxImageList* ClassImages = nullptr;
  TColumnIndex ClassColumn = 4;

protected:
  void GetImageInfo(TCellPaintInfo& Info, TBxImageKind Kind, int Slot, TBxImageList* DefaultImages) override;
};

} // namespace DeviceManager

enum TDeviceManagerColumn : int { dmMac, dmVendor, dmFirstSeen, dmLastSeen, dmComment, DeviceManagerColumnCount };

class TfmDeviceManager : public TButtonDialog {
  Q_OBJECT
public:
  // Images (in TDevicePicture order) and ClassImages are the main list's
  // (null: the dialog makes its own).
  explicit TfmDeviceManager(QWidget* Owner, TBxImageList* Images = nullptr, TBxImageList* ClassImages = nullptr);
  ~TfmDeviceManager() override;

  // Rebuilds the rows from the catalog under the chosen filter.
  void RefreshList();
  // The filter of the switch: 0 all, 1 known, 2 not marked known.
  int FilterValue() const;
  // Marks every selected device known (or not) and saves it.
  void SetKnown(bool Value);
  TDeviceItem* NodeItem(PBraxelNode Node);
  const std::vector<TDeviceItem*>& Items() const { return FItems; }
  // Enables the commands by their rules (also run while the dialog idles).
  void UpdateActions();

  void ExportXml(const std::string& FileName);
  void ExportCsv(const std::string& FileName);
  // Writes the catalog in the chosen kind; a failure is shown in an error
  // box. True when the file was written.
  bool ExportToFile(const std::string& FileName, TCatalogFileKind Kind);
  // Merges a database or XML file into the catalog; a failure is shown in
  // an error box and changes nothing. True when the file was read. The file
  // is read and checked on a thread of its own while a progress window
  // (with Cancel) keeps the window's loop going; only the merge runs here.
  bool ImportFromFile(const std::string& FileName, TCatalogFileKind Kind);

  // The file dialogs of Export and Import (tests answer them): false when
  // the user cancelled.
  std::function<bool(bool Save, std::string& FileName, TCatalogFileKind& Kind)> OnChooseFile;
  // Shows the properties dialog modally: true for OK (tests replace it).
  std::function<bool(TfmProperties&)> OnRunProperties;
  // Tests: called on the import's own thread as it begins, and with the
  // progress window once it shows.
  std::function<void()> OnImportWorking;
  std::function<void(QProgressDialog&)> OnImportProgress;

  SegmentedSwitch::TVantrelSegmentedSwitch* swDevFilter;
  QLineEdit* edFind;
  DeviceManager::TDeviceTree* stDevices;
  QMenu* pmMain;
  QPushButton *btActivity, *btEdit, *btDelete, *btExport, *btImport;
  QAction *acActivity, *acEdit, *acForget, *acMarkAsKnown, *acMarkAsUnknown, *acExport, *acImport;

protected:
  void showEvent(QShowEvent* E) override;

private:
  void CreateControls(TBxImageList* Images, TBxImageList* ClassImages);
  void CreateCommands();
  void CreateButtons();
  void SetUpList();
  void ConnectRowTexts();
  void ConnectRowSorting();
  void ConnectRowImagesAndEdit();
  void ConnectFilters();
  void ReadSettings();
  // The device of the first selected row with its MAC and vendor texts.
  TDeviceItem* FirstSelected(PBraxelNode& Node, std::string& MacText, std::string& Vendor);
  void DropHiddenSelection();
  void acActivityExecute();
  void acEditExecute();
  void acForgetExecute();
  void acExportExecute();
  void acImportExecute();
  bool ChooseFile(bool Save, std::string& FileName, TCatalogFileKind& Kind);
  // Runs Work on a thread of its own under a progress window whose Cancel
  // sets the flag; Work's failure comes out here.
  void RunWithProgress(const std::string& Text, std::atomic<bool>& Cancel, const std::function<void()>& Work);
  void WriteSettings();

  std::vector<TDeviceItem*> FItems;
  std::unique_ptr<TBxImageList> FOwnImages, FOwnClassImages;
};
