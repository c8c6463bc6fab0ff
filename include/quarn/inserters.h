// Inserters: sinks that take values one at a time.
//
// Inserters are plain counted objects held by RefPtr, like iterators. A
// producer (GetElements, for one) calls Reset() once before a run of
// insertions and compares GetCount() with its limit; what a concrete inserter
// keeps is its own affair.
#pragma once

#include <type_traits>
#include <utility>

#include "quarn/arrays.h"
#include "quarn/object.h"
#include "quarn/platform/exceptions.h"

namespace quarn::detail::inserters {
// The module that assertions of this header name.
inline constexpr char kModule[] = "source\\quarn_Inserters";
}  // namespace quarn::detail::inserters

namespace quarn {

template <class T>
class InserterT {
 public:
  virtual LONG AddRef() = 0;
  virtual LONG Release() = 0;
  // Takes one value.
  virtual void Insert(T value) = 0;
  // The number of values taken so far.
  virtual int GetCount() const = 0;
  [[nodiscard]] virtual RefPtr<InserterT> Clone() const = 0;
  virtual void Reset() = 0;

 protected:
  virtual ~InserterT() = default;
};

// A value that holds an inserter and forwards to it; an InserterT<T> itself
// with a count of its own.
template <class T>
class InserterT_ : public InserterT<T> {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  InserterT_() noexcept = default;
  InserterT_(RefPtr<InserterT<T>> pIns) noexcept : m_pIns(std::move(pIns)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, InserterT<T>*>>>
  InserterT_(RefPtr<U> pIns) noexcept : m_pIns(std::move(pIns)) {}
  // Copies share the held inserter: they all feed the same sink.
  InserterT_(const InserterT_& other) noexcept : m_pIns(other.m_pIns) {}
  InserterT_(InserterT_&& other) noexcept : m_pIns(std::move(other.m_pIns)) {}
  InserterT_& operator=(const InserterT_& other) noexcept {
    m_pIns = other.m_pIns;
    return *this;
  }
  InserterT_& operator=(InserterT_&& other) noexcept {
    m_pIns = std::move(other.m_pIns);
    return *this;
  }
  ~InserterT_() override = default;

  void Insert(T value) override {
    QUARN_ASSERT_IN(detail::inserters::kModule, !m_pIns.IsEmpty());
    m_pIns->Insert(std::forward<T>(value));
  }
  int GetCount() const override {
    QUARN_ASSERT_IN(detail::inserters::kModule, !m_pIns.IsEmpty());
    return m_pIns->GetCount();
  }
  [[nodiscard]] RefPtr<InserterT<T>> Clone() const override {
    if (m_pIns.IsEmpty()) return RefPtr<InserterT<T>>(new InserterT_(), false);
    return m_pIns->Clone();
  }
  void Reset() override {
    QUARN_ASSERT_IN(detail::inserters::kModule, !m_pIns.IsEmpty());
    m_pIns->Reset();
  }

  bool IsEmpty() const noexcept { return m_pIns.IsEmpty(); }
  const RefPtr<InserterT<T>>& GetInserter() const noexcept { return m_pIns; }

 private:
  RefPtr<InserterT<T>> m_pIns;
};

// Appends every value it takes to an ArrayT<V> it does not own. GetCount()
// is the number taken since the last Reset(); Reset() keeps the array's
// contents, so runs of insertions accumulate in it.
template <class T, class V = std::remove_cv_t<std::remove_reference_t<T>>>
class ArrayInserterT final : public InserterT<T> {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  explicit ArrayInserterT(ArrayT<V>* pArray) noexcept : m_pArray(pArray), m_nCount(0) {}
  [[nodiscard]] static RefPtr<ArrayInserterT> Create(ArrayT<V>* pArray) {
    return RefPtr<ArrayInserterT>(new ArrayInserterT(pArray), false);
  }

  void Insert(T value) override {
    QUARN_ASSERT_IN(detail::inserters::kModule, m_pArray != NULL);
    m_pArray->Add(value);
    ++m_nCount;
  }
  int GetCount() const override { return m_nCount; }
  // A second inserter on the same array with the same count.
  [[nodiscard]] RefPtr<InserterT<T>> Clone() const override {
    RefPtr<ArrayInserterT> p = Create(m_pArray);
    p->m_nCount = m_nCount;
    return p;
  }
  void Reset() override { m_nCount = 0; }

  ArrayT<V>* GetArray() const noexcept { return m_pArray; }

 private:
  ~ArrayInserterT() override = default;

  ArrayT<V>* m_pArray;
  int m_nCount;
};

// Hands every value to a callable, f(value); for hosts that want to handle
// the values as they come. Clones hold copies of the callable.
template <class T, class F>
class FunctionInserterT final : public InserterT<T> {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  explicit FunctionInserterT(F function) : m_Function(std::move(function)), m_nCount(0) {}
  [[nodiscard]] static RefPtr<FunctionInserterT> Create(F function) {
    return RefPtr<FunctionInserterT>(new FunctionInserterT(std::move(function)), false);
  }

  void Insert(T value) override {
    m_Function(std::forward<T>(value));
    ++m_nCount;
  }
  int GetCount() const override { return m_nCount; }
  [[nodiscard]] RefPtr<InserterT<T>> Clone() const override {
    RefPtr<FunctionInserterT> p(new FunctionInserterT(m_Function), false);
    p->m_nCount = m_nCount;
    return p;
  }
  void Reset() override { m_nCount = 0; }

 private:
  ~FunctionInserterT() override = default;

  F m_Function;
  int m_nCount;
};

// An inserter of T that calls function for every value.
template <class T, class F>
[[nodiscard]] InserterT_<T> CreateFunctionInserter(F function) {
  return InserterT_<T>(FunctionInserterT<T, std::decay_t<F>>::Create(std::move(function)));
}

}  // namespace quarn
