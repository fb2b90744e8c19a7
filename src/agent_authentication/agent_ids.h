// The identity of a previously installed agent, read back from its configuration file so that the
// server can recognise a reinstallation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace vantor::agent_authentication {

// The previous agent's identity as the configuration file holds it ("lKey" and "iid").
struct AgentIDs {
  std::string CID;
  std::int64_t IID = 0;
};

// What reading the configuration file gave.
struct AgentIDsReading {
  // Present exactly when the file was read and decoded; it may then be empty.
  std::optional<std::string> cid;
  // 0 whenever `cid` is absent.
  std::int64_t iid = 0;
  // Why the file could not be used though it exists, worded as the line the caller logs.
  utils::MaybeError error;
};

// Reads the agent configuration file at `agentIniPath` (UTF-8), afresh on every call. A missing file,
// or a missing folder on its path, gives no identity and nothing to log. An unreadable file gives
// "Error reading agent ini: <cause>"; a file that is not a JSON object with an "lKey" text or null and
// an "iid" whole number (no fraction or exponent, within int64) or null gives
// "Error parsing agent ini: <cause>", and neither value is used. Member names match without regard
// to case, an exact match preferred; other members are ignored.
AgentIDsReading readAgentIDs(std::string_view agentIniPath);

}  // namespace vantor::agent_authentication
