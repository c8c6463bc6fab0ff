// StringInserterT: numbers as text, appended to a string or a buffer.
#pragma once

#include <type_traits>

#include "quarn/platform/strings/internal.h"
#include "quarn/platform/strings/sharedstring.h"

namespace quarn {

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
    int n = std::is_same_v<T, float> ? strings_internal::FormatFloat_(static_cast<float>(value), text)
                                     : strings_internal::FormatDouble_(static_cast<double>(value), text);
    C out[40];
    for (int i = 0; i < n; ++i) out[i] = static_cast<C>(text[i]);
    return Put(out, n);
  }
  // "0x" for 16, "0b" for 2, "0" for 8, nothing for 10 and other radixes.
  StringInserterT& PutRadix(int nRadix) {
    QUARN_ASSERT_IN(strings_internal::kModule, 2 <= nRadix && nRadix <= 36);
    C out[2];
    int n = strings_internal::RadixPrefix_(nRadix, out);
    return Put(out, n);
  }
  StringInserterT& Put(const C* p, int n) {
    if (m_pString != nullptr) {
      m_pString->Append(p, n);
    } else {
      QUARN_ASSERT_IN(strings_internal::kModule, n <= m_nCapacity - 1 - m_nLength);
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
    int n = strings_internal::FormatInt_(value, nRadix, false, out);
    return Put(out, n);
  }

  StringT<C>* m_pString;
  C* m_pBuffer;
  int m_nCapacity;
  int m_nLength;
};

}  // namespace quarn
