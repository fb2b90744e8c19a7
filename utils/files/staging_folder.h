// A folder of its own for files that an elevated process downloads and then uses, in a parent where
// ordinary users may create things (the Windows folder's Temp). Portable: the system comes in through
// StagingSystem.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace vantor::utils {

// The file system operations a staging folder needs.
struct StagingSystem {
  // Removes a path with everything in it, never following a link (RemoveTree).
  std::function<MaybeError(const std::string& path)> removeTree;
  // Creates one new folder for SYSTEM and Administrators only, failing when the name exists in any
  // form (CreateAdminOnlyDir).
  std::function<MaybeError(const std::string& path)> createAdminOnlyDir;
  // The names in a folder (ListFolder).
  std::function<Result<std::vector<std::string>>(const std::string& folder)> listFolder;
  // A name part nobody can guess: 32 lower-case hexadecimal digits from the system's generator.
  std::function<Result<std::string>()> unguessableName;
};

// The real file system and generator.
StagingSystem SystemStagingSystem();

// How many random bytes an unguessable name carries.
inline constexpr size_t kUnguessableNameBytes = 16;

// The name, beside `fixedName`, of a folder used when `fixedName` could not be:
// "<fixedName>.<32 lower-case hexadecimal digits>".
bool IsFallbackName(std::string_view fixedName, std::string_view name);

// Makes an empty folder for SYSTEM and Administrators only and gives its path. In the ordinary case
// that is `fixedFolder` itself: whatever stands there is removed without following a link, and the
// folder is created afresh. When that fails (a file inside held open, an entry that refuses
// administrators, something created under the name in between), the run does not stop and uses
// nothing that was found there: it logs one INFO line naming the folder and the reason, and creates a
// new folder "<fixedFolder>.<32 hexadecimal digits>" beside it, by a call that fails if the name
// exists. Fallback folders of earlier runs are removed first, where they can be; a failure to remove
// one is not an error. Fails, with that creation's error, only when the fallback cannot be made.
Result<std::string> PrepareStagingFolder(const std::string& fixedFolder,
                                         const StagingSystem& system = SystemStagingSystem());

}  // namespace vantor::utils
