// Growable arrays, stacks over them, and pairs.
//
// ArrayT differs from std::vector in ways callers rely on:
// - growing to n elements allocates exactly the heap-rounded room for n
//   (GetAlignedAllocByteCount), never a doubled one;
// - Insert past the end extends the array with default elements;
// - Remove clamps its arguments instead of failing;
// - places that hold no element are zero-filled, and elements are moved by
//   assignment, never by raw memory moves;
// - a failed allocation (std::bad_alloc) leaves the array as it was.
// An element type may let ArrayT destroy a run of its elements at once,
// faster than one destructor call each, through a static
// T::ReleaseRun_(T* p, int n) noexcept that destroys the n elements at p,
// each exactly once.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>
#include <cstring>
#include <functional>
#include <new>

#include "quarn/iterators.h"
#include "quarn/platform/exceptions.h"
#include "quarn/platform/objectsupport.h"

namespace quarn::detail::arrays {
// The module that assertions of this header name.
inline constexpr char kModule[] = "source\\quarn_Arrays";
}  // namespace quarn::detail::arrays

namespace quarn {

template <class A, class B>
struct PairT {
  A first;
  B second;

  PairT() : first(), second() {}
  PairT(const A& a, const B& b) : first(a), second(b) {}
};

namespace detail {

// Number of element places a block for nCount elements of nElementSize
// bytes really has once the heap's rounding is counted. Throws
// std::bad_alloc when the byte count does not fit an int.
QUARN_EXPORT int ArrayCapacityFor_(long long nCount, int nElementSize);
// A zero-filled block for nCapacity places from the C runtime heap; throws
// std::bad_alloc when the heap has no room.
QUARN_EXPORT void* ArrayAllocZeroed_(int nCapacity, int nElementSize);

// Whether T has its own run-destroying hook. One inherited from a base is
// not taken: it would step through the elements by the base's size.
template <class T, class = void>
inline constexpr bool kHasReleaseRun_ = false;
template <class T>
inline constexpr bool kHasReleaseRun_<T, std::void_t<decltype(&T::ReleaseRun_)>> =
    std::is_same_v<decltype(&T::ReleaseRun_), void (*)(T*, int) noexcept>;

}  // namespace detail

template <class T>
class ArrayIteratorT;

template <class T>
class ArrayT {
  static_assert(alignof(T) <= alignof(std::max_align_t), "ArrayT storage comes from malloc");

 public:
  ArrayT() noexcept : m_pElements(nullptr), m_nCount(0), m_nCapacity(0) {}
  ArrayT(const ArrayT&) = delete;
  ArrayT& operator=(const ArrayT&) = delete;
  // Moving hands the block over; the source is left empty.
  ArrayT(ArrayT&& other) noexcept
      : m_pElements(other.m_pElements), m_nCount(other.m_nCount), m_nCapacity(other.m_nCapacity) {
    other.m_pElements = nullptr;
    other.m_nCount = 0;
    other.m_nCapacity = 0;
  }
  ArrayT& operator=(ArrayT&& other) noexcept {
    if (this != &other) {
      RemoveAll();
      m_pElements = other.m_pElements;
      m_nCount = other.m_nCount;
      m_nCapacity = other.m_nCapacity;
      other.m_pElements = nullptr;
      other.m_nCount = 0;
      other.m_nCapacity = 0;
    }
    return *this;
  }
  virtual ~ArrayT() { RemoveAll(); }

  int GetCount() const noexcept { return m_nCount; }
  bool IsEmpty() const noexcept { return m_nCount == 0; }
  // Places allocated; never shrinks except through RemoveAll.
  int GetCapacity() const noexcept { return m_nCapacity; }
  // The element storage (null while nothing was allocated). Valid until the
  // next operation that changes the count or the capacity.
  T* GetData() noexcept { return m_pElements; }
  const T* GetData() const noexcept { return m_pElements; }

  T& operator[](int nIndex) {
    QUARN_ASSERT_IN(detail::arrays::kModule, 0 <= nIndex);
    QUARN_ASSERT_IN(detail::arrays::kModule, nIndex < m_nCount);
    return m_pElements[nIndex];
  }
  const T& operator[](int nIndex) const {
    QUARN_ASSERT_IN(detail::arrays::kModule, 0 <= nIndex);
    QUARN_ASSERT_IN(detail::arrays::kModule, nIndex < m_nCount);
    return m_pElements[nIndex];
  }
  // The same access under the other names the library's messages use.
  T& GetAt(int index) {
    QUARN_ASSERT_IN(detail::arrays::kModule, 0 <= index);
    QUARN_ASSERT_IN(detail::arrays::kModule, index < m_nCount);
    return m_pElements[index];
  }
  const T& GetAt(int index) const {
    QUARN_ASSERT_IN(detail::arrays::kModule, 0 <= index);
    QUARN_ASSERT_IN(detail::arrays::kModule, index < m_nCount);
    return m_pElements[index];
  }

  T Last() const {
    QUARN_ASSERT_IN(detail::arrays::kModule, m_nCount > 0);
    return m_pElements[m_nCount - 1];
  }
  // The last element in place.
  T& GetLast() {
    QUARN_ASSERT_IN(detail::arrays::kModule, m_nCount > 0);
    return m_pElements[m_nCount - 1];
  }
  const T& GetLast() const {
    QUARN_ASSERT_IN(detail::arrays::kModule, m_nCount > 0);
    return m_pElements[m_nCount - 1];
  }

  // Inserting at or past the end extends the array; places between the old
  // end and nIndex get default elements.
  void Insert(int nIndex, const T& value) {
    QUARN_ASSERT_IN(detail::arrays::kModule, nIndex >= 0);
    const long long nNew =
        nIndex >= m_nCount ? static_cast<long long>(nIndex) + 1 : static_cast<long long>(m_nCount) + 1;
    // An element whose copying can fail is never shifted in place: a failure
    // half-way would leave it duplicated and another lost.
    if (m_nCapacity < nNew || (!kNoThrowCopy_ && nIndex < m_nCount)) {
      // Build the new block completely before the old one is touched, so a
      // failure leaves the array as it was; value may live in the old block.
      int nCapacity = m_nCapacity >= nNew ? m_nCapacity : detail::ArrayCapacityFor_(nNew, static_cast<int>(sizeof(T)));
      const int n = static_cast<int>(nNew);
      T* pNew = NewBlock_(nCapacity, n);
      try {
        for (int i = m_nCount - 1; i >= nIndex; --i) pNew[i + 1] = m_pElements[i];
        pNew[nIndex] = value;
        const int nBelow = nIndex < m_nCount ? nIndex : m_nCount;
        for (int i = 0; i < nBelow; ++i) pNew[i] = m_pElements[i];
      } catch (...) {
        FreeBlock_(pNew, n);
        throw;
      }
      FreeBlock_(m_pElements, m_nCount);
      m_pElements = pNew;
      m_nCapacity = nCapacity;
      m_nCount = n;
      return;
    }
    const int n = static_cast<int>(nNew);
    if (nIndex < m_nCount && IsInside_(&value)) {
      // The shift below would overwrite value before it is stored.
      T copy(value);  // NOLINT(performance-unnecessary-copy-initialization)
      Construct_(m_pElements, m_nCount, n);
      ShiftUp_(nIndex);
      m_pElements[nIndex] = copy;
    } else {
      Construct_(m_pElements, m_nCount, n);
      if (nIndex >= m_nCount) {
        // Nothing is shifted; only storing value can fail, and the default
        // elements just made must not outlive that failure.
        try {
          m_pElements[nIndex] = value;
        } catch (...) {
          Destroy_(m_pElements, m_nCount, n);
          throw;
        }
      } else {
        ShiftUp_(nIndex);
        m_pElements[nIndex] = value;
      }
    }
    m_nCount = n;
  }

  void Add(const T& value) { Insert(m_nCount, value); }

  // Out-of-range arguments are clamped; a negative nCount removes nothing.
  void Remove(int nIndex, int nCount) {
    if (nCount <= 0) return;
    if (nIndex < 0) nIndex = 0;
    if (nIndex > m_nCount) nIndex = m_nCount;
    if (nCount > m_nCount - nIndex) nCount = m_nCount - nIndex;
    if (nCount == 0) return;
    if (!kNoThrowCopy_ && nIndex + nCount < m_nCount) {
      // As in Insert: elements whose copying can fail are not shifted in place.
      const int n = m_nCount - nCount;
      T* pNew = NewBlock_(m_nCapacity, n);
      try {
        for (int i = 0; i < nIndex; ++i) pNew[i] = m_pElements[i];
        for (int i = nIndex + nCount; i < m_nCount; ++i) pNew[i - nCount] = m_pElements[i];
      } catch (...) {
        FreeBlock_(pNew, n);
        throw;
      }
      FreeBlock_(m_pElements, m_nCount);
      m_pElements = pNew;
      m_nCount = n;
      return;
    }
    for (int i = nIndex + nCount; i < m_nCount; ++i) m_pElements[i - nCount] = m_pElements[i];
    Destroy_(m_pElements, m_nCount - nCount, m_nCount);
    m_nCount -= nCount;
  }

  // Growing beyond the capacity does not keep the old contents: the array
  // then holds nNewCount default elements.
  void SetCount(int nNewCount) {
    QUARN_ASSERT_IN(detail::arrays::kModule, nNewCount >= 0);
    if (nNewCount == 0) {
      Destroy_(m_pElements, 0, m_nCount);
      m_nCount = 0;
    } else if (nNewCount > m_nCapacity) {
      int nCapacity = detail::ArrayCapacityFor_(nNewCount, static_cast<int>(sizeof(T)));
      T* pNew = NewBlock_(nCapacity, nNewCount);
      FreeBlock_(m_pElements, m_nCount);
      m_pElements = pNew;
      m_nCapacity = nCapacity;
      m_nCount = nNewCount;
    } else if (nNewCount > m_nCount) {
      Construct_(m_pElements, m_nCount, nNewCount);
      m_nCount = nNewCount;
    } else {
      Destroy_(m_pElements, nNewCount, m_nCount);
      m_nCount = nNewCount;
    }
  }

  // Makes room for nNewCount elements; the contents and the count stay.
  void PreAlloc(int nNewCount) {
    QUARN_ASSERT_IN(detail::arrays::kModule, nNewCount >= 0);
    if (m_nCapacity >= nNewCount) return;
    int nCapacity = detail::ArrayCapacityFor_(nNewCount, static_cast<int>(sizeof(T)));
    T* pNew = NewBlock_(nCapacity, m_nCount);
    try {
      for (int i = 0; i < m_nCount; ++i) pNew[i] = m_pElements[i];
    } catch (...) {
      FreeBlock_(pNew, m_nCount);
      throw;
    }
    FreeBlock_(m_pElements, m_nCount);
    m_pElements = pNew;
    m_nCapacity = nCapacity;
  }

  // Appends nAdd elements, each built straight in its zero-filled place by
  // make(place, i) for i = 0 .. nAdd - 1, with no default element made and
  // overwritten first. make must construct a T at place and cannot throw.
  template <class F>
  void AppendInPlace_(int nAdd, F&& make) {
    static_assert(noexcept(make(static_cast<void*>(nullptr), 0)), "AppendInPlace_ needs a make that cannot throw");
    QUARN_ASSERT_IN(detail::arrays::kModule, nAdd >= 0);
    if (nAdd == 0) return;
    if (nAdd > 0x7FFFFFFF - m_nCount) throw std::bad_alloc();
    PreAlloc(m_nCount + nAdd);
    T* p = m_pElements + m_nCount;
    for (int i = 0; i < nAdd; ++i) make(static_cast<void*>(p + i), i);
    m_nCount += nAdd;
  }

  // Moves one element to dstIndex; the others keep their relative order.
  void Move(int srcIndex, int dstIndex) {
    QUARN_ASSERT_IN(detail::arrays::kModule, 0 <= srcIndex);
    QUARN_ASSERT_IN(detail::arrays::kModule, srcIndex < m_nCount);
    QUARN_ASSERT_IN(detail::arrays::kModule, 0 <= dstIndex);
    QUARN_ASSERT_IN(detail::arrays::kModule, dstIndex < m_nCount);
    if (srcIndex == dstIndex) return;
    T moving(m_pElements[srcIndex]);
    if (dstIndex < srcIndex) {
      for (int i = srcIndex - 1; i >= dstIndex; --i) m_pElements[i + 1] = m_pElements[i];
    } else {
      for (int i = srcIndex + 1; i <= dstIndex; ++i) m_pElements[i - 1] = m_pElements[i];
    }
    m_pElements[dstIndex] = moving;
  }

  // The index of an element equal to valueToFind (with several, whichever
  // the search meets first), else of the first greater one: 0 .. count.
  // compareFunc.Compare(element, valueToFind) returns <0, 0 or >0. On an
  // array not sorted by compareFunc the search can fail its assertions.
  template <class V, class C>
  int BinarySearch(const V& valueToFind, C&& compareFunc) const {
    if (m_nCount == 0) return 0;
    int L = 0;
    int R = m_nCount - 1;
    while (L <= R) {
      const int M = (L + R) / 2;
      const int c = compareFunc.Compare(m_pElements[M], valueToFind);
      if (c < 0) {
        L = M + 1;
      } else if (c > 0) {
        R = M - 1;
      } else {
        return M;
      }
    }
    if (L < m_nCount && compareFunc.Compare(m_pElements[L], valueToFind) >= 0) return L;
    QUARN_ASSERT_IN(detail::arrays::kModule, 0 <= R);
    QUARN_ASSERT_IN(detail::arrays::kModule, R < m_nCount);
    QUARN_ASSERT_IN(detail::arrays::kModule, compareFunc.Compare(m_pElements[R], valueToFind) <= 0);
    return R + 1;
  }

  // In-place quicksort by compareFunc.Compare(a, b); not stable.
  template <class C>
  void Sort(C&& compareFunc) {
    if (m_nCount > 1) SortRange_(m_pElements, m_nCount, compareFunc);
  }

  // Destroys every element and frees the storage: count and capacity 0.
  void RemoveAll() noexcept {
    FreeBlock_(m_pElements, m_nCount);
    m_pElements = nullptr;
    m_nCount = 0;
    m_nCapacity = 0;
  }

  // An iterator standing on nIndex (0: the first element). It does not keep
  // the array alive.
  [[nodiscard]] RefPtr<ArrayIteratorT<T>> CreateIterator(int nIndex = 0) const {
    return ArrayIteratorT<T>::Create(this, nIndex);
  }

 private:
  // A new block of nCapacity zeroed places whose first n hold default elements.
  // Values, strings and counted pointers copy without failing; other element
  // types take the copying paths that leave the array unchanged on failure.
  static constexpr bool kNoThrowCopy_ =
      std::is_nothrow_copy_assignable_v<T> && std::is_nothrow_default_constructible_v<T>;

  static T* NewBlock_(int nCapacity, int n) {
    T* p = static_cast<T*>(detail::ArrayAllocZeroed_(nCapacity, static_cast<int>(sizeof(T))));
    try {
      Construct_(p, 0, n);
    } catch (...) {
      std::free(p);
      throw;
    }
    return p;
  }
  static void FreeBlock_(T* p, int nCount) noexcept {
    if (p == nullptr) return;
    if constexpr (detail::kHasReleaseRun_<T>) {
      if (nCount > 0) T::ReleaseRun_(p, nCount);
    } else {
      for (int i = 0; i < nCount; ++i) p[i].~T();
    }
    std::free(p);
  }
  // Default elements in the zeroed places [nFrom, nTo); if one constructor
  // throws, those already made are destroyed and their places zeroed again.
  static void Construct_(T* p, int nFrom, int nTo) {
    int i = nFrom;
    try {
      for (; i < nTo; ++i) ::new (static_cast<void*>(p + i)) T();
    } catch (...) {
      Destroy_(p, nFrom, i);
      throw;
    }
  }
  static void Destroy_(T* p, int nFrom, int nTo) noexcept {
    if constexpr (detail::kHasReleaseRun_<T>) {
      if (nFrom >= nTo) return;
      T::ReleaseRun_(p + nFrom, nTo - nFrom);
      std::memset(static_cast<void*>(p + nFrom), 0, sizeof(T) * static_cast<std::size_t>(nTo - nFrom));
    } else {
      for (int i = nFrom; i < nTo; ++i) {
        p[i].~T();
        std::memset(static_cast<void*>(p + i), 0, sizeof(T));
      }
    }
  }
  // Assigns the elements nIndex .. m_nCount - 1 one place up, from the top.
  void ShiftUp_(int nIndex) {
    for (int i = m_nCount - 1; i >= nIndex; --i) m_pElements[i + 1] = m_pElements[i];
  }
  bool IsInside_(const T* p) const noexcept {
    std::less<const T*> less;
    return !less(p, m_pElements) && less(p, m_pElements + m_nCount);
  }

  static void Swap_(T& a, T& b) {
    T t(a);
    a = b;
    b = t;
  }

  template <class C>
  static void SortRange_(T* p, int n, C& compareFunc) {
    for (;;) {
      if (n <= 1) return;
      if (n == 2) {
        if (compareFunc.Compare(p[0], p[1]) > 0) Swap_(p[0], p[1]);
        return;
      }
      // The median of the first, middle and last element becomes the pivot
      // in the first place.
      T& first = p[0];
      T& middle = p[n / 2];
      T& last = p[n - 1];
      if (compareFunc.Compare(middle, last) > 0) Swap_(middle, last);
      if (compareFunc.Compare(middle, first) > 0) {
        Swap_(middle, first);
      } else if (compareFunc.Compare(first, last) > 0) {
        Swap_(first, last);
      }
      if (n == 3) {
        // Now middle <= first <= last.
        Swap_(first, middle);
        return;
      }
      // p[1 .. nEq - 1] equal the pivot, p[nEq .. i - 1] are smaller,
      // p[j + 1 .. n - 1] are greater.
      const T& pivot = p[0];
      int nEq = 1;
      int i = 1;
      int j = n - 1;
      for (;;) {
        while (i <= j) {
          const int c = compareFunc.Compare(p[i], pivot);
          if (c > 0) break;
          if (c == 0) {
            if (i != nEq) Swap_(p[i], p[nEq]);
            ++nEq;
          }
          ++i;
        }
        while (i <= j && compareFunc.Compare(p[j], pivot) > 0) --j;
        if (i > j) break;
        Swap_(p[i], p[j]);
        --j;
      }
      // Bring the pivot and its equals from the front next to the greater part.
      const int nLess = i - nEq;
      const int nSwap = nEq < nLess ? nEq : nLess;
      for (int k = 0; k < nSwap; ++k) Swap_(p[k], p[i - nSwap + k]);
      T* pGreater = p + i;
      const int nGreater = n - i;
      if (nLess < nGreater) {
        SortRange_(p, nLess, compareFunc);
        p = pGreater;
        n = nGreater;
      } else {
        SortRange_(pGreater, nGreater, compareFunc);
        n = nLess;
      }
    }
  }

  T* m_pElements;
  int m_nCount;
  int m_nCapacity;
};

// A stack whose top is the end of an array.
template <class T>
class StackT {
 public:
  void Push(const T& value) { m_Array.Add(value); }
  // A copy of the top element, which is then removed.
  T Pop() {
    T value = m_Array.Last();
    m_Array.Remove(m_Array.GetCount() - 1, 1);
    return value;
  }
  // The top element in place.
  T& Top() { return m_Array.GetLast(); }
  const T& Top() const { return m_Array.GetLast(); }
  bool IsEmpty() const noexcept { return m_Array.GetCount() == 0; }
  int GetCount() const noexcept { return m_Array.GetCount(); }
  void RemoveAll() noexcept { m_Array.RemoveAll(); }
  ArrayT<T>& GetArray() noexcept { return m_Array; }
  const ArrayT<T>& GetArray() const noexcept { return m_Array; }

 private:
  ArrayT<T> m_Array;
};

// An iterator over an ArrayT: an index that survives changes to the array
// (it may then stand on another element, or past the end).
template <class T>
class ArrayIteratorT final : public detail::IteratorCloneT_<T, ArrayIteratorT<T>>,
                             public detail::BiIteratorCloneT_<T, ArrayIteratorT<T>> {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  ArrayIteratorT(const ArrayT<T>* pArray, int nIndex) noexcept : m_pArray(pArray), m_nIndex(nIndex) {}
  [[nodiscard]] static RefPtr<ArrayIteratorT> Create(const ArrayT<T>* pArray, int nIndex = 0) {
    return RefPtr<ArrayIteratorT>(new ArrayIteratorT(pArray, nIndex), false);
  }

  bool IsEnd() const override { return m_pArray == nullptr || m_nIndex < 0 || m_nIndex >= m_pArray->GetCount(); }
  bool IsLast() const override { return m_pArray != nullptr && m_nIndex >= 0 && m_nIndex + 1 == m_pArray->GetCount(); }
  T Get() const override {
    QUARN_ASSERT_IN(detail::arrays::kModule, m_pArray != NULL);
    return m_pArray->GetAt(m_nIndex);
  }
  void Next() override { ++m_nIndex; }
  void Reset() override { MoveFirst(); }

  bool IsBegin() const override { return m_pArray == nullptr || m_nIndex < 0; }
  bool IsFirst() const override { return m_pArray != nullptr && m_nIndex == 0 && m_pArray->GetCount() > 0; }
  void Previous() override { --m_nIndex; }
  void MoveFirst() override { m_nIndex = 0; }
  void MoveLast() override { m_nIndex = m_pArray != nullptr ? m_pArray->GetCount() - 1 : 0; }

  [[nodiscard]] RefPtr<ArrayIteratorT> CloneSelf_() const { return Create(m_pArray, m_nIndex); }
  const ArrayT<T>* GetArray() const noexcept { return m_pArray; }
  int GetIndex() const noexcept { return m_nIndex; }

 private:
  ~ArrayIteratorT() override = default;

  const ArrayT<T>* m_pArray;
  int m_nIndex;
};

}  // namespace quarn
