// The device list's cell texts and its order per column.
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.DeviceList.h"

#include "GuiApp.h"

#include <gtest/gtest.h>

namespace {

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
  Formatter().MacStyle = 2;
  TFoundDeviceItem a = Item("10.0.0.9", "00:19:99:00:00:02", -1, "printer", 80);
  TFoundDeviceItem b = Item("10.0.0.10", "00:19:99:00:00:01", 12, "Camera");
  TFoundDeviceItem v6 = Item("fe80::1%3", "00:19:99:00:00:03", 0, "", 8080);
  DeviceDict().FindOrAdd(a.Mac).Info = "kitchen";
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
  EXPECT_EQ(DeviceCellText(a, 99), "");
  EXPECT_EQ(WebLinkUrl(a), "http://10.0.0.9:80");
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
    const int r = CompareDeviceRows(a, b, c.Column);
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << "column " << c.Column;
  }

  TDeviceListModel model;
  model.SortColumn = dcPingTime;
  model.Add(b);
  model.Add(a);
  EXPECT_EQ(model.Item(0), &a) << "a sorted list puts each new row in its place";
  model.sort(dcAddress, Qt::DescendingOrder);
  EXPECT_EQ(model.Item(0), &b);
  EXPECT_EQ(model.data(model.index(1, dcPingTime), Qt::DisplayRole).toString(), "---");
  DoneDeviceDict();
}
