#pragma once
// Settings, side files and logs read from and write to a fresh folder per
// test: it is the working folder, the drive root and the data folder.

#include <gtest/gtest.h>

#include "concentrator/image/process_image.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/file_io.h"
#include "platform/serial_port_names.h"
#include "support/temp_dir.h"

namespace conc {

class SettingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = TConcentratorSettings{};
    Set_Settings_Folder(dir_.path());
    platform::Set_Drive_Root(dir_.path());
    platform::Clear_Serial_Port_Map();
    Settings.data_path = dir_.path().string() + "/";
    Set_Log_Level(0);
    Reset_Process_Image();
  }
  void TearDown() override {
    Set_Settings_Folder(".");
    platform::Set_Drive_Root(".");
    platform::Clear_Serial_Port_Map();
    Settings = TConcentratorSettings{};
  }

  testing_support::TempDir dir_;
};

}  // namespace conc
