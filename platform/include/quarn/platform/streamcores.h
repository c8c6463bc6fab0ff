// The stream library's cores: text literals, line-end search, the read-past-end
// error, the memory read core over a byte range and the dynamic write core
// with its text formatting. The COM stream interfaces and the memory stream
// objects built on these cores are in streams.h.
//
// Byte positions count the bytes of the characters' storage; for wide text
// that is sizeof(wchar_t) bytes per UTF-16 unit (4 on Linux, 2 on Windows).
// The character-unit forms count UTF-16 units on every platform.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quarn/platform/exceptions.h"
#include "quarn/platform/strings.h"

namespace quarn {

namespace streams_internal {

// The module name of the stream library's assertions. The checks call
// QUARN_ASSERT_IN directly: a forwarding macro would expand NULL inside the
// expression before it is turned into the assertion text.
inline constexpr const char kModule[] = "source\\quarn_streams";

}  // namespace streams_internal

// The parameter of the byte stream interfaces ReadStreamT<null_t> and
// WriteStreamT<null_t>: no element type, only bytes.
struct null_t {};

// Seek origins: from the start, from the current position, from the end.
enum StreamSeekDir { dirBegin = 0, dirCur = 1, dirEnd = 2 };

// ---------------------------------------------------------------------------
// Text literals per character type.

template <class C>
struct TextLiterals {
  static_assert(std::is_same_v<C, char> || std::is_same_v<C, wchar_t>, "text is char or wchar_t");

  static LightStringT<C> Crlf() noexcept { return LightStringT<C>(s_Crlf, 2); }
  // What GetChar() returns at the end of a stream: U+FFFF for wide text (a
  // noncharacter, never in well-formed UTF-16) and the byte 0xFF for narrow
  // text (never in UTF-8). Narrow text in a single-byte code page may hold
  // 0xFF itself: readers that must tell it from the end test IsEof() or use
  // GetChar(C&).
  static constexpr C EofChar() noexcept {
    if constexpr (sizeof(C) == 1) {
      return static_cast<C>(-1);
    } else {
      return static_cast<C>(0xFFFF);
    }
  }
  static LightStringT<C> True() noexcept { return LightStringT<C>(s_True, 4); }
  static LightStringT<C> False() noexcept { return LightStringT<C>(s_False, 5); }
  static LightStringT<C> HexRadixPrefix() noexcept { return LightStringT<C>(s_HexRadixPrefix, 2); }

 private:
  static constexpr C s_Crlf[] = {C('\r'), C('\n'), C(0)};
  static constexpr C s_True[] = {C('t'), C('r'), C('u'), C('e'), C(0)};
  static constexpr C s_False[] = {C('f'), C('a'), C('l'), C('s'), C('e'), C(0)};
  static constexpr C s_HexRadixPrefix[] = {C('0'), C('x'), C(0)};
};

// Finds the first line end in [pBegin, pEnd): CR LF, a lone CR or a lone LF.
// Sets pEolStart to where it starts and pNextLine to just after it and
// returns true; without a line end both are null and the result is false.
// A CR as the last character of the range is a line end of its own: the
// range ends before any LF that might follow it.
template <class C>
bool FindEndOfLine(const C* pBegin, const C* pEnd, const C*& pEolStart, const C*& pNextLine) noexcept {
  for (const C* p = pBegin; p < pEnd; ++p) {
    std::uint32_t u = strings_internal::Unit_(*p);
    if (u > std::uint32_t('\r')) continue;  // nearly every character: one test
    if (u == std::uint32_t('\n')) {
      pEolStart = p;
      pNextLine = p + 1;
      return true;
    }
    if (u == std::uint32_t('\r')) {
      pEolStart = p;
      pNextLine = (p + 1 < pEnd && p[1] == C('\n')) ? p + 2 : p + 1;
      return true;
    }
  }
  pEolStart = nullptr;
  pNextLine = nullptr;
  return false;
}

// Raises the read-past-end error: `where` names the check, `count` the
// number of bytes that were missing (or asked for, for a partial read).
[[noreturn]] QUARN_EXPORT void ErrReadBeyondEndOfStream(const char* where, int count);

namespace streams_internal {

// Checks a seek target given as an offset from the start, before any pointer
// to it is formed (a target outside the range must not even be computed as a
// pointer). The parameters carry the names of the core's pointers so that
// the assertion texts read as the pointer checks they stand for.
QUARN_EXPORT void CheckMemSeekTarget_(std::int64_t pNewPtr, std::int64_t m_pStart, std::int64_t m_pEnd);

// A seek origin plus an offset, or a value out of every range on overflow.
inline std::int64_t AddSeekOffset_(std::int64_t nBase, std::int64_t nOffset) noexcept {
  std::int64_t n;
  if (nOffset > 0 && nBase > INT64_MAX - nOffset)
    n = INT64_MAX;
  else if (nOffset < 0 && nBase < INT64_MIN - nOffset)
    n = INT64_MIN;
  else
    n = nBase + nOffset;
  return n;
}

}  // namespace streams_internal

// ---------------------------------------------------------------------------
// MemStreamCore: reads a byte range it does not own (start, current, end).

class QUARN_EXPORT MemStreamCore {
 public:
  MemStreamCore() noexcept : m_pStart(nullptr), m_pCur(nullptr), m_pEnd(nullptr) {}
  MemStreamCore(const void* pBytes, int nByteCount) noexcept { Reset(pBytes, nByteCount); }

  // Reads [pBytes, pBytes + nByteCount) from its start.
  void Reset(const void* pBytes, int nByteCount) noexcept {
    m_pStart = static_cast<const unsigned char*>(pBytes);
    m_pCur = m_pStart;
    m_pEnd = m_pStart + (nByteCount > 0 ? nByteCount : 0);
  }

  bool IsEof() const noexcept { return m_pCur >= m_pEnd; }
  int GetPosition() const noexcept { return static_cast<int>(m_pCur - m_pStart); }
  int GetLength() const noexcept { return static_cast<int>(m_pEnd - m_pStart); }
  // Reads exactly nByteCount bytes; on a shortfall nothing is read.
  void Read(void* pBytes, int nByteCount);
  // Reads up to nByteCount bytes and returns how many; raises the soft-read
  // error when bytes are asked for and none are left.
  int ReadSome(void* pBytes, int nByteCount);
  // Returns the new position; a target outside [start, end] fails and leaves
  // the position.
  int Seek(int nOffset, int Dir) { return static_cast<int>(Seek64(nOffset, Dir)); }
  std::int64_t Seek64(std::int64_t nOffset, int Dir);

  // Character level. A character is sizeof(C) bytes of storage; reads copy
  // them, so a byte seek to an unaligned position stays well defined.
  template <class C>
  int GetCharsLeft() const noexcept {
    return static_cast<int>(static_cast<std::size_t>(m_pEnd - m_pCur) / sizeof(C));
  }
  // The character i places after the current one; i < GetCharsLeft<C>().
  template <class C>
  C PeekChar(int i) const noexcept {
    C c;
    std::memcpy(&c, m_pCur + static_cast<std::size_t>(i) * sizeof(C), sizeof(C));
    return c;
  }
  template <class C>
  bool GetChar(C& c) noexcept {
    if (static_cast<std::size_t>(m_pEnd - m_pCur) < sizeof(C)) return false;
    std::memcpy(&c, m_pCur, sizeof(C));
    m_pCur += sizeof(C);
    return true;
  }
  // Moves on by n characters; n <= GetCharsLeft<C>().
  template <class C>
  void SkipChars(int n) noexcept {
    m_pCur += static_cast<std::size_t>(n) * sizeof(C);
  }
  template <class C>
  int GetCharPosition() const noexcept {
    return static_cast<int>(static_cast<std::size_t>(m_pCur - m_pStart) / sizeof(C));
  }
  // Reads exactly count characters; on a shortfall nothing is read.
  template <class C>
  void ReadChars(C* dst, int count) {
    QUARN_ASSERT_IN(streams_internal::kModule, count >= 0);
    QUARN_ASSERT_IN(streams_internal::kModule, dst != NULL || count == 0);
    if (count == 0) return;
    int nLeft = GetCharsLeft<C>();
    if (count > nLeft) {
      std::int64_t nMissing = (static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(C))) -
                              static_cast<std::int64_t>(m_pEnd - m_pCur);
      ErrReadBeyondEndOfStream("MemStreamCore::CheckCanReadBytes",
                               nMissing > INT_MAX ? INT_MAX : static_cast<int>(nMissing));
    }
    std::memcpy(dst, m_pCur, static_cast<std::size_t>(count) * sizeof(C));
    m_pCur += static_cast<std::size_t>(count) * sizeof(C);
  }
  // Seeks by characters; returns the new position in characters.
  template <class C>
  int SeekChars(int nOffset, int Dir) {
    return static_cast<int>(Seek64(static_cast<std::int64_t>(nOffset) * static_cast<std::int64_t>(sizeof(C)), Dir) /
                            static_cast<std::int64_t>(sizeof(C)));
  }

  // Saving and restoring a position that this core reported (GetPosition).
  void SetPosition_(int nPosition) noexcept { m_pCur = m_pStart + nPosition; }

 private:
  const unsigned char* m_pStart;
  const unsigned char* m_pCur;
  const unsigned char* m_pEnd;
};

// ---------------------------------------------------------------------------
// DynamicMemTextWriteStreamCore<C>: a growable text buffer with a write
// position and the text formatting state.
//
// The buffer's length is the highest position written (or sought to: seeking
// past the end grows the buffer with zeros). Writes overwrite what lies at
// the position and grow the buffer when they pass its end; the string grows
// its room geometrically, so writing character by character takes amortised
// constant time per character.
//
// Text output (PutChars and everything built on it) turns every line end
// into CR LF and indents each new line; see PutChars.

template <class C>
class DynamicMemTextWriteStreamCore {
  static_assert(std::is_same_v<C, char> || std::is_same_v<C, wchar_t>, "text is char or wchar_t");

 public:
  DynamicMemTextWriteStreamCore() noexcept = default;
  DynamicMemTextWriteStreamCore(const DynamicMemTextWriteStreamCore&) = default;
  DynamicMemTextWriteStreamCore& operator=(const DynamicMemTextWriteStreamCore&) = default;

  // A copy of everything written (shares the buffer until the next write).
  StringT<C> GetText() const noexcept { return m_sBuffer; }
  // The written characters, valid until the next write.
  LightStringT<C> GetLightText() const noexcept { return m_sBuffer; }
  int GetLength() const noexcept { return m_sBuffer.GetLength(); }
  // Forgets everything written; the formatting state stays.
  void Clear() noexcept {
    m_sBuffer.Empty();
    m_nPosition = 0;
    m_bLineStartPending = false;
    m_bCrPending = false;
  }

  // Byte level.
  bool IsEof() const noexcept { return m_nPosition >= GetByteLength_(); }
  int GetPosition() const noexcept { return m_nPosition; }
  int Seek(int nOffset, int Dir) { return static_cast<int>(Seek64(nOffset, Dir)); }
  std::int64_t Seek64(std::int64_t nOffset, int Dir) {
    std::int64_t newPos;
    if (Dir == dirBegin) {
      newPos = nOffset;
    } else if (Dir == dirEnd) {
      newPos = streams_internal::AddSeekOffset_(GetByteLength_(), nOffset);
    } else {
      QUARN_ASSERT_IN(streams_internal::kModule, Dir == dirCur);
      newPos = streams_internal::AddSeekOffset_(m_nPosition, nOffset);
    }
    QUARN_ASSERT_IN(streams_internal::kModule, newPos >= 0);
    CheckByteSize_(newPos);
    if (newPos > GetByteLength_()) GrowToBytes_(static_cast<int>(newPos));
    m_nPosition = static_cast<int>(newPos);
    m_bCrPending = false;
    return newPos;
  }
  void Write(const void* pBytes, int nByteCount) {
    QUARN_ASSERT_IN(streams_internal::kModule, nByteCount >= 0);
    QUARN_ASSERT_IN(streams_internal::kModule, !(pBytes == NULL && nByteCount != 0));
    WriteBytes_(pBytes, nByteCount);
  }
  // Memory never takes less than it is given.
  int WriteSome(const void* pBytes, int nByteCount) {
    Write(pBytes, nByteCount);
    return nByteCount;
  }

  // Character level: raw characters, no line-end conversion or indentation.
  void WriteChars(const C* src, int count) {
    QUARN_ASSERT_IN(streams_internal::kModule, count >= 0);
    QUARN_ASSERT_IN(streams_internal::kModule, src != NULL || count == 0);
    if (count == 0) return;
    CheckByteSize_(static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(C)));
    WriteBytes_(src, count * static_cast<int>(sizeof(C)));
  }
  void WriteRepeated(C c, int count) {
    QUARN_ASSERT_IN(streams_internal::kModule, count >= 0);
    if (count == 0) return;
    // Small runs (indentation, fill) go through a local buffer.
    C buffer[64];
    int nChunk = count < 64 ? count : 64;
    for (int i = 0; i < nChunk; ++i) buffer[i] = c;
    for (int nLeft = count; nLeft > 0; nLeft -= nChunk) {
      if (nChunk > nLeft) nChunk = nLeft;
      WriteChars(buffer, nChunk);
    }
  }
  int GetCharPosition() const noexcept { return m_nPosition / static_cast<int>(sizeof(C)); }
  int SeekChars(int nOffset, int Dir) {
    return static_cast<int>(Seek64(static_cast<std::int64_t>(nOffset) * static_cast<std::int64_t>(sizeof(C)), Dir) /
                            static_cast<std::int64_t>(sizeof(C)));
  }

  // Text output. Every line end of the text (CR LF, CR or LF) is written as
  // CR LF. After a line end the next line is indented: at once when more
  // text follows in the same call, else before the next output (the
  // line-start-pending flag). A CR that ends one call and an LF that begins
  // the next form one line end, as they would in a single call, so the
  // result does not depend on how the text is split into calls.
  void PutChars(const C* src, int srcLen) {
    QUARN_ASSERT_IN(streams_internal::kModule, srcLen >= 0);
    QUARN_ASSERT_IN(streams_internal::kModule, src != NULL || srcLen == 0);
    if (srcLen == 0) return;
    const C* p = src;
    const C* pEnd = src + srcLen;
    if (m_bCrPending) {
      m_bCrPending = false;
      if (*p == C('\n') && ++p == pEnd) return;
    }
    BeginOutput_();
    const C* pEol;
    const C* pNext;
    while (FindEndOfLine(p, pEnd, pEol, pNext)) {
      WriteChars(p, static_cast<int>(pEol - p));
      LightStringT<C> crlf = TextLiterals<C>::Crlf();
      WriteChars(crlf.GetBuffer(), crlf.GetLength());
      p = pNext;
      if (p == pEnd) {
        m_bLineStartPending = true;
        m_bCrPending = pNext - pEol == 1 && *pEol == C('\r');
        return;
      }
      WriteIndentation_();
    }
    WriteChars(p, static_cast<int>(pEnd - p));
  }
  void PutChar(C c) {
    if (!m_bLineStartPending && !m_bCrPending && strings_internal::Unit_(c) > std::uint32_t('\r') &&
        m_nPosition == GetByteLength_() && m_nPosition % static_cast<int>(sizeof(C)) == 0) {
      // Appending at the end: the common case of character-by-character output.
      CheckByteSize_(static_cast<std::int64_t>(m_nPosition) + static_cast<std::int64_t>(sizeof(C)));
      m_sBuffer.Append(c);
      m_nPosition += static_cast<int>(sizeof(C));
      return;
    }
    PutChars(&c, 1);
  }
  void PutString(const LightStringT<C>& s) { PutChars(s.GetBuffer(), s.GetLength()); }
  void PutCString(const C* zstr) { PutChars(zstr, strings_internal::StrLen_(zstr)); }
  // The character count times, unchanged (no line-end conversion); a pending
  // indentation goes first.
  void PutRepeated(C c, int count) {
    QUARN_ASSERT_IN(streams_internal::kModule, count >= 0);
    if (count == 0) return;
    m_bCrPending = false;
    BeginOutput_();
    WriteRepeated(c, count);
  }
  void NewLine() { PutString(TextLiterals<C>::Crlf()); }
  void PutBool(bool b) { PutString(b ? TextLiterals<C>::True() : TextLiterals<C>::False()); }

  // Numbers: the radix prefix when that flag is set, then fill characters up
  // to the minimum width (at most 128), then the digits in the current
  // radix. Floating-point numbers are always decimal and get no prefix: the
  // prefix of another radix would misdescribe their digits.
  template <class T>
  void PutNumber(T value) {
    C digits[128];
    StringInserterT<C> inserter(digits, 128);
    if constexpr (std::is_floating_point_v<T>) {
      inserter.PutFloat(value);
    } else {
      if (m_bRadixPrefix) {
        C prefix[8];
        StringInserterT<C> prefixInserter(prefix, 8);
        prefixInserter.PutRadix(m_nRadix);
        PutChars(prefix, prefixInserter.GetLength());
      }
      if constexpr (std::is_signed_v<T>) {
        inserter.PutSInt(value, m_nRadix);
      } else {
        inserter.PutUInt(value, m_nRadix);
      }
    }
    int nWidth = m_nMinWidth < 128 ? m_nMinWidth : 128;
    if (inserter.GetLength() < nWidth) PutRepeated(m_cFill, nWidth - inserter.GetLength());
    PutChars(digits, inserter.GetLength());
  }

  // Indentation: each new line starts with the current indentation as
  // spaces (none while it is 0 or below, or while suppressed).
  // Both saturate at the ends of the int range instead of wrapping.
  void Indent() noexcept { m_nIndentation = Saturated_(std::int64_t(m_nIndentation) + m_nIndentStep); }
  void Unindent() noexcept { m_nIndentation = Saturated_(std::int64_t(m_nIndentation) - m_nIndentStep); }

  // The formatting state.
  int GetRadix() const noexcept { return m_nRadix; }
  bool GetRadixPrefix() const noexcept { return m_bRadixPrefix; }
  int GetMinWidth() const noexcept { return m_nMinWidth; }
  C GetFillChar() const noexcept { return m_cFill; }
  int GetIndentStep() const noexcept { return m_nIndentStep; }
  int GetIndentation() const noexcept { return m_nIndentation; }
  bool GetSuppressIndentation() const noexcept { return m_bSuppressIndentation; }
  bool IsLineStartPending() const noexcept { return m_bLineStartPending; }
  // The setters return the previous value.
  int SetRadix(int val) {
    QUARN_ASSERT_IN(streams_internal::kModule, 2 <= val);
    QUARN_ASSERT_IN(streams_internal::kModule, val <= 36);
    return Exchange_(m_nRadix, val);
  }
  bool SetRadixPrefix(bool val) noexcept { return Exchange_(m_bRadixPrefix, val); }
  int SetMinWidth(int val) noexcept { return Exchange_(m_nMinWidth, val); }
  C SetFillChar(C val) noexcept { return Exchange_(m_cFill, val); }
  int SetIndentStep(int val) noexcept { return Exchange_(m_nIndentStep, val); }
  int SetIndentation(int val) noexcept { return Exchange_(m_nIndentation, val); }
  bool SetSuppressIndentation(bool val) noexcept { return Exchange_(m_bSuppressIndentation, val); }

 private:
  // Positions are ints; the buffer holds at most this many bytes.
  static constexpr std::int64_t kMaxBytes = std::int64_t(0x7FFFFFF0 / sizeof(C)) * std::int64_t(sizeof(C));

  static int Saturated_(std::int64_t n) noexcept {
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
  }
  template <class T>
  static T Exchange_(T& field, T val) noexcept {
    T old = field;
    field = val;
    return old;
  }
  int GetByteLength_() const noexcept { return m_sBuffer.GetLength() * static_cast<int>(sizeof(C)); }
  static void CheckByteSize_(std::int64_t nBytes) {
    if (nBytes > kMaxBytes) ThrowException("%s", "Memory stream too large");
  }
  void GrowToBytes_(int nBytes) {
    int nChars = static_cast<int>((static_cast<std::int64_t>(nBytes) + sizeof(C) - 1) / sizeof(C));
    m_sBuffer.ReAlloc(nChars);  // geometric room, new places zero
  }
  void WriteBytes_(const void* pBytes, int nByteCount) {
    if (nByteCount == 0) return;
    std::int64_t nEnd = static_cast<std::int64_t>(m_nPosition) + nByteCount;
    CheckByteSize_(nEnd);
    if (nEnd > GetByteLength_()) GrowToBytes_(static_cast<int>(nEnd));
    char* pBuffer = reinterpret_cast<char*>(m_sBuffer.GetMutableBuffer());
    std::memcpy(pBuffer + m_nPosition, pBytes, static_cast<std::size_t>(nByteCount));
    m_nPosition = static_cast<int>(nEnd);
    m_bCrPending = false;
  }
  // Before visible output: the indentation a line end left pending.
  void BeginOutput_() {
    if (m_bLineStartPending) {
      m_bLineStartPending = false;
      WriteIndentation_();
    }
  }
  void WriteIndentation_() {
    if (!m_bSuppressIndentation && m_nIndentation > 0) WriteRepeated(C(' '), m_nIndentation);
  }

  StringT<C> m_sBuffer;
  int m_nPosition = 0;  // bytes
  int m_nRadix = 10;
  bool m_bRadixPrefix = false;
  int m_nMinWidth = 0;
  C m_cFill = C(' ');
  int m_nIndentStep = 2;
  int m_nIndentation = 0;
  bool m_bSuppressIndentation = false;
  bool m_bLineStartPending = false;
  // The last text ended with a lone CR: an LF that starts the next text is
  // the rest of that line end.
  bool m_bCrPending = false;
};

}  // namespace quarn
