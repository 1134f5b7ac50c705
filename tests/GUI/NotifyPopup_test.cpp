// The alert window's list: one row a device with its IP and MAC address,
// each row showing the picture of a device not marked known.
#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Painting.h"
#include "GUI/GUI.DeviceList.h"
#include "GUI/GUI.DialogButtons.h"
#include "GUI/GUI.NotifyPopup.h"

#include "GuiApp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <map>

namespace {

TEST(GuiNotifyPopup, RowsShowAddressesAndTheUnknownDevicePicture)
{
  GuiApp();
  std::unique_ptr<TBxImageList> pictures = CreateDevicePictures();
  TfmNotifyPopup popup(nullptr, pictures.get());
  popup.setAttribute(Qt::WA_DeleteOnClose, false);
  popup.SetTitle("%s has found %d unrecognised devices!", {std::string("Mirevane"), int64_t(3)});
  const std::vector<std::pair<std::string, std::string>> devices = {
      {"192.168.1.20", "00-19-99-00-00-20"}, {"192.168.1.3", "00-19-99-00-00-03"}, {"10.0.0.1", "AA-BB-CC-DD-EE-FF"}};
  for (const auto& [ip, mac] : devices)
    popup.AddDevice(ip, mac);
  popup.show();
  QCoreApplication::processEvents();

  CommonTree::TBraxelStringTree* list = popup.List();
  ASSERT_EQ(list->Header().Columns().Count(), 2u);
  EXPECT_EQ(list->Header().Columns().At(0).Text, "IP address");
  EXPECT_EQ(list->Header().Columns().At(1).Text, "MAC address");
  EXPECT_TRUE(list->Header().Options().Contains(hoVisible));
  ASSERT_EQ(list->RootNodeCount(), 3u);
  size_t row = 0;
  for (PBraxelNode n = list->GetFirst(); n; n = list->GetNext(n), ++row) {
    ASSERT_LT(row, devices.size());
    std::string ip, mac, other;
    list->DoGetText(n, 0, ttNormal, ip);
    list->DoGetText(n, 1, ttNormal, mac);
    list->DoGetText(n, 2, ttNormal, other);
    EXPECT_EQ(ip, devices[row].first);
    EXPECT_EQ(mac, devices[row].second);
    EXPECT_EQ(other, "");
  }
  EXPECT_EQ(row, devices.size());
  // The MAC column takes the width the IP column leaves.
  const TBraxelTreeColumns& cols = list->Header().Columns();
  EXPECT_GE(cols.At(0).Width() + cols.At(1).Width(), list->viewport()->width() - 2);

  // The picture's own main colour, drawn once a row.
  const TBxImageList::TResolution unknown = pictures->Resolution(dpUnknown, 16);
  ASSERT_NE(unknown.Pixels, nullptr);
  std::map<QRgb, int> colours;
  for (size_t i = 0; i + 3 < unknown.Pixels->size(); i += 4) {
    const uint8_t* p = unknown.Pixels->data() + i;
    if (p[3] == 255)
      ++colours[qRgb(p[0], p[1], p[2])];
  }
  ASSERT_FALSE(colours.empty());
  auto main = colours.begin();
  for (auto it = colours.begin(); it != colours.end(); ++it)
    if (it->second > main->second)
      main = it;
  const QImage shown = list->viewport()->grab().toImage();
  const int rowHeight = static_cast<int>(list->DefaultNodeHeight());
  ASSERT_GT(rowHeight, 0);
  // Rows start below the header, which the tree draws in its own client area.
  const int top = list->Header().Height();
  const auto hitsIn = [&](int r, int from, int to) {
    int hits = 0;
    for (int y = top + r * rowHeight; y < top + (r + 1) * rowHeight && y < shown.height(); ++y)
      for (int x = from; x < to && x < shown.width(); ++x) {
        const QColor c = shown.pixelColor(x, y);
        hits += std::abs(c.red() - qRed(main->first)) + std::abs(c.green() - qGreen(main->first)) +
                    std::abs(c.blue() - qBlue(main->first)) <
                24;
      }
    return hits;
  };
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const int hits = hitsIn(r, 0, cols.At(0).Width());
    if (r < 3)
      EXPECT_GE(hits, main->second / 2) << "row " << r << " shows the picture";
    else
      EXPECT_LT(hits, main->second / 4) << "no row, no picture";
    // Beside the address only: the MAC address has none.
    EXPECT_LT(hitsIn(r, cols.At(0).Width(), cols.At(0).Width() + cols.At(1).Width()), main->second / 4);
  }
  popup.close();
}

// The buttons sit in the dialogs' button row: Help, then OK at the right
// edge, the row's gap between them and its least width; OK is the default
// button, and Enter and Escape both close the window.
TEST(GuiNotifyPopup, HelpAndOkSitInTheDialogsButtonRow)
{
  GuiApp();
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    QPointer<TfmNotifyPopup> popup = new TfmNotifyPopup;
    popup->SetTitle("%s has found %d unrecognised device!", {std::string("Mirevane"), int64_t(1)});
    popup->AddDevice("10.0.0.1", "AA-BB-CC-DD-EE-FF");
    popup->show();
    QCoreApplication::processEvents();
    TDialogButtonRow* row = popup->ButtonRow();
    ASSERT_NE(row, nullptr);
    QPushButton* help = popup->HelpButton();
    QPushButton* ok = popup->OKButton();
    EXPECT_EQ(help->parentWidget(), row);
    EXPECT_EQ(ok->parentWidget(), row);
    EXPECT_EQ(row->ExtraButtons(), (std::vector<QPushButton*>{help, ok}));
    for (TDialogButtonKind k : {dbOK, dbCancel, dbClose, dbApply})
      EXPECT_TRUE(row->Button(k)->isHidden()) << "no standard button of its own";
    const int gap = 8 * row->logicalDpiY() / 96;
    EXPECT_EQ(ok->geometry().right(), row->contentsRect().right());
    EXPECT_EQ(help->geometry().right() + 1 + gap, ok->geometry().left());
    EXPECT_GE(help->width(), 88 * row->logicalDpiY() / 96);
    EXPECT_GE(ok->width(), 88 * row->logicalDpiY() / 96);
    EXPECT_EQ(help->y(), ok->y());
    // The row spans the window below the list.
    EXPECT_GT(row->mapTo(popup, QPoint(0, 0)).y(), popup->List()->mapTo(popup, QPoint(0, 0)).y());
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(help->isDefault());
    EXPECT_EQ(help->nextInFocusChain(), ok) << "Tab goes from Help to OK";
    QTest::keyClick(popup, static_cast<Qt::Key>(key));
    for (int i = 0; i < 100 && popup; ++i)
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete), QCoreApplication::processEvents();
    EXPECT_TRUE(popup.isNull()) << "the key closed and freed the window";
    delete popup.data();
  }
}

} // namespace
