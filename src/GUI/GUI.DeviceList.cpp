/*
 * Shows the found devices as rows, combining what a scan found (address, ping time, host name, web
 * port) with the catalog's record for the same MAC address. The tree holds just a pointer to each
 * item; texts, order and pictures are worked out on request by free functions that the
 * constructor's handlers call. Items therefore have to outlive their rows, and a changed item
 * needs its row repainted and sorted again, as ReplaceNodeItem does. Two kinds of picture lists
 * serve the cells: marks drawn here, and device class pictures loaded on first use for the light
 * or dark look.
 */
#include "GUI/GUI.DeviceList.h"

#include "Base/Base.ScopeExit.h"
#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Painting.h"
#include "Core/Core.Common.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.FormHtmlView.h"
#include "NetUtil/NetUtil.VendorLookup.h"
#include "OSUtil/OSUtil.h"
#include "Sondrik/Sondrik.Images.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// Indexed by the column numbers that the switches below use, so an entry moved here would put its
// heading over another column's cells. The constructor scales the widths.
const struct {
  const char* Header;
  int Width;
} kColumns[DeviceColumnCount] = {{"IP address", 88}, {"MAC address", 104}, {"Ping time", 64}, {"Name", 120},
                                 {"Comment", 128},   {"First Seen", 64},   {"Vendor", 120}};

// Painting and sorting only read the catalog: a row whose device was
// forgotten shows an empty record instead of adding it back.
const TDeviceItem& Record(const TFoundDeviceItem& Item)
{
  // Static, so that the reference returned for a missing device stays valid after the call.
  static const TDeviceItem none{THWAddr{}};
  const TDeviceItem* rec = DeviceDict().Find(Item.Mac);
  return rec ? *rec : none;
}

int CompareTexts(const std::string& A, const std::string& B)
{
  // Both texts are case-folded first, so names that differ only in case compare as equal.
  return QString::localeAwareCompare(QString::fromStdString(A).toCaseFolded(),
                                     QString::fromStdString(B).toCaseFolded());
}

template <typename T> int Cmp(const T& A, const T& B)
{
  return A < B ? -1 : B < A ? 1 : 0;
}

TBytes RgbaOf(const QImage& Image)
{
  // Copied line by line because QImage may pad its lines while the result is packed: pixel (x, y)
  // starts at byte (y * width + x) * 4, and a 16 by 16 picture takes 1024 bytes.
  const QImage rgba = Image.convertToFormat(QImage::Format_RGBA8888);
  TBytes bytes(static_cast<size_t>(rgba.width()) * static_cast<size_t>(rgba.height()) * 4);
  for (int y = 0; y < rgba.height(); ++y)
    std::memcpy(bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(rgba.width()) * 4, rgba.constScanLine(y),
                static_cast<size_t>(rgba.width()) * 4);
  return bytes;
}

// The list's own pictures at one size: none, a red mark for a device not
// known, a green one for a known device, a blue link mark for a web page.
QImage DevicePicture(int Picture, int Size)
{
  QImage image(Size, Size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  if (Picture == dpNone)
    return image;
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = Size;
  if (Picture == dpWebLink) {
    // A globe: a circle with a meridian and the equator.
    QPen pen(QColor(0x00, 0x78, 0xD4), std::max(1.0, s / 12));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // All three shapes share the centre at half the size: the circle spans 0.12 to 0.88 and the
    // meridian 0.34 to 0.66. Moving one means moving the others.
    const QRectF r(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
    p.drawEllipse(r);
    p.drawEllipse(QRectF(s * 0.34, s * 0.12, s * 0.32, s * 0.76));
    p.drawLine(QPointF(s * 0.12, s * 0.5), QPointF(s * 0.88, s * 0.5));
    return image;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(Picture == dpKnown ? QColor(0x10, 0x7C, 0x10) : QColor(0xD1, 0x34, 0x38));
  p.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.7));
  return image;
}

} // namespace

const char* DeviceColumnHeader(int Column)
{
  return Column >= 0 && Column < DeviceColumnCount ? kColumns[Column].Header : "";
}

int DeviceColumnWidth(int Column)
{
  return Column >= 0 && Column < DeviceColumnCount ? kColumns[Column].Width : 0;
}

std::string DeviceCellText(const TFoundDeviceItem& Item, int Column)
{
  switch (Column) {
  case dcAddress:
    return Item.Address.ToString();
  case dcMac:
    return Formatter().FormatMAC(Item.Mac);
  case dcPingTime:
    // A negative ping time means there is none to show.
    return Item.PingTime < 0 ? "---" : std::to_string(Item.PingTime) + " " + Lang().Translate("ms");
  case dcName:
    return Item.HostName;
  case dcComment:
    return Record(Item).Info;
  case dcFirstSeen:
    return RelativeDayText(Record(Item).FirstSeen);
  case dcVendor:
    return std::string(VendorDb().Lookup(Item.Mac));
  default:
    return {};
  }
}

// Sorts by the stored values where it can, not by what the cells show: a ping time of 9 comes
// before 100, which text order would reverse, and rows showing "---" come first because their
// value is negative.
int CompareDeviceRows(const TFoundDeviceItem& A, const TFoundDeviceItem& B, int Column)
{
  switch (Column) {
  case dcAddress:
    return A.Address.Compare(B.Address);
  case dcMac:
    return A.Mac.Compare(B.Mac);
  case dcPingTime:
    return Cmp(A.PingTime, B.PingTime);
  case dcName:
    // The web port decides before the name, so devices without a web page (port 0) stand together
    // ahead of those with one, and names order the rows within one port.
    if (int c = Cmp(A.WebPort, B.WebPort))
      return c;
    return CompareTexts(A.HostName, B.HostName);
  case dcComment:
    // Comments are grouped by their device class picture first and ordered by text within each
    // group.
    if (int c = Cmp(Record(A).ImageIndex, Record(B).ImageIndex))
      return c;
    return CompareTexts(Record(A).Info, Record(B).Info);
  case dcFirstSeen:
    return Cmp(Record(A).FirstSeen, Record(B).FirstSeen);
  case dcVendor:
    return CompareTexts(DeviceCellText(A, dcVendor), DeviceCellText(B, dcVendor));
  default:
    return 0;
  }
}

std::string WebLinkUrl(const TFoundDeviceItem& Item)
{
  // The port is written even when it is 80, and the scheme is http for every port. A port of 0
  // gives no usable link, so callers test WebPort beforehand.
  return "http://" + Item.Address.ToUrlHost() + ":" + std::to_string(Item.WebPort);
}

// The result is an index, and DeviceClass says into which list: the class pictures when true, the
// list's own marks when false. The two belong together, and -1 means no picture.
int DevicePictureOf(const TFoundDeviceItem& Item, int Column, bool& DeviceClass)
{
  DeviceClass = false;
  switch (Column) {
  case dcAddress:
    return Record(Item).Known ? dpKnown : dpUnknown;
  case dcName:
    return Item.WebPort != 0 ? dpWebLink : -1;
  case dcComment: {
    const TDeviceItem& rec = Record(Item);
    if (rec.Info.empty())
      return -1;
    DeviceClass = true;
    return rec.ImageIndex;
  }
  default:
    return -1;
  }
}

void DrawDevicePictures(TBxImageList& List)
{
  // The cells use the dp values directly as indexes, so the pictures must be added in this order
  // to an empty list. Each is drawn anew at every size instead of being scaled up from 16.
  for (int i = dpNone; i <= dpWebLink; ++i) {
    const int index = List.Add(RgbaOf(DevicePicture(i, 16)));
    for (int size : {20, 24, 32, 48})
      List.AddResolution(index, size, RgbaOf(DevicePicture(i, size)));
  }
}

std::unique_ptr<TBxImageList> CreateDevicePictures()
{
  auto list = std::make_unique<TBxImageList>(16, 16);
  DrawDevicePictures(*list);
  return list;
}

std::unique_ptr<TBxImageList> CreateDeviceClassPictures(bool Dark)
{
  auto list = std::make_unique<TBxImageList>(16, 16);
  try {
    TSondrikImageList classes;
    classes.LoadImages(Dark);
    const std::vector<int32_t> sizes = classes.Sizes();
    for (const TSondrikImageList::TImage& image : classes.Images()) {
      int index = -1;
      // Resolutions runs parallel to sizes, so s picks both a picture and the size it is meant to
      // have; a decoded picture of another size is scaled to fit.
      for (size_t s = 0; s < sizes.size(); ++s) {
        QImage picture;
        const TByteSpan data = image.Resolutions[s];
        picture.loadFromData(data.data(), static_cast<int>(data.size()), "PNG");
        if (picture.isNull())
          picture = QImage(sizes[s], sizes[s], QImage::Format_ARGB32);
        if (picture.size() != QSize(sizes[s], sizes[s]))
          picture = picture.scaled(sizes[s], sizes[s], Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The first resolution creates the entry, scaled to the list's base size of 16, and the
        // others join under the same index. With sizes 16 and 24 that is one Add and then one
        // AddResolution for 24.
        if (index < 0)
          index = list->Add(RgbaOf(picture.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        if (sizes[s] != 16)
          list->AddResolution(index, sizes[s], RgbaOf(picture));
      }
    }
  } catch (const std::exception&) {
    // Without the class pictures the comments show without one.
  }
  // After an exception part of the way through, the pictures added so far are still returned.
  return list;
}

// ---- the list ------------------------------------------------------------------

TDeviceListView::TDeviceListView(QWidget* Parent) : CommonTree::TBraxelStringTree(Parent)
{
  setObjectName("stMainView");
  TBraxelTreeColumns& cols = Header().Columns();
  for (int c = 0; c < DeviceColumnCount; ++c) {
    TBraxelTreeColumn& col = cols.Add();
    col.Text = Lang().Translate(kColumns[c].Header);
    col.SetWidth(Scale(kColumns[c].Width));
  }
  Header().SetAutoSizeIndex(DeviceAutoSizeColumn);

  // Still empty here: Pictures() draws into it when first needed. The tree can keep this pointer
  // because the list object is not exchanged later.
  FPictures = std::make_unique<TBxImageList>(16, 16);
  Images = FPictures.get();
  ImagesWidth = 16;

  SetupTree({ctoSortHeader, ctoCopy, ctoSaveToFile, ctoShowHeader});
  TStringTreeOptions& o = TreeOptions();
  TBxPaintOptions p = o.PaintOptions();
  // Has to follow SetupTree, which switches the lines on for a list set up without ctoShowRoot.
  p.Exclude(toShowTreeLines);
  o.SetPaintOptions(p);

  OnGetText = [this](TBaseBraxelTree*, PBraxelNode Node, TColumnIndex Column, TBxTextType, std::string& Text) {
    const TFoundDeviceItem* item = NodeItem(Node);
    Text = item ? DeviceCellText(*item, Column) : std::string();
  };
  // "Today" in the list; the date in a file, which is read tomorrow too.
  OnGetExportDate = [this](PBraxelNode Node, TColumnIndex Column, TDateTime& Date) {
    const TFoundDeviceItem* item = NodeItem(Node);
    // For other columns the answer is false and the export writes the cell's text.
    if (Column != dcFirstSeen || !item)
      return false;
    Date = Record(*item).FirstSeen;
    return true;
  };
  OnCompareNodes = [this](TBaseBraxelTree*, PBraxelNode A, PBraxelNode B, TColumnIndex Column, int32_t& Result) {
    const TFoundDeviceItem* a = NodeItem(A);
    const TFoundDeviceItem* b = NodeItem(B);
    // The result keeps the value the caller set, 0 in DoCompare, so such rows count as equal.
    if (Column < 0 || !a || !b)
      return;
    Result = CompareDeviceRows(*a, *b, Column);
  };
  OnGetImageIndex = [this](TBaseBraxelTree*, PBraxelNode Node, TBxImageKind Kind, TColumnIndex Column, bool&,
                           int32_t& Index) {
    // Other kinds of image keep the index they came with, so the list adds no picture for them.
    if (Kind != ikNormal && Kind != ikSelected)
      return;
    if (const TFoundDeviceItem* item = NodeItem(Node)) {
      bool deviceClass = false;
      Index = DevicePictureOf(*item, Column, deviceClass);
    }
  };
  OnNodeClick = [this](TBaseBraxelTree*, const THitInfo& Hit) {
    if (IsWebLinkHit(Hit))
      OpenWebLink(Hit.HitNode);
  };
  OnNodeDblClick = [this](TBaseBraxelTree*, const THitInfo& Hit) {
    const TFoundDeviceItem* item = NodeItem(Hit.HitNode);
    // The flag tells the handler whether the name cell of a device with a web page was hit, so
    // that it can treat that double click differently from one elsewhere in the row.
    if (item && OnRowDblClick)
      OnRowDblClick(Hit.HitColumn == dcName && item->WebPort != 0);
  };
}

TDeviceListView::~TDeviceListView()
{
  // The rows go before the pictures they point at.
  Clear();
  // Members are destroyed before the base class, so without this the tree would still point at the
  // freed FPictures while it is being taken down.
  Images = nullptr;
}

TFoundDeviceItem* TDeviceListView::NodeItem(PBraxelNode Node)
{
  if (!Node)
    return nullptr;
  // The slot holds the address passed to AddItem or ReplaceNodeItem; the item itself is neither
  // copied nor owned.
  auto* slot = static_cast<TFoundDeviceItem**>(GetNodeData(Node));
  return slot ? *slot : nullptr;
}

PBraxelNode TDeviceListView::FindNodeByIP(const TIPAddr& Addr)
{
  for (PBraxelNode n = GetFirst(); n; n = GetNext(n))
    if (const TFoundDeviceItem* item = NodeItem(n); item && item->Address.Equal(Addr))
      return n;
  return nullptr;
}

PBraxelNode TDeviceListView::AddItem(TFoundDeviceItem& Item)
{
  // Makes sure the marks are drawn before the first row can ask for one.
  Pictures();
  const TColumnIndex column = Header().SortColumn();
  TStringTreeOptions& o = TreeOptions();
  const TBxAutoOptions options = o.AutoOptions();
  // Without automatic sorting, or inside an update block, no place is searched for and the row
  // goes in through a plain AddChild.
  if (!options.Contains(toAutoSort) || UpdateCount() > 0)
    return AddChild(nullptr, &Item);
  // The rows are in order already: the new one is placed after the last row
  // that does not sort after it (what sorting all rows again would give),
  // found by halving instead of comparing every row. Without a sort column
  // every row compares equal, so it stays last.
  TBxAutoOptions unsorted = options;
  unsorted.Exclude(toAutoSort);
  o.SetAutoOptions(unsorted);
  PBraxelNode node = nullptr;
  {
    // Puts automatic sorting back even when adding the row throws; otherwise the list would stay
    // unsorted from then on.
    TScopeExit restore{[&] { o.SetAutoOptions(options); }};
    node = AddChild(nullptr, &Item);
  }
  if (column <= NoColumn)
    return node;
  std::vector<PBraxelNode> rows;
  rows.reserve(RootNodeCount());
  // The new node was added last, so stopping at it collects exactly the rows that were there
  // before.
  for (PBraxelNode n = RootNode()->FirstChild; n && n != node; n = n->NextSibling)
    rows.push_back(n);
  const bool descending = Header().SortDirection() == sdDescending;
  // Finds the first row that sorts after the new one. With ping times 5, 9, 9, 20 a new 9 goes
  // before 20, behind its equals; descending turns the test round, so in 20, 9, 9, 5 it goes
  // before 5. This relies on the rows already being in the header's order.
  const auto at = std::upper_bound(rows.begin(), rows.end(), node, [&](PBraxelNode a, PBraxelNode b) {
    const int32_t c = DoCompare(a, b, column);
    return descending ? c > 0 : c < 0;
  });
  // When no row sorts after the new one, it is already in place at the end.
  if (at != rows.end())
    MoveTo(node, *at, amInsertBefore);
  return node;
}

bool TDeviceListView::ReplaceNodeItem(TFoundDeviceItem& Item)
{
  // The search reads the address of the items held so far, so the old item must still exist during
  // this call and may be freed only afterwards.
  PBraxelNode node = FindNodeByIP(Item.Address);
  if (!node)
    return false;
  if (auto* slot = static_cast<TFoundDeviceItem**>(GetNodeData(node)))
    *slot = &Item;
  InvalidateNode(node);
  // The new item may hold other values in the sorted column, so its old place can be wrong.
  if (Header().SortColumn() > NoColumn)
    SortTree(Header().SortColumn(), Header().SortDirection());
  return true;
}

std::vector<TFoundDeviceItem*> TDeviceListView::Items()
{
  std::vector<TFoundDeviceItem*> items;
  for (PBraxelNode n = GetFirst(); n; n = GetNext(n))
    if (TFoundDeviceItem* item = NodeItem(n))
      items.push_back(item);
  return items;
}

TFoundDeviceItem* TDeviceListView::FirstSelectedItem()
{
  // The first selected row in list order.
  for (PBraxelNode n = GetFirst(); n; n = GetNext(n))
    if (IsSelected(n))
      return NodeItem(n);
  return nullptr;
}

void TDeviceListView::SelectNode(PBraxelNode Node)
{
  if (!Node)
    return;
  ClearSelection();
  SetFocused(Node);
  SetSelected(Node, true);
  ScrollIntoView(Node, false);
}

bool TDeviceListView::IsWebLinkHit(const THitInfo& Hit)
{
  const TFoundDeviceItem* item = NodeItem(Hit.HitNode);
  return item && Hit.HitColumn == dcName && Hit.HitPositions.Contains(hiOnNormalIcon) && item->WebPort != 0;
}

void TDeviceListView::OpenWebLink(PBraxelNode Node)
{
  const TFoundDeviceItem* item = NodeItem(Node);
  // WebPort is not tested here; the click handler has done so through IsWebLinkHit, and any other
  // caller has to as well.
  if (!item)
    return;
  const std::string url = WebLinkUrl(*item);
  // A handler, when set, replaces opening the address through the system.
  if (OnOpenUrl)
    OnOpenUrl(url);
  else
    OS().OpenDocument(url);
}

std::vector<TDeviceListView::TColumnLayout> TDeviceListView::ColumnLayout() const
{
  std::vector<TColumnLayout> layout;
  const TBraxelTreeColumns& cols = Header().Columns();
  for (size_t i = 0; i < cols.Count(); ++i) {
    const TBraxelTreeColumn& c = cols.At(static_cast<TColumnIndex>(i));
    layout.push_back({static_cast<int>(i), c.Position, c.Visible()});
  }
  return layout;
}

void TDeviceListView::ApplyColumnLayout(const std::vector<TColumnLayout>& Layout)
{
  TBraxelTreeColumns& cols = Header().Columns();
  BeginUpdate();
  {
    TScopeExit end{[this] { EndUpdate(); }};
    std::vector<std::pair<int, int>> positions; // (position, column)
    for (const TColumnLayout& l : Layout) {
      // A layout may name a column this list does not have; that entry is passed over and the rest
      // still applied.
      if (!cols.IsValidColumn(l.Column))
        continue;
      // Written straight into the options, unlike SetColumnVisible, so that the follow-up work is
      // done once after the loop instead of for each column.
      cols[l.Column].Options.Set(coVisible, l.Visible);
      positions.emplace_back(l.Position, l.Column);
    }
    // Columns are placed from the lowest position up, so a later insertion lands behind those
    // already placed and does not shift them.
    std::stable_sort(positions.begin(), positions.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [position, column] : positions) {
      // The bound fits the erase below: with seven columns position 6 is the last allowed, and
      // once the column is taken out six remain, so inserting at 6 means at the end.
      if (position < 0 || static_cast<size_t>(position) >= cols.Count())
        continue;
      auto& order = cols.PositionOrder;
      order.erase(std::find(order.begin(), order.end(), column));
      order.insert(order.begin() + position, column);
    }
    // PositionOrder was edited directly above, so the positions the columns themselves hold have
    // to be brought into line with it before the update ends.
    cols.UpdatePositions();
  }
  CheckColumnsChanged();
  Header().Columns().AdjustAutoSize();
  viewport()->update();
}

bool TDeviceListView::ColumnVisible(int Column) const
{
  return Header().Columns().IsValidColumn(Column) && Header().Columns().At(Column).Visible();
}

void TDeviceListView::SetColumnVisible(int Column, bool visible)
{
  TBraxelTreeColumns& cols = Header().Columns();
  // An unknown column or an unchanged state ends here, without setting off the layout work that
  // SetOptions brings.
  if (!cols.IsValidColumn(Column) || cols.At(Column).Visible() == visible)
    return;
  TBxColumnOptions o = cols.At(Column).Options;
  o.Set(coVisible, visible);
  // The layout, the auto-size column and the fit follow the change.
  cols[Column].SetOptions(o);
}

int TDeviceListView::ColumnPosition(int Column) const
{
  return Header().Columns().IsValidColumn(Column) ? Header().Columns().At(Column).Position : -1;
}

void TDeviceListView::SetWidthSamples()
{
  SetColumnText(dcAddress, "888.888.888.888", true);
  SetMacSample();
  SetColumnText(dcComment, "Kitchen speaker", true);
  std::vector<std::string> days;
  const std::string samples = RelativeDayWidthSamples();
  for (size_t at = 0; at < samples.size();) {
    // The last piece has no line break after it: find then gives npos and min turns that into the
    // length. "ab\nc" yields "ab" and "c", and a trailing break adds no empty sample.
    const size_t end = std::min(samples.find('\n', at), samples.size());
    days.push_back(samples.substr(at, end - at));
    at = end + 1;
  }
  SetColumnTexts(dcFirstSeen, days, false);
}

void TDeviceListView::SetMacSample()
{
  // The column narrows to the new style's width first, then grows to it.
  TBraxelTreeColumn& mac = Header().Columns()[dcMac];
  mac.SetMinWidth(0);
  mac.SetWidth(0);
  SetColumnText(dcMac, Formatter().SampleText(), false);
}

TBxImageList& TDeviceListView::Pictures()
{
  // Drawn into the list the tree already holds, so that its pointer and
  // every caller's stay valid.
  if (FPictures->Count() == 0)
    DrawDevicePictures(*FPictures);
  return *FPictures;
}

TBxImageList& TDeviceListView::DeviceImages()
{
  // Made the first time a row or the catalog needs them, in the look then
  // in force: the empty list of a start shows none.
  const bool dark = IsDarkButtonFace();
  std::unique_ptr<TBxImageList>& list = dark ? FDarkDeviceImages : FDeviceImages;
  if (!list)
    list = CreateDeviceClassPictures(dark);
  return *list;
}

void TDeviceListView::GetImageInfo(TCellPaintInfo& Info, TBxImageKind Kind, int Slot, TBxImageList* DefaultImages)
{
  // The base class runs first and fills in the picture's details; below, only the list is
  // exchanged for a device class picture, to match the index that OnGetImageIndex took from
  // DevicePictureOf.
  CommonTree::TBraxelStringTree::GetImageInfo(Info, Kind, Slot, DefaultImages);
  // Requests that concern another image list or another kind of image stay as the base class
  // answered them.
  if (DefaultImages != Images || (Kind != ikNormal && Kind != ikSelected))
    return;
  if (const TFoundDeviceItem* item = NodeItem(Info.Node)) {
    bool deviceClass = false;
    DevicePictureOf(*item, Info.Column, deviceClass);
    if (deviceClass)
      Info.ImageInfo[Slot].Images = &DeviceImages();
  }
}

void TDeviceListView::mouseMoveEvent(QMouseEvent* E)
{
  CommonTree::TBraxelStringTree::mouseMoveEvent(E);
  const QPoint p = E->position().toPoint();
  THitInfo hit;
  GetHitInfoAt(p.x(), p.y(), true, hit);
  // The cursor is reset only when it is the hand set here, so that a different cursor chosen
  // elsewhere is left in place.
  if (IsWebLinkHit(hit))
    viewport()->setCursor(Qt::PointingHandCursor);
  else if (viewport()->cursor().shape() == Qt::PointingHandCursor)
    viewport()->unsetCursor();
}
