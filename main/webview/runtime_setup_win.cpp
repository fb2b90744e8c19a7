#include "main/webview/runtime_setup_win.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cwchar>
#include <vector>

#include "main/webview/runtime_win.h"
#include "utils/constants.h"
#include "utils/files/path.h"
#include "utils/net/rest_client.h"
#include "utils/win/system_dll.h"
#include "utils/win/text.h"
#include "utils/win/unique.h"

namespace vantor::webview {
namespace {

// wintrust.dll and crypt32.dll are not KnownDLLs: they are loaded from System32 by full intent, never
// imported, so that a copy planted beside the installer is never used.
struct TrustApi {
  decltype(&::WinVerifyTrust) verifyTrust = nullptr;
  decltype(&::WTHelperProvDataFromStateData) provData = nullptr;
  decltype(&::WTHelperGetProvSignerFromChain) signer = nullptr;
  decltype(&::CertVerifyCertificateChainPolicy) chainPolicy = nullptr;
  decltype(&::CertGetNameStringW) nameString = nullptr;
  win::UniqueModule wintrust;
  win::UniqueModule crypt32;
};

utils::Result<TrustApi> loadTrustApi() {
  TrustApi api;
  api.wintrust = win::LoadSystemLibrary(L"wintrust.dll");
  api.crypt32 = win::LoadSystemLibrary(L"crypt32.dll");
  win::BindExport(api.wintrust.get(), "WinVerifyTrust", api.verifyTrust);
  win::BindExport(api.wintrust.get(), "WTHelperProvDataFromStateData", api.provData);
  win::BindExport(api.wintrust.get(), "WTHelperGetProvSignerFromChain", api.signer);
  win::BindExport(api.crypt32.get(), "CertVerifyCertificateChainPolicy", api.chainPolicy);
  win::BindExport(api.crypt32.get(), "CertGetNameStringW", api.nameString);
  if (!api.verifyTrust || !api.provData || !api.signer || !api.chainPolicy || !api.nameString) {
    return utils::Error("the system's signature functions could not be loaded");
  }
  return api;
}

bool chainsToMicrosoftRoot(const TrustApi& api, PCCERT_CHAIN_CONTEXT chain) {
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.dwFlags = MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  return api.chainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, &para, &status) && status.dwError == 0;
}

std::string organizationOf(const TrustApi& api, PCCERT_CONTEXT certificate) {
  wchar_t name[256] = L"";
  api.nameString(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATION_NAME), name, 256);
  return win::WideToUtf8(name);
}

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// version.dll is not a KnownDLL: loaded from System32, never imported.
struct VersionApi {
  decltype(&::GetFileVersionInfoSizeW) size = nullptr;
  decltype(&::GetFileVersionInfoW) read = nullptr;
  decltype(&::VerQueryValueW) query = nullptr;
  win::UniqueModule module;
};

}  // namespace

std::optional<std::string> ReadOriginalFileName(const std::string& path) {
  VersionApi api;
  api.module = win::LoadSystemLibrary(L"version.dll");
  win::BindExport(api.module.get(), "GetFileVersionInfoSizeW", api.size);
  win::BindExport(api.module.get(), "GetFileVersionInfoW", api.read);
  win::BindExport(api.module.get(), "VerQueryValueW", api.query);
  if (api.size == nullptr || api.read == nullptr || api.query == nullptr) return std::nullopt;

  const std::wstring file = win::Utf8ToWide(path);
  DWORD ignored = 0;
  const DWORD bytes = api.size(file.c_str(), &ignored);
  if (bytes == 0) return std::nullopt;
  std::vector<BYTE> block(bytes);
  if (!api.read(file.c_str(), 0, bytes, block.data())) return std::nullopt;

  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translations = nullptr;
  UINT translationBytes = 0;
  std::vector<Translation> tables;
  if (api.query(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                &translationBytes) &&
      translations != nullptr) {
    tables.assign(translations, translations + translationBytes / sizeof(Translation));
  }
  // A block without a translation list: US English in Unicode, the table resource compilers write.
  if (tables.empty()) tables.push_back({0x0409, 0x04B0});
  for (const Translation& table : tables) {
    wchar_t name[64];
    swprintf(name, 64, L"\\StringFileInfo\\%04x%04x\\OriginalFilename", table.language, table.codePage);
    wchar_t* value = nullptr;
    UINT chars = 0;
    if (api.query(block.data(), name, reinterpret_cast<void**>(&value), &chars) && value != nullptr && chars > 0) {
      return win::WideToUtf8(std::wstring_view(value, wcsnlen(value, chars)));
    }
  }
  return std::nullopt;
}

utils::MaybeError VerifyMicrosoftSignature(const std::string& path) {
  utils::Result<TrustApi> api = loadTrustApi();
  if (!api) return api.error();
  const std::wstring widePath = win::Utf8ToWide(path);

  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = widePath.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = api->verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  utils::MaybeError verdict;
  if (status != ERROR_SUCCESS) {
    verdict = utils::Error("its signature is not valid: " + win::ErrorMessage(static_cast<DWORD>(status)));
  } else {
    CRYPT_PROVIDER_DATA* provider = api->provData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? api->signer(provider, 0, FALSE, 0) : nullptr;
    if (signer == nullptr || signer->pChainContext == nullptr || signer->csCertChain == 0 ||
        signer->pasCertChain == nullptr || signer->pasCertChain[0].pCert == nullptr) {
      verdict = utils::Error("its signer could not be read");
    } else {
      verdict = JudgeSigner(chainsToMicrosoftRoot(*api, signer->pChainContext),
                            organizationOf(*api, signer->pasCertChain[0].pCert));
    }
  }
  // The verification's state lives until it is closed, whatever the outcome.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  api->verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return verdict;
}

RuntimeSetupHost SystemRuntimeSetupHost(
    std::function<utils::Result<std::string>(const std::string& folder)> prepareFolder) {
  RuntimeSetupHost host;
  host.findRuntime = FindInstalledRuntime;
  host.askOkCancel = [](const std::string& text, const std::string& caption) {
    // MessageBoxW gives 0 when the box cannot be shown at all, which counts as Cancel.
    return MessageBoxW(nullptr, win::Utf8ToWide(text).c_str(), win::Utf8ToWide(caption).c_str(),
                       MB_OKCANCEL | MB_SETFOREGROUND | MB_TOPMOST) == IDOK;
  };
  host.showError = [](const std::string& text, const std::string& caption) {
    MessageBoxW(nullptr, win::Utf8ToWide(text).c_str(), win::Utf8ToWide(caption).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  };
  host.prepareFolder = std::move(prepareFolder);
  host.download = [](const std::string& url, const std::string& path) {
    return utils::NewClientNoTimeOut().Download(url, path);
  };
  host.verifySignature = VerifyMicrosoftSignature;
  host.readOriginalFileName = ReadOriginalFileName;
  host.runInstaller = [](const std::string& path) -> utils::Result<std::uint32_t> {
    const std::wstring program = win::Utf8ToWide(path);
    std::wstring commandLine = quoted(program) + L" /silent /install";
    const size_t slash = program.find_last_of(L'\\');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : program.substr(0, slash);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The program is named by its full path, never searched for.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
      return utils::Error(win::ErrorMessage(GetLastError()));
    }
    const win::UniqueHandle processHandle(process.hProcess);
    const win::UniqueHandle threadHandle(process.hThread);
    WaitForSingleObject(processHandle.get(), INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle.get(), &exitCode)) return utils::Error(win::ErrorMessage(GetLastError()));
    return static_cast<std::uint32_t>(exitCode);
  };
  host.removeFile = [](const std::string& path) { DeleteFileW(win::Utf8ToWide(path).c_str()); };
  host.downloadFolder = BootstrapperFolder(utils::Layout().TempDownloadDir);
  return host;
}

}  // namespace vantor::webview
