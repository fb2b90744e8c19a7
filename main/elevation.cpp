#include "main/elevation.h"

namespace vantor::app {
namespace {

bool elevated(const TokenElevationAnswer& answer) {
  return answer.succeeded && answer.returnedBytes == 4 && answer.tokenIsElevated != 0;
}

}  // namespace

bool DecideElevated(const std::function<TokenElevationAnswer()>& askPseudoHandle,
                    const std::function<std::optional<TokenElevationAnswer>()>& askOpenedToken) {
  const TokenElevationAnswer first = askPseudoHandle();
  if (first.succeeded || first.lastError != kErrorInvalidHandle) return elevated(first);
  const std::optional<TokenElevationAnswer> second = askOpenedToken();
  return second.has_value() && elevated(*second);
}

}  // namespace vantor::app
