// Counted objects and counted pointers.
//
// A COM implementation class derives from its interfaces, holds its counting
// member first, and answers its identifiers in QueryInterface_:
//
//   class CoThing final : public IThing, public IOther {
//     QUARN_UNKNOWN_IMPL(CoThing)
//    public:
//     static CoPtr<IThing> Create() { return CreateInstance_<IThing>(new CoThing); }
//    protected:
//     virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
//       return QueryInterfaceList_<IThing, IOther>(this, riid, ppv);
//     }
//    private:
//     ~CoThing() = default;   // only the counting member destroys it
//   };
//
// Aggregatable classes list IAggregatedObject first and use
// QUARN_AGGREGATABLE_UNKNOWN_IMPL; their constructor passes the outer
// IUnknown (or null) to m_Unknown.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "quarn/platform/objectsupport.h"

namespace quarn {

#if defined(__GNUC__)
#  define QUARN_OFFSETOF_BEGIN_ _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#  define QUARN_OFFSETOF_END_ _Pragma("GCC diagnostic pop")
#else
#  define QUARN_OFFSETOF_BEGIN_
#  define QUARN_OFFSETOF_END_
#endif

// The counting member of a COM class T. It adds no field: it finds its owner
// by its fixed place in T (the member T::m_Unknown).
template <class T>
class UnknownImplT final : public UnknownImplBase {
 public:
  UnknownImplT() noexcept = default;
  // Slot 3: destroys the whole owner.
  void DestroyOwner_() override { delete Owner_(); }
  // Slot 4: the owner's own identifiers.
  HRESULT QueryOwner_(REFIID riid, void** ppv) override { return Owner_()->QueryInterface_(riid, ppv); }

 private:
  T* Owner_() noexcept {
    static_assert(std::is_final_v<T> || std::has_virtual_destructor_v<T>,
                  "a COM class is destroyed as the class that holds the counting member: mark it final");
    QUARN_OFFSETOF_BEGIN_
    constexpr std::size_t nOffset = offsetof(T, m_Unknown);
    QUARN_OFFSETOF_END_
    return reinterpret_cast<T*>(reinterpret_cast<char*>(this) - nOffset);
  }
};

template <class T>
class AggregatableUnknownImplT final : public AggregatableUnknownImplBase {
 public:
  explicit AggregatableUnknownImplT(IUnknown* pOuter) noexcept : AggregatableUnknownImplBase(pOuter) {}
  void DestroyOwner_() override { delete Owner_(); }
  HRESULT QueryOwner_(REFIID riid, void** ppv) override { return Owner_()->QueryInterface_(riid, ppv); }
  T* Owner_() noexcept {
    static_assert(std::is_final_v<T> || std::has_virtual_destructor_v<T>,
                  "a COM class is destroyed as the class that holds the counting member: mark it final");
    QUARN_OFFSETOF_BEGIN_
    constexpr std::size_t nOffset = offsetof(T, m_Unknown);
    QUARN_OFFSETOF_END_
    return reinterpret_cast<T*>(reinterpret_cast<char*>(this) - nOffset);
  }
};

// Answers the identifiers of Interfaces..., in that order, with the pointer
// adjusted to each base. Returns E_NOINTERFACE and stores null otherwise.
template <class... Interfaces, class X>
HRESULT QueryInterfaceList_(X* pThis, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  HRESULT hr = E_NOINTERFACE;
  *ppv = nullptr;
  (void)((riid == uuidT<Interfaces>::uuid()
              ? (*ppv = static_cast<Interfaces*>(pThis), static_cast<Interfaces*>(pThis)->AddRef(), hr = S_OK, true)
              : false) ||
         ...);
  return hr;
}

// Answers the class's own identifier with its primary interface pointer.
template <class X, class Primary>
HRESULT QueryClass_(X* pThis, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  if (riid == uuidT<X>::uuid()) {
    Primary* p = static_cast<Primary*>(pThis);
    p->AddRef();
    *ppv = p;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

}  // namespace quarn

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

// A counted pointer to a COM interface. Holds one reference.
template <class I>
class CoPtr {
 public:
  using element_type = I;

  CoPtr() noexcept : m_pI(nullptr) {}
  // bAddRef is false when adopting a fresh object whose count is already 1.
  CoPtr(I* p, bool bAddRef) noexcept : m_pI(p) {
    if (m_pI != nullptr && bAddRef) m_pI->AddRef();
  }
  CoPtr(std::nullptr_t) noexcept : m_pI(nullptr) {}
  CoPtr(const CoPtr& other) noexcept : m_pI(other.m_pI) {
    if (m_pI != nullptr) m_pI->AddRef();
  }
  CoPtr(CoPtr&& other) noexcept : m_pI(other.m_pI) { other.m_pI = nullptr; }
  // Cross-interface construction: queries the source for I.
  template <class J>
  CoPtr(const CoPtr<J>& other) : m_pI(nullptr) {
    QueryFrom_(const_cast<J*>(other.Get()), PointerTypeName_<J>);
  }
  ~CoPtr() {
    if (m_pI != nullptr) m_pI->Release();
  }

  CoPtr& operator=(const CoPtr& other) noexcept {
    Assign_(other.m_pI);
    return *this;
  }
  CoPtr& operator=(CoPtr&& other) noexcept {
    if (this != &other) {
      I* pOld = m_pI;
      m_pI = other.m_pI;
      other.m_pI = nullptr;
      if (pOld != nullptr) pOld->Release();
    }
    return *this;
  }
  CoPtr& operator=(std::nullptr_t) noexcept {
    Clear();
    return *this;
  }

  I* operator->() const {
    if (m_pI == nullptr) ThrowError_NullData_(PointerTypeName_<I>().c_str(), "source\\quarn_CoPtr", __LINE__);
    return m_pI;
  }
  I& operator*() const { return *operator->(); }

  bool IsEmpty() const noexcept { return m_pI == nullptr; }
  // The raw pointer, without a check and without a reference.
  I* Get() const noexcept { return m_pI; }
  // Gives up the reference to the caller.
  [[nodiscard]] I* Detach() noexcept {
    I* p = m_pI;
    m_pI = nullptr;
    return p;
  }
  // Adopts p without adding a reference.
  void Attach(I* p) noexcept {
    I* pOld = m_pI;
    m_pI = p;
    if (pOld != nullptr) pOld->Release();
  }
  void Clear() noexcept { Attach(nullptr); }
  // For out-parameters of COM calls: empties the pointer and returns its slot.
  I** Receive() noexcept {
    Clear();
    return &m_pI;
  }

  friend bool operator==(const CoPtr& a, const CoPtr& b) noexcept { return a.m_pI == b.m_pI; }

 private:
  void Assign_(I* p) noexcept {
    // The new pointer is counted before the old one is released: the old
    // object may hold the last reference to the new one.
    if (p != nullptr) p->AddRef();
    I* pOld = m_pI;
    m_pI = p;
    if (pOld != nullptr) pOld->Release();
  }
  template <class J, class NameFn>
  void QueryFrom_(J* pSource, NameFn sourceName) {
    if (pSource == nullptr) return;
    HRESULT hr = pSource->QueryInterface(uuidT<I>::uuid(), reinterpret_cast<void**>(&m_pI));
    if (FAILED(hr)) {
      m_pI = nullptr;
      ThrowError_InvalidCast_(sourceName().c_str(), PointerTypeName_<I>().c_str(), "source\\quarn_CoPtr", __LINE__);
    }
  }

  template <class>
  friend class CoPtrC;

  I* m_pI;
};

// A counted pointer to a const COM interface.
template <class I>
class CoPtrC {
 public:
  using element_type = const I;

  CoPtrC() noexcept : m_pI(nullptr) {}
  CoPtrC(const I* p, bool bAddRef) noexcept : m_pI(p) {
    if (m_pI != nullptr && bAddRef) Mutable_()->AddRef();
  }
  CoPtrC(std::nullptr_t) noexcept : m_pI(nullptr) {}
  CoPtrC(const CoPtrC& other) noexcept : CoPtrC(other.m_pI, true) {}
  CoPtrC(CoPtrC&& other) noexcept : m_pI(other.m_pI) { other.m_pI = nullptr; }
  CoPtrC(const CoPtr<I>& other) noexcept : CoPtrC(other.Get(), true) {}
  template <class J>
  CoPtrC(const CoPtr<J>& other) : CoPtrC(CoPtr<I>(other)) {}
  template <class J>
  CoPtrC(const CoPtrC<J>& other) : CoPtrC(CoPtr<I>(CoPtr<J>(const_cast<J*>(other.Get()), true))) {}
  ~CoPtrC() {
    if (m_pI != nullptr) Mutable_()->Release();
  }

  CoPtrC& operator=(const CoPtrC& other) noexcept {
    if (other.m_pI != nullptr) const_cast<I*>(other.m_pI)->AddRef();
    const I* pOld = m_pI;
    m_pI = other.m_pI;
    if (pOld != nullptr) const_cast<I*>(pOld)->Release();
    return *this;
  }
  CoPtrC& operator=(CoPtrC&& other) noexcept {
    if (this != &other) {
      const I* pOld = m_pI;
      m_pI = other.m_pI;
      other.m_pI = nullptr;
      if (pOld != nullptr) const_cast<I*>(pOld)->Release();
    }
    return *this;
  }

  const I* operator->() const {
    if (m_pI == nullptr) ThrowError_NullData_(PointerTypeName_<const I>().c_str(), "source\\quarn_CoPtr", __LINE__);
    return m_pI;
  }
  const I& operator*() const { return *operator->(); }

  bool IsEmpty() const noexcept { return m_pI == nullptr; }
  const I* Get() const noexcept { return m_pI; }
  [[nodiscard]] const I* Detach() noexcept {
    const I* p = m_pI;
    m_pI = nullptr;
    return p;
  }
  void Clear() noexcept {
    const I* pOld = m_pI;
    m_pI = nullptr;
    if (pOld != nullptr) const_cast<I*>(pOld)->Release();
  }

 private:
  I* Mutable_() const noexcept { return const_cast<I*>(m_pI); }
  const I* m_pI;
};

// A counted pointer to a plain counted object: AddRef and Release are its
// first two operations, with no QueryInterface.
template <class T>
class RefPtr {
 public:
  using element_type = T;

  RefPtr() noexcept : m_p(nullptr) {}
  RefPtr(T* p, bool bAddRef) noexcept : m_p(p) {
    if (m_p != nullptr && bAddRef) m_p->AddRef();
  }
  RefPtr(std::nullptr_t) noexcept : m_p(nullptr) {}
  RefPtr(const RefPtr& other) noexcept : RefPtr(other.m_p, true) {}
  RefPtr(RefPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  // From a pointer to a derived object.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(const RefPtr<U>& other) noexcept : RefPtr(other.Get(), true) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(RefPtr<U>&& other) noexcept : m_p(other.Detach()) {}
  ~RefPtr() {
    if (m_p != nullptr) m_p->Release();
  }

  RefPtr& operator=(const RefPtr& other) noexcept {
    Assign_(other.m_p);
    return *this;
  }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      T* pOld = m_p;
      m_p = other.m_p;
      other.m_p = nullptr;
      if (pOld != nullptr) pOld->Release();
    }
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) noexcept {
    Clear();
    return *this;
  }

  T* operator->() const {
    if (m_p == nullptr) ThrowError_NullData_(PointerTypeName_<T>().c_str(), "source\\quarn_RefPtr", __LINE__);
    return m_p;
  }
  T& operator*() const { return *operator->(); }

  bool IsEmpty() const noexcept { return m_p == nullptr; }
  T* Get() const noexcept { return m_p; }
  [[nodiscard]] T* Detach() noexcept {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Attach(T* p) noexcept {
    T* pOld = m_p;
    m_p = p;
    if (pOld != nullptr) pOld->Release();
  }
  void Clear() noexcept { Attach(nullptr); }

 private:
  void Assign_(T* p) noexcept {
    if (p != nullptr) p->AddRef();
    T* pOld = m_p;
    m_p = p;
    if (pOld != nullptr) pOld->Release();
  }
  T* m_p;
};

template <class T>
struct DefaultDeleteTraits {
  static void Delete(T* p) noexcept { delete p; }
};

// Sole owner of an object; deletes it through the traits on destruction.
// Owns an aggregated inner object as DPtr<IAggregatedObject>.
template <class T, class Traits = DefaultDeleteTraits<T>>
class DPtr {
 public:
  DPtr() noexcept : m_p(nullptr) {}
  explicit DPtr(T* p) noexcept : m_p(p) {}
  DPtr(const DPtr&) = delete;
  DPtr& operator=(const DPtr&) = delete;
  DPtr(DPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  DPtr& operator=(DPtr&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  ~DPtr() {
    if (m_p != nullptr) Traits::Delete(m_p);
  }

  T* operator->() const {
    if (m_p == nullptr) ThrowError_NullData_(PointerTypeName_<T>().c_str(), "source\\quarn_DPtr", __LINE__);
    return m_p;
  }
  T& operator*() const { return *operator->(); }

  bool IsEmpty() const noexcept { return m_p == nullptr; }
  T* Get() const noexcept { return m_p; }
  [[nodiscard]] T* Detach() noexcept {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Reset(T* p = nullptr) noexcept {
    T* pOld = m_p;
    m_p = p;
    if (pOld != nullptr) Traits::Delete(pOld);
  }

 private:
  T* m_p;
};

// Creates a stand-alone object: adopts the new object (count 1), queries it
// for its main interface (count 2) and drops the adopting pointer (count 1).
template <class I, class X>
[[nodiscard]] CoPtr<I> CreateInstance_(X* pNew) {
  CoPtr<X> pObject(pNew, false);
  return CoPtr<I>(pObject);
}

// The count of a plain counted object (iterators, inserters, binary keys).
// The decrement that reaches 0 stores 0xFFFF before destroying the object, so
// counting done by the destructor's own work cannot reach 0 again.
class PlainRefCount_ {
 public:
  PlainRefCount_() noexcept : m_nRefCount(1) {}
  PlainRefCount_(const PlainRefCount_&) noexcept : m_nRefCount(1) {}
  PlainRefCount_& operator=(const PlainRefCount_&) noexcept { return *this; }
  LONG Increment() noexcept { return InterlockedIncrement(&m_nRefCount); }
  // True when the caller must now destroy the object.
  LONG Decrement(bool& bDestroy) noexcept {
    LONG n = InterlockedDecrement(&m_nRefCount);
    bDestroy = n == 0;
    if (bDestroy) AtomicStoreRelease_(&m_nRefCount, 0xFFFF);
    return n;
  }
  LONG Get() const noexcept { return AtomicLoadRelaxed_(&m_nRefCount); }

 private:
  LONG volatile m_nRefCount;
};

}  // namespace quarn

// The counting member and the IUnknown forwarding of a COM implementation
// class. Put it first in the class body, before any other data member.
#define QUARN_UNKNOWN_IMPL(Class)                                              \
 protected:                                                                    \
  ::quarn::UnknownImplT<Class> m_Unknown;                                      \
  friend class ::quarn::UnknownImplT<Class>;                                   \
                                                                               \
 public:                                                                       \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { \
    return m_Unknown.QueryInterface(riid, ppv);                                \
  }                                                                            \
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Unknown.AddRef(); }     \
  ULONG STDMETHODCALLTYPE Release() override { return m_Unknown.Release(); }   \
                                                                               \
 private:

// The same for an aggregatable class (IAggregatedObject first among its bases).
#define QUARN_AGGREGATABLE_UNKNOWN_IMPL(Class)                                           \
 protected:                                                                              \
  ::quarn::AggregatableUnknownImplT<Class> m_Unknown;                                    \
  friend class ::quarn::AggregatableUnknownImplT<Class>;                                 \
                                                                                         \
 public:                                                                                 \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {           \
    return m_Unknown.QueryInterface(riid, ppv);                                          \
  }                                                                                      \
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Unknown.AddRef(); }               \
  ULONG STDMETHODCALLTYPE Release() override { return m_Unknown.Release(); }             \
  HRESULT STDMETHODCALLTYPE AggregatedQueryInterface(REFIID riid, void** ppv) override { \
    return QueryInterface_(riid, ppv);                                                   \
  }                                                                                      \
                                                                                         \
 private:

// AddRef and Release of a plain counted class whose interfaces end in a
// virtual destructor.
#define QUARN_PLAIN_REFCOUNT_IMPL()                               \
 private:                                                         \
  ::quarn::PlainRefCount_ m_RefCount;                             \
                                                                  \
 public:                                                          \
  LONG AddRef() override { return m_RefCount.Increment(); }       \
  LONG Release() override {                                       \
    bool bDestroy = false;                                        \
    LONG n = m_RefCount.Decrement(bDestroy);                      \
    if (bDestroy) delete this;                                    \
    return n;                                                     \
  }                                                               \
  LONG GetRefCount_() const noexcept { return m_RefCount.Get(); } \
                                                                  \
 private:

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
