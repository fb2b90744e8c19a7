// The handle owner: what it closes and when, through a kind of handle that records its closes, and
// against a real kernel event that a wrong close would leave unusable.
#include "utils/win/unique.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantor::win {
namespace {

// Handles are small numbers, 0 is the invalid one; every close is recorded in order.
struct RecordingTraits {
  using Handle = int;
  static int invalid() { return 0; }
  static void close(int h) { closed.push_back(h); }
  static std::vector<int> closed;
};
std::vector<int> RecordingTraits::closed;
using Recorded = Unique<RecordingTraits>;

// Stands in for a system call that hands a new handle back through an out-parameter.
bool openInto(int* slot, int handle) {
  *slot = handle;
  return true;
}

class UniqueOwner : public ::testing::Test {
 protected:
  void SetUp() override { RecordingTraits::closed.clear(); }
};

TEST_F(UniqueOwner, PutClosesWhatItHeldAndOwnsWhatTheCalleeWrote) {
  {
    Recorded owner;
    ASSERT_TRUE(openInto(owner.put(), 7));
    EXPECT_EQ(owner.get(), 7);
    EXPECT_TRUE(RecordingTraits::closed.empty()) << "an empty owner has nothing to close";

    ASSERT_TRUE(openInto(owner.put(), 8));
    EXPECT_EQ(owner.get(), 8);
    EXPECT_EQ(RecordingTraits::closed, std::vector<int>{7}) << "the first handle is closed before the slot is reused";
  }
  EXPECT_EQ(RecordingTraits::closed, (std::vector<int>{7, 8})) << "the last handle is closed with the owner";
}

TEST_F(UniqueOwner, PutLeavesTheOwnerEmptyWhenTheCalleeWritesNothing) {
  Recorded owner(5);
  int* slot = owner.put();
  EXPECT_EQ(*slot, 0) << "a failed call that writes nothing must leave an empty owner, not the closed handle";
  EXPECT_FALSE(owner);
  EXPECT_EQ(RecordingTraits::closed, std::vector<int>{5});
}

TEST_F(UniqueOwner, ResetClosesEachHandleOnceAndNeverTheOneItIsGiven) {
  struct Case {
    const char* name;
    int held;
    int given;
    std::vector<int> closedByReset;
  };
  const Case cases[] = {
      {"another handle", 3, 4, {3}},
      {"the handle it holds", 3, 3, {}},
      {"nothing", 3, 0, {3}},
      {"a handle, while empty", 0, 4, {}},
      {"nothing, while empty", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTraits::closed.clear();
    {
      Recorded owner(c.held);
      owner.reset(c.given);
      EXPECT_EQ(RecordingTraits::closed, c.closedByReset);
      EXPECT_EQ(owner.get(), c.given);
      RecordingTraits::closed.clear();
    }
    EXPECT_EQ(RecordingTraits::closed, c.given == 0 ? std::vector<int>{} : std::vector<int>{c.given})
        << "the owner closes what it holds at the end, once";
  }
}

TEST_F(UniqueOwner, MovesAndReleasesWithoutClosing) {
  {
    Recorded first(1);
    Recorded second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), 1);
    Recorded third(2);
    third = std::move(second);
    EXPECT_EQ(RecordingTraits::closed, std::vector<int>{2}) << "the handle moved over is closed";
    EXPECT_EQ(third.get(), 1);
    EXPECT_EQ(third.release(), 1);
    EXPECT_FALSE(third);
  }
  EXPECT_EQ(RecordingTraits::closed, std::vector<int>{2}) << "a released handle is the caller's to close";
}

TEST(UniqueHandle, KeepsARealEventOpenWhenResetToItself) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  event.reset(event.get());
  EXPECT_TRUE(SetEvent(event.get())) << "the event was closed: " << GetLastError();
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
}

TEST(UniqueKey, ReceivesARealKeyThroughPut) {
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  ASSERT_TRUE(key);
  DWORD subkeys = 0;
  EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_GT(subkeys, 0u);
}

}  // namespace
}  // namespace vantor::win
