#include "utils/files/file_op.h"

#include <zlib.h>

#include <memory>

#include "utils/crypto/md5.h"
#include "utils/files/file_system.h"
#include "utils/files/output_file.h"
#include "utils/files/path.h"
#include "utils/files/zip.h"
#include "utils/logging/logger.h"

namespace vantor::utils {
namespace {

// Copy pieces: large writes keep unpacking fast; one piece per operation keeps memory flat.
constexpr size_t kPieceSize = 1024 * 1024;

// An archive file as the ZIP reader reads it.
class FileZipSource : public ZipSource {
 public:
  FileZipSource(InputFile& file, std::uint64_t size) : file_(&file), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  Result<size_t> ReadAt(std::uint64_t offset, char* buffer, size_t size) override {
    return file_->ReadAt(offset, buffer, size);
  }

 private:
  InputFile* file_;
  std::uint64_t size_;
};

// Reads from `source` (an InputFile or a ZipEntryStream) until `piece` holds kPieceSize bytes or the
// source ends: the count, short only at the end.
template <typename Source>
Result<size_t> fillPiece(Source& source, char* piece) {
  size_t filled = 0;
  while (filled < kPieceSize) {
    Result<size_t> n = source.Read(piece + filled, kPieceSize - filled);
    if (!n) return n.error();
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

// Streams the rest of `entry` into `target`, a piece at a time, filling each piece before writing it.
MaybeError copyEntry(ZipEntryStream& entry, OutputFile& target, char* piece) {
  for (;;) {
    Result<size_t> filled = fillPiece(entry, piece);
    if (!filled) return filled.error();
    if (*filled == 0) return std::nullopt;
    if (MaybeError e = target.Write(std::string_view(piece, *filled))) return e;
    if (*filled < kPieceSize) return std::nullopt;
  }
}

// Creates the file at `path`, or empties the one there. A read-only file in the way is made writable
// first, but only once creating has failed: most targets are new, and under Wine looking up a name
// that does not exist reads its whole folder, which for thousands of entries costs seconds.
Result<OutputFile> createReplacing(const std::string& path, std::uint32_t permissions) {
  Result<OutputFile> out = OutputFile::Create(path, permissions);
  if (out) return out;
  MakeWritable(path);
  return OutputFile::Create(path, permissions);
}

// The MD5 digest of the rest of `file`, read piece by piece.
Result<Md5Digest> digestOf(InputFile& file) {
  Result<Md5> md5 = Md5::New();
  if (!md5) return md5.error();
  std::unique_ptr<char[]> piece(new char[kPieceSize]);
  for (;;) {
    Result<size_t> n = file.Read(piece.get(), kPieceSize);
    if (!n) return n.error();
    if (*n == 0) return md5->Sum();
    if (MaybeError e = md5->Update(std::string_view(piece.get(), *n))) return *e;
  }
}

// Copies into `target` the file an earlier unpacking of the same archive into `unpacked` left for
// `entry`, if that file still holds the entry's bytes: its length and CRC-32, taken over the very bytes
// copied, are the ones the archive records (and an earlier unpacking verified against the data). True
// when copied; false when that file is missing or holds something else (a later entry of the same name
// replaced it, something changed it since), with `target` emptied again. A failed write is an error.
Result<bool> copyUnpacked(const std::string& unpacked, const ZipEntry& entry, OutputFile& target, char* piece) {
  Result<std::string> sourcePath = ZipEntryTarget(unpacked, entry.Name);
  if (!sourcePath) return false;
  Result<InputFile> source = InputFile::Open(*sourcePath);
  if (!source) return false;
  Result<std::uint64_t> size = source->Size();
  if (!size || *size != entry.UncompressedSize) return false;

  std::uint64_t copied = 0;
  std::uint32_t crc = 0;
  bool intact = true;
  for (;;) {
    // A source that cannot be read to its end is not the entry's bytes: inflate the entry instead.
    Result<size_t> filled = fillPiece(*source, piece);
    if (!filled) {
      intact = false;
      break;
    }
    if (*filled == 0) break;
    crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(piece), *filled));
    copied += *filled;
    if (MaybeError e = target.Write(std::string_view(piece, *filled))) return *e;
    if (*filled < kPieceSize) break;
  }
  if (intact && copied == entry.UncompressedSize && crc == entry.CRC32) return true;
  if (copied > 0) {
    if (MaybeError e = target.Rewind()) return *e;
  }
  return false;
}

// The bytes free on the volume that holds `destination`, or will hold it: unpacking creates the
// missing folders, so the nearest one on its way that exists is asked.
Result<std::uint64_t> freeSpaceFor(const std::string& destination) {
  std::string path = destination;
  for (;;) {
    Result<PathKind> kind = StatPath(path);
    if (kind && *kind == PathKind::Folder) return FreeSpace(path);
    const std::string parent = ParentPath(path);
    if (parent == CleanPath(path)) return FreeSpace(path);
    path = parent;
  }
}

// Unzip, taking each file entry's bytes from under `unpacked` where they are intact there.
MaybeError unzip(const std::string& archive, const std::string& destination, const std::string* unpacked) {
  Result<InputFile> in = InputFile::Open(archive);
  if (!in) return in.error();
  Result<std::uint64_t> size = in->Size();
  if (!size) return size.error();
  FileZipSource source(*in, *size);
  Result<ZipReader> reader = ZipReader::Open(source);
  if (!reader) return reader.error();
  // Every refusal that needs no entry's data comes before anything is written.
  Result<std::uint64_t> freeSpace = freeSpaceFor(destination);
  if (!freeSpace) return freeSpace.error();
  if (MaybeError e = CheckZipBeforeUnpacking(*reader, destination, *freeSpace)) return e;

  std::unique_ptr<char[]> piece(new char[kPieceSize]);
  // Entries come folder by folder, so remembering the last parent made spares most of the checks.
  std::string lastParent;
  ZipReader::Cursor entries = reader->Entries();
  for (;;) {
    Result<std::optional<ZipEntry>> next = entries.Next();
    if (!next) return next.error();
    if (!*next) return std::nullopt;
    const ZipEntry& entry = **next;

    Result<std::string> target = ZipEntryTarget(destination, entry.Name);
    if (!target) return target.error();
    if (entry.IsDir()) {
      MakeDirs(*target);
      continue;
    }
    const std::string parent = ParentPath(*target);
    if (parent != lastParent) {
      if (MaybeError e = MakeDirs(parent)) return e;
      lastParent = parent;
    }
    // Entries from makers that record no permissions get none, as the archive says: read-only.
    Result<OutputFile> out = createReplacing(*target, entry.Permissions().value_or(0));
    if (!out) return out.error();
    if (unpacked != nullptr) {
      Result<bool> copied = copyUnpacked(*unpacked, entry, *out, piece.get());
      if (!copied) return copied.error();
      if (*copied) {
        out->Close();
        continue;
      }
    }
    Result<ZipEntryStream> data = reader->OpenEntry(entry);
    if (!data) return data.error();
    MaybeError copyError = copyEntry(*data, *out, piece.get());
    out->Close();
    if (copyError) return copyError;
  }
}

}  // namespace

bool FileOperations::FileExists(const std::string& path) const {
  Result<PathKind> kind = StatPath(path);
  return kind && *kind == PathKind::File;
}

MaybeError FileOperations::CreateDir(const std::string& path) const {
  Result<PathKind> kind = StatPath(path);
  if (kind && *kind == PathKind::Missing) return MakeDirs(path);
  return std::nullopt;
}

MaybeError FileOperations::Copy(const std::string& source, const std::string& destination) const {
  Result<InputFile> in = InputFile::Open(source);
  if (!in) return in.error();
  Result<OutputFile> out = createReplacing(destination, 0666);
  if (!out) return out.error();

  std::unique_ptr<char[]> piece(new char[kPieceSize]);
  MaybeError copyError;
  for (;;) {
    Result<size_t> n = in->Read(piece.get(), kPieceSize);
    if (!n) {
      copyError = n.error();
      break;
    }
    if (*n == 0) break;
    if (MaybeError e = out->Write(std::string_view(piece.get(), *n))) {
      copyError = std::move(e);
      break;
    }
  }
  out->Close();
  return copyError;
}

MaybeError FileOperations::Unzip(const std::string& archive, const std::string& destination) const {
  return unzip(archive, destination, nullptr);
}

MaybeError FileOperations::UnzipAgain(const std::string& archive, const std::string& unpacked,
                                      const std::string& destination) const {
  return unzip(archive, destination, &unpacked);
}

bool FileOperations::VerifyMD5(const std::string& path, const std::string& expected) const {
  return VerifyMD5(path, expected, std::nullopt);
}

bool FileOperations::VerifyMD5(const std::string& path, const std::string& expected,
                               const std::optional<WrittenDigest>& written) const {
  Result<InputFile> in = InputFile::Open(path);
  if (!in) {
    InfoLog().Printf("Error opening file for MD5 verification: %s", in.error().message().c_str());
    return false;
  }
  // The written digest speaks for this file only if it is the very file written, at the length
  // written; anything else (replaced, grown, cut) is read and digested afresh.
  bool unchanged = false;
  if (written) {
    Result<FileIdentity> identity = in->Identity();
    unchanged = identity && *identity == written->file;
  }
  Result<Md5Digest> digest = unchanged ? Result<Md5Digest>(written->md5) : digestOf(*in);
  if (!digest) {
    ErrorLog().Printf("Error calculating MD5: %s", digest.error().message().c_str());
    return false;
  }
  const std::string actual = HexDigest(*digest);
  InfoLog().Printf("File MD5: %s", actual.c_str());
  return actual == expected;
}

MaybeError FileOperations::WriteJSON(const std::string& path, const JsonValue& value) const {
  if (MaybeError e = MakeDirs(ParentPath(path))) return Error("failed to create directories: " + e->message());

  // The new text goes beside the file and replaces it whole: a failed write must not leave a
  // configuration file empty or cut short, since a later installation reads its identity back.
  const std::string fresh = path + ".tmp";
  Result<OutputFile> out = createReplacing(fresh, 0666);
  if (!out) return Error("failed to create file: " + out.error().message());
  const auto abandon = [&](const std::string& message) {
    out->Close();
    DeleteFileQuietly(fresh);
    return Error(message);
  };
  Result<std::string> text = EncodeJson(value, JsonLayout::Indented);
  if (!text) return abandon("failed to encode JSON: " + text.error().message());
  *text += '\n';
  if (MaybeError e = out->Write(*text)) return abandon("failed to encode JSON: " + e->message());
  if (MaybeError e = out->Flush()) return abandon("failed to encode JSON: " + e->message());
  out->Close();

  MakeWritable(path);
  if (MaybeError e = MoveFileOver(fresh, path)) {
    DeleteFileQuietly(fresh);
    return Error("failed to create file: " + e->message());
  }
  return std::nullopt;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  Result<InputFile> in = InputFile::Open(path);
  if (!in) return in.error();
  std::string content;
  char piece[64 * 1024];
  for (;;) {
    Result<size_t> n = in->Read(piece, sizeof piece);
    if (!n) return n.error();
    if (*n == 0) return content;
    content.append(piece, *n);
  }
}

MaybeError MakeDirs(const std::string& path) {
  Result<PathKind> kind = StatPath(path);
  if (kind && *kind == PathKind::Folder) return std::nullopt;
  if (kind && *kind == PathKind::File) return Error("mkdir " + path + ": not a directory");

  const std::string parent = ParentPath(path);
  if (parent != path && parent != "." && parent != CleanPath(path)) {
    if (MaybeError e = MakeDirs(parent)) return e;
  }
  MaybeError made = MakeDir(path);
  if (!made) return std::nullopt;
  // Someone else, or a trailing separator, may have made it meanwhile.
  Result<PathKind> after = StatPath(path);
  if (after && *after == PathKind::Folder) return std::nullopt;
  return made;
}

MaybeError CreateAdminOnlyDir(const std::string& path) {
  const std::string parent = ParentPath(path);
  if (parent != CleanPath(path) && parent != ".") {
    if (MaybeError e = MakeDirs(parent)) return e;
  }
  return MakeAdminOnlyDir(path);
}

}  // namespace vantor::utils
