// StringT<C>: the owned, copy-on-write string (StringA, StringW).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "quarn/platform/strings/codepages.h"
#include "quarn/platform/strings/hash.h"
#include "quarn/platform/strings/internal.h"
#include "quarn/platform/strings/lightstring.h"
#include "quarn/platform/strings/match.h"

namespace quarn {

template <class C>
class StringT;

using StringA = StringT<char>;
using StringW = StringT<wchar_t>;

// StringT: an owned string. Copies share one buffer; every change first
// makes the buffer private (copy-on-write), so a copy never sees a later
// change of another. The buffer always holds a terminating zero.
//
// The buffer's count is changed with interlocked operations, so copies of
// one string may live on different threads; one StringT object itself is
// used by one thread at a time.

template <class C>
class StringT {
  static_assert(std::is_same_v<C, char> || std::is_same_v<C, wchar_t>, "StringT holds char or wchar_t");
  using Header = strings_internal::StringBufferHeader_;

 public:
  using CharType = C;

  StringT() noexcept : m_pData(EmptyData_()), m_nLength(0) {}
  StringT(const C* p, int n) : StringT() { Copy(p, n); }
  StringT(const C* zstr) : StringT() { Copy(zstr, strings_internal::StrLen_(zstr)); }
  StringT(const LightStringT<C>& s) : StringT() { Copy(s.GetBuffer(), s.GetLength()); }
  StringT(const StringT& other) noexcept : m_pData(other.m_pData), m_nLength(other.m_nLength) { AddRef_(); }
  StringT(StringT&& other) noexcept : m_pData(other.m_pData), m_nLength(other.m_nLength) {
    other.m_pData = EmptyData_();
    other.m_nLength = 0;
  }
  ~StringT() { Release_(m_pData); }

  StringT& operator=(const StringT& other) noexcept {
    if (m_pData != other.m_pData) {
      C* pOld = m_pData;
      m_pData = other.m_pData;
      AddRef_();
      Release_(pOld);
    }
    m_nLength = other.m_nLength;
    return *this;
  }
  StringT& operator=(StringT&& other) noexcept {
    if (this != &other) {
      Release_(m_pData);
      m_pData = other.m_pData;
      m_nLength = other.m_nLength;
      other.m_pData = EmptyData_();
      other.m_nLength = 0;
    }
    return *this;
  }
  StringT& operator=(const C* zstr) { return Copy(zstr, strings_internal::StrLen_(zstr)); }
  StringT& operator=(const LightStringT<C>& s) { return Copy(s.GetBuffer(), s.GetLength()); }

  int GetLength() const noexcept { return m_nLength; }
  bool IsEmpty() const noexcept { return m_nLength == 0; }
  const C* GetBuffer() const noexcept { return m_pData; }
  // Unshares first; GetLength() characters are writable (and the room past
  // them, for SetLengthUncleared_). Writing through the
  // pointer after a later copy of this string was made is not allowed.
  C* GetMutableBuffer() {
    Unshare(0);
    ResetHash_();
    return m_pData;
  }
  C operator[](int i) const {
    QUARN_ASSERT_IN(strings_internal::kModule, i >= 0 && i <= m_nLength);
    return m_pData[i];
  }
  const C* begin() const noexcept { return m_pData; }
  const C* end() const noexcept { return m_pData + m_nLength; }
  operator LightStringT<C>() const noexcept { return LightStringT<C>(m_pData, m_nLength); }
  LightStringT<C> GetLightString() const noexcept { return LightStringT<C>(m_pData, m_nLength); }

  // Storage. Alloc: empty, with room for n characters. PreAlloc: room for n
  // characters, contents kept. ReAlloc: length n, contents kept, new places
  // zero, room grown geometrically. SetLength_: length n, contents kept,
  // new places zero, room exactly as needed.
  void Alloc(int n) {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    if (IsShared() || Capacity_() < n) {
      C* pNew = NewBuffer_(n);
      Release_(m_pData);
      m_pData = pNew;
    }
    SetLengthRaw_(0);
  }
  void PreAlloc(int n) {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    Reserve_(n < m_nLength ? m_nLength : n, false);
  }
  void ReAlloc(int n) { SetLengthZeroFill_(n, true); }
  void SetLength_(int n) { SetLengthZeroFill_(n, false); }
  // Length n within the room PreAlloc made, taking as text what was written
  // into GetMutableBuffer() past the old length (nothing is cleared): for
  // writers that fill the room themselves.
  void SetLengthUncleared_(int n) {
    // Shared, nothing can have been written past the end (PreAlloc unshares).
    if (n == m_nLength && IsShared()) return;
    if (n == 0 && IsShared()) {
      Empty();
      return;
    }
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0 && n <= Capacity_() && !IsShared());
    SetLengthRaw_(n);
  }
  bool HasCapacityFor(int n) const noexcept { return Capacity_() >= n; }
  int GetCapacity() const noexcept { return Capacity_(); }

  // For handing out many copies at once (a plan whose entries all carry one
  // replacement text): AddShares_(n) adds n references to the buffer in one
  // interlocked step, and each of n later TakeShare_(*this) calls makes a
  // string (which lets go of what it held) a copy owning one of them. Every
  // share added must be taken, or the buffer is never freed.
  void AddShares_(int n) const {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    Header* h = HeaderOf_(m_pData);
    if (n == 0 || AtomicLoadRelaxed_(&h->m_nRefs) < 0) return;
    InterlockedExchangeAdd(&h->m_nRefs, static_cast<LONG>(n));
  }
  void TakeShare_(const StringT& from) noexcept {
    // Already a copy of from, it gives its own reference back: the share
    // keeps the buffer alive.
    C* pOld = m_pData;
    m_pData = from.m_pData;
    m_nLength = from.m_nLength;
    Release_(pOld);
  }
  // The way back, for letting go of many copies at once: ForgetShare_()
  // leaves a string empty without giving back its reference to the buffer,
  // and ReleaseShares_(nForgotten) gives back this string's own reference
  // and those of nForgotten copies that forgot theirs, in one interlocked
  // step, leaving it empty. Every forgotten share must be given back, or the
  // buffer is never freed.
  void ForgetShare_() noexcept {
    m_pData = EmptyData_();
    m_nLength = 0;
  }
  void ReleaseShares_(int nForgotten) noexcept {
    Header* h = HeaderOf_(m_pData);
    const LONG n = 1 + (nForgotten > 0 ? static_cast<LONG>(nForgotten) : 0);
    // The static empty buffer is not counted. A full barrier, as in
    // Release_: whoever takes the count to 0 frees.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
    if (AtomicLoadRelaxed_(&h->m_nRefs) >= 0 && InterlockedExchangeAdd(&h->m_nRefs, -n) == n) std::free(h);
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif
    ForgetShare_();
  }

  bool IsShared() const noexcept {
    LONG n = AtomicLoadAcquire_(&HeaderOf_(m_pData)->m_nRefs);
    return n != 1;  // the static empty buffer (negative) counts as shared
  }
  // Makes the buffer private, with room for nExtra more characters.
  void Unshare(int nExtra = 0) {
    QUARN_ASSERT_IN(strings_internal::kModule, nExtra >= 0);
    int nNeed = m_nLength + nExtra;
    if (!IsShared() && Capacity_() >= nNeed) return;
    int nCap = Capacity_() > nNeed ? Capacity_() : nNeed;
    if (nCap == 0) return;  // an empty string stays on the static buffer
    Reallocate_(nCap);
  }
  void Empty() noexcept {
    Release_(m_pData);
    m_pData = EmptyData_();
    m_nLength = 0;
  }

  // Changes.
  StringT& Append(const C* p, int n) {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    QUARN_ASSERT_IN(strings_internal::kModule, p != nullptr || n == 0);
    if (n == 0) return *this;
    if (IsInside_(p)) {
      StringT tmp(p, n);
      return Append(tmp.m_pData, n);
    }
    int nOld = m_nLength;
    QUARN_ASSERT_IN(strings_internal::kModule, n <= 0x7FFFFFF0 - nOld);
    Reserve_(nOld + n, true);
    std::memcpy(m_pData + nOld, p, sizeof(C) * static_cast<size_t>(n));
    SetLengthCounted_(nOld + n);
    return *this;
  }
  StringT& Append(const LightStringT<C>& s) { return Append(s.GetBuffer(), s.GetLength()); }
  StringT& Append(C c) {
    if (m_nLength >= Capacity_() || IsShared()) Reserve_(m_nLength + 1, true);
    m_pData[m_nLength] = c;
    SetLengthCounted_(m_nLength + 1);
    return *this;
  }
  StringT& operator+=(const StringT& s) { return Append(s.m_pData, s.m_nLength); }
  StringT& operator+=(const LightStringT<C>& s) { return Append(s.GetBuffer(), s.GetLength()); }
  StringT& operator+=(const C* zstr) { return Append(zstr, strings_internal::StrLen_(zstr)); }
  StringT& operator+=(C c) { return Append(c); }

  void Insert(int pos, const C* p, int n) {
    QUARN_ASSERT_IN(strings_internal::kModule, pos >= 0 && pos <= GetLength());
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    QUARN_ASSERT_IN(strings_internal::kModule, p != nullptr || n == 0);
    if (n == 0) return;
    if (IsInside_(p)) {
      StringT tmp(p, n);
      Insert(pos, tmp.m_pData, n);
      return;
    }
    int nOld = m_nLength;
    QUARN_ASSERT_IN(strings_internal::kModule, n <= 0x7FFFFFF0 - nOld);
    Reserve_(nOld + n, true);
    std::memmove(m_pData + pos + n, m_pData + pos, sizeof(C) * static_cast<size_t>(nOld - pos));
    std::memcpy(m_pData + pos, p, sizeof(C) * static_cast<size_t>(n));
    SetLengthCounted_(nOld + n);
  }
  void Insert(int pos, const LightStringT<C>& s) { Insert(pos, s.GetBuffer(), s.GetLength()); }
  void Insert(int pos, C c) { Insert(pos, &c, 1); }
  void Remove(int pos, int count) {
    QUARN_ASSERT_IN(strings_internal::kModule, pos >= 0 && count >= 0);
    QUARN_ASSERT_IN(strings_internal::kModule, count <= GetLength() - pos);
    if (count == 0) return;
    if (count == m_nLength) {
      Empty();
      return;
    }
    Unshare(0);
    std::memmove(m_pData + pos, m_pData + pos + count, sizeof(C) * static_cast<size_t>(m_nLength - pos - count));
    SetLengthRaw_(m_nLength - count);
  }
  // Removes trailing characters that match; TrimLeft the leading ones.
  StringT& TrimRight(const tolm::MatchMethodT<C>& match) {
    int n = m_nLength;
    while (n > 0 && match.Match(m_pData[n - 1])) --n;
    if (n != m_nLength) Truncate_(n);
    return *this;
  }
  StringT& TrimRight() { return TrimRight(tolm::MatchSpaceT<C>()); }
  StringT& TrimLeft(const tolm::MatchMethodT<C>& match) {
    int n = 0;
    while (n < m_nLength && match.Match(m_pData[n])) ++n;
    if (n != 0) Remove(0, n);
    return *this;
  }
  StringT& TrimLeft() { return TrimLeft(tolm::MatchSpaceT<C>()); }
  void SetAt(int i, C c) {
    QUARN_ASSERT_IN(strings_internal::kModule, i >= 0 && i < GetLength());
    GetMutableBuffer()[i] = c;
  }

  // Replaces the contents with n characters of type D (n < 0: up to a zero).
  // D other than C converts through the default ANSI code page.
  template <class D>
  StringT& Copy(const D* p, int n) {
    return Copy_(p, n, 0);
  }
  template <class D>
  StringT& Copy(const D* zstr) {
    return Copy_(zstr, -1, 0);
  }
  // As Copy, and leaves room for nExtra more characters after the result.
  template <class D>
  StringT& Copy_(const D* p, int n, int nExtra) {
    if constexpr (std::is_same_v<D, C>) {
      return CopySame_(p, n, nExtra);
    } else {
      return CopyCP_(0, p, n, nExtra);
    }
  }
  // Replaces the contents with text of the other character type converted
  // through code page nCodePage (0: the default ANSI code page).
  template <class D>
  StringT& CopyCP(unsigned int nCodePage, const D* p, int n) {
    static_assert(!std::is_same_v<D, C>, "CopyCP converts from the other character type");
    return CopyCP_(nCodePage, p, n, 0);
  }

  // The value as text in a radix 2..36 (lower-case digits), after the radix
  // prefix (StringInserterT::PutRadix) when bRadixPrefix is set.
  template <class T>
  StringT& FromInt_(T value, int nRadix, bool bRadixPrefix) {
    C buffer[80];
    int n = strings_internal::FormatInt_(value, nRadix, bRadixPrefix, buffer);
    return CopySame_(buffer, n, 0);
  }
  template <class T>
  static StringT FromInt(T value, int nRadix = 10) {
    StringT s;
    s.FromInt_(value, nRadix, false);
    return s;
  }

  // Queries.
  StringT SQuote() const {
    StringT s;
    s.Reserve_(m_nLength + 2, false);
    s.Append(C('\''));
    s.Append(m_pData, m_nLength);
    s.Append(C('\''));
    return s;
  }
  StringT Mid(int nPos, int nCount = 0x7FFFFFFF) const {
    LightStringT<C> v = LightStringT<C>(m_pData, m_nLength).Mid(nPos, nCount);
    if (v.GetLength() == m_nLength) return *this;
    return StringT(v);
  }
  StringT Left(int nCount) const { return Mid(0, nCount); }
  StringT Right(int nCount) const { return Mid(nCount < m_nLength ? m_nLength - nCount : 0); }
  // The first position of c or of s at or after nStart, or -1.
  int Find(C c, int nStart = 0) const noexcept {
    for (int i = nStart < 0 ? 0 : nStart; i < m_nLength; ++i)
      if (m_pData[i] == c) return i;
    return -1;
  }
  int Find(const LightStringT<C>& s, int nStart = 0) const noexcept;

  // Cached until the string changes; shared copies share the cache.
  int GetHashValue() const {
    if (m_nLength == 0) return _HashValue(m_pData, 0);
    Header* h = HeaderOf_(m_pData);
    // Sharers on other threads may compute it at the same time; they store
    // the same value.
    LONG n = AtomicLoadRelaxed_(&h->m_nHash);
    if (n < 0) {
      n = _HashValue(m_pData, m_nLength);
      AtomicStoreRelease_(&h->m_nHash, n);
    }
    return static_cast<int>(n);
  }

  friend bool operator==(const StringT& a, const StringT& b) noexcept {
    if (a.m_nLength != b.m_nLength) return false;
    if (a.m_pData == b.m_pData) return true;
    return strings_internal::StrCompare_(a.m_pData, a.m_nLength, b.m_pData, b.m_nLength) == 0;
  }
  friend bool operator!=(const StringT& a, const StringT& b) noexcept { return !(a == b); }
  friend bool operator<(const StringT& a, const StringT& b) noexcept {
    return strings_internal::StrCompare_(a.m_pData, a.m_nLength, b.m_pData, b.m_nLength) < 0;
  }
  friend bool operator==(const StringT& a, const C* b) noexcept { return LightStringT<C>(a) == LightStringT<C>(b); }
  friend bool operator!=(const StringT& a, const C* b) noexcept { return !(a == b); }
  friend StringT operator+(const StringT& a, const LightStringT<C>& b) {
    StringT s;
    s.Reserve_(a.m_nLength + b.GetLength(), false);
    s.Append(a.m_pData, a.m_nLength);
    s.Append(b);
    return s;
  }

 private:
  static C* EmptyData_() noexcept { return const_cast<C*>(strings_internal::g_EmptyStringBuffer_<C>.m_Chars); }
  static Header* HeaderOf_(const C* p) noexcept {
    return reinterpret_cast<Header*>(const_cast<char*>(reinterpret_cast<const char*>(p)) - sizeof(Header));
  }
  int Capacity_() const noexcept { return HeaderOf_(m_pData)->m_nCapacity; }
  // Whether p points into this string's buffer (then a change in place
  // could overwrite the source before it is read).
  bool IsInside_(const void* p) const noexcept {
    auto u = reinterpret_cast<std::uintptr_t>(p);
    auto b = reinterpret_cast<std::uintptr_t>(m_pData);
    return u >= b && u <= b + sizeof(C) * static_cast<std::size_t>(Capacity_());
  }
  void AddRef_() noexcept {
    Header* h = HeaderOf_(m_pData);
    // The static empty buffer is not counted (its count is never written).
    // Other sharers change the count meanwhile, so it is read atomically too.
    if (AtomicLoadRelaxed_(&h->m_nRefs) >= 0) InterlockedIncrement(&h->m_nRefs);
  }
  static void Release_(C* p) noexcept {
    Header* h = HeaderOf_(p);
    if (AtomicLoadRelaxed_(&h->m_nRefs) < 0) return;
      // A full barrier: it publishes this sharer's last reads, and the last
      // sharer sees all the others' before freeing. The static empty buffer
      // never gets here (its count is negative), which the optimiser cannot
      // see through the atomic read.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
    if (InterlockedDecrement(&h->m_nRefs) == 0) std::free(h);
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif
  }
  static C* NewBuffer_(int nCapacity) {
    QUARN_ASSERT_IN(strings_internal::kModule, nCapacity >= 0 && nCapacity <= 0x7FFFFFF0);
    size_t nBytes = sizeof(Header) + sizeof(C) * (static_cast<size_t>(nCapacity) + 1);
    Header* h = static_cast<Header*>(std::malloc(nBytes));
    if (h == nullptr) throw std::bad_alloc();
    h->m_nRefs = 1;
    h->m_nCapacity = nCapacity;
    h->m_nHash = -1;
    h->m_nReserved = 0;
    C* p = reinterpret_cast<C*>(h + 1);
    p[0] = C(0);
    return p;
  }
  // New private buffer of nCapacity, keeping min(length, capacity) characters.
  void Reallocate_(int nCapacity) {
    int nKeep = m_nLength < nCapacity ? m_nLength : nCapacity;
    Header* h = HeaderOf_(m_pData);
    if (AtomicLoadRelaxed_(&h->m_nRefs) == 1) {
      // Ours alone: realloc moves a large block by remapping its pages, so
      // growing a long text neither copies it nor holds it twice at the peak.
      QUARN_ASSERT_IN(strings_internal::kModule, nCapacity >= 0 && nCapacity <= 0x7FFFFFF0);
      size_t nBytes = sizeof(Header) + sizeof(C) * (static_cast<size_t>(nCapacity) + 1);
      // The static empty buffer never gets here (its count is negative),
      // which the optimiser cannot see through the atomic read.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
      Header* hNew = static_cast<Header*>(std::realloc(h, nBytes));
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif
      if (hNew == nullptr) throw std::bad_alloc();  // the old buffer stands
      hNew->m_nCapacity = nCapacity;
      hNew->m_nHash = -1;
      m_pData = reinterpret_cast<C*>(hNew + 1);
      m_pData[nKeep] = C(0);
      m_nLength = nKeep;
      return;
    }
    C* pNew = NewBuffer_(nCapacity);
    std::memcpy(pNew, m_pData, sizeof(C) * static_cast<size_t>(nKeep));
    pNew[nKeep] = C(0);
    Release_(m_pData);
    m_pData = pNew;
    m_nLength = nKeep;
  }
  // Private buffer with room for n characters; bGrow rounds room up
  // geometrically so that repeated appends take amortised constant time.
  void Reserve_(int n, bool bGrow) {
    int nCap = Capacity_();
    if (!IsShared() && nCap >= n) {
      ClearHash_(HeaderOf_(m_pData));  // not shared: counted and private
      return;
    }
    if (bGrow && n > nCap) {
      int nGrown = nCap + nCap / 2;
      if (nGrown > n && nGrown <= 0x7FFFFFF0) n = nGrown;
      if (n < 8) n = 8;
    } else if (n < nCap) {
      n = nCap;
    }
    if (n == 0) return;
    Reallocate_(n);
  }
  // The buffer is private (or the static empty one, which is left alone).
  void ResetHash_() noexcept {
    Header* h = HeaderOf_(m_pData);
    if (AtomicLoadRelaxed_(&h->m_nRefs) >= 0) ClearHash_(h);
  }
  // Of a private counted buffer. Nobody else reads its hash, so it is only
  // stored when set: most changes find it unset.
  static void ClearHash_(Header* h) noexcept {
    if (AtomicLoadRelaxed_(&h->m_nHash) >= 0) AtomicStoreRelease_(&h->m_nHash, -1);
  }
  // The buffer is private (or empty static and n is 0).
  void SetLengthRaw_(int n) noexcept {
    if (AtomicLoadRelaxed_(&HeaderOf_(m_pData)->m_nRefs) >= 0) {
      SetLengthCounted_(n);
    } else {
      m_nLength = n;
    }
  }
  // The buffer is private and counted (just reserved for n > 0).
  void SetLengthCounted_(int n) noexcept {
    m_nLength = n;
    m_pData[n] = C(0);
    ClearHash_(HeaderOf_(m_pData));
  }
  void Truncate_(int n) {
    if (n == 0) {
      Empty();
      return;
    }
    Unshare(0);
    SetLengthRaw_(n);
  }
  void SetLengthZeroFill_(int n, bool bGrow) {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    if (n == m_nLength && !IsShared()) return;
    if (n == 0) {
      if (IsShared()) {
        Empty();
      } else {
        SetLengthRaw_(0);
      }
      return;
    }
    int nOld = m_nLength;
    Reserve_(n, bGrow);
    if (n > nOld) std::memset(m_pData + nOld, 0, sizeof(C) * static_cast<size_t>(n - nOld));
    SetLengthRaw_(n);
  }
  StringT& CopySame_(const C* p, int n, int nExtra) {
    if (n < 0) n = strings_internal::StrLen_(p);
    // Also tells the optimiser n is not negative (it cannot see into StrLen_).
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    QUARN_ASSERT_IN(strings_internal::kModule, p != nullptr || n == 0);
    QUARN_ASSERT_IN(strings_internal::kModule, nExtra >= 0);
    if (n + nExtra == 0) {
      Empty();
      return *this;
    }
    if (IsInside_(p) || IsShared() || Capacity_() < n + nExtra) {
      C* pNew = NewBuffer_(n + nExtra);
      std::memcpy(pNew, p, sizeof(C) * static_cast<size_t>(n));
      Release_(m_pData);
      m_pData = pNew;
    } else {
      std::memmove(m_pData, p, sizeof(C) * static_cast<size_t>(n));
    }
    SetLengthRaw_(n);
    return *this;
  }
  template <class D>
  StringT& CopyCP_(unsigned int nCodePage, const D* p, int n, int nExtra) {
    if (n < 0) n = strings_internal::StrLen_(p);
    QUARN_ASSERT_IN(strings_internal::kModule, p != nullptr || n == 0);
    QUARN_ASSERT_IN(strings_internal::kModule, nExtra >= 0);
    int nMax = strings_internal::MaxConvertedLength_(nCodePage, n, sizeof(C) == 1);
    if (!IsInside_(p) && !IsShared() && Capacity_() >= nMax + nExtra) {
      // Reuse the private buffer; a failed conversion leaves the string empty.
      int nOut = 0;
      try {
        nOut = n == 0 ? 0 : strings_internal::ConvertCP_(nCodePage, p, n, m_pData);
      } catch (...) {
        SetLengthRaw_(0);
        throw;
      }
      SetLengthRaw_(nOut);
      return *this;
    }
    // Converting into a fresh buffer keeps the source valid even if it
    // lies in this string's own buffer.
    C* pNew = NewBuffer_(nMax + nExtra);
    int nOut;
    try {
      nOut = n == 0 ? 0 : strings_internal::ConvertCP_(nCodePage, p, n, pNew);
    } catch (...) {
      std::free(HeaderOf_(pNew));
      throw;
    }
    Release_(m_pData);
    m_pData = pNew;
    SetLengthRaw_(nOut);
    return *this;
  }

  C* m_pData;  // characters of the buffer; never null
  int m_nLength;
};

template <class C>
int StringT<C>::Find(const LightStringT<C>& s, int nStart) const noexcept {
  int n = s.GetLength();
  if (nStart < 0) nStart = 0;
  for (int i = nStart; i + n <= m_nLength; ++i)
    if (std::memcmp(m_pData + i, s.GetBuffer(), sizeof(C) * static_cast<size_t>(n)) == 0) return i;
  return -1;
}

template <class C>
bool operator==(const LightStringT<C>& a, const StringT<C>& b) noexcept {
  return a == LightStringT<C>(b);
}

}  // namespace quarn
