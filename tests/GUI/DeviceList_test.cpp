// The device list's cell texts and its order per column.
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.DeviceList.h"

#include "Braxel/Braxel.Header.h"
#include "GuiApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTest>

namespace {

// Makes a found device for the tests. A ping of -1 means no echo and shows as "---"; a port of 0
// means no web page. The list view keeps the address of the item it is given, not a copy, so an
// item must stay in place for as long as a view shows it.
TFoundDeviceItem Item(const char* ip, const char* mac, int32_t ping, const char* name, uint16_t port = 0)
{
  TFoundDeviceItem i;
  i.Address = TIPAddr::Parse(ip);
  i.Mac = THWAddr::Parse(mac);
  i.PingTime = ping;
  i.HostName = name;
  i.WebPort = port;
  return i;
}

} // namespace

TEST(DeviceList, CellTextsAndTheOrderOfEachColumn)
{
  GuiApp();
  Lang().SetLanguage("English");
  // The formatter is shared by the whole process, so each test that looks at MAC texts sets the
  // style it expects: 2 writes colons, 1 writes dashes.
  Formatter().MacStyle = 2;
  TFoundDeviceItem a = Item("10.0.0.9", "00:19:99:00:00:02", -1, "printer", 80);
  TFoundDeviceItem b = Item("10.0.0.10", "00:19:99:00:00:01", 12, "Camera");
  TFoundDeviceItem v6 = Item("fe80::1%3", "00:19:99:00:00:03", 0, "", 8080);
  // FindOrAdd makes the record at the first call and returns the same one afterwards, so these
  // lines fill one catalog record for each device.
  DeviceDict().FindOrAdd(a.Mac).Info = "kitchen";
  // Both devices get class 5, so that the comparison of the comment column is decided by the
  // comments and not by the class.
  DeviceDict().FindOrAdd(a.Mac).ImageIndex = 5;
  DeviceDict().FindOrAdd(b.Mac).Info = "Garage";
  DeviceDict().FindOrAdd(b.Mac).ImageIndex = 5;
  // Both first seen at the same instant, whatever the clock did between
  // the two records.
  DeviceDict().FindOrAdd(b.Mac).FirstSeen = DeviceDict().FindOrAdd(a.Mac).FirstSeen;
  EXPECT_EQ(DeviceCellText(a, dcPingTime), "---");
  EXPECT_EQ(DeviceCellText(b, dcPingTime), "12 ms");
  EXPECT_EQ(DeviceCellText(a, dcMac), "00:19:99:00:00:02");
  EXPECT_EQ(DeviceCellText(a, dcComment), "kitchen");
  // A column number the list does not know gives an empty text.
  EXPECT_EQ(DeviceCellText(a, 99), "");
  EXPECT_EQ(WebLinkUrl(a), "http://10.0.0.9:80");
  // rfind with position 0 matches only at the start of the string. An IPv6 address stands in
  // brackets in a URL, since its colons would otherwise be taken for the start of a port.
  EXPECT_EQ(WebLinkUrl(v6).rfind("http://[fe80::1", 0), 0u);

  const struct {
    int Column;
    int Sign; // of a compared with b
  } cases[] = {
      {dcAddress, -1},  // 10.0.0.9 before 10.0.0.10, as numbers
      {dcMac, 1},       // ...02 after ...01
      {dcPingTime, -1}, // no echo first
      {dcName, 1},      // a web page comes after none
      {dcComment, 1},   // same class: "kitchen" after "Garage", ignoring case
      {dcFirstSeen, 0}, {-1, 0},
  };
  for (const auto& c : cases) {
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before comparing; a
    // result of 7, say, becomes 1 - 0 = 1.
    const int r = CompareDeviceRows(a, b, c.Column);
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << "column " << c.Column;
  }

  // A row still on screen after its device was forgotten paints empty
  // catalog cells and leaves the catalog as it is.
  ASSERT_TRUE(DeviceDict().Remove(b.Mac));
  EXPECT_EQ(DeviceCellText(b, dcComment), "");
  // With its record gone, the comment of b counts as empty, and "kitchen" sorts after an empty
  // one.
  EXPECT_EQ(CompareDeviceRows(a, b, dcComment) > 0, true);
  // The reads above must look the record up without adding it; a FindOrAdd in the painting or
  // comparing code would bring the forgotten device back.
  EXPECT_EQ(DeviceDict().Find(b.Mac), nullptr);

  // The catalog is shared by the tests of the process, so its records are dropped before the next
  // one.
  DoneDeviceDict();
}

TEST(GuiDeviceList, RowsShowTheirItemsSortCopyAndOpenWebLinks)
{
  GuiApp();
  Lang().SetLanguage("English");
  Formatter().MacStyle = 1;
  TFoundDeviceItem a = Item("10.0.0.9", "00:19:99:00:00:02", -1, "printer", 80);
  TFoundDeviceItem b = Item("10.0.0.10", "00:19:99:00:00:01", 12, "Camera");
  TFoundDeviceItem c = Item("10.0.0.2", "00:19:99:00:00:03", 3, "");
  DeviceDict().FindOrAdd(a.Mac).Info = "kitchen";
  DeviceDict().FindOrAdd(a.Mac).ImageIndex = 4;
  DeviceDict().FindOrAdd(b.Mac).Known = true;

  TDeviceListView view;
  EXPECT_TRUE(view.Header().Options().Contains(hoVisible));
  EXPECT_TRUE(view.Header().Options().Contains(hoHeaderClickAutoSort));
  EXPECT_EQ(view.Header().Columns().GetAutoSizeColumn(), dcComment);
  // The sort column is chosen while the list is empty, so each AddItem has to find the row's place
  // by itself; no sort is called here.
  view.Header().SetSortColumn(dcPingTime);
  view.AddItem(b);
  view.AddItem(a);
  view.AddItem(c);
  // The order follows the pings -1, 3 and 12, although the rows were added as b, a, c. The
  // pointers compared are those of the locals above.
  EXPECT_EQ(view.Items(), (std::vector<TFoundDeviceItem*>{&a, &c, &b})) << "no echo first, then by time";
  view.Header().SetSortDirection(sdDescending);
  view.Header().SetSortColumn(dcAddress);
  // Descending by number gives .10, .9, .2; as texts, .9 would lead.
  EXPECT_EQ(view.Items(), (std::vector<TFoundDeviceItem*>{&b, &a, &c})) << "addresses as numbers";

  // Texts come from the item and the catalog at each request.
  std::string text;
  view.DoGetText(view.FindNodeByIP(a.Address), dcPingTime, ttNormal, text);
  EXPECT_EQ(text, "---");
  // Only the catalog changes here and the view is not told, so the next text request must read the
  // record afresh.
  DeviceDict().FindOrAdd(c.Mac).Info = "new comment";
  view.DoGetText(view.FindNodeByIP(c.Address), dcComment, ttNormal, text);
  EXPECT_EQ(text, "new comment");
  EXPECT_EQ(view.FindNodeByIP(TIPAddr::Parse("10.0.0.77")), nullptr);

  // A probe found the address again: the row shows the new values in its
  // sorted place.
  view.Header().SetSortDirection(sdAscending);
  view.Header().SetSortColumn(dcPingTime);
  // The ping of c goes from 3 to 50, which moves its row from between a and b to the end, behind
  // the 12 of b.
  c.PingTime = 50;
  EXPECT_TRUE(view.ReplaceNodeItem(c));
  EXPECT_EQ(view.Items(), (std::vector<TFoundDeviceItem*>{&a, &b, &c}));
  TFoundDeviceItem stranger = Item("10.0.0.99", "00:19:99:00:00:09", 1, "");
  // The address has no row, so there is nothing to replace and the call returns false.
  EXPECT_FALSE(view.ReplaceNodeItem(stranger));

  // Pictures: known or not by the address, the web link by the name, the
  // device class by a comment.
  bool cls = false;
  // The result is a picture number, or -1 for none. The last argument tells which set the number
  // belongs to: it becomes true when the number is a device class.
  EXPECT_EQ(DevicePictureOf(a, dcAddress, cls), dpUnknown);
  EXPECT_EQ(DevicePictureOf(b, dcAddress, cls), dpKnown);
  EXPECT_EQ(DevicePictureOf(a, dcName, cls), dpWebLink);
  EXPECT_EQ(DevicePictureOf(b, dcName, cls), -1);
  EXPECT_EQ(DevicePictureOf(a, dcComment, cls), 4);
  EXPECT_TRUE(cls);
  EXPECT_EQ(DevicePictureOf(b, dcComment, cls), -1) << "no comment, no class picture";
  EXPECT_EQ(DevicePictureOf(a, dcVendor, cls), -1);
  EXPECT_EQ(view.DeviceImages().Count(), 9);

  // Copy All: every column, TAB-separated, in list order.
  view.DoCopyAllExecute();
  const QStringList lines = QGuiApplication::clipboard()->text().split("\n");
  ASSERT_EQ(lines.size(), 3);
  // The list is sorted by ping, so the device without an echo leads. Only the start of the line is
  // compared, up to the comment.
  EXPECT_TRUE(lines[0].startsWith("10.0.0.9\t00-19-99-00-00-02\t---\tprinter\tkitchen\t")) << lines[0].toStdString();
  view.SetSelected(view.FindNodeByIP(b.Address), true);
  view.DoCopyExecute(dcName);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Camera");
  EXPECT_EQ(view.FirstSelectedItem(), &b);

  // The web-link picture opens the page; a double click elsewhere asks for
  // the properties.
  std::vector<std::string> opened;
  std::vector<bool> doubles;
  view.OnOpenUrl = [&](const std::string& url) { opened.push_back(url); };
  view.OnRowDblClick = [&](bool web) { doubles.push_back(web); };
  view.resize(900, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // The middle of the first row, which belongs to a, the only item here with a web port.
  const int rowY = view.Header().Height() + static_cast<int>(view.DefaultNodeHeight()) / 2;
  const TBraxelTreeColumn& name = view.Header().Columns().At(dcName);
  int iconX = -1;
  // Searches the Name column from the left for the first pixel that the hit test counts as the
  // web-link picture, so the test does not depend on its exact offset. iconX stays -1 if there is
  // none; the added 2 keeps the later clicks off the very edge.
  for (int x = name.Left; x < name.Left + name.Width() && iconX < 0; ++x) {
    THitInfo hit;
    view.GetHitInfoAt(x, rowY, true, hit);
    if (view.IsWebLinkHit(hit))
      iconX = x + 2;
  }
  ASSERT_GE(iconX, 0) << "the web-link picture is in the Name column";
  auto moveTo = [&](QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
  };
  moveTo(QPoint(iconX, rowY));
  EXPECT_EQ(view.viewport()->cursor().shape(), Qt::PointingHandCursor);
  moveTo(QPoint(view.Header().Columns().At(dcVendor).Left + 5, rowY));
  EXPECT_NE(view.viewport()->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(iconX, rowY));
  EXPECT_EQ(opened, (std::vector<std::string>{"http://10.0.0.9:80"}));
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(view.Header().Columns().At(dcVendor).Left + 5, rowY));
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(name.Left + name.Width() - 3, rowY));
  // The flag is false for the Vendor cell and true for the Name cell of a device with a web page,
  // even at its far right end, away from the picture.
  EXPECT_EQ(doubles, (std::vector<bool>{false, true}));

  view.Clear();
  EXPECT_TRUE(view.Items().empty());
  DoneDeviceDict();
}

TEST(GuiDeviceList, TheRowPicturesAreDrawnWhenTheFirstRowComes)
{
  GuiApp();
  TDeviceListView view;
  ASSERT_NE(view.Images, nullptr);
  EXPECT_EQ(view.Images->Count(), 0) << "an empty list draws no pictures";
  TFoundDeviceItem a = Item("10.0.0.9", "00:19:99:00:00:02", 1, "");
  view.AddItem(a);
  // The list the tree was given holds them now, the same as a list made apart.
  EXPECT_EQ(&view.Pictures(), view.Images);
  const std::unique_ptr<TBxImageList> made = CreateDevicePictures();
  ASSERT_EQ(view.Images->Count(), made->Count());
  // The web link is the last picture of the set, so its number plus one is the count.
  EXPECT_EQ(made->Count(), dpWebLink + 1);
  for (int i = 0; i < made->Count(); ++i)
    for (int size : {16, 48})
      EXPECT_EQ(*view.Images->Resolution(i, size).Pixels, *made->Resolution(i, size).Pixels) << i << " at " << size;
  // Asked for before any row, the pictures are there too.
  TDeviceListView other;
  EXPECT_EQ(other.Pictures().Count(), made->Count());
}

TEST(GuiDeviceList, RowsAddedToASortedListLandWhereASortPutsThem)
{
  GuiApp();
  // The items are complete before a view takes their addresses; adding to the vector later could
  // move them and leave the rows pointing at freed memory.
  std::vector<TFoundDeviceItem> items;
  // 17 and 40 share no factor, so the addresses .1 to .40 each come once in a scattered order. The
  // pings run over 0 to 4, which gives eight rows for each value.
  for (int i = 0; i < 40; ++i)
    items.push_back(
        Item(("10.0.1." + std::to_string((i * 17) % 40 + 1)).c_str(), "00:19:99:00:01:00", (i * 7) % 5, ""));
  for (TSortDirection direction : {sdAscending, sdDescending}) {
    TDeviceListView view;
    view.Header().SetSortDirection(direction);
    view.Header().SetSortColumn(dcPingTime); // many equal times: the order among them counts too
    for (TFoundDeviceItem& d : items)
      view.AddItem(d);
    // The order made by the insertions is kept before SortTree runs. Both must agree among equal
    // pings as well, in either direction, or rows would jump at the next sort.
    const std::vector<TFoundDeviceItem*> added = view.Items();
    view.SortTree(dcPingTime, direction);
    EXPECT_EQ(added, view.Items()) << "direction " << direction;
  }
  DoneDeviceDict();
}

TEST(GuiDeviceList, TheCommentColumnTakesTheFreeWidthAndTheMacColumnFollowsTheStyle)
{
  GuiApp();
  Lang().SetLanguage("English");
  Formatter().MacStyle = 0;
  TDeviceListView view;
  view.SetWidthSamples();
  view.resize(1000, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const TBraxelTreeColumns& cols = view.Header().Columns();
  int others = 0;
  for (int c = 0; c < DeviceColumnCount; ++c)
    if (c != dcComment)
      others += cols.At(c).Width();
  // The comment column gets what the other columns leave of the viewport, so together they fill it
  // exactly.
  EXPECT_EQ(cols.At(dcComment).Width(), view.viewport()->width() - others);
  const int plain = cols.At(dcMac).Width();
  Formatter().MacStyle = 2;
  // The column is measured again by this call after the formatter's style has changed.
  view.SetMacSample();
  const int colons = cols.At(dcMac).Width();
  EXPECT_GT(colons, plain);
  Formatter().MacStyle = 0;
  view.SetMacSample();
  EXPECT_EQ(cols.At(dcMac).Width(), plain) << "a shorter style narrows the column again";
  // The comment column takes up the difference again, so the total still fits the viewport.
  EXPECT_EQ(cols.At(dcComment).Width(), view.viewport()->width() - others);

  // Hiding the comment column hands the free width to the last visible one.
  const int vendor = cols.At(dcVendor).Width();
  view.SetColumnVisible(dcComment, false);
  EXPECT_EQ(view.Header().Columns().GetAutoSizeColumn(), dcVendor);
  EXPECT_GT(cols.At(dcVendor).Width(), vendor);
  view.SetColumnVisible(dcComment, true);
  // The width of the vendor column was noted before it stood in, and must come back unchanged
  // instead of keeping what it grew to.
  EXPECT_EQ(cols.At(dcVendor).Width(), vendor) << "the stand-in gets its own width back";
}
