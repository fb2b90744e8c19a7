#include "main/webview/shell_win.h"

#include <windows.h>
#include <dwmapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "main/webview/desktop_shell_win.h"
#include "main/webview/environment_options.h"
#include "main/webview/shell.h"
#include "main/webview/single_instance_win.h"
#include "main/webview/webview2_com.h"
#include "main/webview/window_end_win.h"
#include "utils/win/com_ptr.h"
#include "utils/win/system_dll.h"
#include "utils/win/text.h"
#include "utils/win/this_program.h"
#include "utils/win/unique.h"

namespace vantor::webview {
namespace {

using namespace com;
using win::ComPtr;

constexpr UINT kDeliverMessages = WM_APP + 1;
// Work that must not run inside the runtime's event handlers (a box, a call into another process).
constexpr UINT kProcessFailed = WM_APP + 2;
constexpr UINT kOpenCompanySite = WM_APP + 3;
constexpr UINT_PTR kInstallationTimer = 1;
constexpr UINT kInstallationCheckMs = 500;
constexpr int kIconResource = 3;
// Title-bar attributes of DwmSetWindowAttribute; Windows 10 refuses them, Windows 11 takes them.
constexpr DWORD kBorderColour = 34;
constexpr DWORD kCaptionColour = 35;
constexpr DWORD kTextColour = 36;

// One of our COM objects: a completion or event handler whose Invoke runs a function.
template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  static ComPtr<Interface> Make(std::function<HRESULT(Args...)> fn) {
    return ComPtr<Interface>::Adopt(new Callback(std::move(fn)));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(Interface))) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> references_{1};
};

std::string hresultText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(code) + " (" + win::ErrorMessage(static_cast<DWORD>(hr)) + ")";
}

std::string taken(win::CoTaskString& text) { return win::WideToUtf8(text.get()); }

// The system's build number; GetVersionEx would answer what the manifest allows it to.
std::uint32_t windowsBuild() {
  LONG(WINAPI * rtlGetVersion)(OSVERSIONINFOW*) = nullptr;
  win::BindExport(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion", rtlGetVersion);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion == nullptr || rtlGetVersion(&info) != 0) return 0;
  return info.dwBuildNumber;
}

bool highContrastOn() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

std::optional<std::uint32_t> appsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// DwmSetWindowAttribute from dwmapi.dll, which is not a KnownDLL and so is loaded from System32.
HRESULT setWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size) {
  static const win::UniqueModule dwmapi = win::LoadSystemLibrary(L"dwmapi.dll");
  static const auto fn = [] {
    HRESULT(WINAPI * bound)(HWND, DWORD, LPCVOID, DWORD) = nullptr;
    win::BindExport(dwmapi.get(), "DwmSetWindowAttribute", bound);
    return bound;
  }();
  return fn != nullptr ? fn(window, attribute, value, size) : E_NOTIMPL;
}

unsigned dpiOf(HWND window) {
  static const auto getDpiForWindow = [] {
    UINT(WINAPI * bound)(HWND) = nullptr;
    win::BindExport(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow", bound);
    return bound;
  }();
  if (getDpiForWindow != nullptr) return getDpiForWindow(window);
  // Before Windows 10 1607 the system DPI is the one the window has.
  const win::UniqueScreenDc screen(GetDC(nullptr));
  return static_cast<unsigned>(screen ? GetDeviceCaps(screen.get(), LOGPIXELSX) : 96);
}

class Shell {
 public:
  explicit Shell(ShellOptions options) : options_(std::move(options)) {
    BridgeHostIo io;
    io.invoke = options_.invoke;
    io.startThread = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    // A copy of the log, not the shell: call threads may keep the bridge beyond the shell's life.
    io.warn = [log = options_.log](const std::string& line) {
      if (log) log(ShellLogLevel::Warning, line);
    };
    bridge_ = std::make_shared<BridgeHost>(std::move(io));
  }

  utils::Result<ShellEnd> Run();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

  void log(ShellLogLevel level, const std::string& line) const {
    if (options_.log) options_.log(level, line);
  }
  utils::MaybeError loadRuntime(const std::string& clientDll);
  utils::MaybeError createWindow();
  void placeWindow();
  void applyTheme();
  void fail(const std::string& message);
  void act(WindowAction action);

  HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller);
  void configure();
  void fitToWindow();
  void deliverMessages();
  HRESULT onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT onWebResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT onNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args);
  void paintBackground(HDC dc);

  ShellOptions options_;
  std::shared_ptr<BridgeHost> bridge_;
  // The runtime's DLL stays loaded for the life of the process: the browser's own threads may still run
  // its code after the web view was closed, and the process ends without unloading anything.
  HMODULE runtime_ = nullptr;
  CreateWebViewEnvironmentWithOptionsInternalFn createEnvironment_ = nullptr;
  HWND window_ = nullptr;
  bool active_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webView_;
  FirstFailure failure_;
  std::optional<WindowEndRule> endRule_;
  bool closedDuringInstallation_ = false;
  std::thread startupThread_;
};

utils::Result<ShellEnd> Shell::Run() {
  InstanceCheck instance = CheckSingleInstance(options_.singleInstanceId, CurrentHandOver());
  if (instance.decision == InstanceDecision::HandOverAndExit) return ShellEnd::HandedOver;

  if (utils::MaybeError invalid = CheckPageTree(options_.pageFiles)) return *invalid;
  utils::Result<RuntimeDecision> runtime = EnsureRuntime(options_.runtimeSetup);
  if (!runtime) return runtime.error();
  log(ShellLogLevel::Info, "Using the WebView2 runtime " + runtime->version);

  // Apartment-threaded, as WebView2 requires.
  const win::ComApartment apartment;
  if (FAILED(apartment.result())) return utils::Error("failed to initialise COM: " + hresultText(apartment.result()));
  if (utils::MaybeError error = loadRuntime(runtime->clientDll)) return *error;
  const utils::Result<std::string> userData = options_.userDataFolder();
  if (!userData) return utils::Error::Wrap("failed to prepare the WebView2 user data folder: ", userData.error());
  if (utils::MaybeError error = createWindow()) return *error;

  // Ours, so that the runtime is told the version the page is built for rather than left to guess.
  EnvironmentOptions* environmentOptions =
      EnvironmentOptions::Create(kMinimumRuntimeVersion, [](std::size_t bytes) { return CoTaskMemAlloc(bytes); });
  const ComPtr<IUnknown> optionsObject =
      ComPtr<IUnknown>::Adopt(reinterpret_cast<IUnknown*>(static_cast<EnvironmentOptionsInterface*>(environmentOptions)));
  auto created = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*>::Make([this](HRESULT result, ICoreWebView2Environment* env) {
    return onEnvironment(result, env);
  });
  const std::wstring userDataFolder = win::Utf8ToWide(*userData);
  const HRESULT started = optionsObject ? createEnvironment_(true, kRuntimeTypeInstalled, userDataFolder.c_str(),
                                                             optionsObject.get(), created.get())
                                        : E_OUTOFMEMORY;
  if (FAILED(started)) fail("failed to start the WebView2 runtime: " + hresultText(started));

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (startupThread_.joinable()) startupThread_.join();
  bridge_->Detach();
  webView_.reset();
  controller_.reset();
  environment_.reset();
  if (failure_.message()) return utils::Error(*failure_.message());
  options_.shutdown(bridge_.get());
  return closedDuringInstallation_ ? ShellEnd::ClosedDuringInstallation : ShellEnd::Closed;
}

utils::MaybeError Shell::loadRuntime(const std::string& clientDll) {
  using AddDllDirectoryFn = DLL_DIRECTORY_COOKIE(WINAPI*)(PCWSTR);
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  AddDllDirectoryFn addDllDirectory = nullptr;
  SetDefaultDllDirectoriesFn setDefaultDllDirectories = nullptr;
  win::BindExport(kernel32, "AddDllDirectory", addDllDirectory);
  win::BindExport(kernel32, "SetDefaultDllDirectories", setDefaultDllDirectories);
  const RuntimeLoadPlan plan =
      PlanRuntimeLoad(clientDll, addDllDirectory != nullptr && setDefaultDllDirectories != nullptr);
  const std::wstring path = win::Utf8ToWide(clientDll);
  switch (plan.search) {
    case RuntimeSearch::RuntimeFolderAndSystem32:
      addDllDirectory(win::Utf8ToWide(plan.folder).c_str());
      setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
      runtime_ = LoadLibraryExW(path.c_str(), nullptr,
                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                    LOAD_LIBRARY_SEARCH_USER_DIRS);
      break;
    case RuntimeSearch::AlteredSearchPath:
      runtime_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      break;
  }
  if (runtime_ == nullptr) {
    return win::SystemError(GetLastError(), "failed to load the WebView2 runtime from " + clientDll + ": ");
  }
  win::BindExport(runtime_, "CreateWebViewEnvironmentWithOptionsInternal", createEnvironment_);
  if (createEnvironment_ == nullptr) {
    return win::SystemError(GetLastError(),
                            "the WebView2 runtime at " + clientDll + " has no environment entry point: ");
  }
  return std::nullopt;
}

utils::MaybeError Shell::createWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::wstring className = win::Utf8ToWide(WindowClassName(options_.singleInstanceId));
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // No class brush: WM_ERASEBKGND paints the page's own colour until the web view draws.
  windowClass.hbrBackground = nullptr;
  windowClass.lpszClassName = className.c_str();
  windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  if (RegisterClassExW(&windowClass) == 0) {
    return win::SystemError(GetLastError(), "failed to register the window class: ");
  }
  // No sizing border and no maximise box; the caption stays empty whatever the page's title.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  window_ = CreateWindowExW(0, className.c_str(), L"", style, CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth,
                            kWindowHeight, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return win::SystemError(GetLastError(), "failed to create the window: ");
  endRule_.emplace(SystemWindowEndHost(
      window_, options_.installationRunning,
      [this](ShellLogLevel level, const std::string& line) { log(level, line); }));
  bridge_->Attach([window = window_] { PostMessageW(window, kDeliverMessages, 0, 0); });
  placeWindow();
  applyTheme();
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
  return std::nullopt;
}

void Shell::placeWindow() {
  const Size size = WindowSizeForDpi(dpiOf(window_));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  Rect area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    area = {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom};
  }
  const Point origin = CentredOrigin(area, size);
  SetWindowPos(window_, nullptr, origin.x, origin.y, size.width, size.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Shell::applyTheme() {
  const std::uint32_t build = windowsBuild();
  if (std::optional<std::uint32_t> attribute = DarkModeAttribute(build)) {
    const BOOL dark = SystemUsesDarkTheme(appsUseLightTheme()) ? TRUE : FALSE;
    setWindowAttribute(window_, *attribute, &dark, sizeof dark);
  }
  if (!CustomThemeApplies(build, highContrastOn())) return;
  // Windows 10 answers these with an error and keeps its own colours; that is all it should do.
  const TitleBarColours colours = CustomThemeColours(active_);
  const COLORREF caption = colours.caption, text = colours.text, border = colours.border;
  setWindowAttribute(window_, kCaptionColour, &caption, sizeof caption);
  setWindowAttribute(window_, kTextColour, &text, sizeof text);
  setWindowAttribute(window_, kBorderColour, &border, sizeof border);
}

void Shell::fail(const std::string& message) {
  failure_.Record(message);
  if (window_ != nullptr) {
    DestroyWindow(window_);
  } else {
    PostQuitMessage(1);
  }
}

void Shell::act(WindowAction action) {
  if (!endRule_) return;
  switch (action) {
    case WindowAction::Stay:
      if (endRule_->waiting()) SetTimer(window_, kInstallationTimer, kInstallationCheckMs, nullptr);
      break;
    case WindowAction::Close:
      DestroyWindow(window_);
      break;
    case WindowAction::CloseDuringInstallation:
      closedDuringInstallation_ = true;
      DestroyWindow(window_);
      break;
    case WindowAction::Fail:
      fail(endRule_->failure());
      break;
  }
}

void Shell::paintBackground(HDC dc) {
  RECT client{};
  GetClientRect(window_, &client);
  SetDCBrushColor(dc, kPageBackground);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

LRESULT CALLBACK Shell::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell == nullptr || shell->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
  return shell->handle(message, wParam, lParam);
}

LRESULT Shell::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      fitToWindow();
      return 0;
    case WM_ACTIVATE:
      active_ = LOWORD(wParam) != WA_INACTIVE;
      applyTheme();
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(0 /* programmatic */);
      return 0;
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
      applyTheme();
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_COPYDATA:
      // A second instance's hand-over: taken, and deliberately given no reaction.
      return ReadHandOver(reinterpret_cast<const COPYDATASTRUCT*>(lParam)) ? TRUE : FALSE;
    case kDeliverMessages:
      deliverMessages();
      return 0;
    case WM_ERASEBKGND:
      paintBackground(reinterpret_cast<HDC>(wParam));
      return 1;
    case WM_CLOSE:
      // An installation in progress is never abandoned without asking (WindowEndRule).
      if (endRule_) act(endRule_->CloseRequested());
      return 0;
    case kProcessFailed:
      if (endRule_) act(endRule_->ProcessFailed(static_cast<int>(wParam)));
      return 0;
    case WM_TIMER:
      if (wParam != kInstallationTimer) break;
      KillTimer(window_, kInstallationTimer);
      if (endRule_) act(endRule_->Check());
      return 0;
    case kOpenCompanySite:
      if (OpenThroughDesktopShell(std::string(kCompanySite))) {
        log(ShellLogLevel::Info, "Asked the desktop to open " + std::string(kCompanySite));
      } else {
        log(ShellLogLevel::Warning, "The desktop could not be asked to open " + std::string(kCompanySite) +
                                        "; it was not opened");
      }
      return 0;
    case WM_DESTROY:
      KillTimer(window_, kInstallationTimer);
      if (controller_) controller_->Close();
      bridge_->Detach();
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

HRESULT Shell::onEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
  if (window_ == nullptr) return S_OK;
  if (FAILED(result) || environment == nullptr) {
    fail("failed to start the WebView2 runtime: " + hresultText(FAILED(result) ? result : E_POINTER));
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::Share(environment);
  auto created = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                          ICoreWebView2Controller*>::Make([this](HRESULT r, ICoreWebView2Controller* c) {
    return onController(r, c);
  });
  const HRESULT started = environment_->CreateCoreWebView2Controller(window_, created.get());
  if (FAILED(started)) fail("failed to create the web view: " + hresultText(started));
  return S_OK;
}

HRESULT Shell::onController(HRESULT result, ICoreWebView2Controller* controller) {
  if (window_ == nullptr) {
    if (controller != nullptr) controller->Close();
    return S_OK;
  }
  if (FAILED(result) || controller == nullptr) {
    fail("failed to create the web view: " + hresultText(FAILED(result) ? result : E_POINTER));
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::Share(controller);
  if (FAILED(controller_->get_CoreWebView2(webView_.put())) || !webView_) {
    fail("failed to create the web view: it has no CoreWebView2");
    return S_OK;
  }
  configure();
  fitToWindow();
  controller_->put_IsVisible(TRUE);
  controller_->MoveFocus(0 /* programmatic */);

  // The page is loaded only once the bridge script is in place, so that it runs before any page script.
  const std::wstring script = win::Utf8ToWide(options_.bridgeScript);
  auto added = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::Make(
      [this](HRESULT r, LPCWSTR) {
        if (!webView_) return S_OK;
        if (FAILED(r)) {
          fail("failed to add the bridge script: " + hresultText(r));
          return S_OK;
        }
        const HRESULT navigated = webView_->Navigate(win::Utf8ToWide(kPageAddress).c_str());
        if (FAILED(navigated)) {
          fail("failed to load the page: " + hresultText(navigated));
          return S_OK;
        }
        startupThread_ = std::thread([startup = options_.startup, bridge = bridge_] { startup(bridge.get()); });
        deliverMessages();
        return S_OK;
      });
  const HRESULT adding = webView_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
  if (FAILED(adding)) fail("failed to add the bridge script: " + hresultText(adding));
  return S_OK;
}

void Shell::configure() {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webView_->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    if (auto settings3 = settings.As<ICoreWebView2Settings3>()) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    // Newer than runtime 94: used where the runtime offers them, skipped where it does not.
    if (auto settings5 = settings.As<ICoreWebView2Settings5>()) settings5->put_IsPinchZoomEnabled(FALSE);
    if (auto settings6 = settings.As<ICoreWebView2Settings6>()) {
      settings6->put_IsSwipeNavigationEnabled(FALSE);
    } else {
      log(ShellLogLevel::Debug, "this WebView2 runtime has no swipe navigation setting");
    }
    if (auto settings8 = settings.As<ICoreWebView2Settings8>()) {
      settings8->put_IsReputationCheckingRequired(FALSE);
    } else {
      log(ShellLogLevel::Debug, "this WebView2 runtime has no SmartScreen setting");
    }
  }
  if (auto controller2 = controller_.As<ICoreWebView2Controller2>()) {
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
  }

  EventRegistrationToken token{};
  webView_->add_WebMessageReceived(
      Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::Make(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return onWebMessage(args); })
          .get(),
      &token);
  auto navigation =
      Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::Make(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return onNavigationStarting(args); });
  webView_->add_NavigationStarting(navigation.get(), &token);
  webView_->add_FrameNavigationStarting(navigation.get(), &token);
  webView_->add_NewWindowRequested(
      Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>::Make(
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return onNewWindowRequested(args); })
          .get(),
      &token);
  webView_->add_ProcessFailed(
      Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>::Make(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            int kind = static_cast<int>(ProcessFailedKind::UnknownProcessExited);
            args->get_ProcessFailedKind(&kind);
            // Boxes are shown after the handler returns: a modal loop inside it is not supported.
            if (window_ != nullptr) PostMessageW(window_, kProcessFailed, static_cast<WPARAM>(kind), 0);
            return S_OK;
          })
          .get(),
      &token);
  webView_->AddWebResourceRequestedFilter(win::Utf8ToWide(kPageRequestFilter).c_str(),
                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  webView_->add_WebResourceRequested(
      Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>::Make(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return onWebResourceRequested(args);
          })
          .get(),
      &token);
}

void Shell::fitToWindow() {
  if (!controller_ || window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(client);
}

void Shell::deliverMessages() {
  if (!webView_) return;
  for (const std::string& json : bridge_->Take()) webView_->PostWebMessageAsJson(win::Utf8ToWide(json).c_str());
}

HRESULT Shell::onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  win::CoTaskString source;
  args->get_Source(source.put());
  if (!IsPageOrigin(taken(source))) {
    log(ShellLogLevel::Warning, "Ignored a bridge message from " + taken(source));
    return S_OK;
  }
  win::CoTaskString json;
  if (FAILED(args->get_WebMessageAsJson(json.put()))) return S_OK;
  bridge_->Receive(taken(json));
  return S_OK;
}

HRESULT Shell::onNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // A new window would be a browser inside the elevated installer, and handing the address to the
  // user's browser from here would start that browser elevated: no window is ever opened by this
  // process. The company's site alone is handed to the desktop's shell, which opens it as the user.
  args->put_Handled(TRUE);
  win::CoTaskString uri;
  args->get_Uri(uri.put());
  if (IsCompanySite(taken(uri))) {
    PostMessageW(window_, kOpenCompanySite, 0, 0);
    return S_OK;
  }
  log(ShellLogLevel::Info, "The page asked to open " + taken(uri) + " in a new window; it was not opened");
  return S_OK;
}

HRESULT Shell::onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  win::CoTaskString uri;
  args->get_Uri(uri.put());
  // The bridge belongs to the page alone: the view never leaves the private origin.
  if (!IsPageOrigin(taken(uri))) {
    args->put_Cancel(TRUE);
    log(ShellLogLevel::Warning, "Blocked a navigation to " + taken(uri));
  }
  return S_OK;
}

HRESULT Shell::onWebResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request || !environment_) return S_OK;
  win::CoTaskString uri, method;
  request->get_Uri(uri.put());
  request->get_Method(method.put());
  const SiteResponse answer = AnswerRequest(options_.pageFiles, taken(method), taken(uri));
  ComPtr<IStream> body;
  if (!answer.body.empty()) {
    body = ComPtr<IStream>::Adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                    static_cast<UINT>(answer.body.size())));
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT created = environment_->CreateWebResourceResponse(
      body.get(), answer.status, win::Utf8ToWide(answer.reason).c_str(), win::Utf8ToWide(answer.headers).c_str(),
      response.put());
  if (SUCCEEDED(created) && response) args->put_Response(response.get());
  return S_OK;
}

}  // namespace

utils::Result<ShellEnd> RunShell(ShellOptions options) {
  Shell shell(std::move(options));
  return shell.Run();
}

}  // namespace vantor::webview
