#include "src/agent_authentication/host_facts.h"

#include <gtest/gtest.h>

namespace vantor::agent_authentication {
namespace {

TEST(HostFactsWin, ReadsTheRealHostsAdaptersNameAndMemory) {
  const utils::Result<std::vector<Adapter>> adapters = listAdapters();
  ASSERT_TRUE(adapters) << adapters.error().message();
  EXPECT_FALSE(adapters->empty());
  for (const Adapter& adapter : *adapters) {
    for (const InterfaceAddress& address : adapter.addresses) {
      EXPECT_TRUE(address.bytes.size() == 4 || address.bytes.size() == 16) << address.bytes.size();
    }
  }

  const utils::Result<std::string> host = readHostName();
  ASSERT_TRUE(host) << host.error().message();
  EXPECT_FALSE(host->empty());
  EXPECT_EQ(host->find('\0'), std::string::npos);

  EXPECT_GT(readTotalPhysicalMemory(), 0u);
}

}  // namespace
}  // namespace vantor::agent_authentication
