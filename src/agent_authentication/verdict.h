// The server's verdict on an installation key, as both front ends read it from the authentication
// reply's data.
#pragma once

#include <string>

#include "utils/text/json.h"

namespace vantor::agent_authentication {

struct Verdict {
  bool validIKey = false;          // only a JSON true counts
  bool allowInstallation = false;  // only a JSON true counts
  std::string message;             // empty unless a text
  std::string customerName;        // empty unless a text
};

// Reads the four verdict members by their exact names; a member that is missing or of another kind
// reads as false or empty.
Verdict ReadVerdict(const utils::JsonObject& data);

}  // namespace vantor::agent_authentication
