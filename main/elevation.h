// Whether the process runs elevated, decided from the answers Windows gives about its token.
// Portable: the token queries come in as functions, so every answer Windows can give is unit-tested.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vantor::app {

// One answer of GetTokenInformation with TokenElevation.
struct TokenElevationAnswer {
  bool succeeded = false;
  std::uint32_t lastError = 0;      // when the call failed
  std::uint32_t returnedBytes = 0;  // when it succeeded
  std::uint32_t tokenIsElevated = 0;
};

// Windows' ERROR_INVALID_HANDLE: how Windows 7, which knows no token pseudo-handles, refuses one.
inline constexpr std::uint32_t kErrorInvalidHandle = 6;

// True only when the token answers that it is elevated with exactly 4 bytes. The token is asked
// through the current process's token pseudo-handle first; when that is refused as an invalid handle,
// through a token handle opened for the query (`askOpenedToken` gives nothing when it cannot be
// opened, which counts as not elevated).
bool DecideElevated(const std::function<TokenElevationAnswer()>& askPseudoHandle,
                    const std::function<std::optional<TokenElevationAnswer>()>& askOpenedToken);

}  // namespace vantor::app
