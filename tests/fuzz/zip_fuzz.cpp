// Fuzzes the ZIP reader, the checks made before unpacking and the entry path rule with whole archives.
// Beyond memory errors it checks the reader's promises: errors are safe in a log line, an entry never
// yields more than its recorded size and ends only when it has yielded exactly that, and an accepted
// entry name lands inside the destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/files/zip.h"

namespace {

using vantor::utils::CheckZipBeforeUnpacking;
using vantor::utils::MemoryZipSource;
using vantor::utils::Result;
using vantor::utils::ZipEntry;
using vantor::utils::ZipEntryStream;
using vantor::utils::ZipEntryTarget;
using vantor::utils::ZipReader;

void check(bool condition) {
  if (!condition) std::abort();
}

// No control characters: an entry name in a message is always quoted with escapes.
bool loggable(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Output read from one entry at most, so that a claimed size of gigabytes cannot stall the run.
constexpr std::uint64_t kReadLimit = 8u << 20;
constexpr int kEntryLimit = 5000;

void checkTarget(const std::string& name) {
  const std::string destination = "C:\\dest";
  Result<std::string> target = ZipEntryTarget(destination, name);
  if (!target) {
    check(loggable(target.error().message()));
    return;
  }
  check(*target == destination || target->starts_with(destination + "\\"));
  const std::string_view rest = std::string_view(*target).substr(destination.size());
  check(rest.find(':') == std::string_view::npos);
  check(rest.find("\\..\\") == std::string_view::npos && !rest.ends_with("\\.."));
  check(rest.find('/') == std::string_view::npos && rest.find("\\\\") == std::string_view::npos);
}

void readEntry(ZipReader& reader, const ZipEntry& entry) {
  Result<ZipEntryStream> data = reader.OpenEntry(entry);
  if (!data) {
    check(loggable(data.error().message()));
    return;
  }
  char buffer[4096];
  std::uint64_t total = 0;
  while (total < kReadLimit) {
    Result<size_t> n = data->Read(buffer, sizeof buffer);
    if (!n) {
      check(loggable(n.error().message()));
      return;
    }
    if (*n == 0) {
      check(total == entry.UncompressedSize);
      return;
    }
    total += *n;
    check(total <= entry.UncompressedSize);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryZipSource source(std::string_view(reinterpret_cast<const char*>(data), size));
  Result<ZipReader> reader = ZipReader::Open(source);
  if (!reader) {
    check(loggable(reader.error().message()));
    return 0;
  }
  for (std::uint64_t freeSpace : {std::uint64_t{0}, std::uint64_t{1} << 20, ~std::uint64_t{0}}) {
    const vantor::utils::MaybeError refused = CheckZipBeforeUnpacking(*reader, "C:\\dest", freeSpace);
    if (refused) check(loggable(refused->message()));
  }
  ZipReader::Cursor cursor = reader->Entries();
  for (int count = 0; count < kEntryLimit; ++count) {
    Result<std::optional<ZipEntry>> entry = cursor.Next();
    check(entry.ok());  // the whole directory was checked when the archive was opened
    if (!*entry) break;
    checkTarget((*entry)->Name);
    readEntry(*reader, **entry);
  }
  return 0;
}
