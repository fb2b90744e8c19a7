// Security descriptors written as SDDL text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/win/unique.h"

namespace vantor::win {

// The self-relative security descriptor that `sddl` describes, owned by the result. Errors read
// "security descriptor <sddl>: <reason>".
utils::Result<UniqueLocal> SecurityDescriptorFromSddl(std::string_view sddl);

// The SDDL text of the parts `information` (e.g. DACL_SECURITY_INFORMATION) of `descriptor`.
utils::Result<std::string> SddlOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information);

}  // namespace vantor::win
