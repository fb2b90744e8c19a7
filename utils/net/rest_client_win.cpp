#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "utils/constants.h"
#include "utils/logging/logger.h"
#include "utils/net/http_deadline.h"
#include "utils/net/rest_client.h"
#include "utils/win/text.h"
#include "utils/win/winhttp.h"

namespace vantor::utils {
namespace {

// Newer SDK values, spelled out so that the Windows 7 headers build them.
constexpr DWORD kAccessTypeAutomaticProxy = 4;
constexpr DWORD kSecureProtocolTls12 = 0x00000800;
constexpr DWORD kSecureProtocolTls13 = 0x00002000;

constexpr std::chrono::seconds kProvisioningTimeLimit(30);
// A request without an overall limit (a download, which may take as long as it takes) must still get
// the server's reply, connection and TLS handshake included, within this time: a server that accepts
// the connection and then says nothing would otherwise hold the installation forever.
constexpr std::chrono::seconds kReplyWaitLimit(60);

// The most a single read hands over; Read's callers ask for pieces of this size.
constexpr DWORD kReadPieceSize = 256 * 1024;

// What WinHTTP's status callback reaches for one request: the step being waited for and the memory
// WinHTTP works on while a step runs. WinHTTP holds a share of it from the moment it is attached to
// the request until the request's last notification (HANDLE_CLOSING): a request closed at the
// deadline may still report, and may still be writing into `piece`, after its owner has returned.
struct Exchange {
  StepWaiter step;
  std::wstring headers;
  std::string body;
  std::unique_ptr<char[]> piece{new char[kReadPieceSize]};
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (context == 0) return;
  auto* share = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  StepWaiter& step = (*share)->step;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      step.Complete(0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      step.Complete(length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      step.Fail(static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete share;
      break;
    default:
      break;
  }
}

// Gives WinHTTP its share of `exchange` as the request's callback context; false (with the thread's
// last error) when the request cannot take it.
bool attach(HINTERNET request, const std::shared_ptr<Exchange>& exchange) {
  const win::WinHttpApi& api = win::WinHttp();
  if (api.SetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return false;
  }
  auto* share = new std::shared_ptr<Exchange>(exchange);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(share);
  if (!api.SetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    const DWORD code = GetLastError();
    delete share;
    SetLastError(code);
    return false;
  }
  return true;
}

// Starts one asynchronous step and waits for its end within the deadline. A step that fails to start
// ends at once with the thread's last error.
template <typename Start>
StepOutcome runStep(Exchange& exchange, const Deadline& deadline, Start start) {
  exchange.step.Arm();
  if (!start()) exchange.step.Fail(GetLastError());
  return exchange.step.Wait(deadline.remaining());
}

Error requestError(std::string_view method, const std::string& url, DWORD code) {
  return win::WinHttpError(code, std::string(method) + " \"" + url + "\": ");
}

// The error of a step that did not complete: the time limit's when it explains the failure.
Error stepError(const StepOutcome& outcome, const Deadline& deadline, std::string_view method,
                const std::string& url) {
  if (outcome.kind == StepOutcome::Kind::TimedOut ||
      deadline.explains(outcome.error == ERROR_WINHTTP_TIMEOUT)) {
    return deadline.exceeded(method, url);
  }
  return requestError(method, url, outcome.error);
}

class WinHttpReply : public HttpReply {
 public:
  WinHttpReply(std::shared_ptr<win::UniqueInternet> session, win::UniqueInternet connection,
               win::UniqueInternet request, std::shared_ptr<Exchange> exchange, int status,
               std::optional<unsigned long long> contentLength, Deadline deadline, std::string method,
               std::string url)
      : session_(std::move(session)),
        connection_(std::move(connection)),
        request_(std::move(request)),
        exchange_(std::move(exchange)),
        status_(status),
        body_(contentLength),
        deadline_(deadline),
        method_(std::move(method)),
        url_(std::move(url)) {}

  ~WinHttpReply() override {
    // The request goes before its connection, and both before the session. Closing the request also
    // ends a read still in progress.
    request_.reset();
    connection_.reset();
  }

  int Status() const override { return status_; }

  Result<size_t> Read(char* buffer, size_t size) override {
    if (failure_) return *failure_;
    if (size == 0) return size_t{0};
    if (deadline_.passed()) return fail(deadline_.exceeded(method_, url_));
    const win::WinHttpApi& api = win::WinHttp();
    HINTERNET request = request_.get();

    // WinHTTP fills the exchange's own piece: after a deadline it may still write there, never into
    // the caller's buffer. Reading straight away, rather than first asking how much is waiting, saves
    // a hand-over between WinHTTP's threads and this one for every piece; WinHTTP allows it for a
    // fixed-length buffer such as the piece.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, kReadPieceSize));
    const StepOutcome piece =
        runStep(*exchange_, deadline_, [&] { return api.ReadData(request, exchange_->piece.get(), want, nullptr); });
    if (piece.kind != StepOutcome::Kind::Done) return fail(stepError(piece, deadline_, method_, url_));
    const size_t read = std::min<size_t>(piece.value, want);
    std::memcpy(buffer, exchange_->piece.get(), read);
    if (MaybeError cut = body_.Add(read, method_, url_)) return fail(*cut);
    return read;
  }

 private:
  // Ends the exchange: the request is closed at once, which is also how a step still running is
  // cancelled, and every later read gives the same error.
  Error fail(Error error) {
    request_.reset();
    failure_ = error;
    return error;
  }

  std::shared_ptr<win::UniqueInternet> session_;
  win::UniqueInternet connection_;
  win::UniqueInternet request_;
  std::shared_ptr<Exchange> exchange_;
  int status_;
  BodyLength body_;
  Deadline deadline_;
  std::string method_;
  std::string url_;
  std::optional<Error> failure_;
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
    // Declared after the connection, so that every way out closes the request first; closing it is
    // also what ends a step still running at the deadline.
    win::UniqueInternet request(api.OpenRequest(connection.get(), wideMethod.c_str(), target.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return requestError(method, url, GetLastError());
    // Certificate checks stay at WinHTTP's defaults: no SECURITY_FLAG_IGNORE_* is ever set.

    auto exchange = std::make_shared<Exchange>();
    // WinHTTP sends from these copies, which live as long as its share of the exchange.
    for (const auto& [name, value] : headers) exchange->headers += win::Utf8ToWide(name + ": " + value + "\r\n");
    exchange->body.assign(body.data(), body.size());
    if (!attach(request.get(), exchange)) return requestError(method, url, GetLastError());

    if (const std::optional<std::chrono::milliseconds> limit = deadline.limit()) {
      // The deadline ends the exchange; WinHTTP's own time-outs, no shorter than it, only make sure
      // that its threads give up on a silent server too. Without a limit its defaults apply.
      const int ms = static_cast<int>(limit->count());
      api.SetTimeouts(request.get(), ms, ms, ms, ms);
    }

    const std::wstring& headerText = exchange->headers;
    const DWORD bodySize = static_cast<DWORD>(exchange->body.size());
    void* bodyData = bodySize == 0 ? nullptr : exchange->body.data();
    const Deadline replyWait = deadline.limited() ? deadline : Deadline(kReplyWaitLimit);
    const StepOutcome sent = runStep(*exchange, replyWait, [&] {
      return api.SendRequest(request.get(), headerText.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerText.c_str(),
                             headerText.empty() ? 0 : static_cast<DWORD>(-1), bodyData, bodySize, bodySize, 0);
    });
    if (sent.kind != StepOutcome::Kind::Done) return stepError(sent, replyWait, method, url);
    const StepOutcome received =
        runStep(*exchange, replyWait, [&] { return api.ReceiveResponse(request.get(), nullptr); });
    if (received.kind != StepOutcome::Kind::Done) return stepError(received, replyWait, method, url);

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
      contentLength = ParseContentLength(win::WideToUtf8(std::wstring_view(lengthText, lengthSize / sizeof(wchar_t))));
    }
    return std::unique_ptr<HttpReply>(new WinHttpReply(session_, std::move(connection), std::move(request),
                                                       std::move(exchange), static_cast<int>(status),
                                                       contentLength, deadline, std::string(method), url));
  }

 private:
  std::shared_ptr<win::UniqueInternet> session_;
  std::optional<std::chrono::milliseconds> limit_;
};

std::shared_ptr<win::UniqueInternet> openSession() {
  const win::WinHttpApi& api = win::WinHttp();
  auto session = std::make_shared<win::UniqueInternet>();
  if (!api.loaded()) return session;
  const wchar_t* agent = L"VantorInstaller/1.0";
  // Windows' automatic proxy (system settings, WPAD, PAC) where it exists (8.1 and later), else the
  // machine's configured proxy. Asynchronous, because closing the request handle is the one
  // documented way to end a WinHTTP request in progress, and the time limit relies on it.
  session->reset(api.Open(agent, kAccessTypeAutomaticProxy, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                          WINHTTP_FLAG_ASYNC));
  if (!*session) {
    session->reset(api.Open(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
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
