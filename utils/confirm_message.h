// The question the window asks before installing for a customer.
#pragma once

#include <string>
#include <string_view>

namespace vantor::utils {

// "Are you sure you want to install for <customerName>?", the name inserted as it is.
std::string GetConfirmMessage(std::string_view customerName);

}  // namespace vantor::utils
