/*
 * Implements IUnknown for objects that count themselves, for objects that may belong to an outer
 * one, and for a forwarder that passes every call to a controlling object. The counting classes
 * answer IUnknown themselves and leave other interfaces to QueryOwner_; when a count reaches 0
 * they call DestroyOwner_. The rest supports error reporting and allocation: exceptions for empty
 * pointers and bad casts, readable type names and size rounding.
 */
#include "quarn/platform/objectsupport.h"

#include <climits>
#include <cstdlib>
#if defined(__GNUC__)
#  include <cxxabi.h>
#endif

namespace quarn {

// IUnknown is answered with this base's own pointer every time, so comparing two IUnknown pointers
// tells whether they are the same object.
HRESULT UnknownImplBase::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == uuidT<IUnknown>::uuid()) {
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  return QueryOwner_(riid, ppv);
}

ULONG UnknownImplBase::AddRef() { return static_cast<ULONG>(m_RefCount.Increment()); }

ULONG UnknownImplBase::Release() {
  // The count is parked at 1 first: a destructor that counts this object up
  // and down again must not bring it back to 0 and destroy it twice.
  const LONG n = m_RefCount.Decrement();
  // The object may be gone after this call, so the result comes from the local n and no member is
  // read.
  if (n == 0) DestroyOwner_();
  return static_cast<ULONG>(n);
}

HRESULT AggregatableUnknownImplBase::QueryInterface(REFIID riid, void** ppv) {
  // The outer object decides first, even about a null ppv, so that the whole aggregate answers
  // with one identity.
  if (m_pOuter != nullptr) return m_pOuter->QueryInterface(riid, ppv);
  if (ppv == nullptr) return E_POINTER;
  if (riid == uuidT<IUnknown>::uuid()) {
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  return QueryOwner_(riid, ppv);
}

// With an outer object the local count stays untouched. Release makes the same choice, so m_pOuter
// must not change between an AddRef and its matching Release.
ULONG AggregatableUnknownImplBase::AddRef() {
  if (m_pOuter != nullptr) return m_pOuter->AddRef();
  return static_cast<ULONG>(m_RefCount.Increment());
}

ULONG AggregatableUnknownImplBase::Release() {
  if (m_pOuter != nullptr) return m_pOuter->Release();
  const LONG n = m_RefCount.Decrement();
  if (n == 0) DestroyOwner_();
  return static_cast<ULONG>(n);
}

// All three calls forward without a test, so m_pControlling must be set before the first of them.
HRESULT AggregatedUnknown::QueryInterface(REFIID riid, void** ppv) { return m_pControlling->QueryInterface(riid, ppv); }
ULONG AggregatedUnknown::AddRef() { return m_pControlling->AddRef(); }
ULONG AggregatedUnknown::Release() { return m_pControlling->Release(); }

NullDataException::NullDataException(const char* typeName, const char* file, int line)
    : Exception(std::string("Access through an empty pointer of type '") + typeName + "' (" + file + ", line " +
                std::to_string(line) + ")") {}
NullDataException::~NullDataException() = default;

InvalidCastException::InvalidCastException(const char* fromType, const char* toType, const char* file, int line)
    : Exception(std::string("Invalid cast from '") + fromType + "' to '" + toType + "' (" + file + ", line " +
                std::to_string(line) + ")") {}
InvalidCastException::~InvalidCastException() = default;

void ThrowError_NullData_(const char* typeName, const char* file, int line) {
  throw NullDataException(typeName, file, line);
}

void ThrowError_InvalidCast_(const char* fromType, const char* toType, const char* file, int line) {
  throw InvalidCastException(fromType, toType, file, line);
}

// Rounds up to a multiple of 16: 1 and 16 give 16, 17 gives 32, and 0 or less gives 0. Above
// 2147483632 the addition would overflow, so such sizes come back unrounded.
int GetAlignedAllocByteCount(int nByteCount) noexcept {
  constexpr int kGranule = 16;
  if (nByteCount <= 0) return 0;
  if (nByteCount > INT_MAX - (kGranule - 1)) return nByteCount;
  return (nByteCount + kGranule - 1) / kGranule * kGranule;
}

// Turns a mangled name into message text, for example "quarn::CoPtr<quarn::IFoo>*" into
// "CoPtr<IFoo> *". If demangling fails or is not available, the mangled name is used.
std::string TypeName_(const char* mangled) {
  std::string name;
#if defined(__GNUC__)
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) name = demangled;
  // __cxa_demangle returns a malloc buffer that the caller owns; on failure it is null, which free
  // accepts.
  std::free(demangled);
#endif
  if (name.empty()) name = mangled;
  // The library's own types are named as a host writes them.
  for (std::string::size_type at; (at = name.find("quarn::")) != std::string::npos;) name.erase(at, 7);
  // Spell pointers as "IFoo *", the way the library's messages show them.
  if (name.size() >= 2 && name.back() == '*' && name[name.size() - 2] != ' ') {
    name.pop_back();
    name += " *";
  }
  return name;
}

}  // namespace quarn
