#include "utils/win/trust.h"

#include <softpub.h>

#include "utils/win/system_dll.h"

namespace vantor::win {
TrustApi BindTrustApi(UniqueModule wintrust, UniqueModule crypt32) {
  TrustApi api;
  BindExport(wintrust.get(), "WinVerifyTrust", api.VerifyTrust);
  BindExport(wintrust.get(), "WTHelperProvDataFromStateData", api.ProvDataFromStateData);
  BindExport(wintrust.get(), "WTHelperGetProvSignerFromChain", api.GetProvSignerFromChain);
  BindExport(crypt32.get(), "CertVerifyCertificateChainPolicy", api.VerifyCertificateChainPolicy);
  BindExport(crypt32.get(), "CertGetNameStringW", api.GetNameString);
  const bool complete = api.VerifyTrust && api.ProvDataFromStateData && api.GetProvSignerFromChain &&
                        api.VerifyCertificateChainPolicy && api.GetNameString;
  if (!complete) return TrustApi{};
  // Kept for the life of the process: the function pointers point into them.
  api.wintrust = wintrust.release();
  api.crypt32 = crypt32.release();
  return api;
}

const TrustApi& Trust() {
  static const TrustApi api = BindTrustApi(LoadSystemLibrary(L"wintrust.dll"), LoadSystemLibrary(L"crypt32.dll"));
  return api;
}

FileTrustCheck::FileTrustCheck(const std::wstring& path) : path_(path), action_(WINTRUST_ACTION_GENERIC_VERIFY_V2) {
  file_.cbStruct = sizeof file_;
  file_.pcwszFilePath = path_.c_str();
  data_.cbStruct = sizeof data_;
  data_.dwUIChoice = WTD_UI_NONE;
  data_.fdwRevocationChecks = WTD_REVOKE_NONE;
  data_.dwUnionChoice = WTD_CHOICE_FILE;
  data_.pFile = &file_;
  data_.dwStateAction = WTD_STATEACTION_VERIFY;
  status_ = Trust().VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
}

FileTrustCheck::~FileTrustCheck() {
  // The verification's state lives until it is closed, whatever the outcome.
  data_.dwStateAction = WTD_STATEACTION_CLOSE;
  Trust().VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
}

CRYPT_PROVIDER_DATA* FileTrustCheck::providerData() const {
  return data_.hWVTStateData != nullptr ? Trust().ProvDataFromStateData(data_.hWVTStateData) : nullptr;
}

}  // namespace vantor::win
