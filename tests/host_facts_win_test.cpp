// The host facts as this module reads them, against what the system reports through other interfaces:
// Winsock's host name, the performance counters' page count and the IPv4 adapter table.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <psapi.h>

#include "src/agent_authentication/host_facts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantor::agent_authentication {
namespace {

std::string dotted(const std::vector<std::uint8_t>& b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

TEST(HostFactsWin, HostNameIsTheOneWinsockGives) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  char winsockName[256] = "";
  const int failed = gethostname(winsockName, sizeof winsockName);
  WSACleanup();
  ASSERT_EQ(failed, 0);

  const utils::Result<std::string> host = readHostName();
  ASSERT_TRUE(host) << host.error().message();
  EXPECT_EQ(*host, winsockName);
}

TEST(HostFactsWin, MemoryIsThePhysicalPagesThePerformanceCountersGive) {
  PERFORMANCE_INFORMATION performance{};
  performance.cb = sizeof performance;
  ASSERT_TRUE(K32GetPerformanceInfo(&performance, sizeof performance));
  const std::uint64_t total = readTotalPhysicalMemory();
  EXPECT_GT(total, 0u);
  EXPECT_EQ(total / performance.PageSize, performance.PhysicalTotal);
}

// The adapter table lists the adapters that carry IPv4, with their hardware and IPv4 addresses: each
// must be among those listAdapters gives, and each non-loopback IPv4 unicast address it gives must be
// in the table.
TEST(HostFactsWin, AdaptersAgreeWithTheIpv4AdapterTable) {
  const utils::Result<std::vector<Adapter>> adapters = listAdapters();
  ASSERT_TRUE(adapters) << adapters.error().message();
  std::set<std::vector<std::uint8_t>> hardware;
  std::set<std::string> ipv4;
  for (const Adapter& adapter : *adapters) {
    if (!adapter.hardwareAddress.empty()) hardware.insert(adapter.hardwareAddress);
    for (const InterfaceAddress& address : adapter.addresses) {
      ASSERT_TRUE(address.bytes.size() == 4 || address.bytes.size() == 16) << address.bytes.size();
      if (address.hasMask && address.bytes.size() == 4 && address.bytes[0] != 127) ipv4.insert(dotted(address.bytes));
    }
  }

  std::vector<ULONGLONG> buffer(64 * 1024 / sizeof(ULONGLONG));
  ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
  auto* table = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  const ULONG result = GetAdaptersInfo(table, &size);
  ASSERT_TRUE(result == NO_ERROR || result == ERROR_NO_DATA) << result;
  std::set<std::string> tableIpv4;
  for (const IP_ADAPTER_INFO* a = result == NO_ERROR ? table : nullptr; a != nullptr; a = a->Next) {
    SCOPED_TRACE(a->AdapterName);
    if (a->AddressLength > 0) {
      EXPECT_TRUE(hardware.contains(std::vector<std::uint8_t>(a->Address, a->Address + a->AddressLength)));
    }
    for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip != nullptr; ip = ip->Next) {
      const std::string text = ip->IpAddress.String;
      if (text != "0.0.0.0") tableIpv4.insert(text);
    }
  }
  EXPECT_EQ(ipv4, tableIpv4);
}

}  // namespace
}  // namespace vantor::agent_authentication
