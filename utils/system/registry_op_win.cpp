#include <windows.h>

#include "utils/system/registry_op.h"
#include "utils/win/text.h"
#include "utils/win/unique.h"

namespace vantor::utils {
namespace {

// The native view even if this code ever runs as a 32-bit process, where Windows would otherwise
// redirect Software to Software\WOW6432Node.
constexpr REGSAM kView = KEY_WOW64_64KEY;

Error systemError(LSTATUS status) { return win::SystemError(static_cast<DWORD>(status)); }

class WinRegistryKey : public RegistryKey {
 public:
  explicit WinRegistryKey(win::UniqueKey key) : key_(std::move(key)) {}

  MaybeError SetString(const std::string& name, const std::string& value) override {
    const std::wstring text = win::Utf8ToWide(value);
    const DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return set(name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size);
  }

  MaybeError SetDword(const std::string& name, std::uint32_t value) override {
    const DWORD number = value;
    return set(name, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }

 private:
  MaybeError set(const std::string& name, DWORD type, const BYTE* data, DWORD size) {
    const LSTATUS status = RegSetValueExW(key_.get(), win::Utf8ToWide(name).c_str(), 0, type, data, size);
    if (status != ERROR_SUCCESS) return systemError(status);
    return std::nullopt;
  }

  win::UniqueKey key_;
};

class WinRegistry : public Registry {
 public:
  explicit WinRegistry(HKEY root) : root_(root) {}

  Result<std::unique_ptr<RegistryKey>> CreateKey(const std::string& path) override {
    win::UniqueKey key;
    const LSTATUS status = RegCreateKeyExW(root_, win::Utf8ToWide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS | kView, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) return systemError(status);
    return std::unique_ptr<RegistryKey>(new WinRegistryKey(std::move(key)));
  }

  void DeleteKey(const std::string& path) override {
    RegDeleteKeyExW(root_, win::Utf8ToWide(path).c_str(), kView, 0);
  }

 private:
  HKEY root_;
};

}  // namespace

std::unique_ptr<Registry> NewRegistry(HKEY root) { return std::make_unique<WinRegistry>(root); }

bool SetupRegistryForAgent() { return SetupRegistryForAgent(*NewRegistry(HKEY_LOCAL_MACHINE)); }

bool SetupRegistryForUninstall() { return SetupRegistryForUninstall(*NewRegistry(HKEY_LOCAL_MACHINE)); }

}  // namespace vantor::utils
