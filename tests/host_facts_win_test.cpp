#include "src/agent_authentication/host_facts.h"

#include <gtest/gtest.h>

namespace vantor::agent_authentication {
namespace {

TEST(HostFactsWin, ReadsTheRealHostsAdaptersNameAndMemory) {
  const AdapterListing listing = listAdapters();
  EXPECT_EQ(listing.error, "");
  EXPECT_FALSE(listing.adapters.empty());
  for (const Adapter& adapter : listing.adapters) {
    for (const InterfaceAddress& address : adapter.addresses) {
      EXPECT_TRUE(address.bytes.size() == 4 || address.bytes.size() == 16) << address.bytes.size();
    }
  }

  const HostNameReading host = readHostName();
  EXPECT_EQ(host.error, "");
  EXPECT_FALSE(host.name.empty());
  EXPECT_EQ(host.name.find('\0'), std::string::npos);

  EXPECT_GT(readTotalPhysicalMemory(), 0u);
}

}  // namespace
}  // namespace vantor::agent_authentication
