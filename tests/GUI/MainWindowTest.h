// The main window made as the program makes it, over a fresh data folder,
// in English, with the main-thread queue on the Qt loop and its error boxes
// collected instead of shown.
#pragma once

#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.MainView.h"
#include "Sondrik/Sondrik.Core.h"

#include "GuiApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

class TMainWindowTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    GuiApp();
    TfmMRVMain::SettingsOnFirstStart = false;
    SetMainThreadQueue(&Queue);
    Lang().SetLanguage("English");
  }
  void TearDown() override
  {
    Window.reset();
    QCoreApplication::processEvents();
    SetMainThreadQueue(nullptr);
    DoneRecognitionClient();
    DonePartialList();
    DoneDeviceDict();
    DoneDatabase();
  }
  void Make(bool StartedAtLogin = false, const std::vector<std::string>& Params = {})
  {
    Window = std::make_unique<TfmMRVMain>(Params, StartedAtLogin);
    Window->OnError = [this](const std::string& t, const std::string& d) { Errors.push_back(t + "|" + d); };
    // The queued start-up steps, which follow the window's first frame.
    EXPECT_TRUE(QTest::qWaitFor([this] { return Window->Ready(); }, 20000));
  }

  std::string Dir = mrvtest::TempDir();
  mrvtest::TScopedEnv Config{"XDG_CONFIG_HOME", (Dir + "/config").c_str()};
  mrvtest::TScopedEnv Data{"XDG_DATA_HOME", (Dir + "/data").c_str()};
  TQtMainThreadQueue Queue;
  std::unique_ptr<TfmMRVMain> Window;
  std::vector<std::string> Errors;
};
