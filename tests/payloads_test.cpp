#include "src/agent_authentication/payloads.h"

#include <gtest/gtest.h>

namespace vantor::agent_authentication {
namespace {

std::string compact(const utils::JsonValue& body) { return utils::EncodeJson(body).value(); }

TEST(AuthenticationRequest, CarriesExactlyItsFiveMembers) {
  EXPECT_EQ(compact(authenticationRequest("K", "NETWORK_SCANNER", std::nullopt, 0, 16)),
            R"({"agentType":"NETWORK_SCANNER","iKey":"K","prevCid":null,"prevIid":0,"totalMemory":16})");
  EXPECT_EQ(compact(authenticationRequest("K", "REMOTE_SCANNER", "", 7, 1)),
            R"({"agentType":"REMOTE_SCANNER","iKey":"K","prevCid":"","prevIid":7,"totalMemory":1})");
  // A 64-bit identity goes out exactly, not rounded through a double.
  EXPECT_EQ(compact(authenticationRequest("K", "GENERIC_AGENT", "c", 9007199254740993, 1)),
            R"({"agentType":"GENERIC_AGENT","iKey":"K","prevCid":"c","prevIid":9007199254740993,"totalMemory":1})");
}

TEST(InstallationInfoRequest, SendsNullForMissingListsAndNoPreviousCid) {
  HostFacts facts;
  facts.prevIid = 3;
  facts.totalMemory = 99;
  facts.hostName = "";
  EXPECT_EQ(compact(installationInfoRequest("K", "GENERIC_AGENT", facts)),
            R"({"agentType":"GENERIC_AGENT","hostName":"","iKey":"K","macAddresses":null,"osName":"windows",)"
            R"("osPlatform":"WINDOWS","prevIid":3,"privateIps":null,"totalMemory":99})");
  facts.macAddresses = std::vector<std::string>{"00:1a:2b:3c:4d:5e"};
  facts.privateIps = std::vector<std::string>{"10.0.0.5", "10.0.0.5"};
  facts.hostName = "host-1";
  EXPECT_EQ(compact(installationInfoRequest("K", "GENERIC_AGENT", facts)),
            R"({"agentType":"GENERIC_AGENT","hostName":"host-1","iKey":"K","macAddresses":["00:1a:2b:3c:4d:5e"],)"
            R"("osName":"windows","osPlatform":"WINDOWS","prevIid":3,"privateIps":["10.0.0.5","10.0.0.5"],)"
            R"("totalMemory":99})");
}

TEST(MaskKeyMembers, MasksKeyMembersInAnyCaseAtAnyDepth) {
  const utils::JsonValue payload = utils::JsonObject{
      {"iKey", "ABCDEFGHIJKLMNOP"},
      {"IKEY", "short"},
      {"nested", utils::JsonArray{utils::JsonObject{{"ikey", "ABCDEFGHIJKLMNOP"}, {"iKeyHint", "keep"}}}},
      {"other", "ABCDEFGHIJKLMNOP"},
      {"iKEY", nullptr}};
  EXPECT_EQ(compact(MaskKeyMembers(payload)),
            R"({"IKEY":"********","iKEY":null,"iKey":"ABCD********","nested":[{"iKeyHint":"keep",)"
            R"("ikey":"ABCD********"}],"other":"ABCDEFGHIJKLMNOP"})");
}

TEST(PlainText, RendersValuesAndMasksTheKeyAtAnyDepth) {
  struct Case {
    const char* name;
    utils::JsonValue value;
    const char* want;
  };
  const Case cases[] = {
      {"request", authenticationRequest("ABCDEFGHIJKLMNOP", "NETWORK_SCANNER", std::nullopt, 0, 16),
       "map[agentType:NETWORK_SCANNER iKey:ABCD******** prevCid:<nil> prevIid:0 totalMemory:16]"},
      {"nested key", utils::JsonObject{{"a", utils::JsonObject{{"iKey", "short"}}}, {"l", utils::JsonArray{1, "x", nullptr, true}}},
       "map[a:map[iKey:********] l:[1 x <nil> true]]"},
      {"empty containers", utils::JsonObject{{"m", utils::JsonObject{}}, {"l", utils::JsonArray{}}}, "map[l:[] m:map[]]"},
      {"decoded number", 0.5, "0.5"},
      {"names and texts from a server stay on the line",
       utils::JsonObject{{"message", "a\r\n[INFO] b\x1b[31m\u202etxt.exe \u00fcber"}, {"n\name", true}},
       R"(map[message:a\r\n[INFO] b\x1b[31m\u202etxt.exe )" "\u00fcber" R"( n\name:true])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlainText(c.value), c.want);
  }
}

}  // namespace
}  // namespace vantor::agent_authentication
