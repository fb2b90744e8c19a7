#include "main/webview/desktop_shell_win.h"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include "utils/win/com_ptr.h"
#include "utils/win/text.h"

namespace vantor::webview {
namespace {

VARIANT textVariant(BSTR text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text;
  return value;
}

VARIANT emptyVariant() {
  VARIANT value;
  VariantInit(&value);
  return value;
}

}  // namespace

bool OpenThroughDesktopShell(const std::string& url) {
  win::ComPtr<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                              reinterpret_cast<void**>(windows.put())))) {
    return false;
  }
  VARIANT location = emptyVariant();
  VARIANT root = emptyVariant();
  long desktopWindow = 0;
  win::ComPtr<IDispatch> desktop;
  if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH, desktop.put()) != S_OK ||
      !desktop) {
    return false;
  }
  win::ComPtr<IServiceProvider> services = desktop.As<IServiceProvider>();
  win::ComPtr<IShellBrowser> browser;
  if (!services || FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                                 reinterpret_cast<void**>(browser.put())))) {
    return false;
  }
  win::ComPtr<IShellView> view;
  if (FAILED(browser->QueryActiveShellView(view.put())) || !view) return false;
  win::ComPtr<IDispatch> background;
  if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(background.put()))) ||
      !background) {
    return false;
  }
  win::ComPtr<IShellFolderViewDual> folderView = background.As<IShellFolderViewDual>();
  win::ComPtr<IDispatch> application;
  if (!folderView || FAILED(folderView->get_Application(application.put())) || !application) return false;
  win::ComPtr<IShellDispatch2> shell = application.As<IShellDispatch2>();
  if (!shell) return false;

  const win::UniqueBstr file(SysAllocString(win::Utf8ToWide(url).c_str()));
  const win::UniqueBstr open(SysAllocString(L"open"));
  const VARIANT none = emptyVariant();
  VARIANT operation = textVariant(open.get());
  VARIANT show;
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  return SUCCEEDED(shell->ShellExecute(file.get(), none, none, operation, show));
}

}  // namespace vantor::webview
