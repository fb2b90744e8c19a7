#include <windows.h>

#include <chrono>
#include <optional>

#include "utils/constants.h"
#include "utils/logger.h"
#include "utils/rest_client.h"
#include "utils/win/text.h"
#include "utils/win/winhttp.h"

namespace vantor::utils {
namespace {

using Clock = std::chrono::steady_clock;

// Newer SDK values, spelled out so that the Windows 7 headers build them.
constexpr DWORD kAccessTypeAutomaticProxy = 4;
constexpr DWORD kSecureProtocolTls12 = 0x00000800;
constexpr DWORD kSecureProtocolTls13 = 0x00002000;

constexpr std::chrono::seconds kProvisioningTimeLimit(30);

// The overall time limit of one exchange, from sending the request to the last byte of the body.
class Deadline {
 public:
  explicit Deadline(std::optional<std::chrono::milliseconds> limit)
      : limit_(limit), end_(limit ? Clock::now() + *limit : Clock::time_point::max()) {}

  bool limited() const { return limit_.has_value(); }
  bool passed() const { return limited() && Clock::now() >= end_; }

  // Milliseconds left, at least 1, for WinHTTP's per-phase time-outs.
  int remainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
  }

  Error exceeded(std::string_view method, const std::string& url) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*limit_).count();
    return Error(Sprintf("%.*s \"%s\": the %lld-second time limit was exceeded", static_cast<int>(method.size()),
                         method.data(), url.c_str(), static_cast<long long>(seconds)));
  }

 private:
  std::optional<std::chrono::milliseconds> limit_;
  Clock::time_point end_;
};

Error requestError(std::string_view method, const std::string& url, DWORD code) {
  return Error(std::string(method) + " \"" + url + "\": " + win::WinHttpErrorMessage(code));
}

class WinHttpReply : public HttpReply {
 public:
  WinHttpReply(std::shared_ptr<win::UniqueInternet> session, win::UniqueInternet connection,
               win::UniqueInternet request, int status, std::optional<unsigned long long> contentLength,
               Deadline deadline, std::string method, std::string url)
      : session_(std::move(session)),
        connection_(std::move(connection)),
        request_(std::move(request)),
        status_(status),
        contentLength_(contentLength),
        deadline_(deadline),
        method_(std::move(method)),
        url_(std::move(url)) {}

  ~WinHttpReply() override {
    // The request goes before its connection, and both before the session.
    request_.reset();
    connection_.reset();
  }

  int Status() const override { return status_; }

  Result<size_t> Read(char* buffer, size_t size) override {
    const win::WinHttpApi& api = win::WinHttp();
    if (deadline_.passed()) return deadline_.exceeded(method_, url_);
    if (deadline_.limited()) {
      DWORD timeout = static_cast<DWORD>(deadline_.remainingMs());
      api.SetOption(request_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    }
    DWORD read = 0;
    const DWORD want = size > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(size);
    if (!api.ReadData(request_.get(), buffer, want, &read)) {
      const DWORD code = GetLastError();
      if (code == ERROR_WINHTTP_TIMEOUT && deadline_.limited()) return deadline_.exceeded(method_, url_);
      return requestError(method_, url_, code);
    }
    if (deadline_.passed()) return deadline_.exceeded(method_, url_);
    received_ += read;
    // A connection closed before the announced length is a lost body, not its end.
    if (read == 0 && contentLength_ && received_ < *contentLength_) {
      return Error(method_ + " \"" + url_ + "\": unexpected end of the reply body");
    }
    return static_cast<size_t>(read);
  }

 private:
  std::shared_ptr<win::UniqueInternet> session_;
  win::UniqueInternet connection_;
  win::UniqueInternet request_;
  int status_;
  std::optional<unsigned long long> contentLength_;
  unsigned long long received_ = 0;
  Deadline deadline_;
  std::string method_;
  std::string url_;
};

class WinHttpClient : public HttpClient {
 public:
  WinHttpClient(std::shared_ptr<win::UniqueInternet> session, std::optional<std::chrono::milliseconds> limit)
      : session_(std::move(session)), limit_(limit) {}

  Result<std::unique_ptr<HttpReply>> Send(std::string_view method, const std::string& url,
                                          const HttpHeaders& headers, std::string_view body) override {
    const win::WinHttpApi& api = win::WinHttp();
    const Deadline deadline(limit_);
    if (!api.loaded() || !*session_) return requestError(method, url, ERROR_MOD_NOT_FOUND);

    const std::wstring wideUrl = win::Utf8ToWide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!api.CrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
      return requestError(method, url, GetLastError());
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    win::UniqueInternet connection(api.Connect(session_->get(), host.c_str(), parts.nPort, 0));
    if (!connection) return requestError(method, url, GetLastError());
    const std::wstring wideMethod = win::Utf8ToWide(method);
    win::UniqueInternet request(api.OpenRequest(connection.get(), wideMethod.c_str(), target.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return requestError(method, url, GetLastError());
    // Certificate checks stay at WinHTTP's defaults: no SECURITY_FLAG_IGNORE_* is ever set.

    if (deadline.limited()) {
      const int ms = deadline.remainingMs();
      api.SetTimeouts(request.get(), ms, ms, ms, ms);
    }

    std::wstring headerText;
    for (const auto& [name, value] : headers) headerText += win::Utf8ToWide(name + ": " + value + "\r\n");
    const DWORD bodySize = static_cast<DWORD>(body.size());
    if (!api.SendRequest(request.get(), headerText.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerText.c_str(),
                         headerText.empty() ? 0 : static_cast<DWORD>(-1),
                         const_cast<char*>(body.empty() ? nullptr : body.data()), bodySize, bodySize, 0)) {
      return failure(method, url, deadline);
    }
    if (deadline.limited()) {
      DWORD timeout = static_cast<DWORD>(deadline.remainingMs());
      api.SetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    }
    if (!api.ReceiveResponse(request.get(), nullptr)) return failure(method, url, deadline);
    if (deadline.passed()) return deadline.exceeded(method, url);

    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!api.QueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
      return requestError(method, url, GetLastError());
    }
    std::optional<unsigned long long> contentLength;
    wchar_t lengthText[32];
    DWORD lengthSize = sizeof lengthText;
    if (api.QueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, lengthText,
                         &lengthSize, WINHTTP_NO_HEADER_INDEX)) {
      contentLength = std::wcstoull(lengthText, nullptr, 10);
    }
    return std::unique_ptr<HttpReply>(new WinHttpReply(session_, std::move(connection), std::move(request),
                                                       static_cast<int>(status), contentLength, deadline,
                                                       std::string(method), url));
  }

 private:
  static Error failure(std::string_view method, const std::string& url, const Deadline& deadline) {
    const DWORD code = GetLastError();
    if (deadline.limited() && (code == ERROR_WINHTTP_TIMEOUT || deadline.passed())) {
      return deadline.exceeded(method, url);
    }
    return requestError(method, url, code);
  }

  std::shared_ptr<win::UniqueInternet> session_;
  std::optional<std::chrono::milliseconds> limit_;
};

std::shared_ptr<win::UniqueInternet> openSession() {
  const win::WinHttpApi& api = win::WinHttp();
  auto session = std::make_shared<win::UniqueInternet>();
  if (!api.loaded()) return session;
  const wchar_t* agent = L"VantorInstaller/1.0";
  // Windows' automatic proxy (system settings, WPAD, PAC) where it exists (8.1 and later), else the
  // machine's configured proxy.
  session->reset(api.Open(agent, kAccessTypeAutomaticProxy, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!*session) {
    session->reset(api.Open(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!*session) return session;
  // WinHTTP already refuses to follow HTTPS to HTTP; say so explicitly so no default can change it.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  api.SetOption(session->get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  // Windows 7 offers only TLS 1.0 unless asked; ask for TLS 1.2 (and 1.3 where known).
  DWORD protocols = kSecureProtocolTls12 | kSecureProtocolTls13;
  if (!api.SetOption(session->get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = kSecureProtocolTls12;
    api.SetOption(session->get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return session;
}

}  // namespace

std::shared_ptr<HttpClient> NewWinHttpClient(std::optional<std::chrono::milliseconds> timeLimit) {
  return std::make_shared<WinHttpClient>(openSession(), timeLimit);
}

RestClient NewClient() {
  RestClient client;
  client.BaseURL = std::string(ProvisioningBaseURL);
  client.HTTPClient = NewWinHttpClient(kProvisioningTimeLimit);
  return client;
}

RestClient NewClientNoTimeOut() {
  RestClient client;
  client.BaseURL = std::string(ProvisioningBaseURL);
  client.HTTPClient = NewWinHttpClient(std::nullopt);
  return client;
}

}  // namespace vantor::utils
