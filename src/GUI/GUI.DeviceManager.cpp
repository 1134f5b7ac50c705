/*
 * Shows the device catalog as a sortable, filterable list and lets the user edit, mark, forget,
 * export and import its entries. DeviceDict holds the devices; FItems holds plain pointers to
 * those the switch lets through, and a row takes its pointer from FItems by index when it is
 * initialized. NodeItem is the way from a row to its device, and the text, picture and sort
 * handlers, like the commands, go through it. A change to the set of devices must therefore reach
 * the rows, FItems and the dictionary together, as RefreshList and acForgetExecute do. Imports do
 * their slow part on a worker thread while a local event loop keeps the window alive.
 */
#include "GUI/GUI.DeviceManager.h"

#include "Base/Base.ScopeExit.h"
#include "Base/Base.Text.h"
#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Painting.h"
#include "Core/Core.Common.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.Activity.h"
#include "GUI/GUI.CatalogTransfer.h"
#include "GUI/GUI.Common.h"
#include "GUI/GUI.DeviceList.h"
#include "GUI/GUI.FileDialog.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Mnemonics.h"
#include "GUI/GUI.Properties.h"
#include "GUI/GUI.SegmentedSwitch.h"
#include "NetUtil/NetUtil.VendorLookup.h"
#include "Reporting/Reporting.CSV.h"
#include "Sondrik/Sondrik.Images.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCheckBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>

namespace {

std::string Tr(const std::string& Text)
{
  return Lang().Translate(Text);
}
QString QTr(const std::string& Text)
{
  return QString::fromStdString(Tr(Text));
}

// How long a write of the window waits while an import writes the database.
constexpr int ImportWriteWaitMs = 120000;

// Both arrays share one order, and ChooseFile turns the position of the chosen type straight into
// a TCatalogFileKind. Opening offers the first two entries, saving offers three, so a new type
// must be placed with both uses in mind.
const char* const FileFilters[] = {"DB (*.db)", "XML (*.xml)", "CSV (*.csv)"};
const char* const FileSuffixes[] = {"db", "xml", "csv"};

} // namespace

// Gives one cell ready to stand between commas. Quotes are doubled, line breaks become CR LF, and
// the cell is wrapped in quotes when it holds a comma, a quote or a line break, or has a blank at
// either end. For example, a cell of a, then a quote, then b comes out as "a""b".
std::string CatalogCsvCell(const std::string& Text)
{
  // Comments come from users and imported files: one a spreadsheet would
  // read as a formula is written as text.
  const std::string cell = TCSVReportWriter::Neutralize(TCSVReportWriter::CellText(Text));
  // Blanks at the ends force quotes because some readers trim unquoted cells.
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                     (!cell.empty() && (blank(cell.front()) || blank(cell.back())));
  std::string out;
  if (quote)
    out += '"';
  for (size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    if (c == '"')
      out += "\"\"";
    else if (c == '\r' || c == '\n') {
      // A CR LF pair counts as one break, since the LF is skipped after its CR. A lone CR or a
      // lone LF also becomes CR LF, so the text CR CR LF gives two breaks.
      out += "\r\n";
      if (c == '\r' && i + 1 < cell.size() && cell[i + 1] == '\n')
        ++i;
    } else
      out += c;
  }
  if (quote)
    out += '"';
  return out;
}

std::string CatalogCsvDateTime(TDateTime Value)
{
  return LocaleDateTimeText(Value);
}

// Takes the devices straight from the dictionary, so neither the filter nor the sort order of the
// window affects the result. The headers are translated, while True and False stay as they are in
// every language.
std::string CatalogCsvText(const TDeviceDict& Dict)
{
  std::string out;
  // Writes the commas between cells and CR LF after each row, the last one included. Every cell
  // passes through CatalogCsvCell, so callers hand over raw text.
  auto row = [&](std::initializer_list<std::string> Cells) {
    bool first = true;
    for (const std::string& c : Cells) {
      if (!first)
        out += ',';
      first = false;
      out += CatalogCsvCell(c);
    }
    out += "\r\n";
  };
  row({Tr("Known Device"), Tr("MAC address"), Tr("Comment"), Tr("First Seen"), Tr("Last Seen")});
  for (const auto& [mac, item] : Dict)
    row({item->Known ? "True" : "False", mac.ToHex(), item->Info, CatalogCsvDateTime(item->FirstSeen),
         CatalogCsvDateTime(item->LastSeen)});
  return out;
}

// ---- the list ------------------------------------------------------------------

namespace DeviceManager {

// The node's data block is a slot for one pointer, not the device itself. A missing slot and an
// empty one both give null.
TDeviceItem* TDeviceTree::NodeDevice(PBraxelNode Node)
{
  auto* slot = static_cast<TDeviceItem**>(GetNodeData(Node));
  return slot ? *slot : nullptr;
}

void TDeviceTree::SetNodeDevice(PBraxelNode Node, TDeviceItem* Item)
{
  if (auto* slot = static_cast<TDeviceItem**>(GetNodeData(Node)))
    *slot = Item;
}

// The base class fills the cell's picture data first, then the image list is swapped for the class
// column. The swap matters because a class number would pick an unrelated picture in the list's
// own images. Without ClassImages the base's choice stands.
void TDeviceTree::GetImageInfo(TCellPaintInfo& Info, TBxImageKind Kind, int Slot, TBxImageList* DefaultImages)
{
  CommonTree::TBraxelStringTree::GetImageInfo(Info, Kind, Slot, DefaultImages);
  if (Info.Column == ClassColumn && ClassImages && (Kind == ikNormal || Kind == ikSelected))
    Info.ImageInfo[Slot].Images = ClassImages;
}

} // namespace DeviceManager

// ---- the dialog ----------------------------------------------------------------

TfmDeviceManager::TfmDeviceManager(QWidget* Owner, TBxImageList* Images, TBxImageList* ClassImages)
    : TButtonDialog(Owner)
{
  setObjectName("fmDeviceManager");
  setWindowTitle(QTr("Device Catalog"));
  setSizeGripEnabled(true);
  // Image lists passed in are borrowed; missing ones are made here and held by the dialog. The
  // tree gets plain pointers either way, so a caller's lists must live as long as the dialog does.
  if (!Images) {
    FOwnImages = CreateDevicePictures();
    Images = FOwnImages.get();
  }
  if (!ClassImages) {
    FOwnClassImages = CreateDeviceClassPictures(IsDarkButtonFace());
    ClassImages = FOwnClassImages.get();
  }

  // The order counts. The buttons are built from the commands, SetUpList hangs the menu that
  // CreateCommands made on the list, and RefreshList reads the filter and sort column that
  // ReadSettings restores and needs the row handlers connected.
  CreateControls(Images, ClassImages);
  CreateCommands();
  CreateButtons();
  SetUpList();
  ConnectRowTexts();
  ConnectRowSorting();
  ConnectRowImagesAndEdit();
  ConnectFilters();
  ReadSettings();
  RefreshList();
  UpdateActions();

  // The commands follow the selection, which the list changes in many ways:
  // they are brought up to date whenever the event loop goes idle.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { UpdateActions(); });
}

// The filter switch and the search field above the list, which fills the
// rest of the window.
void TfmDeviceManager::CreateControls(TBxImageList* Images, TBxImageList* ClassImages)
{
  auto* layout = new QVBoxLayout(Content());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  swDevFilter = new SegmentedSwitch::TVantrelSegmentedSwitch(this);
  swDevFilter->setObjectName("swDevFilter");
  top->addWidget(swDevFilter);
  top->addStretch(1);
  edFind = new QLineEdit(this);
  edFind->setObjectName("edFind");
  edFind->setPlaceholderText(QTr("Find"));
  edFind->setClearButtonEnabled(true);
  // The width is 200 pixels at 96 dpi and grows with the screen's resolution: at 144 dpi it is 200
  // * 144 / 96 = 300.
  edFind->setFixedWidth(200 * logicalDpiX() / 96);
  top->addWidget(edFind);
  layout->addLayout(top);
  layout->addSpacing(8);

  stDevices = new DeviceManager::TDeviceTree(this);
  stDevices->setObjectName("stDevices");
  stDevices->setMinimumHeight(240);
  // The columns are added in the order the dm constants count them, since the handlers tell
  // columns apart by those numbers. Moving a caption here means moving its constant too.
  for (const char* caption : {"MAC address", "Vendor", "First Seen", "Last Seen", "Comment"})
    stDevices->Header().Columns().Add().Text = Tr(caption);
  // The comment takes the room the others leave.
  stDevices->Header().Columns()[dmComment].Options.Include(coAutoSpring);
  stDevices->Header().SetAutoSizeIndex(dmComment);
  {
    // The options are taken as a copy, so the two additions take effect with SetOptions.
    TBxHeaderOptions h = stDevices->Header().Options();
    h.Include(hoAutoSpring);
    h.Include(hoShowSortGlyphs);
    stDevices->Header().SetOptions(h);
  }
  stDevices->Images = Images;
  stDevices->ImagesWidth = 16;
  stDevices->ClassImages = ClassImages;
  layout->addWidget(stDevices, 1);
}

// The commands, with the shortcut of Activity, and the list's context menu.
void TfmDeviceManager::CreateCommands()
{
  // The dialog is the parent of each action, and addAction also attaches the action to the dialog
  // itself. A widget shortcut needs that to work while the menu is closed.
  auto action = [this](const char* Name, const char* Caption) {
    auto* a = new QAction(QTr(Caption), this);
    a->setObjectName(Name);
    addAction(a);
    return a;
  };
  acActivity = action("acActivity", "Activity");
  acActivity->setShortcut(QKeySequence("Ctrl+A"));
  acActivity->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  acEdit = action("acEdit", "Edit");
  acForget = action("acForget", "Forget");
  acMarkAsKnown = action("acMarkAsKnown", "Mark as Known");
  acMarkAsUnknown = action("acMarkAsUnknown", "Mark as Unknown");
  acExport = action("acExport", "Export");
  // The dots are added after translation, so the lookup key stays the bare word. This has to
  // happen before CreateButtons, which copies the text once.
  acExport->setText(acExport->text() + "...");
  acImport = action("acImport", "Import");
  acImport->setText(acImport->text() + "...");
  connect(acActivity, &QAction::triggered, this, [this] { acActivityExecute(); });
  connect(acEdit, &QAction::triggered, this, [this] { acEditExecute(); });
  connect(acForget, &QAction::triggered, this, [this] { acForgetExecute(); });
  connect(acMarkAsKnown, &QAction::triggered, this, [this] { SetKnown(true); });
  connect(acMarkAsUnknown, &QAction::triggered, this, [this] { SetKnown(false); });
  connect(acExport, &QAction::triggered, this, [this] { acExportExecute(); });
  connect(acImport, &QAction::triggered, this, [this] { acImportExecute(); });
  pmMain = new QMenu(this);
  pmMain->setObjectName("pmMain");
  pmMain->addAction(acActivity);
  pmMain->addAction(acEdit);
  pmMain->addAction(acForget);
  pmMain->addSeparator();
  pmMain->addAction(acMarkAsKnown);
  pmMain->addAction(acMarkAsUnknown);
  // The states are refreshed here as well as on idle, so the menu opens with commands that match
  // the selection of that moment.
  connect(pmMain, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
  // Each item gets an access key of its own when the menu opens.
  InstallMnemonics(pmMain);
}

// The button row: Close only, which Enter does not press, and a button for
// each command but the marks.
void TfmDeviceManager::CreateButtons()
{
  TDialogButtonRow* row = ButtonRow();
  row->SetShowButtons(TDialogButtonKinds{dbClose});
  row->CloseButton()->setDefault(false);
  // A click triggers the action, so button, menu and shortcut share one path. The button copies
  // the text now but does not follow the action's enabled state; UpdateActions carries that over.
  auto button = [row](QAction* A) {
    QPushButton* b = row->AddButton(A->text());
    QObject::connect(b, &QPushButton::clicked, A, &QAction::trigger);
    return b;
  };
  btActivity = button(acActivity);
  btEdit = button(acEdit);
  btDelete = button(acForget);
  btExport = button(acExport);
  btImport = button(acImport);
}

// The list's menu and options, its column widths from sample texts (a MAC
// address, the day texts, a typical comment) so that they fit before any
// device is listed, and what it says while the catalog is empty.
void TfmDeviceManager::SetUpList()
{
  FItems.reserve(DeviceDict().Count());
  stDevices->SetPopupMenu(pmMain);
  stDevices->SetupTree(TCommonTreeOptions{ctoSortHeader, ctoCopy, ctoSaveToFile, ctoMultiSelect, ctoShowHeader});
  stDevices->SetColumnText(dmMac, Formatter().SampleText(), true);
  std::vector<std::string> days;
  // The samples come as one text with a line for each, while SetColumnTexts wants them as separate
  // strings. Both day columns use the same set.
  std::istringstream samples(RelativeDayWidthSamples());
  for (std::string line; std::getline(samples, line);)
    days.push_back(line);
  stDevices->SetColumnTexts(dmFirstSeen, days, false);
  stDevices->SetColumnTexts(dmLastSeen, days, false);
  stDevices->SetColumnText(dmComment, Tr("Kitchen speaker"), true);
  stDevices->EmptyListMessage =
      Tr("No devices have been detected yet.") + "\r\n" + Tr("Please scan your network first.");
}

// Each row holds the device at its index in FItems and shows its values;
// an export takes the two seen times as dates, not as the texts shown.
void TfmDeviceManager::ConnectRowTexts()
{
  // The index is used once, at initialization; from then on the row keeps its pointer, so sorting
  // does not change which device it shows. An index past the end of FItems gives an empty row
  // instead of reading outside the vector.
  stDevices->OnInitNode = [this](TBaseBraxelTree*, PBraxelNode, PBraxelNode Node, TBraxelNodeInitStates&) {
    stDevices->SetNodeDevice(Node, Node->Index < FItems.size() ? FItems[Node->Index] : nullptr);
  };
  // Texts are worked out at each call. The vendor is not stored in the device but looked up from
  // its MAC address, so it follows the vendor database. A row without a device leaves Text as it
  // came in.
  stDevices->OnGetText = [this](TBaseBraxelTree*, PBraxelNode Node, TColumnIndex Column, TBxTextType,
                                std::string& Text) {
    const TDeviceItem* d = NodeItem(Node);
    if (!d)
      return;
    switch (Column) {
    case dmMac:
      Text = Formatter().FormatMAC(d->Mac);
      break;
    case dmVendor:
      Text = std::string(VendorDb().Lookup(d->Mac));
      break;
    case dmFirstSeen:
      Text = RelativeDayText(d->FirstSeen);
      break;
    case dmLastSeen:
      Text = RelativeDayText(d->LastSeen);
      break;
    case dmComment:
      Text = d->Info;
      break;
    default:
      break;
    }
  };
  stDevices->OnGetExportDate = [this](PBraxelNode Node, TColumnIndex Column, TDateTime& Date) {
    const TDeviceItem* d = NodeItem(Node);
    if (!d || (Column != dmFirstSeen && Column != dmLastSeen))
      return false;
    Date = Column == dmFirstSeen ? d->FirstSeen : d->LastSeen;
    return true;
  };
}

// Sorting by a column compares the devices' own values (times as times, not
// as the day texts shown); rows without a device sort first.
void TfmDeviceManager::ConnectRowSorting()
{
  stDevices->OnCompareNodes = [this](TBaseBraxelTree*, PBraxelNode A, PBraxelNode B, TColumnIndex Column,
                                     int32_t& Result) {
    const TDeviceItem* a = NodeItem(A);
    const TDeviceItem* b = NodeItem(B);
    if (!a || !b) {
      // The two truth values are subtracted: with only B present the result is 0 - 1 = -1, with
      // only A present it is 1, and with both missing it is 0.
      Result = (a != nullptr) - (b != nullptr);
      return;
    }
    // The times are compared, not subtracted, because Result is an integer: a difference of 0.25
    // would be cut to 0 and make two different times look equal.
    auto cmp = [](double x, double y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (Column) {
    case dmMac:
      Result = a->Mac.Compare(b->Mac);
      break;
    case dmVendor:
      Result = CompareTextAscii(VendorDb().Lookup(a->Mac), VendorDb().Lookup(b->Mac));
      break;
    case dmFirstSeen:
      Result = cmp(a->FirstSeen, b->FirstSeen);
      break;
    case dmLastSeen:
      Result = cmp(a->LastSeen, b->LastSeen);
      break;
    case dmComment:
      Result = CompareTextAscii(a->Info, b->Info);
      break;
    default:
      Result = 0;
      break;
    }
  };
}

// The MAC column shows whether the device is known, the comment column the
// class chosen for it; a double click edits the device.
void TfmDeviceManager::ConnectRowImagesAndEdit()
{
  stDevices->OnGetImageIndex = [this](TBaseBraxelTree*, PBraxelNode Node, TBxImageKind Kind, TColumnIndex Column, bool&,
                                      int32_t& Index) {
    if (Kind != ikNormal && Kind != ikSelected)
      return;
    const TDeviceItem* d = NodeItem(Node);
    if (!d)
      return;
    // The two numbers belong to different image lists: dpKnown and dpUnknown to the list's own
    // pictures, ImageIndex to the class pictures. A device with an empty comment shows no class
    // picture even if a class is stored, and a class number outside 0 to DeviceClassCount - 1
    // shows none either.
    if (Column == dmMac)
      Index = d->Known ? dpKnown : dpUnknown;
    else if (Column == dmComment && !d->Info.empty() && d->ImageIndex >= 0 && d->ImageIndex < DeviceClassCount)
      Index = d->ImageIndex;
  };
  // The hit serves just to tell a row from empty space. The edit itself works on the first
  // selected row, and triggering the action rather than calling the method keeps a disabled Edit
  // from running.
  stDevices->OnNodeDblClick = [this](TBaseBraxelTree*, const THitInfo& Hit) {
    if (Hit.HitNode)
      acEdit->trigger();
  };
}

// The switch filters by known or not, the search field by text.
void TfmDeviceManager::ConnectFilters()
{
  // The order of the items is their meaning: RefreshList reads 0 as no filter, 1 as known and 2 as
  // unknown, and the same number is stored in the settings.
  swDevFilter->SetItems({Tr("All Devices"), Tr("Known devices"), Tr("Unknown devices")});
  swDevFilter->OnChange = [this](::TVantrelSegmentedSwitch&) { RefreshList(); };
  // Typing hides or shows existing rows and leaves FItems alone, unlike the switch, which builds
  // the rows anew.
  connect(edFind, &QLineEdit::textChanged, this, [this](const QString& Text) {
    stDevices->FilterByText(Text.toStdString());
    DropHiddenSelection();
  });
}

// A row the find text hides is no longer selected: the commands act on the
// rows the user sees, never on one they can no longer check.
void TfmDeviceManager::DropHiddenSelection()
{
  // The rows are gathered first and deselected afterwards, because removing one changes the
  // selection being walked through.
  std::vector<PBraxelNode> hidden;
  for (PBraxelNode n : stDevices->SelectedNodes())
    if (stDevices->IsEffectivelyFiltered(n))
      hidden.push_back(n);
  for (PBraxelNode n : hidden)
    stDevices->RemoveFromSelection(n);
}

// The filter and the sort order the dialog was closed with (see
// WriteSettings); values out of range fall back to the defaults.
void TfmDeviceManager::ReadSettings()
{
  // A stored filter of 7 becomes 0, and a sort column outside the known range becomes NoColumn,
  // which leaves the rows in catalog order. For the direction, exactly 1 means descending and
  // other values mean ascending.
  TDatabase& db = Database();
  const int filter = db.ReadConfigInt("DeviceFilter", 0);
  swDevFilter->SetItemIndex(filter >= 0 && filter <= 2 ? filter : 0);
  const int sortColumn = db.ReadConfigInt("DevManSortColumn", -1);
  stDevices->Header().SetSortColumn(sortColumn >= 0 && sortColumn < DeviceManagerColumnCount ? sortColumn : NoColumn);
  stDevices->Header().SetSortDirection(db.ReadConfigInt("DevManSortDesc", 0) == 1 ? sdDescending : sdAscending);
}

TfmDeviceManager::~TfmDeviceManager()
{
  // An exception leaving a destructor would end the program, so a failed write stops here. The
  // switch and the list can still be read at this point, since child widgets are deleted later by
  // the base class.
  try {
    WriteSettings();
  } catch (...) {
    // The dialog goes either way; its three view settings are not worth a box.
  }
}

void TfmDeviceManager::WriteSettings()
{
  TDatabase& db = Database();
  db.WriteConfig("DeviceFilter", FilterValue());
  db.WriteConfig("DevManSortColumn", static_cast<int32_t>(stDevices->Header().SortColumn()));
  db.WriteConfig("DevManSortDesc", stDevices->Header().SortDirection() == sdDescending ? 1 : 0);
}

void TfmDeviceManager::showEvent(QShowEvent* E)
{
  TButtonDialog::showEvent(E);
  stDevices->FitFormWidth();
}

// Guards against a switch index outside its three items, such as -1 for no choice, by treating it
// as no filter. RefreshList and WriteSettings both rely on the result being 0, 1 or 2.
int TfmDeviceManager::FilterValue() const
{
  const int i = swDevFilter->ItemIndex();
  return i >= 0 && i <= 2 ? i : 0;
}

// Builds the rows anew from the dictionary, which is needed whenever devices may have been added
// or replaced, because rows and FItems hold plain pointers. With three known and two unknown
// devices, filter 1 gives three rows and filter 2 gives two. The old rows go together with their
// selection.
void TfmDeviceManager::RefreshList()
{
  stDevices->BeginUpdate();
  stDevices->Clear();
  FItems.clear();
  const int filter = FilterValue();
  for (const auto& [mac, item] : DeviceDict()) {
    if ((filter == 1 && !item->Known) || (filter == 2 && item->Known))
      continue;
    FItems.push_back(item.get());
  }
  // FItems must be complete before the rows are created, as each row looks up its device there by
  // index.
  stDevices->SetRootNodeCount(static_cast<uint32_t>(FItems.size()));
  if (stDevices->Header().SortColumn() >= 0)
    stDevices->SortTree(stDevices->Header().SortColumn(), stDevices->Header().SortDirection());
  // The find text stays in force over the new rows.
  if (!edFind->text().isEmpty())
    stDevices->FilterByText(edFind->text().toStdString());
  stDevices->EndUpdate();
  DropHiddenSelection();
}

// Rows are initialized on demand, so one that has not been needed yet has no device in its slot.
// Initializing it here lets sorting and the commands reach devices that were not scrolled into
// view. The result is null for a null node or a row without a device.
TDeviceItem* TfmDeviceManager::NodeItem(PBraxelNode Node)
{
  if (!Node)
    return nullptr;
  if (!Node->States.Contains(vsInitialized))
    stDevices->InitNode(Node);
  return stDevices->NodeDevice(Node);
}

// Runs each time the event loop goes idle, so it should stay quick and must not open a dialog or
// start lengthy work. Activity and Edit need exactly one selected row; forgetting and marking
// accept several.
void TfmDeviceManager::UpdateActions()
{
  const uint32_t selected = stDevices->SelectedCount();
  acActivity->setEnabled(selected == 1);
  acEdit->setEnabled(selected == 1);
  acForget->setEnabled(selected >= 1);
  acMarkAsKnown->setEnabled(selected >= 1);
  acMarkAsUnknown->setEnabled(selected >= 1);
  acExport->setEnabled(stDevices->RootNodeCount() > 0);
  acImport->setEnabled(true);
  const std::pair<QPushButton*, QAction*> pairs[] = {
      {btActivity, acActivity}, {btEdit, acEdit}, {btDelete, acForget}, {btExport, acExport}, {btImport, acImport}};
  for (const auto& [b, a] : pairs)
    b->setEnabled(a->isEnabled());
}

// Node is set in each case and is null when nothing is selected. MacText and Vendor are filled
// only when a device is found, and they come through the list's own text lookup, so the dialogs
// show the same wording as the row.
TDeviceItem* TfmDeviceManager::FirstSelected(PBraxelNode& Node, std::string& MacText, std::string& Vendor)
{
  Node = stDevices->GetFirstSelected();
  TDeviceItem* d = NodeItem(Node);
  if (d) {
    stDevices->DoGetText(Node, dmMac, ttNormal, MacText);
    stDevices->DoGetText(Node, dmVendor, ttNormal, Vendor);
  }
  return d;
}

void TfmDeviceManager::acActivityExecute()
{
  PBraxelNode node = nullptr;
  std::string macText, vendor;
  TDeviceItem* d = FirstSelected(node, macText, vendor);
  if (!d)
    return;
  // The window is shown, not executed, so this method returns at once and the catalog stays usable
  // beside it.
  auto* window = new TfmActivity(this, d->Mac, macText, vendor, "", d->ImageIndex, d->Known);
  window->show();
}

void TfmDeviceManager::acEditExecute()
{
  PBraxelNode node = nullptr;
  std::string macText, vendor;
  TDeviceItem* d = FirstSelected(node, macText, vendor);
  if (!d)
    return;
  TfmProperties dialog(this, d->Mac, macText, vendor, d->FirstSeen, d->LastSeen);
  dialog.cbKnownDevice->setChecked(d->Known);
  dialog.mmComment->setPlainText(QString::fromStdString(d->Info));
  dialog.SetDeviceClass(d->ImageIndex);
  // OnRunProperties, when set, stands in for the modal run and decides whether the dialog counts
  // as accepted. The device is untouched until then: its values are copied back only after
  // acceptance.
  const bool accepted = OnRunProperties ? OnRunProperties(dialog) : dialog.exec() == mrOk;
  if (!accepted)
    return;
  d->Known = dialog.cbKnownDevice->isChecked();
  d->Info = dialog.mmComment->toPlainText().toStdString();
  d->ImageIndex = dialog.DeviceClass();
  Database().SaveDevice(*d);
  // The row is repainted but not sorted or filtered again, so it stays where the user edited it.
  stDevices->RepaintNode(node);
}

// Works in two passes. The first saves changed copies in one transaction, the second changes the
// devices in memory. If a save or the commit throws, the second pass is not reached and the list
// still shows the old marks.
void TfmDeviceManager::SetKnown(bool Value)
{
  std::vector<PBraxelNode> nodes;
  for (PBraxelNode n : stDevices->SelectedNodes())
    nodes.push_back(n);
  {
    TDatabase& db = Database();
    TSQLiteTransaction transaction(db);
    for (PBraxelNode n : nodes)
      if (TDeviceItem* d = NodeItem(n)) {
        TDeviceItem changed = *d;
        changed.Known = Value;
        db.SaveDevice(changed);
      }
    transaction.Commit();
  }
  // The rows stay, even those the filter would now leave out.
  for (PBraxelNode n : nodes) {
    if (TDeviceItem* d = NodeItem(n))
      d->Known = Value;
    stDevices->RepaintNode(n);
  }
}

void TfmDeviceManager::acForgetExecute()
{
  // The count is 64 bits wide because it is also passed as the format argument, and it picks the
  // singular or plural wording.
  const int64_t count = stDevices->SelectedCount();
  if (count == 0)
    return;
  const TFormatArg args[] = {count};
  if (!AskWarningFmt(Lang().TranslatePlural("Forget %d selected device?", "Forget %d selected devices?", count), args,
                     Tr("Forget"), Tr("Cancel")))
    return;
  // The addresses are copied because they are needed after the rows are gone and while the
  // dictionary entries are being removed. The pointers in gone serve to recognize entries of
  // FItems.
  std::vector<THWAddr> macs;
  std::set<const TDeviceItem*> gone;
  for (PBraxelNode n : stDevices->SelectedNodes())
    if (const TDeviceItem* d = NodeItem(n)) {
      macs.push_back(d->Mac);
      gone.insert(d);
    }
  // The database first, in one step; the catalog follows once it holds.
  {
    TDatabase& db = Database();
    TSQLiteTransaction transaction(db);
    for (const THWAddr& mac : macs)
      db.DeleteDevice(mac);
    transaction.Commit();
  }
  // Row and list positions have to stay in step: if B is forgotten from A, B, C, D, FItems becomes
  // A, C, D and a row with index 2 must now mean D.
  stDevices->DeleteSelectedNodes();
  // Rows not yet shown take their device by position: the list of devices
  // loses the same entries as the rows.
  std::erase_if(FItems, [&](const TDeviceItem* d) { return gone.count(d) != 0; });
  // The dictionary comes last, since it holds the devices that the rows and FItems merely point
  // to. Removing entries earlier would leave those pointers dangling.
  for (const THWAddr& mac : macs)
    DeviceDict().Remove(mac);
  UpdateActions();
}

// The format writers report failure by throwing; this turns it into an error box and false. Each
// format covers the whole catalog, whatever the window's filter shows.
bool TfmDeviceManager::ExportToFile(const std::string& FileName, TCatalogFileKind Kind)
{
  try {
    switch (Kind) {
    case cfDatabase:
      ExportCatalogDb(Database(), FileName);
      break;
    case cfXml:
      ExportXml(FileName);
      break;
    case cfCsv:
      ExportCsv(FileName);
      break;
    }
    return true;
  } catch (const std::exception& e) {
    const TFormatArg args[] = {FileName};
    ShowErrorFmt(Tr("Unable to create file %s"), args, e.what());
    return false;
  }
}

void TfmDeviceManager::ExportXml(const std::string& FileName)
{
  ExportCatalogXml(DeviceDict(), FileName);
}

void TfmDeviceManager::ExportCsv(const std::string& FileName)
{
  const std::string text = CatalogCsvText(DeviceDict());
  // QSaveFile writes to a temporary file and replaces the target on commit, so a failed export
  // leaves an existing file as it was. A short write counts as failure too. The file is opened
  // without text mode, which keeps the CR LF line ends unchanged.
  QSaveFile file(QString::fromStdString(FileName));
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
    throw std::runtime_error(file.errorString().toStdString());
}

// Runs Work on a thread of its own and returns when it has ended, while events go on being handled
// here. Work must not touch widgets and has to check Cancel itself. An exception from Work is
// thrown again on the calling thread.
void TfmDeviceManager::RunWithProgress(const std::string& Text, std::atomic<bool>& Cancel,
                                       const std::function<void()>& Work)
{
  // Minimum and maximum are both 0, which makes the bar show activity without a percentage.
  QProgressDialog progress(QString::fromStdString(Text), QTr("Cancel"), 0, 0, this);
  progress.setWindowModality(Qt::WindowModal);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setMinimumDuration(0);
  // Cancelling just sets the flag. The loop below goes on until Work notices it and returns, so
  // nothing Work refers to disappears under it.
  connect(&progress, &QProgressDialog::canceled, &progress, [&Cancel] { Cancel = true; });
  progress.show();
  if (OnImportProgress)
    OnImportProgress(progress);
  QEventLoop loop;
  std::exception_ptr failure;
  // An exception must not leave the thread function, as that would end the program, so it is
  // stored and passed on.
  std::thread worker([&] {
    try {
      Work();
    } catch (...) {
      failure = std::current_exception();
    }
    // The quit is queued to the loop's thread. If Work ends before exec has started, the event
    // waits and exec still receives it; a direct quit at that moment would be lost and the window
    // would wait forever.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  // The join comes before failure is read, so the worker's write to it is complete and visible. It
  // also guarantees that the thread is done before the loop and the dialog are destroyed.
  worker.join();
  if (failure)
    std::rethrow_exception(failure);
}

// Returns true after a finished import and false after a cancelled or failed one; cancelling is
// silent, a failure shows a box.
bool TfmDeviceManager::ImportFromFile(const std::string& FileName, TCatalogFileKind Kind)
{
  TImportResult r;
  try {
    std::atomic<bool> cancel{false};
    std::unique_ptr<TCatalogImport> prepared;
    const std::string beside = ImportCopiesBeside(Database());
    // The program database's part of the merge runs on the import's thread
    // too, on a connection of its own, so that the window answers all the
    // while; a write of the window's own meanwhile waits for it.
    const std::string file = Database().IsInMemory() ? std::string() : Database().FileName();
    const int busy = Database().BusyTimeout();
    // The wait is raised but not shortened: 5000 becomes 120000, while 300000 stays. The old value
    // returns at the end of the try block, so the longer wait still covers Merge.
    Database().SetBusyTimeout(std::max(busy, ImportWriteWaitMs));
    TScopeExit restore{[busy] { Database().SetBusyTimeout(busy); }};
    // The worker reads the file and, when the program database is a file, writes its part there.
    // For a database in memory the name is empty and that step is skipped. Capturing locals by
    // reference works because RunWithProgress returns only after the thread has ended.
    RunWithProgress(Tr("Importing the device catalog"), cancel, [&] {
      if (OnImportWorking)
        OnImportWorking();
      prepared = Kind == cfDatabase ? TCatalogImport::PrepareDb(FileName, beside, &cancel)
                                    : TCatalogImport::PrepareXml(FileName, &cancel);
      if (!file.empty())
        prepared->WriteDatabaseFile(file, &cancel);
    });
    // The merge into the shared dictionary and rule list happens back on the window's thread,
    // after the worker has ended, because the list reads the same devices while painting.
    r = prepared->Merge(Database(), DeviceDict(), PartialList());
  } catch (const EImportCancelled&) {
    return false;
  } catch (const std::exception& e) {
    const TFormatArg args[] = {FileName};
    ShowErrorFmt(Tr("Unable to import %s"), args, e.what());
    return false;
  }
  // The rows may point to devices the merge has replaced, so they are rebuilt before the message
  // box lets the list paint again.
  RefreshList();
  auto line = [](const char* Fmt, int N) {
    const TFormatArg arg = static_cast<int64_t>(N);
    return FormatText(Tr(Fmt), std::span<const TFormatArg>(&arg, 1));
  };
  std::string text = line("Imported devices: %d", r.Devices);
  // Rules and activity records are reported for a database import alone. The lines further down
  // appear just when their count is above 0.
  if (Kind == cfDatabase) {
    text += "\n" + line("Imported prefix rules: %d", r.Rules);
    text += "\n" + line("Imported activity records: %d", r.Activity);
  }
  if (r.Skipped > 0)
    text += "\n" + line("Items skipped (no valid MAC address): %d", r.Skipped);
  if (r.Shortened > 0)
    text += "\n" + line("Comments cut to the length the catalog keeps: %d", r.Shortened);
  if (r.LeftOut > 0)
    text += "\n" + line("Records left out as not valid: %d", r.LeftOut);
  // The first few refused dates by their lines; the rest by their number.
  constexpr size_t ShownRefusals = 10;
  for (size_t i = 0; i < r.Refused.size() && i < ShownRefusals; ++i)
    text += "\n" + r.Refused[i];
  // With 12 refusals the text has ten lines and then an ellipsis; with exactly 10 there is no
  // ellipsis.
  if (r.Refused.size() > ShownRefusals)
    text += "\n\u2026";
  ShowInfoText(text);
  return true;
}

// Gives false when the user cancels, and the callers then do nothing. OnChooseFile, when set,
// replaces the file dialogs and must fill in both the name and the kind.
bool TfmDeviceManager::ChooseFile(bool Save, std::string& FileName, TCatalogFileKind& Kind)
{
  if (OnChooseFile)
    return OnChooseFile(Save, FileName, Kind);
  std::vector<TFileType> types;
  for (int i = 0; i < (Save ? 3 : 2); ++i)
    types.push_back({QTr(FileFilters[i]), FileSuffixes[i]});
  int type = 0;
  // The chosen type decides the format, so a name without an extension
  // takes that type's.
  if (!(Save ? ChooseSaveFile(this, types, FileName, type) : ChooseOpenFile(this, types, FileName, type)))
    return false;
  // The cast relies on TCatalogFileKind counting database, XML and CSV in the same order as
  // FileFilters.
  Kind = static_cast<TCatalogFileKind>(type);
  return true;
}

void TfmDeviceManager::acExportExecute()
{
  std::string name;
  TCatalogFileKind kind = cfDatabase;
  if (ChooseFile(true, name, kind))
    ExportToFile(name, kind);
}

void TfmDeviceManager::acImportExecute()
{
  std::string name;
  TCatalogFileKind kind = cfDatabase;
  // There is no CSV import, so a kind other than XML, which OnChooseFile could hand over, is read
  // as a database.
  if (ChooseFile(false, name, kind))
    ImportFromFile(name, kind == cfXml ? cfXml : cfDatabase);
}
