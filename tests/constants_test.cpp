#include "utils/constants.h"

#include <gtest/gtest.h>

namespace vantor::utils {
namespace {

TEST(BuildLayout, GivesTheTwentyFixedPaths) {
  const InstallLayout l = BuildLayout("C:\\Windows\\Temp");
  struct Case {
    const char* name;
    const std::string& got;
    const char* want;
  };
  const Case cases[] = {
      {"TempDownloadDir", l.TempDownloadDir, "C:\\Windows\\Temp\\Brightmoor"},
      {"InstallRoot", l.InstallRoot, "C:\\Program Files\\Vantor"},
      {"CpeDir", l.CpeDir, "C:\\Program Files\\Vantor\\cpe"},
      {"AgentDir", l.AgentDir, "C:\\Program Files\\Vantor\\cpe\\Agent"},
      {"AgentLibDir", l.AgentLibDir, "C:\\Program Files\\Vantor\\cpe\\Agent\\lib"},
      {"AgentBinDir", l.AgentBinDir, "C:\\Program Files\\Vantor\\cpe\\Agent\\bin"},
      {"AgentConfigDir", l.AgentConfigDir, "C:\\Program Files\\Vantor\\cpe\\Agent\\config"},
      {"UninstallerDir", l.UninstallerDir, "C:\\Program Files\\Vantor\\cpe\\Uninstaller"},
      {"NseBinPath", l.NseBinPath, "Agent\\nx_engine\\nse\\bin"},
      {"NseLogsPath", l.NseLogsPath, "Agent\\nx_engine\\nse\\logs"},
      {"NseValidationLogPath", l.NseValidationLogPath, "Agent\\nx_engine\\nse\\validation.log"},
      {"AgentJarBinPath", l.AgentJarBinPath, "C:\\Program Files\\Vantor\\cpe\\Agent\\bin\\Agent.jar"},
      {"AgentJarLibPath", l.AgentJarLibPath, "C:\\Program Files\\Vantor\\cpe\\Agent\\lib\\Agent.jar"},
      {"JrePrimaryDir", l.JrePrimaryDir, "C:\\Program Files\\Vantor\\cpe\\Agent\\jre"},
      {"JreSecondaryDir", l.JreSecondaryDir, "C:\\Program Files\\Vantor\\cpe\\Agent\\lib\\jre"},
      {"AgentIniPath", l.AgentIniPath, "C:\\Program Files\\Vantor\\cpe\\Agent\\config\\Agent.ini"},
      {"StatePath", l.StatePath, "C:\\Program Files\\Vantor\\cpe\\Agent\\config\\state.json"},
      {"UninstallBatPath", l.UninstallBatPath, "C:\\Program Files\\Vantor\\cpe\\Uninstaller\\scanner_uninstall.bat"},
      {"UninstallerExePath", l.UninstallerExePath,
       "C:\\Program Files\\Vantor\\cpe\\Uninstaller\\ScannerUninstaller.exe"},
      {"UninstallIconPath", l.UninstallIconPath, "C:\\Program Files\\Vantor\\cpe\\Uninstaller\\icon.ico"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(BuildLayout, TakesTheTemporaryFolderInAnyReportedForm) {
  struct Case {
    const char* temp;
    const char* want;
  };
  const Case cases[] = {
      {"C:\\Windows\\Temp\\", "C:\\Windows\\Temp\\Brightmoor"},
      {"C:\\Windows\\Temp", "C:\\Windows\\Temp\\Brightmoor"},
      {"C:\\", "C:\\Brightmoor"},
      {"D:/tmp//x/", "D:\\tmp\\x\\Brightmoor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp);
    EXPECT_EQ(BuildLayout(c.temp).TempDownloadDir, c.want);
  }
}

}  // namespace
}  // namespace vantor::utils
