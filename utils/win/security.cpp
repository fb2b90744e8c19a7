#include "utils/win/security.h"

#include <sddl.h>

#include "utils/win/text.h"

namespace vantor::win {

utils::Result<UniqueLocal> SecurityDescriptorFromSddl(std::string_view sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Utf8ToWide(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return utils::Error("security descriptor " + std::string(sddl) + ": " + ErrorMessage(GetLastError()));
  }
  return UniqueLocal(descriptor);
}

utils::Result<std::string> SddlOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, information, &text,
                                                            nullptr)) {
    return utils::Error("security descriptor: " + ErrorMessage(GetLastError()));
  }
  UniqueLocal owner(text);
  return WideToUtf8(text);
}

}  // namespace vantor::win
