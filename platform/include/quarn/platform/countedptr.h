// Counted and owning pointers: CoPtr and CoPtrC hold COM interfaces, RefPtr
// holds plain counted objects, DPtr owns an object alone. All four are thin
// over one core; each has one field, the raw pointer.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "quarn/platform/objectsupport.h"

namespace quarn {

// The name by which messages call a type: from its type information unless
// the type is better known by another name (an alias has no type information
// of its own). Specialise QUARN_DEFINE_TYPE_NAME for such types.
template <class T>
struct TypeNameT {
  static std::string Get() { return TypeName_(typeid(T*).name()); }
};

// The name of a pointer to T, as the null-data and invalid-cast errors give it.
template <class T>
std::string PointerTypeName_() {
  return TypeNameT<T>::Get();
}

namespace detail {

// How a COM interface (or a const one) is counted.
template <class T>
struct ComCounting_ {
  static constexpr const char kModule[] = "source\\quarn_CoPtr";
  static void AddRef(T* p) noexcept { const_cast<std::remove_const_t<T>*>(p)->AddRef(); }
  static void Release(T* p) noexcept { const_cast<std::remove_const_t<T>*>(p)->Release(); }
};

// How a plain counted object is counted: slots 0 and 1.
template <class T>
struct PlainCounting_ {
  static constexpr const char kModule[] = "source\\quarn_RefPtr";
  static void AddRef(T* p) noexcept { p->AddRef(); }
  static void Release(T* p) noexcept { p->Release(); }
};

// A sole owner: no shares, and the end of ownership deletes.
template <class T, class Traits>
struct SoleOwnership_ {
  static constexpr const char kModule[] = "source\\quarn_DPtr";
  static void AddRef(T*) noexcept {}
  static void Release(T* p) noexcept { Traits::Delete(p); }
};

// The one body of the pointers: the raw pointer and the operations whose
// meaning is the same for all of them. Policy says how a share is taken
// (AddRef) and given up (Release), and which module names an empty access.
template <class T, class Policy>
class PtrCoreT_ {
 public:
  using element_type = T;

  // Member access; raises the null-data error naming the held type when empty.
  T* operator->() const {
    if (m_p == nullptr) ThrowError_NullData_(PointerTypeName_<T>().c_str(), Policy::kModule, __LINE__);
    return m_p;
  }
  T& operator*() const { return *operator->(); }

  bool IsEmpty() const noexcept { return m_p == nullptr; }
  // The raw pointer, without a check and without a share.
  T* Get() const noexcept { return m_p; }
  // Gives up the share (or the ownership) to the caller.
  [[nodiscard]] T* Detach() noexcept {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Adopts p without taking a share; gives up the old one.
  void Attach(T* p) noexcept {
    T* pOld = m_p;
    m_p = p;
    if (pOld != nullptr) Policy::Release(pOld);
  }
  void Clear() noexcept { Attach(nullptr); }
  // For out-parameters: empties the pointer and returns its slot.
  T** Receive() noexcept {
    Clear();
    return &m_p;
  }

 protected:
  PtrCoreT_() noexcept : m_p(nullptr) {}
  // bAddRef is false when adopting a fresh object whose count is already 1.
  PtrCoreT_(T* p, bool bAddRef) noexcept : m_p(p) {
    if (m_p != nullptr && bAddRef) Policy::AddRef(m_p);
  }
  PtrCoreT_(PtrCoreT_&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  PtrCoreT_(const PtrCoreT_&) = delete;
  PtrCoreT_& operator=(const PtrCoreT_&) = delete;
  PtrCoreT_& operator=(PtrCoreT_&&) = delete;
  ~PtrCoreT_() {
    if (m_p != nullptr) Policy::Release(m_p);
  }

  void Share_(T* p) noexcept {
    // The new pointer is counted before the old one is released: the old
    // object may hold the last reference to the new one.
    if (p != nullptr) Policy::AddRef(p);
    Attach(p);
  }
  void Take_(PtrCoreT_& other) noexcept {
    if (this != &other) Attach(other.Detach());
  }

 private:
  T* m_p;
};

// A new share of interface I of pSource (null for null); raises the
// invalid-cast error naming both pointer types when pSource lacks I.
template <class I, class J>
I* QueryShare_(J* pSource) {
  if (pSource == nullptr) return nullptr;
  I* p = nullptr;
  const HRESULT hr = pSource->QueryInterface(uuidT<I>::uuid(), reinterpret_cast<void**>(&p));
  if (FAILED(hr)) {
    ThrowError_InvalidCast_(PointerTypeName_<J>().c_str(), PointerTypeName_<I>().c_str(), "source\\quarn_CoPtr",
                            __LINE__);
  }
  return p;
}

}  // namespace detail

// A counted pointer to a COM interface. Holds one reference.
template <class I>
class CoPtr : public detail::PtrCoreT_<I, detail::ComCounting_<I>> {
  using Core_ = detail::PtrCoreT_<I, detail::ComCounting_<I>>;

 public:
  CoPtr() noexcept = default;
  CoPtr(I* p, bool bAddRef) noexcept : Core_(p, bAddRef) {}
  CoPtr(std::nullptr_t) noexcept {}
  CoPtr(const CoPtr& other) noexcept : Core_(other.Get(), true) {}
  CoPtr(CoPtr&& other) noexcept : Core_(std::move(other)) {}
  // Cross-interface construction: queries the source for I.
  template <class J>
  CoPtr(const CoPtr<J>& other) : Core_(detail::QueryShare_<I>(const_cast<J*>(other.Get())), false) {}
  ~CoPtr() = default;

  CoPtr& operator=(const CoPtr& other) noexcept {
    this->Share_(other.Get());
    return *this;
  }
  CoPtr& operator=(CoPtr&& other) noexcept {
    this->Take_(other);
    return *this;
  }
  CoPtr& operator=(std::nullptr_t) noexcept {
    this->Clear();
    return *this;
  }

  friend bool operator==(const CoPtr& a, const CoPtr& b) noexcept { return a.Get() == b.Get(); }
};

// A counted pointer to a const COM interface.
template <class I>
class CoPtrC : public detail::PtrCoreT_<const I, detail::ComCounting_<const I>> {
  using Core_ = detail::PtrCoreT_<const I, detail::ComCounting_<const I>>;

 public:
  CoPtrC() noexcept = default;
  CoPtrC(const I* p, bool bAddRef) noexcept : Core_(p, bAddRef) {}
  CoPtrC(std::nullptr_t) noexcept {}
  CoPtrC(const CoPtrC& other) noexcept : Core_(other.Get(), true) {}
  CoPtrC(CoPtrC&& other) noexcept : Core_(std::move(other)) {}
  CoPtrC(const CoPtr<I>& other) noexcept : Core_(other.Get(), true) {}
  CoPtrC(CoPtr<I>&& other) noexcept : Core_(other.Detach(), false) {}
  // Cross-interface construction: queries the source for I.
  template <class J>
  CoPtrC(const CoPtr<J>& other) : Core_(detail::QueryShare_<I>(const_cast<J*>(other.Get())), false) {}
  template <class J>
  CoPtrC(const CoPtrC<J>& other) : Core_(detail::QueryShare_<I>(const_cast<J*>(other.Get())), false) {}
  ~CoPtrC() = default;

  CoPtrC& operator=(const CoPtrC& other) noexcept {
    this->Share_(other.Get());
    return *this;
  }
  CoPtrC& operator=(CoPtrC&& other) noexcept {
    this->Take_(other);
    return *this;
  }
  CoPtrC& operator=(std::nullptr_t) noexcept {
    this->Clear();
    return *this;
  }

  friend bool operator==(const CoPtrC& a, const CoPtrC& b) noexcept { return a.Get() == b.Get(); }
};

// A counted pointer to a plain counted object: AddRef and Release are its
// first two operations, with no QueryInterface.
template <class T>
class RefPtr : public detail::PtrCoreT_<T, detail::PlainCounting_<T>> {
  using Core_ = detail::PtrCoreT_<T, detail::PlainCounting_<T>>;

 public:
  RefPtr() noexcept = default;
  RefPtr(T* p, bool bAddRef) noexcept : Core_(p, bAddRef) {}
  RefPtr(std::nullptr_t) noexcept {}
  RefPtr(const RefPtr& other) noexcept : Core_(other.Get(), true) {}
  RefPtr(RefPtr&& other) noexcept : Core_(std::move(other)) {}
  // From a pointer to a derived object.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(const RefPtr<U>& other) noexcept : Core_(other.Get(), true) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(RefPtr<U>&& other) noexcept : Core_(other.Detach(), false) {}
  ~RefPtr() = default;

  RefPtr& operator=(const RefPtr& other) noexcept {
    this->Share_(other.Get());
    return *this;
  }
  RefPtr& operator=(RefPtr&& other) noexcept {
    this->Take_(other);
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) noexcept {
    this->Clear();
    return *this;
  }

  friend bool operator==(const RefPtr& a, const RefPtr& b) noexcept { return a.Get() == b.Get(); }
};

template <class T>
struct DefaultDeleteTraits {
  static void Delete(T* p) noexcept { delete p; }
};

// Sole owner of an object; deletes it through the traits on destruction.
// Owns an aggregated inner object as DPtr<IAggregatedObject>.
template <class T, class Traits = DefaultDeleteTraits<T>>
class DPtr : public detail::PtrCoreT_<T, detail::SoleOwnership_<T, Traits>> {
  using Core_ = detail::PtrCoreT_<T, detail::SoleOwnership_<T, Traits>>;

 public:
  DPtr() noexcept = default;
  explicit DPtr(T* p) noexcept : Core_(p, false) {}
  DPtr(std::nullptr_t) noexcept {}
  DPtr(const DPtr&) = delete;
  DPtr& operator=(const DPtr&) = delete;
  DPtr(DPtr&& other) noexcept : Core_(std::move(other)) {}
  DPtr& operator=(DPtr&& other) noexcept {
    this->Take_(other);
    return *this;
  }
  DPtr& operator=(std::nullptr_t) noexcept {
    this->Clear();
    return *this;
  }
  ~DPtr() = default;

  // Takes ownership of p (may be null) and deletes the old object.
  void Reset(T* p = nullptr) noexcept { this->Attach(p); }
};

}  // namespace quarn

// Names a type in messages, e.g. QUARN_DEFINE_TYPE_NAME(TextWriteStreamT<char>, "ITextWriteStreamA").
#define QUARN_DEFINE_TYPE_NAME(Type, name)               \
  template <>                                            \
  struct quarn::TypeNameT<Type> {                        \
    static std::string Get() { return name " *"; }       \
  };                                                     \
  template <>                                            \
  struct quarn::TypeNameT<const Type> {                  \
    static std::string Get() { return name " const *"; } \
  }
