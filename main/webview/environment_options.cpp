#include "main/webview/environment_options.h"

#include <cstring>
#include <new>

#include "utils/text.h"

namespace vantor::webview {
namespace {

std::u16string utf16(std::string_view utf8) {
  std::u16string text;
  for (size_t i = 0; i < utf8.size();) {
    const std::optional<utils::Utf8Char> c = utils::DecodeUtf8(utf8, i);
    const char32_t code = c ? c->code : U'\uFFFD';
    i += c ? c->length : 1;
    if (code >= 0x10000) {
      text.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(code));
    }
  }
  return text;
}

}  // namespace

EnvironmentOptions* EnvironmentOptions::Create(std::string_view targetCompatibleBrowserVersion,
                                               ComAllocator allocate) {
  return new (std::nothrow) EnvironmentOptions(utf16(targetCompatibleBrowserVersion), allocate);
}

ComResult EnvironmentOptions::QueryInterface(const ComGuid& iid, void** object) {
  if (object == nullptr) return kE_POINTER;
  if (iid == kIID_IUnknown || iid == kIID_ICoreWebView2EnvironmentOptions) {
    *object = static_cast<EnvironmentOptionsInterface*>(this);
    AddRef();
    return kS_OK;
  }
  *object = nullptr;
  return kE_NOINTERFACE;
}

ComCount EnvironmentOptions::AddRef() { return ++references_; }

ComCount EnvironmentOptions::Release() {
  const ComCount left = --references_;
  if (left == 0) delete this;
  return left;
}

ComResult EnvironmentOptions::get_AdditionalBrowserArguments(char16_t** value) { return give(arguments_, value); }
ComResult EnvironmentOptions::put_AdditionalBrowserArguments(const char16_t* value) { return keep(arguments_, value); }
ComResult EnvironmentOptions::get_Language(char16_t** value) { return give(language_, value); }
ComResult EnvironmentOptions::put_Language(const char16_t* value) { return keep(language_, value); }
ComResult EnvironmentOptions::get_TargetCompatibleBrowserVersion(char16_t** value) { return give(target_, value); }
ComResult EnvironmentOptions::put_TargetCompatibleBrowserVersion(const char16_t* value) { return keep(target_, value); }

ComResult EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(ComBool* allow) {
  if (allow == nullptr) return kE_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *allow = singleSignOn_;
  return kS_OK;
}

ComResult EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(ComBool allow) {
  std::lock_guard<std::mutex> lock(mutex_);
  singleSignOn_ = allow != 0 ? 1 : 0;
  return kS_OK;
}

ComResult EnvironmentOptions::give(const std::u16string& text, char16_t** value) {
  if (value == nullptr) return kE_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t bytes = (text.size() + 1) * sizeof(char16_t);
  // An empty text is still a string of its own, never null: the runtime frees what it is given.
  auto* copy = static_cast<char16_t*>(allocate_(bytes));
  if (copy == nullptr) {
    *value = nullptr;
    return kE_OUTOFMEMORY;
  }
  std::memcpy(copy, text.c_str(), bytes);
  *value = copy;
  return kS_OK;
}

ComResult EnvironmentOptions::keep(std::u16string& field, const char16_t* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  field = value != nullptr ? std::u16string(value) : std::u16string();
  return kS_OK;
}

}  // namespace vantor::webview
