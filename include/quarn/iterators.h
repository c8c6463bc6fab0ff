// Iterator interfaces and the value-like iterator wrappers.
//
// Iterators are plain counted objects held by RefPtr: AddRef and Release are
// their first two operations, and the Release that reaches 0 deletes the
// object. The container iterators live with their containers (arrays.h,
// lists.h, hashtables.h); every one of them is both an IteratorT<T> and a
// BiIteratorT<T> sharing one count.
#pragma once

#include <type_traits>
#include <utility>

#include "quarn/object.h"
#include "quarn/platform/exceptions.h"

namespace quarn::detail::iterators {
// The module that assertions of this header name.
inline constexpr char kModule[] = "source\\quarn_Iterators";
}  // namespace quarn::detail::iterators

namespace quarn {

// A forward iterator. Reset moves to the first element.
template <class T>
class IteratorT {
 public:
  virtual LONG AddRef() = 0;
  virtual LONG Release() = 0;
  // No current element.
  virtual bool IsEnd() const = 0;
  // The current element is the last one.
  virtual bool IsLast() const = 0;
  virtual T Get() const = 0;
  // A new iterator at the same position, moving independently.
  [[nodiscard]] virtual RefPtr<IteratorT> Clone() const = 0;
  virtual void Next() = 0;
  virtual void Reset() = 0;

 protected:
  virtual ~IteratorT() = default;
};

// An iterator that moves both ways. IsBegin: no current element, before the
// first one.
template <class T>
class BiIteratorT {
 public:
  virtual LONG AddRef() = 0;
  virtual LONG Release() = 0;
  virtual bool IsBegin() const = 0;
  virtual bool IsEnd() const = 0;
  virtual bool IsFirst() const = 0;
  virtual bool IsLast() const = 0;
  virtual T Get() const = 0;
  [[nodiscard]] virtual RefPtr<BiIteratorT> Clone() const = 0;
  virtual void Next() = 0;
  virtual void Previous() = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveLast() = 0;

 protected:
  virtual ~BiIteratorT() = default;
};

namespace detail {

// The two interfaces both have a Clone, with different result types, so no
// single member can implement both. Each of these bases implements one of
// them through the iterator's own CloneSelf_(), which returns RefPtr<D>.
template <class T, class D>
class IteratorCloneT_ : public IteratorT<T> {
 public:
  [[nodiscard]] RefPtr<IteratorT<T>> Clone() const final { return static_cast<const D*>(this)->CloneSelf_(); }

 protected:
  ~IteratorCloneT_() override = default;
};

template <class T, class D>
class BiIteratorCloneT_ : public BiIteratorT<T> {
 public:
  [[nodiscard]] RefPtr<BiIteratorT<T>> Clone() const final { return static_cast<const D*>(this)->CloneSelf_(); }

 protected:
  ~BiIteratorCloneT_() override = default;
};

}  // namespace detail

// A value that holds an iterator and forwards to it. It is an IteratorT<T>
// itself with a count of its own, so it can be handed on wherever an
// iterator is expected. Copying clones the held iterator: a copy moves
// independently of the original.
template <class T>
class IteratorT_ : public IteratorT<T> {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  IteratorT_() noexcept = default;
  IteratorT_(RefPtr<IteratorT<T>> pIt) noexcept : m_pIt(std::move(pIt)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, IteratorT<T>*>>>
  IteratorT_(RefPtr<U> pIt) noexcept : m_pIt(std::move(pIt)) {}
  // Holds a clone of it, leaving it where it is.
  explicit IteratorT_(const IteratorT<T>& it) : m_pIt(it.Clone()) {}
  IteratorT_(const IteratorT_& other) : m_pIt(CloneOf_(other.m_pIt)) {}
  IteratorT_(IteratorT_&& other) noexcept : m_pIt(std::move(other.m_pIt)) {}
  IteratorT_& operator=(const IteratorT_& other) {
    if (this != &other) m_pIt = CloneOf_(other.m_pIt);
    return *this;
  }
  IteratorT_& operator=(IteratorT_&& other) noexcept {
    m_pIt = std::move(other.m_pIt);
    return *this;
  }
  ~IteratorT_() override = default;

  bool IsEnd() const override { return m_pIt.IsEmpty() || m_pIt->IsEnd(); }
  bool IsLast() const override { return !m_pIt.IsEmpty() && m_pIt->IsLast(); }
  T Get() const override {
    QUARN_ASSERT_IN(detail::iterators::kModule, !m_pIt.IsEmpty());
    return m_pIt->Get();
  }
  [[nodiscard]] RefPtr<IteratorT<T>> Clone() const override {
    if (m_pIt.IsEmpty()) return RefPtr<IteratorT<T>>(new IteratorT_(), false);
    return m_pIt->Clone();
  }
  void Next() override {
    QUARN_ASSERT_IN(detail::iterators::kModule, !m_pIt.IsEmpty());
    m_pIt->Next();
  }
  void Reset() override {
    if (!m_pIt.IsEmpty()) m_pIt->Reset();
  }

  bool IsEmpty() const noexcept { return m_pIt.IsEmpty(); }
  const RefPtr<IteratorT<T>>& GetIterator() const noexcept { return m_pIt; }

 private:
  static RefPtr<IteratorT<T>> CloneOf_(const RefPtr<IteratorT<T>>& p) {
    return p.IsEmpty() ? RefPtr<IteratorT<T>>() : p->Clone();
  }

  RefPtr<IteratorT<T>> m_pIt;
};

// Yields a new counted reference to each raw interface pointer of the
// inner iterator.
template <class From, class To>
struct DefaultIteratorAdapterTraitsT {
  static CoPtr<To> Convert(From* p) { return CoPtr<To>(p, true); }
};

// An IteratorT<V> over an iterator I (an IteratorT_) held by value: position
// operations are forwarded, Get converts the element through Traits.
template <class I, class V, class Traits>
class IteratorAdapterT : public IteratorT<V> {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  explicit IteratorAdapterT(const I& it) : m_It(it) {}
  explicit IteratorAdapterT(I&& it) noexcept : m_It(std::move(it)) {}
  IteratorAdapterT(const IteratorAdapterT& other) : m_It(other.m_It) {}
  ~IteratorAdapterT() override = default;

  bool IsEnd() const override { return m_It.IsEnd(); }
  bool IsLast() const override { return m_It.IsLast(); }
  V Get() const override { return Traits::Convert(m_It.Get()); }
  [[nodiscard]] RefPtr<IteratorT<V>> Clone() const override {
    return RefPtr<IteratorT<V>>(new IteratorAdapterT(*this), false);
  }
  void Next() override { m_It.Next(); }
  void Reset() override { m_It.Reset(); }

  const I& GetInner() const noexcept { return m_It; }

 private:
  I m_It;
};

// The iterator of COM objects that sequences are built from.
using CoIterator = IteratorT<CoPtr<IUnknown>>;

}  // namespace quarn
