// Strings: the owned, copy-on-write StringT<C>, the view LightStringT<C>,
// number formatting and parsing, character classes, comparison and
// code-page conversion. C is char or wchar_t; a wchar_t holds one UTF-16
// code unit on every platform, so lengths and positions count UTF-16 units.
//
// Narrow text is in a Windows code page. Where no code page is named, the
// default ANSI code page is meant (code page 0): 1252 unless the host sets
// another with SetDefaultAnsiCodePage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "quarn/platform/exceptions.h"
#include "quarn/platform/uuid.h"
#include "quarn/platform/wintypes.h"

#define QUARN_STRINGS_MODULE_ "platform\\strings"
#define QUARN_STRINGS_ASSERT_(expr) QUARN_ASSERT_IN(QUARN_STRINGS_MODULE_, expr)

namespace quarn {

template <class C>
class LightStringT;
template <class C>
class StringT;

using StringA = StringT<char>;
using StringW = StringT<wchar_t>;
using LightStringA = LightStringT<char>;
using LightStringW = LightStringT<wchar_t>;

// ---------------------------------------------------------------------------
// Default ANSI code page, hashes, code-page conversion (out of line).

// The code page that code page 0 stands for. Process-wide; 1252 at start.
// Setting an unknown code page throws and leaves the old one.
QUARN_EXPORT void SetDefaultAnsiCodePage(unsigned int nCodePage);
QUARN_EXPORT unsigned int GetDefaultAnsiCodePage() noexcept;
// Whether a code page (0 included) can be converted.
QUARN_EXPORT bool IsSupportedCodePage(unsigned int nCodePage) noexcept;

// The string hash over a character range: non-negative, 31 bits, stable
// across runs and builds. Narrow and wide text with equal code unit values
// (plain ASCII, say) hash alike.
QUARN_EXPORT int _HashValue(const char* p, int n) noexcept;
QUARN_EXPORT int _HashValue(const wchar_t* p, int n) noexcept;

// The default ANSI code page of a Windows locale identifier (1049 -> 1251,
// 1033 -> 1252). False, with nCodePage unchanged, for a language Windows
// writes only in Unicode or does not know.
QUARN_EXPORT bool GetDefaultAnsiCodePageForLocale(unsigned long lcid, int& nCodePage);

namespace detail {

// Conversion between a code page and UTF-16. With a null destination only
// the length is computed. Otherwise the destination must hold
// MaxConvertedLength_ units of the result; the count written is returned.
// Unknown code pages throw. Unrepresentable characters become '?': the
// best-fit mapping of Windows is not done (U+0100 gives '?' in 1252, not
// 'A'). Malformed input decodes as U+FFFD (or as Windows maps the byte).
QUARN_EXPORT int ConvertCP_(unsigned int nCodePage, const char* pSrc, int nSrc, wchar_t* pDst);
QUARN_EXPORT int ConvertCP_(unsigned int nCodePage, const wchar_t* pSrc, int nSrc, char* pDst);
// An upper bound of the converted length of nSrc units (bToNarrow: from UTF-16).
QUARN_EXPORT int MaxConvertedLength_(unsigned int nCodePage, int nSrc, bool bToNarrow);

// Comparison back ends of the templates below.
QUARN_EXPORT int StrCompareIC_(const char* a, int na, const char* b, int nb);
QUARN_EXPORT int StrCompareIC_(const wchar_t* a, int na, const wchar_t* b, int nb);
QUARN_EXPORT int StrCompareEx_(unsigned long lcid, unsigned long flags, const char* a, int na, const char* b, int nb);
QUARN_EXPORT int StrCompareEx_(unsigned long lcid, unsigned long flags, const wchar_t* a, int na, const wchar_t* b,
                               int nb);

// Float formatting: the shortest text that reads back as the same value
// ("0.1", "1e+20", "inf", "nan"). Returns the length; buffer of 32 at least.
QUARN_EXPORT int FormatDouble_(double v, char* pBuffer);
QUARN_EXPORT int FormatFloat_(float v, char* pBuffer);

template <class C>
constexpr int StrLen_(const C* p) noexcept {
  if (p == nullptr) return 0;
  const C* q = p;
  while (*q != C(0)) ++q;
  return static_cast<int>(q - p);
}

// The code unit as an unsigned number: narrow bytes 0..255, wide 0..65535.
constexpr std::uint32_t Unit_(char c) noexcept { return static_cast<unsigned char>(c); }
constexpr std::uint32_t Unit_(wchar_t c) noexcept { return static_cast<std::uint32_t>(c) & 0xFFFFu; }

template <class C>
inline int StrCompare_(const C* a, int na, const C* b, int nb) noexcept {
  int n = na < nb ? na : nb;
  for (int i = 0; i < n; ++i) {
    std::uint32_t x = Unit_(a[i]), y = Unit_(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return na < nb ? -1 : na > nb ? 1 : 0;
}

inline int StrCompare_(const char* a, int na, const char* b, int nb) noexcept {
  int n = na < nb ? na : nb;
  int r = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// Digits of an unsigned magnitude in a radix, written backwards from pEnd;
// returns the first character written.
template <class C, class U>
C* FormatUnsignedBackwards_(C* pEnd, U v, int nRadix) noexcept {
  do {
    unsigned d = static_cast<unsigned>(v % static_cast<U>(nRadix));
    v /= static_cast<U>(nRadix);
    *--pEnd = static_cast<C>(d < 10 ? '0' + d : 'a' + (d - 10));
  } while (v != 0);
  return pEnd;
}

// The radix prefix: "0x" for 16, "0b" for 2, "0" for 8; nothing for 10 and
// for the other radixes, which have no common notation.
template <class C>
int RadixPrefix_(int nRadix, C* pOut) noexcept {
  switch (nRadix) {
    case 16:
      pOut[0] = C('0');
      pOut[1] = C('x');
      return 2;
    case 2:
      pOut[0] = C('0');
      pOut[1] = C('b');
      return 2;
    case 8:
      pOut[0] = C('0');
      return 1;
    default:
      return 0;
  }
}

// Number text into a buffer of at least 72 characters (64 binary digits,
// sign and prefix). Returns the length.
template <class C, class T>
int FormatInt_(T v, int nRadix, bool bPrefix, C* pOut) {
  static_assert(std::is_integral_v<T>, "FormatInt_ formats integers");
  QUARN_STRINGS_ASSERT_(2 <= nRadix && nRadix <= 36);
  using U = std::make_unsigned_t<T>;
  C digits[72];
  C* pEnd = digits + 72;
  bool bNegative = false;
  U mag;
  if constexpr (std::is_signed_v<T>) {
    bNegative = v < 0;
    mag = bNegative ? static_cast<U>(U(0) - static_cast<U>(v)) : static_cast<U>(v);
  } else {
    mag = v;
  }
  C* pStart = FormatUnsignedBackwards_(pEnd, mag, nRadix);
  int n = 0;
  if (bNegative) pOut[n++] = C('-');
  if (bPrefix) n += RadixPrefix_(nRadix, pOut + n);
  for (C* q = pStart; q != pEnd; ++q) pOut[n++] = *q;
  return n;
}

// Buffer header of StringT: the characters follow it. A negative count
// marks the shared static empty buffer, which is never freed or written.
struct StringBufferHeader_ {
  LONG m_nRefs;     // read and changed with atomic operations only
  int m_nCapacity;  // characters, without the terminating zero
  LONG m_nHash;     // -1 = not computed; read and written atomically
  int m_nReserved;
};

template <class C>
struct EmptyStringBuffer_ {
  StringBufferHeader_ m_Header;
  C m_Chars[4];
};

template <class C>
inline constexpr EmptyStringBuffer_<C> g_EmptyStringBuffer_ = {{-1, 0, -1, 0}, {}};

}  // namespace detail

// ---------------------------------------------------------------------------
// Match helpers.

namespace tolm {

// A predicate over one character.
template <class C>
class MatchMethodT {
 public:
  virtual bool Match(C c) const = 0;
  bool operator()(C c) const { return Match(c); }

 protected:
  ~MatchMethodT() = default;
};

// Matches one character value.
template <class C>
class MatchValueT : public MatchMethodT<C> {
 public:
  explicit MatchValueT(C value) noexcept : m_cValue(value) {}
  bool Match(C c) const override { return c == m_cValue; }
  C GetValue() const noexcept { return m_cValue; }

 private:
  C m_cValue;
};

// Matches white space (IsSpace).
template <class C>
class MatchSpaceT : public MatchMethodT<C> {
 public:
  bool Match(C c) const override;
};

// Matches any character of a set (the set's characters must outlive it).
template <class C>
class MatchAnyOfT : public MatchMethodT<C> {
 public:
  MatchAnyOfT(const C* pSet, int nSet) noexcept : m_pSet(pSet), m_nSet(nSet) {}
  bool Match(C c) const override {
    for (int i = 0; i < m_nSet; ++i)
      if (m_pSet[i] == c) return true;
    return false;
  }

 private:
  const C* m_pSet;
  int m_nSet;
};

// Increments an integer for the lifetime of the object (re-entrancy depth).
template <class T>
class TempIncrement {
 public:
  explicit TempIncrement(T& value) noexcept : m_rValue(value) { ++m_rValue; }
  ~TempIncrement() { --m_rValue; }
  TempIncrement(const TempIncrement&) = delete;
  TempIncrement& operator=(const TempIncrement&) = delete;

 private:
  T& m_rValue;
};

}  // namespace tolm

// ---------------------------------------------------------------------------
// Character classes.

// White space: tab, LF, VT, FF, CR, space; wide also the Unicode white
// space characters (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
template <class C>
constexpr bool IsSpace(C c) noexcept {
  std::uint32_t u = detail::Unit_(c);
  if (u == 0x20 || (u >= 0x09 && u <= 0x0D)) return true;
  if constexpr (sizeof(C) == 1) {
    return false;
  } else {
    if (u < 0x85) return false;
    return u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 ||
           u == 0x202F || u == 0x205F || u == 0x3000;
  }
}

// Control characters: 0x00-0x1F and 0x7F; wide also U+0080-U+009F.
template <class C>
constexpr bool IsCntrl(C c) noexcept {
  std::uint32_t u = detail::Unit_(c);
  if (u < 0x20 || u == 0x7F) return true;
  if constexpr (sizeof(C) == 1) {
    return false;
  } else {
    return u >= 0x80 && u <= 0x9F;
  }
}

template <class C>
bool tolm::MatchSpaceT<C>::Match(C c) const {
  return IsSpace(c);
}

// ---------------------------------------------------------------------------
// LightStringT: a view of characters it does not own.

template <class C>
class LightStringT {
 public:
  LightStringT() noexcept : m_pBuffer(detail::g_EmptyStringBuffer_<C>.m_Chars), m_nLength(0), m_nHash(-1) {}
  LightStringT(const C* p, int n) noexcept : m_pBuffer(p), m_nLength(n), m_nHash(-1) {}
  LightStringT(const C* zstr) noexcept : m_pBuffer(zstr), m_nLength(detail::StrLen_(zstr)), m_nHash(-1) {}

  const C* GetBuffer() const noexcept { return m_pBuffer; }
  int GetLength() const noexcept { return m_nLength; }
  bool IsEmpty() const noexcept { return m_nLength == 0; }
  C operator[](int i) const {
    QUARN_STRINGS_ASSERT_(i >= 0 && i < m_nLength);
    return m_pBuffer[i];
  }
  const C* begin() const noexcept { return m_pBuffer; }
  const C* end() const noexcept { return m_pBuffer + m_nLength; }

  // Cached after the first call; the view must not change meanwhile.
  int GetHashValue() const {
    if (m_nHash < 0) m_nHash = _HashValue(m_pBuffer, m_nLength);
    return m_nHash;
  }

  // The characters from nPos on, at most nCount of them (clipped to the view).
  LightStringT Mid(int nPos, int nCount = 0x7FFFFFFF) const noexcept {
    if (nPos < 0) nPos = 0;
    if (nPos > m_nLength) nPos = m_nLength;
    if (nCount > m_nLength - nPos) nCount = m_nLength - nPos;
    if (nCount < 0) nCount = 0;
    return LightStringT(m_pBuffer + nPos, nCount);
  }

  friend bool operator==(const LightStringT& a, const LightStringT& b) noexcept {
    return a.m_nLength == b.m_nLength && detail::StrCompare_(a.m_pBuffer, a.m_nLength, b.m_pBuffer, b.m_nLength) == 0;
  }
  friend bool operator!=(const LightStringT& a, const LightStringT& b) noexcept { return !(a == b); }
  friend bool operator<(const LightStringT& a, const LightStringT& b) noexcept {
    return detail::StrCompare_(a.m_pBuffer, a.m_nLength, b.m_pBuffer, b.m_nLength) < 0;
  }

 private:
  const C* m_pBuffer;
  int m_nLength;
  mutable int m_nHash;
};

// ---------------------------------------------------------------------------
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
  using Header = detail::StringBufferHeader_;

 public:
  using CharType = C;

  StringT() noexcept : m_pData(EmptyData_()), m_nLength(0) {}
  StringT(const C* p, int n) : StringT() { Copy(p, n); }
  StringT(const C* zstr) : StringT() { Copy(zstr, detail::StrLen_(zstr)); }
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
  StringT& operator=(const C* zstr) { return Copy(zstr, detail::StrLen_(zstr)); }
  StringT& operator=(const LightStringT<C>& s) { return Copy(s.GetBuffer(), s.GetLength()); }

  int GetLength() const noexcept { return m_nLength; }
  bool IsEmpty() const noexcept { return m_nLength == 0; }
  const C* GetBuffer() const noexcept { return m_pData; }
  // Unshares first; GetLength() characters are writable. Writing through the
  // pointer after a later copy of this string was made is not allowed.
  C* GetMutableBuffer() {
    Unshare(0);
    ResetHash_();
    return m_pData;
  }
  C operator[](int i) const {
    QUARN_STRINGS_ASSERT_(i >= 0 && i <= m_nLength);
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
    QUARN_STRINGS_ASSERT_(n >= 0);
    if (IsShared() || Capacity_() < n) {
      C* pNew = NewBuffer_(n);
      Release_(m_pData);
      m_pData = pNew;
    }
    SetLengthRaw_(0);
  }
  void PreAlloc(int n) {
    QUARN_STRINGS_ASSERT_(n >= 0);
    Reserve_(n < m_nLength ? m_nLength : n, false);
  }
  void ReAlloc(int n) { SetLengthZeroFill_(n, true); }
  void SetLength_(int n) { SetLengthZeroFill_(n, false); }
  bool HasCapacityFor(int n) const noexcept { return Capacity_() >= n; }
  int GetCapacity() const noexcept { return Capacity_(); }

  bool IsShared() const noexcept {
    LONG n = AtomicLoadAcquire_(&HeaderOf_(m_pData)->m_nRefs);
    return n != 1;  // the static empty buffer (negative) counts as shared
  }
  // Makes the buffer private, with room for nExtra more characters.
  void Unshare(int nExtra = 0) {
    QUARN_STRINGS_ASSERT_(nExtra >= 0);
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
    QUARN_STRINGS_ASSERT_(n >= 0);
    QUARN_STRINGS_ASSERT_(p != nullptr || n == 0);
    if (n == 0) return *this;
    if (IsInside_(p)) {
      StringT tmp(p, n);
      return Append(tmp.m_pData, n);
    }
    int nOld = m_nLength;
    QUARN_STRINGS_ASSERT_(n <= 0x7FFFFFF0 - nOld);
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
  StringT& operator+=(const C* zstr) { return Append(zstr, detail::StrLen_(zstr)); }
  StringT& operator+=(C c) { return Append(c); }

  void Insert(int pos, const C* p, int n) {
    QUARN_STRINGS_ASSERT_(pos >= 0 && pos <= GetLength());
    QUARN_STRINGS_ASSERT_(n >= 0);
    QUARN_STRINGS_ASSERT_(p != nullptr || n == 0);
    if (n == 0) return;
    if (IsInside_(p)) {
      StringT tmp(p, n);
      Insert(pos, tmp.m_pData, n);
      return;
    }
    int nOld = m_nLength;
    QUARN_STRINGS_ASSERT_(n <= 0x7FFFFFF0 - nOld);
    Reserve_(nOld + n, true);
    std::memmove(m_pData + pos + n, m_pData + pos, sizeof(C) * static_cast<size_t>(nOld - pos));
    std::memcpy(m_pData + pos, p, sizeof(C) * static_cast<size_t>(n));
    SetLengthCounted_(nOld + n);
  }
  void Insert(int pos, const LightStringT<C>& s) { Insert(pos, s.GetBuffer(), s.GetLength()); }
  void Insert(int pos, C c) { Insert(pos, &c, 1); }
  void Remove(int pos, int count) {
    QUARN_STRINGS_ASSERT_(pos >= 0 && count >= 0);
    QUARN_STRINGS_ASSERT_(count <= GetLength() - pos);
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
    QUARN_STRINGS_ASSERT_(i >= 0 && i < GetLength());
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
    int n = detail::FormatInt_(value, nRadix, bRadixPrefix, buffer);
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
    return detail::StrCompare_(a.m_pData, a.m_nLength, b.m_pData, b.m_nLength) == 0;
  }
  friend bool operator!=(const StringT& a, const StringT& b) noexcept { return !(a == b); }
  friend bool operator<(const StringT& a, const StringT& b) noexcept {
    return detail::StrCompare_(a.m_pData, a.m_nLength, b.m_pData, b.m_nLength) < 0;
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
  static C* EmptyData_() noexcept { return const_cast<C*>(detail::g_EmptyStringBuffer_<C>.m_Chars); }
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
    QUARN_STRINGS_ASSERT_(nCapacity >= 0 && nCapacity <= 0x7FFFFFF0);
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
    C* pNew = NewBuffer_(nCapacity);
    int nKeep = m_nLength < nCapacity ? m_nLength : nCapacity;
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
    QUARN_STRINGS_ASSERT_(n >= 0);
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
    if (n < 0) n = detail::StrLen_(p);
    // Also tells the optimiser n is not negative (it cannot see into StrLen_).
    QUARN_STRINGS_ASSERT_(n >= 0);
    QUARN_STRINGS_ASSERT_(p != nullptr || n == 0);
    QUARN_STRINGS_ASSERT_(nExtra >= 0);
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
    if (n < 0) n = detail::StrLen_(p);
    QUARN_STRINGS_ASSERT_(p != nullptr || n == 0);
    QUARN_STRINGS_ASSERT_(nExtra >= 0);
    int nMax = detail::MaxConvertedLength_(nCodePage, n, sizeof(C) == 1);
    if (!IsInside_(p) && !IsShared() && Capacity_() >= nMax + nExtra) {
      // Reuse the private buffer; a failed conversion leaves the string empty.
      int nOut = 0;
      try {
        nOut = n == 0 ? 0 : detail::ConvertCP_(nCodePage, p, n, m_pData);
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
      nOut = n == 0 ? 0 : detail::ConvertCP_(nCodePage, p, n, pNew);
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

// ---------------------------------------------------------------------------
// Comparison and searching. All return <0, 0 or >0 and take lengths in
// units; n < 0 is not allowed.

// Code unit order.
template <class C>
int StrCompare(const C* a, int na, const C* b, int nb) noexcept {
  return detail::StrCompare_(a, na, b, nb);
}
// Code point order after simple case folding (É = é, Σ = σ = ς, Д = д).
// Narrow text is read in the default ANSI code page; bytes it cannot decode
// equal only the same bytes.
template <class C>
int StrCompareIC(const C* a, int na, const C* b, int nb) {
  return detail::StrCompareIC_(a, na, b, nb);
}
// Linguistic comparison under a Windows locale identifier (1024 and 2048:
// the user's locale, from the environment; 127: invariant) and comparison
// flags: NORM_IGNORECASE ignores case only (not accents or width);
// SORT_STRINGSORT sorts punctuation as symbols, without it hyphen and
// apostrophe weigh less than any letter (word sort); NORM_IGNORENONSPACE
// ignores accents and other nonspacing marks (é = e, ガ = カ) but not case,
// width or kana type; NORM_IGNORESYMBOLS ignores punctuation and spaces.
// Other flags have no effect: NORM_IGNOREWIDTH and NORM_IGNOREKANATYPE are
// not done, so Ａ and A, ｱ and ア, あ and ア always differ. A locale
// without collation data throws.
template <class C>
int StrCompareEx(unsigned long lcid, unsigned long flags, const C* a, int na, const C* b, int nb) {
  return detail::StrCompareEx_(lcid, flags, a, na, b, nb);
}

// Whether the needle occurs in the text (an empty needle always does).
template <class C>
bool Contains(const C* p, int n, const C* pFind, int nFind) noexcept {
  if (nFind == 0) return true;
  if (nFind > n) return false;
  const C c0 = pFind[0];
  for (int i = 0; i <= n - nFind; ++i) {
    if (p[i] == c0 && std::memcmp(p + i, pFind, sizeof(C) * static_cast<size_t>(nFind)) == 0) return true;
  }
  return false;
}
// True when every character is white space (so also for empty text).
template <class C>
bool ContainsOnlySpaces(const C* p, int n) noexcept {
  for (int i = 0; i < n; ++i)
    if (!IsSpace(p[i])) return false;
  return true;
}

// Whether the text, after leading white space, begins with "{\rtf".
template <class C>
bool IsRichText(const LightStringT<C>& s) noexcept {
  const C* p = s.GetBuffer();
  int n = s.GetLength(), i = 0;
  while (i < n && IsSpace(p[i])) ++i;
  static constexpr char kTag[] = "{\\rtf";
  if (n - i < 5) return false;
  for (int k = 0; k < 5; ++k)
    if (detail::Unit_(p[i + k]) != static_cast<std::uint32_t>(kTag[k])) return false;
  return true;
}

// The length of the text after conversion to the other character type
// through a code page (0: the default ANSI code page).
template <class C>
int StrLenCP(unsigned int nCodePage, const C* p, int n) {
  if (n < 0) n = detail::StrLen_(p);
  QUARN_STRINGS_ASSERT_(p != nullptr || n == 0);
  if (n == 0) return 0;
  return detail::ConvertCP_(nCodePage, p, n, static_cast<std::conditional_t<sizeof(C) == 1, wchar_t, char>*>(nullptr));
}

// Conversion into a caller's buffer: Copy(dst, src, n, codePage) converts n
// source characters through the code page (0: default ANSI) and returns the
// count written. For narrow to wide the result never exceeds n, so a
// destination of n units is enough.
template <class D, class S>
struct ConvMemCopyT;

template <>
struct ConvMemCopyT<wchar_t, char> {
  static int Copy(wchar_t* pDst, const char* pSrc, int n, int nCodePage) {
    QUARN_STRINGS_ASSERT_(n >= 0);
    QUARN_STRINGS_ASSERT_((pDst != nullptr && pSrc != nullptr) || n == 0);
    if (n == 0) return 0;
    return detail::ConvertCP_(static_cast<unsigned>(nCodePage), pSrc, n, pDst);
  }
};

template <>
struct ConvMemCopyT<char, wchar_t> {
  // The destination must hold MaxLength(n, nCodePage) bytes.
  static int Copy(char* pDst, const wchar_t* pSrc, int n, int nCodePage) {
    QUARN_STRINGS_ASSERT_(n >= 0);
    QUARN_STRINGS_ASSERT_((pDst != nullptr && pSrc != nullptr) || n == 0);
    if (n == 0) return 0;
    return detail::ConvertCP_(static_cast<unsigned>(nCodePage), pSrc, n, pDst);
  }
  static int MaxLength(int n, int nCodePage) {
    return detail::MaxConvertedLength_(static_cast<unsigned>(nCodePage), n, true);
  }
};

template <class C>
struct ConvMemCopyT<C, C> {
  static int Copy(C* pDst, const C* pSrc, int n, int = 0) {
    QUARN_STRINGS_ASSERT_(n >= 0);
    if (n > 0) std::memcpy(pDst, pSrc, sizeof(C) * static_cast<size_t>(n));
    return n;
  }
};

// ---------------------------------------------------------------------------
// StringInserterT: appends numbers as text, either to a string or into a
// fixed buffer (kept zero-terminated; overflowing it is a broken
// precondition). Digits above 9 are lower-case letters; a negative value
// in any radix is written as '-' and its magnitude.

template <class C>
class StringInserterT {
 public:
  explicit StringInserterT(StringT<C>& s) noexcept : m_pString(&s), m_pBuffer(nullptr), m_nCapacity(0), m_nLength(0) {}
  StringInserterT(C* pBuffer, int nCapacity) noexcept
      : m_pString(nullptr), m_pBuffer(pBuffer), m_nCapacity(nCapacity), m_nLength(0) {
    if (m_pBuffer != nullptr && m_nCapacity > 0) m_pBuffer[0] = C(0);
  }

  template <class T>
  StringInserterT& PutSInt(T value, int nRadix = 10) {
    static_assert(std::is_signed_v<T> && std::is_integral_v<T>, "PutSInt takes a signed integer");
    return PutInt_(value, nRadix);
  }
  template <class T>
  StringInserterT& PutUInt(T value, int nRadix = 10) {
    static_assert(std::is_unsigned_v<T> && std::is_integral_v<T>, "PutUInt takes an unsigned integer");
    return PutInt_(value, nRadix);
  }
  // The shortest decimal text that reads back as the same value.
  template <class T>
  StringInserterT& PutFloat(T value) {
    static_assert(std::is_floating_point_v<T>, "PutFloat takes float or double");
    char text[40];
    int n = std::is_same_v<T, float> ? detail::FormatFloat_(static_cast<float>(value), text)
                                     : detail::FormatDouble_(static_cast<double>(value), text);
    C out[40];
    for (int i = 0; i < n; ++i) out[i] = static_cast<C>(text[i]);
    return Put(out, n);
  }
  // "0x" for 16, "0b" for 2, "0" for 8, nothing for 10 and other radixes.
  StringInserterT& PutRadix(int nRadix) {
    QUARN_STRINGS_ASSERT_(2 <= nRadix && nRadix <= 36);
    C out[2];
    int n = detail::RadixPrefix_(nRadix, out);
    return Put(out, n);
  }
  StringInserterT& Put(const C* p, int n) {
    if (m_pString != nullptr) {
      m_pString->Append(p, n);
    } else {
      QUARN_STRINGS_ASSERT_(n <= m_nCapacity - 1 - m_nLength);
      for (int i = 0; i < n; ++i) m_pBuffer[m_nLength + i] = p[i];
      m_pBuffer[m_nLength + n] = C(0);
    }
    m_nLength += n;
    return *this;
  }
  StringInserterT& PutChar(C c) { return Put(&c, 1); }
  // Characters written by this inserter.
  int GetLength() const noexcept { return m_nLength; }

 private:
  template <class T>
  StringInserterT& PutInt_(T value, int nRadix) {
    C out[80];
    int n = detail::FormatInt_(value, nRadix, false, out);
    return Put(out, n);
  }

  StringT<C>* m_pString;
  C* m_pBuffer;
  int m_nCapacity;
  int m_nLength;
};

// ---------------------------------------------------------------------------
// StringIteratorT: a reading position in a string it does not own.

template <class C>
class StringIteratorT {
 public:
  StringIteratorT(const C* p, int n) noexcept : m_pStart(p), m_pCur(p), m_pEnd(p + n) {}
  explicit StringIteratorT(const LightStringT<C>& s) noexcept : StringIteratorT(s.GetBuffer(), s.GetLength()) {}

  bool IsEnd() const noexcept { return m_pCur >= m_pEnd; }
  int GetPosition() const noexcept { return static_cast<int>(m_pCur - m_pStart); }
  int GetRemaining() const noexcept { return static_cast<int>(m_pEnd - m_pCur); }
  const C* GetCurrent() const noexcept { return m_pCur; }
  // The character at the position, or 0 at the end.
  C Peek() const noexcept { return IsEnd() ? C(0) : *m_pCur; }
  bool GetChar(C& c) noexcept {
    if (IsEnd()) return false;
    c = *m_pCur++;
    return true;
  }
  // Consumes c when it comes next.
  bool Skip(C c) noexcept {
    if (IsEnd() || *m_pCur != c) return false;
    ++m_pCur;
    return true;
  }
  void SkipSpaces() noexcept {
    while (m_pCur < m_pEnd && IsSpace(*m_pCur)) ++m_pCur;
  }

  // Reads an optional sign and the digits of an integer in a radix 2..36
  // (either letter case); for 16 and 2 a "0x" or "0b" prefix may follow the
  // sign. Fails, leaving the position and value, on no digits or overflow.
  template <class T>
  bool _GetInt(T& value, int nRadix) {
    static_assert(std::is_integral_v<T>, "_GetInt reads integers");
    QUARN_STRINGS_ASSERT_(2 <= nRadix && nRadix <= 36);
    using U = std::make_unsigned_t<T>;
    const C* p = m_pCur;
    bool bNegative = false;
    if (p < m_pEnd && (*p == C('-') || *p == C('+'))) bNegative = *p++ == C('-');
    if ((nRadix == 16 || nRadix == 2) && m_pEnd - p >= 3 && *p == C('0')) {
      C x = p[1];
      bool bPrefix = nRadix == 16 ? (x == C('x') || x == C('X')) : (x == C('b') || x == C('B'));
      if (bPrefix && DigitValue_(p[2]) < nRadix) p += 2;
    }
    U limit =
        std::is_signed_v<T> ? static_cast<U>(static_cast<U>(~U(0)) >> 1) + (bNegative ? 1 : 0) : static_cast<U>(~U(0));
    U mag = 0;
    const C* pDigits = p;
    while (p < m_pEnd) {
      int d = DigitValue_(*p);
      if (d >= nRadix) break;
      if (mag > (limit - static_cast<U>(d)) / static_cast<U>(nRadix)) return false;
      mag = static_cast<U>(mag * static_cast<U>(nRadix) + static_cast<U>(d));
      ++p;
    }
    if (p == pDigits) return false;
    if constexpr (std::is_signed_v<T>) {
      value = bNegative ? static_cast<T>(U(0) - mag) : static_cast<T>(mag);
    } else {
      if (bNegative && mag != 0) return false;
      value = static_cast<T>(mag);
    }
    m_pCur = p;
    return true;
  }

 private:
  static int DigitValue_(C c) noexcept {
    std::uint32_t u = detail::Unit_(c);
    if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
    if (u >= 'a' && u <= 'z') return static_cast<int>(u - 'a' + 10);
    if (u >= 'A' && u <= 'Z') return static_cast<int>(u - 'A' + 10);
    return 99;
  }

  const C* m_pStart;
  const C* m_pCur;
  const C* m_pEnd;
};

// ---------------------------------------------------------------------------
// Linguistic comparison for callers that compare many times under one
// locale and flag set (a text search): the locale and flag decision and the
// collator lookup are made once. The collators are shared and read-only, so
// a comparer may be used on any thread.

class QUARN_EXPORT CollationComparer {
 public:
  CollationComparer(unsigned long lcid, unsigned long flags);
  // Same result as StrCompareEx(lcid, flags, ...).
  int Compare(const wchar_t* a, int na, const wchar_t* b, int nb) const;
  bool IgnoresCase() const noexcept { return m_bFoldCase; }

 private:
  const void* m_pCollator;              // the cached collators; owned by the cache
  const void* m_pCollatorWithoutMarks;  // NORM_IGNORENONSPACE only, else null
  bool m_bFoldCase;
};

// ---------------------------------------------------------------------------
// Interfaces by which objects offer their text or their hash.

struct ISupportAsStringW : public IUnknown {
  virtual StringW STDMETHODCALLTYPE GetStringW() const = 0;
};

struct ISupportAsLightStringW : public IUnknown {
  // The view stays valid while the object lives and does not change.
  virtual LightStringW STDMETHODCALLTYPE GetLightStringW() const = 0;
};

struct IHashObject : public IUnknown {
  virtual int STDMETHODCALLTYPE GetHashValue() const = 0;
};

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::IHashObject, "7184FC05-F17B-4B19-8312-E3371651E137");
QUARN_DEFINE_UUID(quarn::ISupportAsStringW, "F08200FE-D538-43AA-BB9D-C7A49C2944A8");
QUARN_DEFINE_UUID(quarn::ISupportAsLightStringW, "B1EB7C27-6709-4719-A826-F9EFFF659DD2");
