#include "utils/confirm_message.h"

namespace vantor::utils {

std::string GetConfirmMessage(std::string_view customerName) {
  return "Are you sure you want to install for " + std::string(customerName) + "?";
}

}  // namespace vantor::utils
