// Binary keys: the component encodings, comparison, printing and the
// component comparer.
#include "quarn/binarykeys.h"

#include <cstring>

namespace quarn {

namespace {

constexpr const char kModule[] = "source\\quarn_binarykeys";

// Added to every double so that the values above -1e10 become non-negative,
// whose IEEE patterns sort as unsigned big-endian integers.
constexpr double kDoubleBias = 10000000000.0;

// Fills the buffer from its end, so the most significant byte lands first whatever the machine's
// byte order; 0x0102 in four bytes becomes 00 00 01 02.
void StoreBigEndian(unsigned char* pOut, std::uint64_t v, int nBytes) noexcept {
  for (int i = nBytes - 1; i >= 0; --i) {
    pOut[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

// The position counts from zero, in characters of the source string. It is formatted into the
// buffer and terminated by hand, because the message takes it as a C string.
[[noreturn]] void ThrowZeroInside(const char* what, int nPos) {
  char buffer[16];
  const int n = strings_internal::FormatInt_(nPos, 10, false, buffer);
  buffer[n] = 0;
  ThrowException("A %s put into a binary key holds a zero at position %s: the key would end the string there", what,
                 buffer);
}

// Just after the zero byte that ends the string at p, or null when the key
// ends first: the string is searched only within the key, so a component
// without its zero byte fails the end check instead of reading past the key.
const unsigned char* EndOfString(const unsigned char* p, const unsigned char* pEnd) noexcept {
  const void* pZero = std::memchr(p, 0, static_cast<size_t>(pEnd - p));
  return pZero != nullptr ? static_cast<const unsigned char*>(pZero) + 1 : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// BinaryKey

BinaryKey::~BinaryKey() = default;

int BinaryKey::CompareBinaryKey(const BinaryKey& other) const { return Compare(other); }

// Writes each byte as eight digits, most significant bit first, and a space, so 0x05 becomes
// "00000101 " and the text also ends with a space.
StringT<char> BinaryKey::ToBitString() const {
  DynamicMemTextWriteStreamT<char> out;
  const int n = m_sBytes.GetLength();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_sBytes.GetBuffer());
  for (int i = 0; i < n; ++i) {
    char bits[9];
    for (int b = 0; b < 8; ++b) bits[b] = (p[i] & (0x80u >> b)) != 0 ? '1' : '0';
    bits[8] = ' ';
    out.WriteChars(bits, 9);
  }
  return out.GetText();
}

// Control characters appear as their signed decimal value between quotes, so the zero that ends a
// string component shows as '0' and component boundaries stay visible in the output.
void BinaryKey::dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream) const {
  DynamicMemTextWriteStreamT<char> text;
  const StringT<char> bytes = ToString();
  for (char c : bytes) {
    if (IsCntrl<char>(c)) {
      char number[8];
      const int n = strings_internal::FormatInt_(static_cast<signed char>(c), 10, false, number);
      text.WriteChars("'", 1);
      text.WriteChars(number, n);
      text.WriteChars("'", 1);
    } else {
      text.WriteChars(&c, 1);
    }
  }
  pStream->PutCString("BinaryKey(");
  pStream->PutString(text.GetText());
  pStream->PutCString(")");
}

// ---------------------------------------------------------------------------
// BinaryKeyWriteStream

void BinaryKeyWriteStream::Put(double value, bool bMostSignificantFirst) {
  // The key holds the biased value, not the original: -5.0 is stored as 9999999995.0 and so sorts
  // before 0.0, stored as 10000000000.0. Code that reads the component back has to subtract the
  // bias.
  const double v = value + kDoubleBias;
  unsigned char bytes[8];
  if (bMostSignificantFirst) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    StoreBigEndian(bytes, bits, 8);
  } else {
    // These are the bytes in the machine's own order; on a little-endian machine they do not sort
    // by numeric value.
    std::memcpy(bytes, &v, sizeof bytes);
  }
  Write_(bytes, 8);
}

void BinaryKeyWriteStream::Put(const char* zstr) { Put(LightStringT<char>(zstr)); }

// Writes the bytes and then one zero. The zero makes a string sort before its own extensions, "ab"
// (61 62 00) before "abc" (61 62 63 00), and it is what CompareStrings and SkipStrings use to find
// the end. An empty string is a single zero byte.
void BinaryKeyWriteStream::Put(const LightStringT<char>& s) {
  const int n = s.GetLength();
  if (n > 0) {
    const void* pZero = std::memchr(s.GetBuffer(), 0, static_cast<size_t>(n));
    // Checked before the first write, so a refused string adds nothing to the key.
    if (pZero != nullptr) ThrowZeroInside("string", static_cast<int>(static_cast<const char*>(pZero) - s.GetBuffer()));
    // Short strings go with their terminator in one write, so the buffer
    // grows once per component.
    char buffer[128];
    // At most 127 characters pass, which leaves room for the zero.
    if (n < static_cast<int>(sizeof buffer)) {
      std::memcpy(buffer, s.GetBuffer(), static_cast<size_t>(n));
      buffer[n] = 0;
      Write_(buffer, n + 1);
      return;
    }
    Write_(s.GetBuffer(), n);
  }
  // Reached by empty strings, which have written nothing yet, and by those of 128 characters or
  // more, whose text is already written.
  const char zero = 0;
  Write_(&zero, 1);
}

void BinaryKeyWriteStream::Put(const wchar_t* zstr) { Put(LightStringT<wchar_t>(zstr)); }

// Encodes each 16-bit unit on its own in the UTF-8 bit pattern. Surrogate pairs are not joined:
// D800 becomes ED A0 80, so a pair takes six bytes and the result is not standard UTF-8. In return
// the byte order of keys follows the order of the units, and no unit but zero yields a zero byte.
void BinaryKeyWriteStream::Put(const LightStringT<wchar_t>& s) {
  const int n = s.GetLength();
  const wchar_t* p = s.GetBuffer();
  for (int i = 0; i < n; ++i) {
    // The whole string is scanned first, so a throw leaves no partial component behind.
    if (strings_internal::Unit_(p[i]) == 0) ThrowZeroInside("wide string", i);
  }
  // Encoded in chunks so that a long string does not grow the key byte by byte.
  unsigned char chunk[3 * 64 + 1];
  int nChunk = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t u = strings_internal::Unit_(p[i]);
    if (u < 0x80) {
      chunk[nChunk++] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      chunk[nChunk++] = static_cast<unsigned char>(0xC0 | (u >> 6));
      chunk[nChunk++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else {
      chunk[nChunk++] = static_cast<unsigned char>(0xE0 | (u >> 12));
      chunk[nChunk++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      chunk[nChunk++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
    if (nChunk >= 3 * 64) {
      Write_(chunk, nChunk);
      nChunk = 0;
    }
  }
  chunk[nChunk++] = 0;
  Write_(chunk, nChunk);
}

void BinaryKeyWriteStream::PutUInt32_(std::uint32_t value) {
  unsigned char bytes[4];
  StoreBigEndian(bytes, value, 4);
  Write_(bytes, 4);
}

// Flipping the sign bit moves negative numbers below the others in unsigned order: -1 becomes
// 7FFFFFFF, 0 becomes 80000000 and 1 becomes 80000001.
void BinaryKeyWriteStream::PutInt32_(std::int32_t value) {
  PutUInt32_(static_cast<std::uint32_t>(value) ^ 0x80000000u);
}

void BinaryKeyWriteStream::PutUInt64_(std::uint64_t value) {
  unsigned char bytes[8];
  StoreBigEndian(bytes, value, 8);
  Write_(bytes, 8);
}

// The same sign flip as in PutInt32_, on bit 63.
void BinaryKeyWriteStream::PutInt64_(std::int64_t value) {
  PutUInt64_(static_cast<std::uint64_t>(value) ^ 0x8000000000000000ull);
}

// ---------------------------------------------------------------------------
// BinaryKeyComponentComparer

void BinaryKeyComponentComparer::SetPositions(const BinaryKey& key1, int nOffset1, const BinaryKey& key2,
                                              int nOffset2) {
  // An offset equal to the length is allowed and leaves nothing to read in that key.
  QUARN_ASSERT_IN(kModule, nOffset1 >= 0 && nOffset1 <= key1.GetLength());
  QUARN_ASSERT_IN(kModule, nOffset2 >= 0 && nOffset2 <= key2.GetLength());
  Reset(key1, key2);
  m_ptr1 += nOffset1;
  m_ptr2 += nOffset2;
}

// Moves past components of known size, which may differ between the two keys. Every check comes
// before the first move, so a failed one leaves both positions unchanged.
void BinaryKeyComponentComparer::Skip(int nBytes1, int nBytes2) {
  QUARN_ASSERT_IN(kModule, nBytes1 >= 0 && nBytes2 >= 0);
  // Skipping nothing is allowed even while no keys are set.
  if (nBytes1 == 0 && nBytes2 == 0) return;
  QUARN_ASSERT_IN(kModule, m_ptr1 != NULL);
  QUARN_ASSERT_IN(kModule, m_ptr2 != NULL);
  // Compared with the bytes that remain, so no pointer beyond the end of the key is ever formed.
  QUARN_ASSERT_IN(kModule, nBytes1 <= m_endPtr1 - m_ptr1);
  QUARN_ASSERT_IN(kModule, nBytes2 <= m_endPtr2 - m_ptr2);
  m_ptr1 += nBytes1;
  m_ptr2 += nBytes2;
}

// Compares up to nRepeatTimes zero-terminated components in step. On 0 both positions are just
// past the last zero compared. On any other result they stay at the byte that differs, so the
// caller must not go on to the next component.
int BinaryKeyComponentComparer::CompareStrings(int nRepeatTimes) {
  QUARN_ASSERT_IN(kModule, nRepeatTimes >= 0);
  if (nRepeatTimes == 0) return 0;
  QUARN_ASSERT_IN(kModule, m_ptr1 != NULL);
  QUARN_ASSERT_IN(kModule, m_ptr2 != NULL);
  for (int i = 0; i < nRepeatTimes; ++i) {
    for (;;) {
      // Stops at a component that lacks its zero byte instead of reading beyond the key.
      QUARN_ASSERT_IN(kModule, m_ptr1 < m_endPtr1);
      QUARN_ASSERT_IN(kModule, m_ptr2 < m_endPtr2);
      const unsigned b1 = *m_ptr1;
      const unsigned b2 = *m_ptr2;
      if (b1 != 0 && b2 != 0) {
        if (b1 != b2) return static_cast<int>(b1) - static_cast<int>(b2);
        ++m_ptr1;
        ++m_ptr2;
        continue;
      }
      // The string that ends first is the smaller: "ab" against "abc" meets 0 against 'c' and
      // gives -1.
      if (b1 == 0 && b2 != 0) return -1;
      if (b2 == 0 && b1 != 0) return 1;
      // Both components end here.
      ++m_ptr1;
      ++m_ptr2;
      break;
    }
  }
  return 0;
}

// Passes over nRepeatTimes strings in each key without comparing them; the two positions may move
// by different distances.
void BinaryKeyComponentComparer::SkipStrings(int nRepeatTimes) {
  QUARN_ASSERT_IN(kModule, nRepeatTimes >= 0);
  if (nRepeatTimes == 0) return;
  QUARN_ASSERT_IN(kModule, m_ptr1 != NULL);
  QUARN_ASSERT_IN(kModule, m_ptr2 != NULL);
  for (int i = 0; i < nRepeatTimes; ++i) {
    // The string is searched only within the key, so a component without its
    // zero byte fails the end check instead of reading past the key.
    const unsigned char* newPtr1 = EndOfString(m_ptr1, m_endPtr1);
    if (newPtr1 == nullptr) ThrowAssertException("newPtr1 <= m_endPtr1", kModule, __LINE__);
    const unsigned char* newPtr2 = EndOfString(m_ptr2, m_endPtr2);
    if (newPtr2 == nullptr) ThrowAssertException("newPtr2 <= m_endPtr2", kModule, __LINE__);
    // Both ends are found before either position moves, so the keys stay at the same component
    // number when one of the searches fails.
    m_ptr1 = newPtr1;
    m_ptr2 = newPtr2;
  }
}

}  // namespace quarn
