#include "src/agent_authentication/host_facts.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "utils/text.h"

namespace vantor::agent_authentication {
namespace {

constexpr std::array<std::uint8_t, 12> kIpv4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The four IPv4 bytes of `bytes`, or nothing when it is not an IPv4 address in either form.
std::optional<std::array<std::uint8_t, 4>> ipv4Bytes(const std::vector<std::uint8_t>& bytes) {
  std::size_t start = 0;
  if (bytes.size() == 16 && std::equal(kIpv4MappedPrefix.begin(), kIpv4MappedPrefix.end(), bytes.begin())) {
    start = 12;
  } else if (bytes.size() != 4) {
    return std::nullopt;
  }
  return std::array<std::uint8_t, 4>{bytes[start], bytes[start + 1], bytes[start + 2], bytes[start + 3]};
}

}  // namespace

std::optional<std::vector<std::string>> privateIps(const std::vector<Adapter>& adapters) {
  std::vector<std::string> ips;
  for (const Adapter& adapter : adapters) {
    for (const InterfaceAddress& address : adapter.addresses) {
      if (!address.hasMask) continue;
      // ::1 is not IPv4 in either form, so only 127.0.0.0/8 needs excluding here.
      const std::optional<std::array<std::uint8_t, 4>> ip = ipv4Bytes(address.bytes);
      if (!ip || (*ip)[0] == 127) continue;
      std::string text;
      for (std::uint8_t byte : *ip) {
        if (!text.empty()) text += '.';
        text += std::to_string(byte);
      }
      ips.push_back(std::move(text));
    }
  }
  if (ips.empty()) return std::nullopt;
  return ips;
}

std::optional<std::vector<std::string>> macAddresses(const std::vector<Adapter>& adapters) {
  std::vector<std::string> macs;
  for (const Adapter& adapter : adapters) {
    if (adapter.hardwareAddress.empty()) continue;
    macs.push_back(utils::HexBytes(adapter.hardwareAddress, ":"));
  }
  if (macs.empty()) return std::nullopt;
  return macs;
}

std::int64_t memoryFigure(std::uint64_t totalPhysicalBytes) {
  // The server's unit is 1,024 x 102 bytes, not a mebibyte. The quotient of any uint64 fits int64.
  return static_cast<std::int64_t>(totalPhysicalBytes / 104448);
}

}  // namespace vantor::agent_authentication
