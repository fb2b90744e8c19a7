// The system calls under the file operations, one small function each, on Windows paths as UTF-8
// texts. Win32 in file_system_win.cpp; file_system_posix.cpp stands in for it in the native build,
// where a backslash in a path is read as "/". Nothing here decides anything worth a test of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/error.h"

namespace vantor::utils {

enum class PathKind { Missing, Folder, File };

// Tells one file from another for as long as both exist: the volume and the file's index on it (the
// device and the inode in the stand-in), with the file's size at the time it was asked.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What `path` is, following links; Missing when it or a folder on its way does not exist. Errors read
// "stat <path>: <reason>".
Result<PathKind> StatPath(const std::string& path);

// The bytes this process may still write on the volume that holds the existing folder `path`
// (GetDiskFreeSpaceExW's bytes available to the caller, quotas included; statvfs's blocks available
// to unprivileged users in the stand-in). Errors read "statfs <path>: <reason>".
Result<std::uint64_t> FreeSpace(const std::string& path);

// Creates the one folder `path` (an ordinary folder; mode 0755 in the stand-in). Errors read
// "mkdir <path>: <reason>"; an existing path is an error too.
MaybeError MakeDir(const std::string& path);

// Creates the one folder `path` with the kAdminOnlySddl access list (mode 0700 in the stand-in);
// fails when it exists. Errors read "mkdir <path>: <reason>".
MaybeError MakeAdminOnlyDir(const std::string& path);

// Makes an existing read-only file writable, so that it can be replaced; does nothing to a missing
// path, a folder or a writable file. Best effort: what fails shows in the open that follows.
void MakeWritable(const std::string& path);

// The names of the entries in the folder `path`, without "." and "..". Errors read
// "list <path>: <reason>".
Result<std::vector<std::string>> ListFolder(const std::string& path);

// Removes `path` and everything below it without following any link (see RemoveAll).
MaybeError RemoveTree(const std::string& path);

// Moves the file `from` over `to`, replacing it, with the data on disk first. Errors read
// "rename <from> <to>: <reason>".
MaybeError MoveFileOver(const std::string& from, const std::string& to);

// Deletes the file `path`, best effort.
void DeleteFileQuietly(const std::string& path);

// A file read from the start or at any offset.
class InputFile {
 public:
  class Impl;

  // Opens `path` for reading, sharing it with other readers. Errors read "open <path>: <reason>".
  static Result<InputFile> Open(const std::string& path);

  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  ~InputFile();

  // Reads the next bytes: the count, 0 at the end. Errors read "read <path>: <reason>".
  Result<size_t> Read(char* buffer, size_t size);

  // Reads at `offset`: the count, 0 at or past the end. Read's position afterwards is unspecified.
  // Several threads may read at once (pread; ReadFile at an explicit offset), as long as none of them
  // uses Read meanwhile.
  Result<size_t> ReadAt(std::uint64_t offset, char* buffer, size_t size);

  // The file's size in bytes.
  Result<std::uint64_t> Size();

  // Which file this is, and its size now. Errors read "stat <path>: <reason>".
  Result<FileIdentity> Identity();

 private:
  explicit InputFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::utils
