// StringIteratorT: a reading position in a string, and the integer
// reading of the strings.
#pragma once

#include <cstdint>
#include <type_traits>

#include "quarn/platform/strings/charclass.h"
#include "quarn/platform/strings/internal.h"
#include "quarn/platform/strings/lightstring.h"

namespace quarn {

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
    QUARN_ASSERT_IN(strings_internal::kModule, 2 <= nRadix && nRadix <= 36);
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
    std::uint32_t u = strings_internal::Unit_(c);
    if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
    if (u >= 'a' && u <= 'z') return static_cast<int>(u - 'a' + 10);
    if (u >= 'A' && u <= 'Z') return static_cast<int>(u - 'A' + 10);
    return 99;
  }

  const C* m_pStart;
  const C* m_pCur;
  const C* m_pEnd;
};

}  // namespace quarn
