#include "utils/rest_client.h"

#include <gtest/gtest.h>


namespace vantor::utils {
namespace {

TEST(DecodeAPIResponse, ReadsTheEnvelopeAsTheReplyGivesIt) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    bool success;
    const char* data;  // compact JSON of Data, or nullptr for none
    const char* error;
  };
  const Case cases[] = {
      {"not JSON", "<html>", false, false, nullptr, ""},
      {"empty body", "", false, false, nullptr, ""},
      {"a JSON array", "[1,2]", false, false, nullptr, ""},
      {"a bare text", "\"ok\"", false, false, nullptr, ""},
      {"JSON null", "null", true, false, nullptr, ""},
      {"no envelope members", "{\"validIKey\":true}", true, false, nullptr, ""},
      {"all three members", "{\"success\":true,\"data\":{\"a\":1},\"error\":\"e\"}", true, true, "{\"a\":1}", "e"},
      {"names in another case", "{\"SUCCESS\":true,\"Error\":\"x\",\"DATA\":[1]}", true, true, "[1]", "x"},
      {"null members count as absent", "{\"success\":null,\"error\":null,\"data\":null}", true, false, nullptr, ""},
      {"success as text spoils it", "{\"success\":\"yes\"}", false, false, nullptr, ""},
      {"error as number keeps the rest", "{\"success\":true,\"error\":5,\"data\":{}}", false, true, "{}", ""},
      {"an overflowing number outside the envelope", "{\"success\":true,\"n\":1e400}", true, true, nullptr, ""},
      {"an overflowing number after an escaped quote", "{\"s\":\"a\\\"1e400\",\"n\":-1e999,\"success\":true}", true,
       true, nullptr, ""},
      {"an overflowing number inside data", "{\"data\":{\"n\":1e400},\"success\":true,\"error\":\"x\"}", false, true,
       nullptr, "x"},
      {"an overflowing success", "{\"success\":1e400}", false, false, nullptr, ""},
      {"a malformed overflowing number", "{\"success\":true,\"n\":01e400}", false, false, nullptr, ""},
      {"a malformed overflowing fraction", "{\"success\":true,\"n\":1.e400}", false, false, nullptr, ""},
      {"a NUL byte after the reply", std::string("{\"success\":true}\0{", 18), false, false, nullptr, ""},
      {"a tiny number is zero, not an overflow", "{\"success\":true,\"data\":1e-400}", true, true, "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APIResponse response;
    EXPECT_EQ(DecodeAPIResponse(c.body, response), c.ok);
    EXPECT_EQ(response.Success, c.success);
    EXPECT_EQ(response.Error, c.error);
    if (c.data == nullptr) {
      EXPECT_FALSE(response.Data.has_value());
    } else {
      ASSERT_TRUE(response.Data.has_value());
      EXPECT_EQ(EncodeJson(*response.Data).value(), c.data);
    }
  }
}

}  // namespace
}  // namespace vantor::utils
