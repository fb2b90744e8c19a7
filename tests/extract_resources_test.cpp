#include "src/agent_install/extract_resources.h"

#include <gtest/gtest.h>

#include "tests/file_test_support.h"
#include "utils/constants.h"
#include "utils/files/file_op.h"
#include "utils/files/path.h"

namespace vantor::agent_install {
namespace {

using testing::ReadBytes;
using testing::Sandbox;
using utils::JsonObject;
using utils::JsonValue;
using utils::Result;

const utils::FileOperations files{};

TEST(UpdateIni, CompletesTheAgentIniObjectInPlace) {
  utils::InitLayout(utils::BuildLayout("C:\\Windows\\Temp"));
  JsonObject info{{"agentIni", JsonObject{{"asn", "Vantor"}, {"ifp", "server"}, {"sevlfp", 1}}}, {"other", 1}};
  Result<JsonObject*> ini = updateIni(info);
  ASSERT_TRUE(ini.ok());
  EXPECT_EQ(*ini, info["agentIni"].asObject());
  EXPECT_EQ(info, (JsonObject{{"agentIni", JsonObject{{"asn", "Vantor"},
                                                      {"ifp", "C:\\Program Files\\Vantor\\cpe"},
                                                      {"sefp", "Agent\\nx_engine\\nse\\bin"},
                                                      {"selfp", "Agent\\nx_engine\\nse\\logs"},
                                                      {"sevlfp", "Agent\\nx_engine\\nse\\validation.log"}}},
                              {"other", 1}}));
}

TEST(UpdateIni, RefusesAnAgentIniThatIsNotAnObject) {
  const std::pair<const char*, JsonObject> cases[] = {
      {"missing", {}},
      {"a text", {{"agentIni", "x"}}},
      {"a number", {{"agentIni", 1}}},
      {"a list", {{"agentIni", utils::JsonArray{}}}},
      {"a boolean", {{"agentIni", true}}},
      {"null", {{"agentIni", nullptr}}},
      {"another case", {{"AgentIni", JsonObject{}}}},
  };
  for (auto [name, info] : cases) {
    SCOPED_TRACE(name);
    const JsonObject before = info;
    Result<JsonObject*> ini = updateIni(info);
    ASSERT_FALSE(ini.ok());
    EXPECT_EQ(ini.error().message(), "Invalid agent INI in response");
    EXPECT_EQ(info, before);
  }
}

// The configuration files' fixed text form, as the installation writes them.
class ConfigurationFiles : public ::testing::Test {
 protected:
  static std::string golden(const char* name) {
    Result<std::string> text = utils::ReadWholeFile(utils::JoinPath({VANTOR_TEST_GOLDEN, name}));
    EXPECT_TRUE(text.ok());
    return text ? *text : "";
  }
  Sandbox box;
};

TEST_F(ConfigurationFiles, WritesTheFourEntriesOfAnOtherwiseEmptyAgentIni) {
  utils::InitLayout(utils::BuildLayout("C:\\Windows\\Temp"));
  JsonObject info{{"agentIni", JsonObject{}}};
  ASSERT_TRUE(updateIni(info).ok());
  ASSERT_FALSE(files.WriteJSON(box.path("Agent.ini"), info["agentIni"]));
  EXPECT_EQ(ReadBytes(box.path("Agent.ini")), golden("four_entries.ini"));
}

TEST_F(ConfigurationFiles, WritesAWholeAgentIniAndStateFromTheServersReply) {
  utils::InitLayout(utils::BuildLayout("C:\\Windows\\Temp"));
  Result<JsonValue> reply = utils::ParseJson(golden("installation_info.json"));
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  JsonObject info = *reply->asObject();
  ASSERT_TRUE(updateIni(info).ok());
  ASSERT_FALSE(files.WriteJSON(box.path("config/Agent.ini"), info["agentIni"]));
  ASSERT_FALSE(files.WriteJSON(box.path("config/state.json"), info["state"]));
  EXPECT_EQ(ReadBytes(box.path("config/Agent.ini")), golden("Agent.ini"));
  EXPECT_EQ(ReadBytes(box.path("config/state.json")), golden("state.json"));
}

}  // namespace
}  // namespace vantor::agent_install
