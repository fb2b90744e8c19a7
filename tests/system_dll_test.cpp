// Restricting the DLL search path at start-up, with the two system calls replaced by recorders, and
// once for real under Wine; binding the functions of the system DLLs loaded at run time, and freeing a DLL
// that lacks them, against real DLLs.
#include "utils/win/system_dll.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "utils/win/bcrypt.h"
#include "utils/win/text.h"
#include "utils/win/trust.h"
#include "utils/win/winhttp.h"
#include "utils/win/wtsapi.h"

namespace vantor::win {
namespace {

struct Recorder {
  bool hasSetDefault = true;
  DWORD setDefaultError = 0;  // 0: it succeeds
  DWORD setDirectoryError = 0;
  std::vector<std::string> calls;

  DllSearchCalls system() {
    DllSearchCalls c;
    if (hasSetDefault) {
      c.setDefaultDllDirectories = [this](DWORD flags) {
        calls.push_back("SetDefaultDllDirectories " + std::to_string(flags));
        SetLastError(setDefaultError);
        return setDefaultError == 0 ? TRUE : FALSE;
      };
    }
    c.setDllDirectory = [this](const wchar_t* folder) {
      calls.push_back("SetDllDirectoryW \"" + WideToUtf8(folder) + "\"");
      SetLastError(setDirectoryError);
      return setDirectoryError == 0 ? TRUE : FALSE;
    };
    return c;
  }
};

TEST(RestrictDllSearchToSystem32, FailsClosedWhenACallThatExistsFails) {
  const std::string system32 = "SetDefaultDllDirectories " + std::to_string(LOAD_LIBRARY_SEARCH_SYSTEM32);
  struct Case {
    const char* name;
    bool hasSetDefault;
    DWORD setDefaultError;
    DWORD setDirectoryError;
    std::vector<std::string> calls;
    std::string error;  // empty: none
  };
  const Case cases[] = {
      {"both succeed", true, 0, 0, {system32, "SetDllDirectoryW \"\""}, ""},
      {"Windows 7 without the update", false, 0, 0, {"SetDllDirectoryW \"\""}, ""},
      {"SetDefaultDllDirectories fails", true, ERROR_ACCESS_DENIED, 0, {system32},
       "SetDefaultDllDirectories: " + ErrorMessage(ERROR_ACCESS_DENIED)},
      {"SetDllDirectoryW fails", true, 0, ERROR_INVALID_PARAMETER, {system32, "SetDllDirectoryW \"\""},
       "SetDllDirectoryW: " + ErrorMessage(ERROR_INVALID_PARAMETER)},
      {"SetDllDirectoryW fails without the update", false, 0, ERROR_INVALID_PARAMETER, {"SetDllDirectoryW \"\""},
       "SetDllDirectoryW: " + ErrorMessage(ERROR_INVALID_PARAMETER)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.hasSetDefault = c.hasSetDefault;
    r.setDefaultError = c.setDefaultError;
    r.setDirectoryError = c.setDirectoryError;
    const utils::MaybeError error = RestrictDllSearchToSystem32(r.system());
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(error ? error->message() : std::string(), c.error);
  }
}

TEST(RestrictDllSearchToSystem32, SucceedsOnTheRealSystem) {
  const utils::MaybeError error = RestrictDllSearchToSystem32();
  EXPECT_FALSE(error) << error->message();
  EXPECT_TRUE(LoadSystemLibrary(L"bcrypt.dll")) << ErrorMessage(GetLastError());
}

// One binder under test: binds `module` and tells whether every function is there and which module the
// result keeps.
struct Binder {
  const char* name;
  const wchar_t* dll;
  std::function<std::pair<bool, HMODULE>(UniqueModule)> bind;
};

std::vector<Binder> binders() {
  return {
      {"BCrypt", L"bcrypt.dll",
       [](UniqueModule module) {
         const BCryptApi api = BindBCryptApi(std::move(module));
         const bool all = api.OpenAlgorithmProvider && api.CloseAlgorithmProvider && api.GetProperty &&
                          api.CreateHash && api.HashData && api.FinishHash && api.DestroyHash && api.GenRandom;
         return std::make_pair(all && api.loaded(), api.module);
       }},
      {"WinHTTP", L"winhttp.dll",
       [](UniqueModule module) {
         const WinHttpApi api = BindWinHttpApi(std::move(module));
         const bool all = api.Open && api.Connect && api.OpenRequest && api.SendRequest && api.ReceiveResponse &&
                          api.QueryHeaders && api.ReadData && api.SetStatusCallback && api.SetOption &&
                          api.SetTimeouts && api.CrackUrl && api.CloseHandle;
         return std::make_pair(all && api.loaded(), api.module);
       }},
      {"WTS", L"wtsapi32.dll",
       [](UniqueModule module) {
         const WtsApi api = BindWtsApi(std::move(module));
         const bool all = api.QuerySessionInformation && api.FreeMemory;
         return std::make_pair(all && api.loaded(), api.module);
       }},
      // The signature functions come from two DLLs; crypt32.dll is the real one throughout, so that the
      // cases turn on the DLL given here.
      {"Trust", L"wintrust.dll",
       [](UniqueModule module) {
         const TrustApi api = BindTrustApi(std::move(module), LoadSystemLibrary(L"crypt32.dll"));
         const bool all = api.VerifyTrust && api.ProvDataFromStateData && api.GetProvSignerFromChain &&
                          api.VerifyCertificateChainPolicy && api.GetNameString;
         return std::make_pair(all && api.loaded(), api.wintrust);
       }},
  };
}

// A System32 DLL that this test loads nowhere else and that exports none of the functions bound here.
constexpr const wchar_t* kUnrelatedDll = L"msimg32.dll";

TEST(BindSystemApi, KeepsTheRealDllLoadedWithEveryFunction) {
  for (const Binder& binder : binders()) {
    SCOPED_TRACE(binder.name);
    UniqueModule module = LoadSystemLibrary(binder.dll);
    ASSERT_TRUE(module) << ErrorMessage(GetLastError());
    const HMODULE loaded = module.get();
    const auto [complete, kept] = binder.bind(std::move(module));
    EXPECT_TRUE(complete);
    EXPECT_EQ(kept, loaded);
    EXPECT_EQ(GetModuleHandleW(binder.dll), loaded) << "the functions point into it: it must stay loaded";
  }
}

TEST(BindSystemApi, FreesADllThatLacksTheFunctions) {
  for (const Binder& binder : binders()) {
    SCOPED_TRACE(binder.name);
    ASSERT_EQ(GetModuleHandleW(kUnrelatedDll), nullptr) << "the test needs a DLL nothing else has loaded";
    UniqueModule module = LoadSystemLibrary(kUnrelatedDll);
    ASSERT_TRUE(module) << ErrorMessage(GetLastError());
    const auto [complete, kept] = binder.bind(std::move(module));
    EXPECT_FALSE(complete);
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(GetModuleHandleW(kUnrelatedDll), nullptr) << "a DLL given up on must be freed, not left loaded";
  }
}

TEST(BindSystemApi, GivesNothingWithoutADll) {
  for (const Binder& binder : binders()) {
    SCOPED_TRACE(binder.name);
    const auto [complete, kept] = binder.bind(UniqueModule());
    EXPECT_FALSE(complete);
    EXPECT_EQ(kept, nullptr);
  }
}

}  // namespace
}  // namespace vantor::win
