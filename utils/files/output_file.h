// A file written from the start, as a download target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/files/file_system.h"

namespace vantor::utils {

class OutputFile {
 public:
  class Impl;

  // Opens `path` for reading and writing, creating it if missing and emptying it if present. A new
  // file gets the permission bits `permissions`; on Windows only the owner's write bit counts, and a
  // file created without it is read-only. A replaced file is made read-only, or writable by its owner,
  // as that bit says, whatever it was before; a system that refuses to replace a read-only file fails.
  // Errors read "open <path>: <reason>".
  static Result<OutputFile> Create(const std::string& path, std::uint32_t permissions = 0666);

  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;
  ~OutputFile();

  // Appends all of `bytes`; errors read "write <path>: <reason>".
  MaybeError Write(std::string_view bytes);

  // Makes the written data durable on disk. Errors read "sync <path>: <reason>".
  MaybeError Flush();

  // Empties the file and starts writing again at its beginning. Errors read "truncate <path>: <reason>".
  MaybeError Rewind();

  // Which file this is, and its size now. Errors read "stat <path>: <reason>".
  Result<FileIdentity> Identity();

  // Closes the file; a failure to close is of no consequence to the caller and is ignored.
  void Close();

 private:
  explicit OutputFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::utils
