// Counted objects and counted pointers: everything a COM class needs, on
// either side of the library.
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
// IUnknown (or null) to m_Unknown. An outer class keeps its inner object in
// an AggregatedInner and answers through QueryInterfaceAggregate_.
#pragma once

#include <cstddef>
#include <type_traits>

#include "quarn/platform/countedptr.h"
#include "quarn/platform/objectsupport.h"
#include "quarn/platform/refcount.h"

#if defined(__GNUC__)
#  define QUARN_OFFSETOF_BEGIN_ _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#  define QUARN_OFFSETOF_END_ _Pragma("GCC diagnostic pop")
#else
#  define QUARN_OFFSETOF_BEGIN_
#  define QUARN_OFFSETOF_END_
#endif

namespace quarn {

namespace detail {

// The object T whose counting member (T::m_Unknown, nOffset bytes in) is at
// pMember. The counting members compute the offset themselves: T makes them
// its friends, and that is all the access a class written by hand grants.
template <class T>
T* OwnerAt_(void* pMember, std::size_t nOffset) noexcept {
  static_assert(std::is_final_v<T> || std::has_virtual_destructor_v<T>,
                "a COM class is destroyed as the class that holds the counting member: mark it final");
  return reinterpret_cast<T*>(static_cast<char*>(pMember) - nOffset);
}

}  // namespace detail

// The counting member of a COM class T. It adds no field: it finds its owner
// by its fixed place in T (the member T::m_Unknown).
template <class T>
class UnknownImplT final : public UnknownImplBase {
 public:
  UnknownImplT() noexcept = default;
  // Slot 3: destroys the whole owner.
  void DestroyOwner_() override { delete Owner_(); }
  // Slot 4: the owner's own identifiers.
  [[nodiscard]] HRESULT QueryOwner_(REFIID riid, void** ppv) override { return Owner_()->QueryInterface_(riid, ppv); }

 private:
  T* Owner_() noexcept {
    QUARN_OFFSETOF_BEGIN_
    constexpr std::size_t nOffset = offsetof(T, m_Unknown);
    QUARN_OFFSETOF_END_
    return detail::OwnerAt_<T>(this, nOffset);
  }
};

template <class T>
class AggregatableUnknownImplT final : public AggregatableUnknownImplBase {
 public:
  explicit AggregatableUnknownImplT(IUnknown* pOuter) noexcept : AggregatableUnknownImplBase(pOuter) {}
  void DestroyOwner_() override { delete Owner_(); }
  [[nodiscard]] HRESULT QueryOwner_(REFIID riid, void** ppv) override { return Owner_()->QueryInterface_(riid, ppv); }
  T* Owner_() noexcept {
    QUARN_OFFSETOF_BEGIN_
    constexpr std::size_t nOffset = offsetof(T, m_Unknown);
    QUARN_OFFSETOF_END_
    return detail::OwnerAt_<T>(this, nOffset);
  }
};

// Answers the identifiers of Interfaces..., in that order, with the pointer
// adjusted to each base. Returns E_NOINTERFACE and stores null otherwise.
template <class... Interfaces, class X>
[[nodiscard]] HRESULT QueryInterfaceList_(X* pThis, REFIID riid, void** ppv) noexcept {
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
[[nodiscard]] HRESULT QueryClass_(X* pThis, REFIID riid, void** ppv) noexcept {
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

// The outer side of an aggregation: owns the inner object (made with the
// outer object's controlling IUnknown, GetUnknown_()) and asks it for the
// identifiers the outer class does not answer itself. The inner object dies
// with its owner, once.
class AggregatedInner {
 public:
  AggregatedInner() noexcept = default;
  explicit AggregatedInner(IAggregatedObject* pInner) noexcept : m_pInner(pInner) {}
  AggregatedInner(const AggregatedInner&) = delete;
  AggregatedInner& operator=(const AggregatedInner&) = delete;
  ~AggregatedInner() = default;

  // Adopts pInner (may be null), deleting the inner object held so far.
  void Reset(IAggregatedObject* pInner = nullptr) noexcept { m_pInner.Reset(pInner); }
  bool IsEmpty() const noexcept { return m_pInner.IsEmpty(); }
  IAggregatedObject* Get() const noexcept { return m_pInner.Get(); }

  // The inner object's answer when it has the identifier (a non-negative
  // result, unchanged); otherwise null and E_NOINTERFACE.
  [[nodiscard]] HRESULT Query(REFIID riid, void** ppv) const noexcept {
    if (ppv == nullptr) return E_POINTER;
    if (!m_pInner.IsEmpty()) {
      const HRESULT hr = m_pInner.Get()->AggregatedQueryInterface(riid, ppv);
      if (SUCCEEDED(hr)) return hr;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  DPtr<IAggregatedObject> m_pInner;
};

// QueryInterface_ of an outer class: its own Interfaces... first, then each
// inner object in turn.
template <class... Interfaces, class X, class... Inners>
[[nodiscard]] HRESULT QueryInterfaceAggregate_(X* pThis, REFIID riid, void** ppv, const Inners&... inners) noexcept {
  HRESULT hr = QueryInterfaceList_<Interfaces...>(pThis, riid, ppv);
  if (hr != E_NOINTERFACE) return hr;
  (void)(((hr = inners.Query(riid, ppv)) != E_NOINTERFACE) || ...);
  return hr;
}

// Creates a stand-alone object: adopts the new object (count 1), queries it
// for its main interface (count 2) and drops the adopting pointer (count 1).
template <class I, class X>
[[nodiscard]] CoPtr<I> CreateInstance_(X* pNew) {
  CoPtr<X> pObject(pNew, false);
  return CoPtr<I>(pObject);
}

}  // namespace quarn

#undef QUARN_OFFSETOF_BEGIN_
#undef QUARN_OFFSETOF_END_

// The counting member and the IUnknown forwarding of a COM implementation
// class. Put it first in the class body, before any other data member.
#define QUARN_UNKNOWN_IMPL(Class)                                                            \
 protected:                                                                                  \
  ::quarn::UnknownImplT<Class> m_Unknown;                                                    \
  friend class ::quarn::UnknownImplT<Class>;                                                 \
                                                                                             \
 public:                                                                                     \
  [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { \
    return m_Unknown.QueryInterface(riid, ppv);                                              \
  }                                                                                          \
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Unknown.AddRef(); }                   \
  ULONG STDMETHODCALLTYPE Release() override { return m_Unknown.Release(); }                 \
                                                                                             \
 private:

// The same for an aggregatable class (IAggregatedObject first among its bases).
#define QUARN_AGGREGATABLE_UNKNOWN_IMPL(Class)                                                         \
 protected:                                                                                            \
  ::quarn::AggregatableUnknownImplT<Class> m_Unknown;                                                  \
  friend class ::quarn::AggregatableUnknownImplT<Class>;                                               \
                                                                                                       \
 public:                                                                                               \
  [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {           \
    return m_Unknown.QueryInterface(riid, ppv);                                                        \
  }                                                                                                    \
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Unknown.AddRef(); }                             \
  ULONG STDMETHODCALLTYPE Release() override { return m_Unknown.Release(); }                           \
  [[nodiscard]] HRESULT STDMETHODCALLTYPE AggregatedQueryInterface(REFIID riid, void** ppv) override { \
    return QueryInterface_(riid, ppv);                                                                 \
  }                                                                                                    \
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
    const LONG n = m_RefCount.Decrement();                        \
    if (n == 0) delete this;                                      \
    return n;                                                     \
  }                                                               \
  LONG GetRefCount_() const noexcept { return m_RefCount.Get(); } \
                                                                  \
 private:
