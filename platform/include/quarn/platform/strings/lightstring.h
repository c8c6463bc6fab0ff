// LightStringT<C>: a view of characters it does not own. C is char or
// wchar_t; a wchar_t holds one UTF-16 code unit on every platform, so
// lengths and positions count UTF-16 units.
#pragma once

#include "quarn/platform/strings/hash.h"
#include "quarn/platform/strings/internal.h"

namespace quarn {

template <class C>
class LightStringT;

using LightStringA = LightStringT<char>;
using LightStringW = LightStringT<wchar_t>;

template <class C>
class LightStringT {
 public:
  LightStringT() noexcept : m_pBuffer(strings_internal::g_EmptyStringBuffer_<C>.m_Chars), m_nLength(0), m_nHash(-1) {}
  LightStringT(const C* p, int n) noexcept : m_pBuffer(p), m_nLength(n), m_nHash(-1) {}
  LightStringT(const C* zstr) noexcept : m_pBuffer(zstr), m_nLength(strings_internal::StrLen_(zstr)), m_nHash(-1) {}

  const C* GetBuffer() const noexcept { return m_pBuffer; }
  int GetLength() const noexcept { return m_nLength; }
  bool IsEmpty() const noexcept { return m_nLength == 0; }
  C operator[](int i) const {
    QUARN_ASSERT_IN(strings_internal::kModule, i >= 0 && i < m_nLength);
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
    return a.m_nLength == b.m_nLength &&
           strings_internal::StrCompare_(a.m_pBuffer, a.m_nLength, b.m_pBuffer, b.m_nLength) == 0;
  }
  friend bool operator!=(const LightStringT& a, const LightStringT& b) noexcept { return !(a == b); }
  friend bool operator<(const LightStringT& a, const LightStringT& b) noexcept {
    return strings_internal::StrCompare_(a.m_pBuffer, a.m_nLength, b.m_pBuffer, b.m_nLength) < 0;
  }

 private:
  const C* m_pBuffer;
  int m_nLength;
  mutable int m_nHash;
};

}  // namespace quarn
