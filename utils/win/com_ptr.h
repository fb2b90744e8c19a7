// Owners for COM: interface pointers (one reference per owner, released when the owner goes, so that
// nothing outside this file calls AddRef or Release by hand), the strings COM calls hand out, and the
// thread's apartment.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <utility>

#include "utils/win/unique.h"

namespace vantor::win {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds (a fresh object, an out-parameter's result).
  static ComPtr Adopt(T* p) {
    ComPtr owner;
    owner.p_ = p;
    return owner;
  }
  // Adds a reference of its own to a pointer it was lent (an event's argument).
  static ComPtr Share(T* p) {
    if (p != nullptr) p->AddRef();
    return Adopt(p);
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For an out-parameter: drops the current reference and gives the slot the callee fills.
  T** put() {
    reset();
    return &p_;
  }

  // The same object's interface U (by its declared IID), or empty when it has none.
  template <typename U>
  ComPtr<U> As() const {
    ComPtr<U> other;
    if (p_ != nullptr) p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* p_ = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc, freed when the owner goes.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  const wchar_t* get() const { return p_ != nullptr ? p_ : L""; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  LPWSTR p_ = nullptr;
};

// A BSTR from SysAllocString, freed with SysFreeString.
struct BstrTraits {
  using Handle = BSTR;
  static BSTR invalid() { return nullptr; }
  static void close(BSTR text) { SysFreeString(text); }
};
using UniqueBstr = Unique<BstrTraits>;

// COM on this thread, apartment-threaded, for as long as the owner lives; left alone when it could not
// be entered.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  // What CoInitializeEx answered: S_OK, S_FALSE (already entered on this thread) or the failure.
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace vantor::win
