// Order-preserving binary keys.
//
// A key is a byte string built from typed components so that comparing two
// keys byte by byte (unsigned bytes, a shorter key is less on a common
// prefix) orders them as their values, component by component. Hosts store
// keys and compare keys built at different times: the encodings below are a
// stored format and never change.
//
// A key is the concatenation of its components in the order they were put,
// with no header, no component count and no type tags. The encodings:
//
//   narrow string   its bytes, then one zero byte. An empty string is the
//                   single byte 00. A string holding a zero byte cannot be
//                   put (the key would end it early): Put raises an error.
//                   Order: unsigned bytes, a prefix is less.
//   wide string     each UTF-16 unit u (1 .. FFFF) as the shortest UTF-8
//                   form of the number u, unit by unit (a surrogate unit is
//                   encoded on its own as three bytes ED A0..BF 80..BF),
//                   then one zero byte. Order: unsigned UTF-16 units, a
//                   prefix is less (the order of the library's binary wide
//                   comparison, not code point order). A zero unit is an
//                   error, as for narrow strings. Like a narrow string the
//                   component is zero-terminated and holds no other zero
//                   byte, so BinaryKeyComponentComparer walks both kinds.
//   uint32, uint64  4 or 8 bytes, most significant first.
//   int32, int64    the value with its sign bit inverted, then as the
//                   unsigned form: INT_MIN gives 00 00 00 00, -1 gives
//                   7F FF FF FF, 0 gives 80 00 00 00.
//   double, flag true   v = value + 1e10 (added in double precision), then
//                   the 8 bytes of v's IEEE-754 binary64 pattern, most
//                   significant (sign and exponent) first. 0.0 gives
//                   42 02 A0 5F 20 00 00 00. Byte order is numeric order for
//                   values above -1e10; values at or below it are not
//                   ordered. The addition rounds away differences below
//                   about 2e-6 for values of moderate size: such values may
//                   give equal keys, never keys in the wrong order.
//   double, flag false  v as above, its 8 bytes least significant first
//                   (memory order on the platforms the library supports);
//                   not ordered, only for equality and decoding.
//
// Integer and double components have a fixed width and may hold zero bytes;
// a caller that walks a key with BinaryKeyComponentComparer steps over them
// with Skip.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "quarn/object.h"
#include "quarn/platform/streamcores.h"
#include "quarn/platform/streams.h"
#include "quarn/platform/strings.h"

namespace quarn {

class BinaryKey;

// The comparison face of a key: a plain counted interface (no IUnknown).
class ICompareBinaryKey {
 public:
  virtual LONG AddRef() = 0;
  // Destroys the object when the count reaches 0 (0xFFFF is stored first).
  virtual LONG Release() = 0;
  // -1, 0 or 1, as BinaryKey::Compare.
  virtual int CompareBinaryKey(const BinaryKey& other) const = 0;

 protected:
  ~ICompareBinaryKey() = default;
};

// An immutable key. A plain counted object: a local or returned key has the
// count 1 and dies with its scope; one made with new is held by RefPtr.
class QUARN_EXPORT BinaryKey : public ICompareBinaryKey {
  QUARN_PLAIN_REFCOUNT_IMPL()

 public:
  BinaryKey() noexcept = default;
  // Copies the bytes (the buffer is shared, the bytes never change).
  explicit BinaryKey(const StringT<char>& bytes) noexcept : m_sBytes(bytes) {}
  BinaryKey(const BinaryKey& other) noexcept = default;
  BinaryKey& operator=(const BinaryKey& other) noexcept = default;

  int CompareBinaryKey(const BinaryKey& other) const override;
  virtual ~BinaryKey();

  // Unsigned byte order, a shorter key less on a common prefix: -1, 0 or 1.
  int Compare(const BinaryKey& other) const noexcept {
    return strings_internal::StrCompare_(m_sBytes.GetBuffer(), m_sBytes.GetLength(), other.m_sBytes.GetBuffer(),
                               other.m_sBytes.GetLength());
  }
  // Each byte as eight digits 0/1, most significant first, each byte
  // followed by one space (the last one too); empty for an empty key.
  StringT<char> ToBitString() const;
  // A copy of the key bytes.
  StringT<char> ToString() const noexcept { return m_sBytes; }
  // "BinaryKey(" the bytes ")", control bytes written as 'n' with n the
  // byte as a signed 8-bit number: A, 00, B gives BinaryKey(A'0'B).
  void dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream) const;

  int GetLength() const noexcept { return m_sBytes.GetLength(); }
  // The bytes, valid while the key lives.
  const char* GetBytes() const noexcept { return m_sBytes.GetBuffer(); }

  friend bool operator==(const BinaryKey& a, const BinaryKey& b) noexcept { return a.Compare(b) == 0; }
  friend bool operator<(const BinaryKey& a, const BinaryKey& b) noexcept { return a.Compare(b) < 0; }

 private:
  StringT<char> m_sBytes;
};

// Builds one key: every Put appends one component (encodings above).
// GetBinaryKey may be called at any time; each call returns an independent
// key of everything put so far.
class QUARN_EXPORT BinaryKeyWriteStream {
 public:
  BinaryKeyWriteStream() = default;

  // A double; with bMostSignificantFirst the component is ordered.
  void Put(double value, bool bMostSignificantFirst);
  // Narrow strings; a zero byte inside raises an error and puts nothing.
  void Put(const char* zstr);
  void Put(const LightStringT<char>& s);
  void Put(const StringT<char>& s) { Put(s.GetLightString()); }
  // Wide strings; a zero unit inside raises an error and puts nothing.
  void Put(const wchar_t* zstr);
  void Put(const LightStringT<wchar_t>& s);
  void Put(const StringT<wchar_t>& s) { Put(s.GetLightString()); }
  // Signed and unsigned 32- and 64-bit integers, whatever the host calls
  // them (int, long, long long, std::int64_t, ...).
  template <std::integral T>
  void Put(T value) {
    static_assert(!std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> &&
                      !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>,
                  "put characters as a string, and truth values as an integer 0 or 1");
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "keys hold 32- and 64-bit integers: convert the value first");
    if constexpr (sizeof(T) == 4) {
      if constexpr (std::is_signed_v<T>) {
        PutInt32_(static_cast<std::int32_t>(value));
      } else {
        PutUInt32_(static_cast<std::uint32_t>(value));
      }
    } else {
      if constexpr (std::is_signed_v<T>) {
        PutInt64_(static_cast<std::int64_t>(value));
      } else {
        PutUInt64_(static_cast<std::uint64_t>(value));
      }
    }
  }

  [[nodiscard]] BinaryKey GetBinaryKey() const { return BinaryKey(m_Core.GetText()); }
  // The number of bytes written so far.
  int GetLength() const noexcept { return m_Core.GetLength(); }

  void PutInt32_(std::int32_t value);
  void PutUInt32_(std::uint32_t value);
  void PutInt64_(std::int64_t value);
  void PutUInt64_(std::uint64_t value);

 private:
  void Write_(const void* pBytes, int nByteCount) { m_Core.Write(pBytes, nByteCount); }

  DynamicMemTextWriteStreamCore<char> m_Core;
};

// Walks two keys in step, component by component. The cursors point into
// the keys' bytes, so both keys must outlive the comparer. Construct it on
// two keys (both cursors at the start), move the cursors with SetPositions
// or Skip, then compare or skip string components.
class QUARN_EXPORT BinaryKeyComponentComparer {
 public:
  // Null cursors: only CompareStrings(0) and SkipStrings(0) may be called.
  BinaryKeyComponentComparer() noexcept : m_ptr1(nullptr), m_endPtr1(nullptr), m_ptr2(nullptr), m_endPtr2(nullptr) {}
  BinaryKeyComponentComparer(const BinaryKey& key1, const BinaryKey& key2) noexcept { Reset(key1, key2); }
  // Over two byte ranges.
  BinaryKeyComponentComparer(const char* p1, int n1, const char* p2, int n2) noexcept { Reset(p1, n1, p2, n2); }

  void Reset(const BinaryKey& key1, const BinaryKey& key2) noexcept {
    Reset(key1.GetBytes(), key1.GetLength(), key2.GetBytes(), key2.GetLength());
  }
  void Reset(const char* p1, int n1, const char* p2, int n2) noexcept {
    m_ptr1 = reinterpret_cast<const unsigned char*>(p1);
    m_endPtr1 = m_ptr1 + (n1 > 0 ? n1 : 0);
    m_ptr2 = reinterpret_cast<const unsigned char*>(p2);
    m_endPtr2 = m_ptr2 + (n2 > 0 ? n2 : 0);
  }
  // Puts the cursors at byte offsets from the starts of the keys given to
  // the constructor or to Reset. Each offset must be within its key.
  void SetPositions(const BinaryKey& key1, int nOffset1, const BinaryKey& key2, int nOffset2);
  // Moves both cursors on by fixed-width components: nBytes1 and nBytes2
  // bytes (4 for a 32-bit integer, 8 for an int64 or a double).
  void Skip(int nBytes1, int nBytes2);
  void Skip(int nBytes) { Skip(nBytes, nBytes); }

  // Compares the next nRepeatTimes string components of both keys:
  // negative, 0 or positive. On a difference the cursors stay on the
  // differing bytes; when all are equal they are just after the components.
  int CompareStrings(int nRepeatTimes);
  // Moves both cursors past the next nRepeatTimes string components.
  void SkipStrings(int nRepeatTimes);

  // Byte offsets of the cursors from the given key starts, for callers that
  // keep a position.
  int GetOffset1(const BinaryKey& key1) const noexcept {
    return static_cast<int>(m_ptr1 - reinterpret_cast<const unsigned char*>(key1.GetBytes()));
  }
  int GetOffset2(const BinaryKey& key2) const noexcept {
    return static_cast<int>(m_ptr2 - reinterpret_cast<const unsigned char*>(key2.GetBytes()));
  }

  // The cursors and ends; a caller may also set them directly.
  const unsigned char* m_ptr1;
  const unsigned char* m_endPtr1;
  const unsigned char* m_ptr2;
  const unsigned char* m_endPtr2;
};

}  // namespace quarn
