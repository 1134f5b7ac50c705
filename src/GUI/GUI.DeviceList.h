// The device list of the main window: one row per device the scan found,
// seven columns whose texts, pictures and order are worked out on demand
// from the row's item, the device catalog and the vendor database. Rows
// hold a reference to their item; the scan cycle owns the items.
#pragma once

#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.ScanCycle.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TDeviceColumn : int { dcAddress, dcMac, dcPingTime, dcName, dcComment, dcFirstSeen, dcVendor, DeviceColumnCount };

// The column that takes the width the others leave.
constexpr int DeviceAutoSizeColumn = dcComment;
// The pictures of the list's own image list.
enum TDevicePicture : int { dpNone, dpUnknown, dpKnown, dpWebLink };

// The list pictures in TDevicePicture order, and the nine device-class
// pictures (image i shows class i), each at several sizes: of the dark look
// (light ink on dark fills) when Dark, else of the light look. The device
// catalog window shows the same ones.
std::unique_ptr<TBxImageList> CreateDevicePictures();
std::unique_ptr<TBxImageList> CreateDeviceClassPictures(bool Dark);
// Adds the list pictures, in TDevicePicture order, to a list.
void DrawDevicePictures(TBxImageList& List);

// The header text of a column (untranslated), and its design width at 96 dpi.
const char* DeviceColumnHeader(int Column);
int DeviceColumnWidth(int Column);
// The cell text of a row.
std::string DeviceCellText(const TFoundDeviceItem& Item, int Column);
// Below 0, 0 or above 0 as A's value in Column is below, equal to or above B's.
int CompareDeviceRows(const TFoundDeviceItem& A, const TFoundDeviceItem& B, int Column);
// "http://<host>:<port>" of the device's web page.
std::string WebLinkUrl(const TFoundDeviceItem& Item);
// The picture of a cell (-1: none) and whether it comes from the
// device-class pictures instead of the list's own.
int DevicePictureOf(const TFoundDeviceItem& Item, int Column, bool& DeviceClass);

class TDeviceListView : public CommonTree::TBraxelStringTree {
  Q_OBJECT
public:
  explicit TDeviceListView(QWidget* Parent = nullptr);
  ~TDeviceListView() override;

  TFoundDeviceItem* NodeItem(PBraxelNode Node);
  // The first row in list order whose item has that address.
  PBraxelNode FindNodeByIP(const TIPAddr& Addr);
  // A new row for Item (not owned); a sorted list puts it in its place.
  PBraxelNode AddItem(TFoundDeviceItem& Item);
  // The row of Item's address shows Item now: repainted, sorted again.
  // False when no row has that address.
  bool ReplaceNodeItem(TFoundDeviceItem& Item);
  // The items in list order.
  std::vector<TFoundDeviceItem*> Items();
  TFoundDeviceItem* FirstSelectedItem();
  // Selects and focuses the row, scrolled into view.
  void SelectNode(PBraxelNode Node);
  // Whether a hit lies on a row's web-link picture.
  bool IsWebLinkHit(const THitInfo& Hit);
  void OpenWebLink(PBraxelNode Node);
  // The visible columns and their order, and back.
  struct TColumnLayout {
    int Column, Position;
    bool Visible;
  };
  std::vector<TColumnLayout> ColumnLayout() const;
  // Rows naming no column are skipped; positions are given in ascending
  // order so that each column lands where it was.
  void ApplyColumnLayout(const std::vector<TColumnLayout>& Layout);
  bool ColumnVisible(int Column) const;
  void SetColumnVisible(int Column, bool visible);
  int ColumnPosition(int Column) const;
  // The sample texts of the fitted columns (the MAC column in the current
  // MAC style).
  void SetWidthSamples();
  // The MAC column sized afresh for the current MAC style.
  void SetMacSample();

  // Opens a web address (the desktop's handler unless set).
  std::function<void(const std::string& Url)> OnOpenUrl;
  // A double click on a row: in the Name column of a row with a web page
  // the web page command, elsewhere the properties command.
  std::function<void(bool WebPage)> OnRowDblClick;

  // The list's pictures, drawn the first time a row or a caller needs them:
  // the empty list of a start shows none.
  TBxImageList& Pictures();
  // The device-class pictures of the look the palette shows now.
  TBxImageList& DeviceImages();

  void GetImageInfo(TCellPaintInfo& Info, TBxImageKind Kind, int Slot, TBxImageList* DefaultImages) override;

protected:
  void mouseMoveEvent(QMouseEvent* E) override;

private:
  std::unique_ptr<TBxImageList> FPictures, FDeviceImages, FDarkDeviceImages;
};
