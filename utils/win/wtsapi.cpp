#include "utils/win/wtsapi.h"

#include "utils/win/system_dll.h"

namespace vantor::win {

WtsApi BindWtsApi(UniqueModule owner) {
  WtsApi api;
  BindExport(owner.get(), "WTSQuerySessionInformationW", api.QuerySessionInformation);
  BindExport(owner.get(), "WTSFreeMemory", api.FreeMemory);
  if (api.QuerySessionInformation == nullptr || api.FreeMemory == nullptr) return WtsApi{};
  // Kept for the life of the process: the function pointers point into it.
  api.module = owner.release();
  return api;
}

const WtsApi& Wts() {
  static const WtsApi api = BindWtsApi(LoadSystemLibrary(L"wtsapi32.dll"));
  return api;
}

}  // namespace vantor::win
