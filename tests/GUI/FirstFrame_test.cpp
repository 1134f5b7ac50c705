// The main window's start: the device catalog, which the empty list of a
// new start does not show, is read after the window's first frame, before
// the queued start-up steps and before any command that needs it, and the
// purge of old data still comes after it.
#include "Base/Base.DateTime.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.SettingsDialog.h"

#include "MainWindowTest.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

class GuiFirstFrame : public TMainWindowTest {
protected:
  // A device seen today and one last seen in 2000, which the default
  // retention of a year purges.
  void SaveTwo()
  {
    TDeviceItem today(THWAddr::Parse("00:19:99:00:00:01"));
    TDeviceItem old(THWAddr::Parse("00:19:99:00:00:02"));
    old.FirstSeen = old.LastSeen = EncodeDate(2000, 1, 3);
    Database().SaveDevice(today);
    Database().SaveDevice(old);
  }
  const THWAddr Old = THWAddr::Parse("00:19:99:00:00:02");
};

TEST_F(GuiFirstFrame, TheCatalogComesAfterTheFirstFrameAndBeforeTheStartUpStep)
{
  SaveTwo();
  Window = std::make_unique<TfmMRVMain>(std::vector<std::string>{}, false);
  EXPECT_EQ(DeviceDict().Count(), 0u) << "nothing read while the window is made";
  EXPECT_FALSE(Window->Ready());
  EXPECT_EQ(Database().DeviceCount(), 2) << "the purge waits for the catalog";
  ASSERT_TRUE(QTest::qWaitFor([this] { return Window->Ready(); }, 5000));
  EXPECT_EQ(DeviceDict().Count(), 2u);
  EXPECT_NE(DeviceDict().Find(Old), nullptr) << "read before the purge, it stays until the next start";
  EXPECT_EQ(Database().DeviceCount(), 1) << "purged after it was read";
  EXPECT_TRUE(Errors.empty());
}

TEST_F(GuiFirstFrame, ACommandBeforeTheFirstFrameReadsTheCatalogFirst)
{
  SaveTwo();
  Window = std::make_unique<TfmMRVMain>(std::vector<std::string>{}, false);
  size_t seen = 0;
  Window->OnRunSettings = [&](TfmSettings&) {
    seen = DeviceDict().Count();
    return false;
  };
  Window->SettingsExecute();
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(Database().DeviceCount(), 1) << "the purge followed the catalog";
  ASSERT_TRUE(QTest::qWaitFor([this] { return Window->Ready(); }, 5000));
  EXPECT_EQ(DeviceDict().Count(), 2u);
}

} // namespace
