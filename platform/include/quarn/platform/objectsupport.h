// Object support: the counting members of COM objects, aggregation, and the
// errors of counted pointers.
#pragma once

#include <string>

#include "quarn/platform/exceptions.h"
#include "quarn/platform/refcount.h"
#include "quarn/platform/uuid.h"

namespace quarn {

// The counting member of a non-aggregatable COM object. Slots 3 and 4 are
// supplied by UnknownImplT<T>, which knows the owner.
class QUARN_EXPORT UnknownImplBase : public IUnknown {
 public:
  UnknownImplBase() noexcept = default;
  UnknownImplBase(const UnknownImplBase&) = delete;
  UnknownImplBase& operator=(const UnknownImplBase&) = delete;

  // Answers IUnknown with this member itself; everything else goes to the owner.
  [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Slot 3: destroy the owning object. Slot 4: the owner's QueryInterface_.
  virtual void DestroyOwner_() = 0;
  [[nodiscard]] virtual HRESULT QueryOwner_(REFIID riid, void** ppv) = 0;

  IUnknown* GetUnknown_() noexcept { return this; }
  // The current count, for tests and debugging output only.
  LONG GetRefCount_() const noexcept { return m_RefCount.Get(); }

 protected:
  ~UnknownImplBase() = default;

 private:
  ComRefCount_ m_RefCount;
};

// The counting member of an aggregatable COM object. Aggregated, its
// IUnknown operations delegate to the outer object; stand-alone, it counts
// as UnknownImplBase does.
class QUARN_EXPORT AggregatableUnknownImplBase : public IUnknown {
 public:
  explicit AggregatableUnknownImplBase(IUnknown* pOuter) noexcept : m_pOuter(pOuter) {}
  AggregatableUnknownImplBase(const AggregatableUnknownImplBase&) = delete;
  AggregatableUnknownImplBase& operator=(const AggregatableUnknownImplBase&) = delete;

  [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  virtual void DestroyOwner_() = 0;
  [[nodiscard]] virtual HRESULT QueryOwner_(REFIID riid, void** ppv) = 0;

  bool IsAggregated() const noexcept { return m_pOuter != nullptr; }
  // The controlling IUnknown: the outer one when aggregated.
  IUnknown* GetUnknown_() noexcept { return m_pOuter != nullptr ? m_pOuter : this; }
  LONG GetRefCount_() const noexcept { return m_RefCount.Get(); }

 protected:
  ~AggregatableUnknownImplBase() = default;

 private:
  ComRefCount_ m_RefCount;
  IUnknown* m_pOuter;
};

// An IUnknown with no count of its own, for objects embedded in another:
// every operation goes to the controlling IUnknown.
class QUARN_EXPORT AggregatedUnknown : public IUnknown {
 public:
  explicit AggregatedUnknown(IUnknown* pControlling) noexcept : m_pControlling(pControlling) {}
  AggregatedUnknown(const AggregatedUnknown&) = delete;
  AggregatedUnknown& operator=(const AggregatedUnknown&) = delete;
  ~AggregatedUnknown() = default;

  [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  IUnknown* GetControllingUnknown() const noexcept { return m_pControlling; }

 private:
  IUnknown* m_pControlling;
};

// The face an aggregatable inner object shows its outer object. The outer
// object owns it (DPtr) and deletes it through the virtual destructor.
struct IAggregatedObject {
  // Queries the inner object's own interfaces, bypassing the outer IUnknown.
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE AggregatedQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ~IAggregatedObject() = default;
};

// Thrown on member access through an empty counted or owning pointer.
class QUARN_EXPORT NullDataException : public Exception {
 public:
  NullDataException(const char* typeName, const char* file, int line);
  ~NullDataException() override;
};

// Thrown when a cross-interface construction finds the interface missing.
class QUARN_EXPORT InvalidCastException : public Exception {
 public:
  InvalidCastException(const char* fromType, const char* toType, const char* file, int line);
  ~InvalidCastException() override;
};

[[noreturn]] QUARN_EXPORT void ThrowError_NullData_(const char* typeName, const char* file, int line);
[[noreturn]] QUARN_EXPORT void ThrowError_InvalidCast_(const char* fromType, const char* toType, const char* file,
                                                       int line);

// A byte count not smaller than nByteCount that suits the heap (16-byte
// granules). Arrays divide it by the element size to get their capacity.
QUARN_EXPORT int GetAlignedAllocByteCount(int nByteCount) noexcept;

// The readable name of a type, as "IFoo *" for a pointer type.
QUARN_EXPORT std::string TypeName_(const char* mangled);

}  // namespace quarn
