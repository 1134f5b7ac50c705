#include "GUI/GUI.DeviceList.h"

#include "Core/Core.Common.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "NetUtil/NetUtil.VendorLookup.h"

#include <QString>

#include <algorithm>

namespace {

const struct {
  const char* Header;
  int Width;
} kColumns[DeviceColumnCount] = {{"IP address", 88}, {"MAC address", 104}, {"Ping time", 64}, {"Name", 120},
                                 {"Comment", 128},   {"First Seen", 64},    {"Vendor", 120}};

const TDeviceItem& Record(const TFoundDeviceItem& Item) { return DeviceDict().FindOrAdd(Item.Mac); }

int CompareTexts(const std::string& A, const std::string& B)
{
  return QString::localeAwareCompare(QString::fromStdString(A).toCaseFolded(), QString::fromStdString(B).toCaseFolded());
}

template <typename T> int Cmp(const T& A, const T& B) { return A < B ? -1 : B < A ? 1 : 0; }

QString Q(const std::string& S) { return QString::fromStdString(S); }

} // namespace

const char* DeviceColumnHeader(int Column) { return Column >= 0 && Column < DeviceColumnCount ? kColumns[Column].Header : ""; }

int DeviceColumnWidth(int Column) { return Column >= 0 && Column < DeviceColumnCount ? kColumns[Column].Width : 0; }

std::string DeviceCellText(const TFoundDeviceItem& Item, int Column)
{
  switch (Column) {
  case dcAddress: return Item.Address.ToString();
  case dcMac: return Formatter().FormatMAC(Item.Mac);
  case dcPingTime: return Item.PingTime < 0 ? "---" : std::to_string(Item.PingTime) + " " + Lang().Translate("ms");
  case dcName: return Item.HostName;
  case dcComment: return Record(Item).Info;
  case dcFirstSeen: return RelativeDayText(Record(Item).FirstSeen);
  case dcVendor: return std::string(VendorDb().Lookup(Item.Mac));
  default: return {};
  }
}

int CompareDeviceRows(const TFoundDeviceItem& A, const TFoundDeviceItem& B, int Column)
{
  switch (Column) {
  case dcAddress: return A.Address.Compare(B.Address);
  case dcMac: return A.Mac.Compare(B.Mac);
  case dcPingTime: return Cmp(A.PingTime, B.PingTime);
  case dcName:
    if (int c = Cmp(A.WebPort, B.WebPort))
      return c;
    return CompareTexts(A.HostName, B.HostName);
  case dcComment:
    if (int c = Cmp(Record(A).ImageIndex, Record(B).ImageIndex))
      return c;
    return CompareTexts(Record(A).Info, Record(B).Info);
  case dcFirstSeen: return Cmp(Record(A).FirstSeen, Record(B).FirstSeen);
  case dcVendor: return CompareTexts(DeviceCellText(A, dcVendor), DeviceCellText(B, dcVendor));
  default: return 0;
  }
}

std::string WebLinkUrl(const TFoundDeviceItem& Item)
{
  return "http://" + Item.Address.ToUrlHost() + ":" + std::to_string(Item.WebPort);
}

TDeviceListModel::TDeviceListModel(QObject* Parent) : QAbstractTableModel(Parent) {}

int TDeviceListModel::rowCount(const QModelIndex& Parent) const
{
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDeviceListModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : DeviceColumnCount; }

QVariant TDeviceListModel::data(const QModelIndex& Index, int Role) const
{
  const TFoundDeviceItem* item = Item(Index.row());
  if (!item)
    return {};
  if (Role == Qt::DisplayRole || Role == Qt::ToolTipRole)
    return Q(DeviceCellText(*item, Index.column()));
  if (Role == Qt::DecorationRole) {
    if (Index.column() == dcAddress)
      return Record(*item).Known ? KnownIcon : UnknownIcon;
    if (Index.column() == dcName && item->WebPort != 0)
      return WebIcon;
  }
  return {};
}

QVariant TDeviceListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
  if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole)
    return Q(Lang().Translate(DeviceColumnHeader(Section)));
  return {};
}

void TDeviceListModel::Resort()
{
  if (SortColumn < 0)
    return;
  const int column = SortColumn;
  const bool desc = SortOrder == Qt::DescendingOrder;
  std::stable_sort(FRows.begin(), FRows.end(), [&](const TFoundDeviceItem* a, const TFoundDeviceItem* b) {
    const int c = CompareDeviceRows(*a, *b, column);
    return desc ? c > 0 : c < 0;
  });
}

void TDeviceListModel::sort(int Column, Qt::SortOrder Order)
{
  emit layoutAboutToBeChanged();
  SortColumn = Column;
  SortOrder = Order;
  Resort();
  emit layoutChanged();
}

void TDeviceListModel::Clear()
{
  beginResetModel();
  FRows.clear();
  endResetModel();
}

void TDeviceListModel::Add(TFoundDeviceItem& Item)
{
  // Rows come in the order workers end; a sorted list puts each in its place.
  auto at = FRows.end();
  if (SortColumn >= 0) {
    const int column = SortColumn;
    const bool desc = SortOrder == Qt::DescendingOrder;
    at = std::upper_bound(FRows.begin(), FRows.end(), &Item, [&](const TFoundDeviceItem* a, const TFoundDeviceItem* b) {
      const int c = CompareDeviceRows(*a, *b, column);
      return desc ? c > 0 : c < 0;
    });
  }
  const int row = static_cast<int>(at - FRows.begin());
  beginInsertRows({}, row, row);
  FRows.insert(at, &Item);
  endInsertRows();
}

void TDeviceListModel::Changed(TFoundDeviceItem& Item)
{
  emit layoutAboutToBeChanged();
  Resort();
  emit layoutChanged();
  const int row = RowOf(&Item);
  if (row >= 0)
    emit dataChanged(index(row, 0), index(row, DeviceColumnCount - 1));
}

void TDeviceListModel::RefreshAll()
{
  if (!FRows.empty())
    emit dataChanged(index(0, 0), index(static_cast<int>(FRows.size()) - 1, DeviceColumnCount - 1));
}

TFoundDeviceItem* TDeviceListModel::Item(int Row) const
{
  return Row >= 0 && Row < static_cast<int>(FRows.size()) ? FRows[static_cast<size_t>(Row)] : nullptr;
}

int TDeviceListModel::RowOf(const TFoundDeviceItem* Item) const
{
  auto it = std::find(FRows.begin(), FRows.end(), Item);
  return it == FRows.end() ? -1 : static_cast<int>(it - FRows.begin());
}
