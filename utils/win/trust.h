// Authenticode checks: the signature functions of wintrust.dll and crypt32.dll, loaded at run time from
// System32 (neither is a KnownDLL, so importing them would let copies planted beside the installer be
// used), and the owner of one verification's state.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

#include "utils/win/unique.h"

namespace vantor::win {

// The signature functions the installer calls; all null when a DLL could not be loaded or lacks one.
struct TrustApi {
  decltype(&::WinVerifyTrust) VerifyTrust = nullptr;
  decltype(&::WTHelperProvDataFromStateData) ProvDataFromStateData = nullptr;
  decltype(&::WTHelperGetProvSignerFromChain) GetProvSignerFromChain = nullptr;
  decltype(&::CertVerifyCertificateChainPolicy) VerifyCertificateChainPolicy = nullptr;
  decltype(&::CertGetNameStringW) GetNameString = nullptr;
  HMODULE wintrust = nullptr;
  HMODULE crypt32 = nullptr;

  bool loaded() const { return wintrust != nullptr && crypt32 != nullptr; }
};

// The signature functions that `wintrust` and `crypt32` export. When either lacks one: all null, and
// both are freed; else both stay loaded for the life of the process.
TrustApi BindTrustApi(UniqueModule wintrust, UniqueModule crypt32);

// The process-wide signature functions, both DLLs loaded from System32 on first use.
const TrustApi& Trust();

// One verification of the Authenticode signature of the file at `path` (WinVerifyTrust with the generic
// verify action, no user interface, no revocation check). Its state stays open for reading the signer
// and is closed when the owner goes, whatever the outcome. Needs Trust().loaded().
class FileTrustCheck {
 public:
  explicit FileTrustCheck(const std::wstring& path);
  FileTrustCheck(const FileTrustCheck&) = delete;
  FileTrustCheck& operator=(const FileTrustCheck&) = delete;
  ~FileTrustCheck();

  // What WinVerifyTrust answered: ERROR_SUCCESS when the signature is valid and trusted.
  LONG status() const { return status_; }
  // The verification's provider data, from which the signer is read; null when there is none.
  CRYPT_PROVIDER_DATA* providerData() const;

 private:
  std::wstring path_;
  WINTRUST_FILE_INFO file_{};
  WINTRUST_DATA data_{};
  GUID action_{};
  LONG status_ = 0;
};

}  // namespace vantor::win
