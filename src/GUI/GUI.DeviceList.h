// The device list of the main window: one row per device the scan found,
// seven columns whose texts, pictures and order are worked out on demand
// from the row's item, the device catalog and the vendor database.
#pragma once

#include "GUI/GUI.ScanCycle.h"

#include <QAbstractTableModel>
#include <QIcon>

#include <string>
#include <vector>

enum TDeviceColumn : int { dcAddress, dcMac, dcPingTime, dcName, dcComment, dcFirstSeen, dcVendor, DeviceColumnCount };

// The header text of a column (untranslated), and its design width at 96 dpi.
const char* DeviceColumnHeader(int Column);
int DeviceColumnWidth(int Column);
// The cell text of a row.
std::string DeviceCellText(const TFoundDeviceItem& Item, int Column);
// Below 0, 0 or above 0 as A's value in Column is below, equal to or above B's.
int CompareDeviceRows(const TFoundDeviceItem& A, const TFoundDeviceItem& B, int Column);
// "http://<host>:<port>" of the device's web page.
std::string WebLinkUrl(const TFoundDeviceItem& Item);

class TDeviceListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit TDeviceListModel(QObject* Parent = nullptr);

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  void sort(int Column, Qt::SortOrder Order) override;

  void Clear();
  void Add(TFoundDeviceItem& Item);
  // Item took the place of an earlier one: repaint its row, sort again.
  void Changed(TFoundDeviceItem& Item);
  // Repaints every row (a catalog change, a new MAC style).
  void RefreshAll();
  TFoundDeviceItem* Item(int Row) const;
  int RowOf(const TFoundDeviceItem* Item) const;
  const std::vector<TFoundDeviceItem*>& Rows() const { return FRows; }

  int SortColumn = dcAddress; // -1: unsorted
  Qt::SortOrder SortOrder = Qt::AscendingOrder;
  QIcon UnknownIcon, KnownIcon, WebIcon;

private:
  void Resort();
  std::vector<TFoundDeviceItem*> FRows;
};
