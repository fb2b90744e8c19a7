#include "main/webview/user_data_win.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>
#include <wtsapi32.h>

#include <vector>

#include "utils/constants.h"
#include "utils/file_op.h"
#include "utils/path.h"
#include "utils/win/security.h"
#include "utils/win/system_dll.h"
#include "utils/win/text.h"
#include "utils/win/this_program.h"
#include "utils/win/unique.h"

namespace vantor::webview {
namespace {

std::optional<std::string> sidText(PSID sid) {
  win::UniqueLocalText text;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, text.put())) return std::nullopt;
  return win::WideToUtf8(text.get());
}

std::optional<std::string> tokenUser() {
  win::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::nullopt;
  DWORD bytes = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> buffer(bytes);
  if (bytes == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), bytes, &bytes)) return std::nullopt;
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// wtsapi32.dll is not a KnownDLL: loaded from System32, never imported.
struct SessionApi {
  decltype(&::WTSQuerySessionInformationW) query = nullptr;
  decltype(&::WTSFreeMemory) free = nullptr;
  win::UniqueModule module;
};

std::wstring sessionText(const SessionApi& api, WTS_INFO_CLASS what) {
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!api.query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &buffer, &bytes) || buffer == nullptr) {
    return L"";
  }
  std::wstring text(buffer);
  api.free(buffer);
  return text;
}

// The user signed in to this process's session, who the browser processes run as.
std::optional<std::string> interactiveUser() {
  SessionApi api;
  api.module = win::LoadSystemLibrary(L"wtsapi32.dll");
  win::BindExport(api.module.get(), "WTSQuerySessionInformationW", api.query);
  win::BindExport(api.module.get(), "WTSFreeMemory", api.free);
  if (api.query == nullptr || api.free == nullptr) return std::nullopt;
  const std::wstring user = sessionText(api, WTSUserName);
  if (user.empty()) return std::nullopt;
  const std::wstring domain = sessionText(api, WTSDomainName);
  const std::wstring account = domain.empty() ? user : domain + L"\\" + user;

  DWORD sidBytes = 0, domainChars = 0;
  SID_NAME_USE use;
  LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidBytes, nullptr, &domainChars, &use);
  if (sidBytes == 0) return std::nullopt;
  std::vector<BYTE> sid(sidBytes);
  std::wstring foundDomain(domainChars + 1, L'\0');
  if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidBytes, foundDomain.data(), &domainChars, &use)) {
    return std::nullopt;
  }
  return sidText(sid.data());
}

std::string roamingAppData() {
  PWSTR folder = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) result = win::WideToUtf8(folder);
  CoTaskMemFree(folder);
  return result;
}

}  // namespace

UserDataFacts ReadUserDataFacts() {
  UserDataFacts facts;
  facts.roamingAppData = roamingAppData();
  facts.executablePath = win::WideToUtf8(win::ThisProgramPath());
  facts.tokenUser = tokenUser();
  facts.interactiveUser = interactiveUser();
  facts.sharedParent = utils::ParentPath(utils::Layout().TempDownloadDir);
  return facts;
}

utils::Result<std::string> PrepareUserDataFolder(const UserDataChoice& choice) {
  if (!choice.freshFolderAccess) return choice.folder;
  if (utils::MaybeError error = utils::RemoveAll(choice.folder)) return *error;
  utils::Result<win::UniqueLocal> descriptor = win::SecurityDescriptorFromSddl(*choice.freshFolderAccess);
  if (!descriptor) return descriptor.error();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
  // Fails if anything took the name since it was removed: that folder would not be ours.
  if (!CreateDirectoryW(win::Utf8ToWide(choice.folder).c_str(), &attributes)) {
    return utils::Error("mkdir " + choice.folder + ": " + win::ErrorMessage(GetLastError()));
  }
  return choice.folder;
}

}  // namespace vantor::webview
