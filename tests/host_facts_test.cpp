#include "src/agent_authentication/host_facts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vantor::agent_authentication {
namespace {

using Texts = std::optional<std::vector<std::string>>;

InterfaceAddress unicast(std::initializer_list<std::uint8_t> bytes) { return {bytes, true}; }
InterfaceAddress anycast(std::initializer_list<std::uint8_t> bytes) { return {bytes, false}; }

InterfaceAddress mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return unicast({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d});
}

// 2001:db8::1
const InterfaceAddress kDocIpv6 = unicast({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
// ::1
const InterfaceAddress kIpv6Loopback = unicast({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

Adapter withAddresses(std::vector<InterfaceAddress> addresses) { return {{}, std::move(addresses)}; }
Adapter withMac(std::vector<std::uint8_t> mac) { return {std::move(mac), {}}; }

TEST(PrivateIps, ListsUnicastIpv4AddressesExceptLoopback) {
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    Texts want;
  };
  const Case cases[] = {
      {"no adapters give the absent list", {}, std::nullopt},
      {"only 127.0.0.1 gives the absent list", {withAddresses({unicast({127, 0, 0, 1})})}, std::nullopt},
      {"every address in 127/8 is loopback", {withAddresses({unicast({127, 255, 255, 254})})}, std::nullopt},
      {"::1 is not listed", {withAddresses({kIpv6Loopback})}, std::nullopt},
      {"IPv6 beside IPv4 on one adapter keeps the IPv4 only",
       {withAddresses({unicast({10, 0, 0, 5}), kDocIpv6})},
       Texts({"10.0.0.5"})},
      {"public and link-local addresses are listed",
       {withAddresses({unicast({8, 8, 4, 4}), unicast({169, 254, 10, 20})})},
       Texts({"8.8.4.4", "169.254.10.20"})},
      {"the IPv4-mapped form is written as dotted decimal",
       {withAddresses({mapped(192, 168, 1, 20)})},
       Texts({"192.168.1.20"})},
      {"a mapped loopback address is still loopback", {withAddresses({mapped(127, 0, 0, 1)})}, std::nullopt},
      {"sixteen bytes that are almost the mapped form are IPv6",
       {withAddresses({unicast({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 10, 0, 0, 1})})},
       std::nullopt},
      {"bare (anycast) entries are skipped",
       {withAddresses({anycast({10, 0, 0, 9}), unicast({10, 0, 0, 5})})},
       Texts({"10.0.0.5"})},
      {"addresses of other lengths are skipped", {withAddresses({unicast({10, 0, 0, 5, 1}), unicast({})})},
       std::nullopt},
      {"adapter and address order is kept and duplicates stay",
       {withAddresses({unicast({127, 0, 0, 1}), unicast({192, 168, 0, 2}), unicast({10, 1, 2, 3})}),
        withAddresses({}),
        withAddresses({kDocIpv6, unicast({192, 168, 0, 2}), unicast({255, 255, 255, 255})})},
       Texts({"192.168.0.2", "10.1.2.3", "192.168.0.2", "255.255.255.255"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(privateIps(c.adapters), c.want);
  }
}

TEST(MacAddresses, WritesLowerCaseHexPairsAndSkipsAdaptersWithoutOne) {
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    Texts want;
  };
  const Case cases[] = {
      {"no adapters give the absent list", {}, std::nullopt},
      {"only a loopback adapter without a hardware address gives the absent list",
       {withAddresses({unicast({127, 0, 0, 1})})},
       std::nullopt},
      {"six bytes give seventeen characters", {withMac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})},
       Texts({"00:1a:2b:3c:4d:5e"})},
      {"an eight-byte tunnel address gives twenty-three characters",
       {withMac({0, 0, 0, 0, 0, 0, 0, 0xE0})},
       Texts({"00:00:00:00:00:00:00:e0"})},
      {"a single byte has no separator", {withMac({0xFF})}, Texts({"ff"})},
      {"adapter order is kept, adapters without an address are skipped, duplicates stay",
       {withMac({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}), withMac({}),
        withMac({0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50}), withMac({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF})},
       Texts({"aa:bb:cc:dd:ee:ff", "02:00:4c:4f:4f:50", "aa:bb:cc:dd:ee:ff"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(macAddresses(c.adapters), c.want);
  }
}

TEST(MemoryFigure, DividesBy104448RoundingDown) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::int64_t want;
  };
  const Case cases[] = {
      {"a failed query", 0, 0},
      {"just under one unit", 104447, 0},
      {"exactly one unit", 104448, 1},
      {"eight GiB, not 8192", 8ULL << 30, 82241},
      {"the largest byte count still fits", UINT64_MAX, 176611750092960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(memoryFigure(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace vantor::agent_authentication
