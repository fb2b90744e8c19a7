#include "main/elevation.h"

#include <gtest/gtest.h>

namespace vantor::app {
namespace {

TEST(DecideElevated, AsksAgainThroughAnOpenedTokenOnlyWhereThePseudoHandleIsUnknown) {
  const TokenElevationAnswer yes{true, 0, 4, 1};
  const TokenElevationAnswer no{true, 0, 4, 0};
  const TokenElevationAnswer invalidHandle{false, kErrorInvalidHandle, 0, 0};
  struct Case {
    const char* name;
    TokenElevationAnswer pseudo;
    std::optional<TokenElevationAnswer> opened;  // nothing: the token cannot be opened
    bool want;
    bool asksOpened;
  };
  const Case cases[] = {
      {"Windows 8 and later, elevated", yes, no, true, false},
      {"Windows 8 and later, not elevated", no, yes, false, false},
      {"an answer of the wrong size counts as not elevated", {true, 0, 8, 1}, yes, false, false},
      {"another failure is not retried", {false, 5, 0, 0}, yes, false, false},
      {"Windows 7, elevated", invalidHandle, yes, true, true},
      {"Windows 7, not elevated", invalidHandle, no, false, true},
      {"Windows 7, token cannot be opened", invalidHandle, std::nullopt, false, true},
      {"Windows 7, the second query fails", invalidHandle, TokenElevationAnswer{false, 5, 0, 1}, false, true},
      {"Windows 7, the second answer has the wrong size", invalidHandle, TokenElevationAnswer{true, 0, 2, 1}, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool askedOpened = false;
    const bool got = DecideElevated([&] { return c.pseudo; },
                                    [&] {
                                      askedOpened = true;
                                      return c.opened;
                                    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(askedOpened, c.asksOpened);
  }
}

}  // namespace
}  // namespace vantor::app
