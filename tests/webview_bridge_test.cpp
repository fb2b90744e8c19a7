#include "main/webview/bridge.h"
#include "main/webview/page_site.h"
#include "main/webview/single_instance.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/fake_provisioning.h"
#include "utils/text/json.h"

namespace vantor::webview {
namespace {

TEST(DecodeMessage, ReadsTheFourBoundMethods) {
  struct Case {
    const char* json;
    Method method;
    std::int64_t id;
    std::string key, feature;
  };
  const Case cases[] = {
      {R"({"kind":"call","id":1,"method":"Install","args":[" key with blanks ","NETWORK_SCANNER"]})", Method::Install, 1,
       " key with blanks ", "NETWORK_SCANNER"},
      {R"({"kind":"call","id":2,"method":"Process","args":["k","GENERIC_AGENT"]})", Method::Process, 2, "k",
       "GENERIC_AGENT"},
      {R"({"kind":"call","id":3,"method":"ContinueInstallation","args":[]})", Method::ContinueInstallation, 3, "", ""},
      {R"({"args":[],"method":"Exit","id":9007199254740991,"kind":"call"})", Method::Exit, 9007199254740991, "", ""},
      {R"({"kind":"call","id":4,"method":"Install","args":["",""]})", Method::Install, 4, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const DecodedMessage decoded = DecodeMessage(c.json);
    ASSERT_TRUE(decoded.call) << decoded.error;
    EXPECT_EQ(decoded.call->method, c.method);
    EXPECT_EQ(decoded.call->id, c.id);
    EXPECT_EQ(decoded.call->key, c.key);
    EXPECT_EQ(decoded.call->feature, c.feature);
  }
}

TEST(DecodeMessage, RefusesEverythingElseNamingTheIdWhenItCan) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> id;
    std::string error;
  };
  const Case cases[] = {
      {"not json", std::nullopt, "a bridge message must be a JSON object"},
      {R"("Install")", std::nullopt, "a bridge message must be a JSON object"},
      {R"({"kind":"event","id":1,"method":"Exit","args":[]})", std::nullopt, "a bridge message must be of kind \"call\""},
      {R"({"kind":"call","method":"Exit","args":[]})", std::nullopt, "a call's id must be a whole number from 1 up"},
      {R"({"kind":"call","id":0,"method":"Exit","args":[]})", std::nullopt, "a call's id must be a whole number from 1 up"},
      {R"({"kind":"call","id":1.5,"method":"Exit","args":[]})", std::nullopt, "a call's id must be a whole number from 1 up"},
      {R"({"kind":"call","id":"1","method":"Exit","args":[]})", std::nullopt, "a call's id must be a whole number from 1 up"},
      {R"({"kind":"call","id":5,"method":"Startup","args":[]})", 5,
       "unknown method; the bound methods are Install, Process, ContinueInstallation and Exit"},
      {R"({"kind":"call","id":5,"method":"Shutdown","args":[]})", 5,
       "unknown method; the bound methods are Install, Process, ContinueInstallation and Exit"},
      {R"({"kind":"call","id":5,"method":"install","args":["k","f"]})", 5,
       "unknown method; the bound methods are Install, Process, ContinueInstallation and Exit"},
      {R"({"kind":"call","id":6,"method":"Install","args":["k"]})", 6, "Install takes two texts"},
      {R"({"kind":"call","id":6,"method":"Install","args":["k",null]})", 6, "Install takes two texts"},
      {R"({"kind":"call","id":6,"method":"Process","args":["k","f","x"]})", 6, "Process takes two texts"},
      {R"({"kind":"call","id":7,"method":"Exit","args":["now"]})", 7, "Exit takes no arguments"},
      {R"({"kind":"call","id":7,"method":"ContinueInstallation"})", 7, "ContinueInstallation takes no arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const DecodedMessage decoded = DecodeMessage(c.json);
    EXPECT_FALSE(decoded.call);
    EXPECT_EQ(decoded.id, c.id);
    EXPECT_EQ(decoded.error, c.error);
  }
}

TEST(EncodeMessages, GivesThePageOneJsonObjectPerMessage) {
  EXPECT_EQ(EncodeEvent("showConfirm", "Install for <b>ACME</b>?\n"),
            R"({"kind":"event","name":"showConfirm","text":"Install for \u003cb\u003eACME\u003c/b\u003e?\n"})");
  EXPECT_EQ(EncodeEvent("showError", ""), R"({"kind":"event","name":"showError","text":""})");
  EXPECT_EQ(EncodeReturn(12), R"({"id":12,"kind":"return"})");
  EXPECT_EQ(EncodeError(3, "Exit takes no arguments"),
            R"({"id":3,"kind":"error","message":"Exit takes no arguments"})");
  // The page reads the texts back unchanged.
  const utils::Result<utils::JsonValue> back = utils::ParseJson(EncodeEvent("showProgressMessage", "caf\xc3\xa9 & <tea>"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->asObject()->at("text").asString(), "caf\xc3\xa9 & <tea>");
}

TEST(InvokeCall, RunsTheNamedHandlerMethod) {
  std::vector<std::string> seen;
  testutil::FakeProvisioning provisioning(
      [&](const std::string& key, const std::string& type) {
        seen.push_back("authenticate " + key + " " + type);
        agent_authentication::AuthenticationResult allowed;
        allowed.success = true;
        allowed.data = *utils::ParseJson(R"({"validIKey":true,"allowInstallation":true})")->asObject();
        return allowed;
      },
      [&](const std::string& key, const std::string& type, const agent_install::ProgressCallback&) {
        seen.push_back("install " + key + " " + type);
        return true;
      });
  gui::HandlerHost host;
  host.provisioning = provisioning.host();
  host.exitProcess = [&](int status) { seen.push_back("exit " + std::to_string(status)); };
  host.writeStdout = [](std::string_view) {};
  gui::Handler handler(host);
  struct Recorder : gui::ShellContext {
    void EmitEvent(const std::string&, const std::string&) override {}
  } shell;
  handler.Startup(&shell);

  InvokeCall(*DecodeMessage(R"({"kind":"call","id":1,"method":"Install","args":["KEY-1","NETWORK_SCANNER"]})").call,
             handler);
  InvokeCall(*DecodeMessage(R"({"kind":"call","id":2,"method":"Process","args":["KEY-2","REMOTE_SCANNER"]})").call,
             handler);
  InvokeCall(*DecodeMessage(R"({"kind":"call","id":3,"method":"ContinueInstallation","args":[]})").call, handler);
  InvokeCall(*DecodeMessage(R"({"kind":"call","id":4,"method":"Exit","args":[]})").call, handler);
  EXPECT_EQ(seen, (std::vector<std::string>{"authenticate KEY-1 NETWORK_SCANNER", "authenticate KEY-2 REMOTE_SCANNER",
                                            "install KEY-1 NETWORK_SCANNER", "exit 0"}));
}

TEST(PageOrigin, AdmitsOnlyThePrivateOrigin) {
  EXPECT_TRUE(IsPageOrigin("https://vantor.invalid/"));
  EXPECT_TRUE(IsPageOrigin("https://vantor.invalid"));
  EXPECT_TRUE(IsPageOrigin("https://vantor.invalid/assets/index.js?x=1"));
  EXPECT_FALSE(IsPageOrigin("https://vantor.invalid.example.com/"));
  EXPECT_FALSE(IsPageOrigin("https://vantor.invalid@example.com/"));
  EXPECT_FALSE(IsPageOrigin("https://vantor.invalid:8443/"));
  EXPECT_FALSE(IsPageOrigin("http://vantor.invalid/"));
  EXPECT_FALSE(IsPageOrigin("https://www.brightmoor.com/"));
  EXPECT_FALSE(IsPageOrigin("about:blank"));
  EXPECT_FALSE(IsPageOrigin(""));
}

TEST(CompanySite, OnlyTheFooterLinksAddressIsOpened) {
  struct Case {
    const char* uri;
    bool open;
  };
  const Case cases[] = {
      {"https://www.brightmoor.com", true},
      {"https://www.brightmoor.com/", true},
      {"https://www.brightmoor.com//", false},
      {"https://www.brightmoor.com/careers", false},
      {"https://www.brightmoor.com/?q=1", false},
      {"https://www.brightmoor.com#top", false},
      {"https://www.brightmoor.com.example.com/", false},
      {"https://www.brightmoor.com@example.com/", false},
      {"https://www.brightmoor.com:8443/", false},
      {"http://www.brightmoor.com/", false},
      {"https://WWW.BRIGHTMOOR.COM/", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"https://vantor.invalid/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(IsCompanySite(c.uri), c.open);
  }
}

const EmbeddedFile kTree[] = {
    {"index.html", "<!doctype html>"},
    {"assets/index.js", "console.log(1)"},
    {"assets/index.css", "body{}"},
    {"assets/logo.png", std::string_view("\x89PNG\0", 5)},
};

TEST(AnswerRequest, ServesTheTreeFromMemory) {
  struct Case {
    const char* method;
    const char* uri;
    int status;
    std::string contentType;
    std::string_view body;
  };
  const Case cases[] = {
      {"GET", "https://vantor.invalid/", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"GET", "https://vantor.invalid", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"GET", "https://vantor.invalid/index.html", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"GET", "https://vantor.invalid/assets/index.js?v=2#top", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"GET", "https://vantor.invalid/assets/index.css", 200, "text/css; charset=utf-8", "body{}"},
      {"GET", "https://vantor.invalid/assets/logo.png", 200, "image/png", std::string_view("\x89PNG\0", 5)},
      {"HEAD", "https://vantor.invalid/assets/index.css", 200, "text/css; charset=utf-8", ""},
      {"GET", "https://vantor.invalid/favicon.ico", 404, "", ""},
      {"GET", "https://vantor.invalid/assets/../index.html", 404, "", ""},
      {"GET", "https://vantor.invalid/ASSETS/index.js", 404, "", ""},
      {"GET", "https://vantor.invalid/assets/", 404, "", ""},
      {"GET", "https://example.com/index.html", 404, "", ""},
      {"POST", "https://vantor.invalid/", 405, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.uri);
    const SiteResponse response = AnswerRequest(kTree, c.method, c.uri);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_NE(response.headers.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_NE(response.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
    const size_t type = response.headers.find("Content-Type: ");
    EXPECT_EQ(type == std::string::npos ? std::string() : response.headers.substr(type + 14), c.contentType);
  }
}

TEST(ContentTypeFor, KnowsThePagesKindsOfFile) {
  EXPECT_EQ(ContentTypeFor("a/b.svg"), "image/svg+xml");
  EXPECT_EQ(ContentTypeFor("fonts/x.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeFor("data.json"), "application/json");
  EXPECT_EQ(ContentTypeFor("README"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor("dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor("page.HTML"), "application/octet-stream");
}

TEST(CheckPageTree, RefusesATreeWithoutIndexHtml) {
  EXPECT_FALSE(CheckPageTree(kTree).has_value());
  const EmbeddedFile withoutIndex[] = {{"assets/index.js", "x"}, {"sub/index.html", "y"}};
  const utils::MaybeError refused = CheckPageTree(withoutIndex);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message(), "the page tree holds no index.html");
}

TEST(DecideInstance, HandsOverOnlyToAFirstInstanceWhoseWindowIsThere) {
  EXPECT_EQ(DecideInstance(LockState::Acquired, false), InstanceDecision::RunAsOnlyInstance);
  EXPECT_EQ(DecideInstance(LockState::Acquired, true), InstanceDecision::RunAsOnlyInstance);
  EXPECT_EQ(DecideInstance(LockState::HeldElsewhere, true), InstanceDecision::HandOverAndExit);
  EXPECT_EQ(DecideInstance(LockState::HeldElsewhere, false), InstanceDecision::RunAsOnlyInstance);
  EXPECT_EQ(DecideInstance(LockState::Failed, true), InstanceDecision::RunAsOnlyInstance);
}

TEST(HandOver, RoundTripsArgumentsAndWorkingFolder) {
  const HandOver handOver{{"-k", "with \"quotes\" and blanks", "caf\xc3\xa9"}, "C:\\Users\\a b\\Downloads"};
  const std::string bytes = EncodeHandOver(handOver);
  EXPECT_EQ(bytes.find('\0'), std::string::npos);
  const utils::Result<HandOver> back = DecodeHandOver(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, handOver);
  EXPECT_FALSE(DecodeHandOver("{\"args\":[1],\"workingFolder\":\"C:\\\\\"}"));
  EXPECT_FALSE(DecodeHandOver("{}"));
  EXPECT_FALSE(DecodeHandOver(""));
  EXPECT_EQ(LockName("Brightmoor-Vantor"), "Global\\Brightmoor-Vantor");
}

}  // namespace
}  // namespace vantor::webview
