#include "main/webview/user_data.h"

#include "main/webview/window_layout.h"
#include "utils/files/path.h"

namespace vantor::webview {

bool IsSidText(std::string_view text) {
  if (!text.starts_with("S-1-")) return false;
  std::string_view rest = text.substr(4);
  size_t parts = 0;
  while (true) {
    const size_t dash = rest.find('-');
    const std::string_view part = rest.substr(0, dash);
    if (part.empty() || part.size() > 10) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    ++parts;
    if (dash == std::string_view::npos) break;
    rest = rest.substr(dash + 1);
  }
  // The identifier authority and at most fifteen sub-authorities.
  return parts <= 16;
}

UserDataChoice ChooseUserDataFolder(const UserDataFacts& facts) {
  UserDataChoice choice;
  const bool otherUser = facts.tokenUser && facts.interactiveUser && IsSidText(*facts.tokenUser) &&
                         IsSidText(*facts.interactiveUser) && *facts.tokenUser != *facts.interactiveUser;
  if (!otherUser) {
    choice.folder = UserDataFolder(facts.roamingAppData, facts.executablePath);
    return choice;
  }
  choice.folder = utils::JoinPath({facts.sharedParent, kSharedUserDataFolderName});
  choice.freshFolderAccess = "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;" + *facts.interactiveUser + ")";
  return choice;
}

}  // namespace vantor::webview
