// The device properties card and its class and known controls.
#include "Core/Core.Lang.h"
#include "GUI/GUI.Properties.h"

#include "GuiApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>

TEST(GuiProperties, CardTitleRowsClassAndKnownChip)
{
  GuiApp();
  Lang().SetLanguage("English");
  const THWAddr mac = THWAddr::Parse("00:19:99:00:00:07");
  // From the list: the name is the title, the address has its row.
  TfmProperties list(nullptr, mac, "10.0.0.7", "00-19-99-00-00-07", "Acme", "printer", "http://10.0.0.7:80", Now(),
                     Now());
  std::string html = list.CardHtml();
  EXPECT_NE(html.find("<div class=\"title\">printer</div><div class=\"sub\">Acme</div>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td class=\"k\">IP address</td><td><div class=\"v\">10.0.0.7<a class=\"cp\" href=\"mrv:copy-ip\">"),
            std::string::npos);
  EXPECT_NE(html.find("<a href=\"http://10.0.0.7:80\">http://10.0.0.7:80</a>"), std::string::npos);
  EXPECT_NE(html.find("@DEVICE_CLASS_8_SVG"), std::string::npos) << "no class shows the unknown device's picture";
  EXPECT_NE(html.find("Unknown Device"), std::string::npos);
  list.cbKnownDevice->setChecked(true);
  EXPECT_NE(list.CardHtml().find("Known Device"), std::string::npos);
  EXPECT_EQ(list.CardHtml().find("Unknown Device"), std::string::npos);
  list.SetDeviceClass(3);
  EXPECT_NE(list.CardHtml().find("@DEVICE_CLASS_3_SVG"), std::string::npos);
  const int builds = list.CardBuilds();
  list.SetDeviceClass(3);
  EXPECT_EQ(list.CardBuilds(), builds) << "the same class again rebuilds nothing";
  list.SetDeviceClass(12);
  EXPECT_NE(list.CardHtml().find("@DEVICE_CLASS_8_SVG"), std::string::npos);
  list.CardLink("mrv:copy-mac");
  EXPECT_EQ(QApplication::clipboard()->text(), "00-19-99-00-00-07");

  // From the catalog: the MAC is the title; no address or web page row.
  TfmProperties catalog(nullptr, mac, "00-19-99-00-00-07", "", Now(), Now());
  html = catalog.CardHtml();
  EXPECT_NE(html.find("<div class=\"title\">00-19-99-00-00-07</div></div>"), std::string::npos) << html;
  EXPECT_EQ(html.find("IP address"), std::string::npos);
  EXPECT_EQ(html.find("Web page"), std::string::npos);
}
