// The two provisioning request bodies and the plain text form of values in log lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/text/json.h"

namespace vantor::agent_authentication {

// The authentication request: "iKey", "agentType", "prevCid" (null without a previous identity),
// "prevIid" and "totalMemory"; nothing else.
utils::JsonObject authenticationRequest(const std::string& installationKey, const std::string& agentType,
                                        const std::optional<std::string>& prevCid, std::int64_t prevIid,
                                        std::int64_t totalMemory);

// The facts the installation-info request carries beside the key and agent type.
struct HostFacts {
  std::int64_t prevIid = 0;
  std::int64_t totalMemory = 0;
  std::optional<std::vector<std::string>> macAddresses;  // absent: null
  std::optional<std::vector<std::string>> privateIps;    // absent: null
  std::string hostName;
};

// The installation-info request: "iKey", "agentType", "prevIid", "totalMemory", "macAddresses" and
// "privateIps" (lists, or null), "hostName", "osName" "windows" and "osPlatform" "WINDOWS". It never
// carries "prevCid".
utils::JsonObject installationInfoRequest(const std::string& installationKey, const std::string& agentType,
                                          const HostFacts& facts);

// `value` with the text of every installation-key member ("iKey" in any letter case, at any depth)
// masked, for log lines.
utils::JsonValue MaskKeyMembers(const utils::JsonValue& value);

// A value as a log line shows it: maps as map[name:value ...] in name order, lists as [a b], null as
// <nil>, texts and names bare but escaped (EscapeForLine), so that what a server sends stays on the
// line. Installation-key members are masked as MaskKeyMembers does.
std::string PlainText(const utils::JsonValue& value);

}  // namespace vantor::agent_authentication
