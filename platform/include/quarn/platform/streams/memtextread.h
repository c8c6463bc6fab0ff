// MemTextReadStreamT<C>: the text read stream over a string in memory.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "quarn/platform/counted.h"
#include "quarn/platform/streamcores.h"
#include "quarn/platform/streams/interfaces.h"
#include "quarn/platform/strings.h"

namespace quarn {

// Parses characters, lines, delimited strings, booleans and numbers out of a string held in
// memory. The constructors keep the string and hand its buffer to a core, which holds the one read
// position that the byte and the character methods share. The number, match and delimited-string
// methods first look ahead by peeking, which does not move, and skip what they used once they have
// succeeded, so a failed attempt can be followed by another kind of read at the same place. The
// until methods differ: without a delimiter they run to the end and report false.
template <class C>
class MemTextReadStreamT;

}  // namespace quarn

// The memory stream classes answer their own identifiers with their text
// interface, so that a caller holding the interface can reach GetText().
QUARN_DEFINE_UUID(quarn::MemTextReadStreamT<char>, "419F0ED9-DDA5-40BE-A1BF-A8E4041AC1C6");
QUARN_DEFINE_UUID(quarn::MemTextReadStreamT<wchar_t>, "CD21DB46-5852-42FC-A67B-9EAF95B610FE");

namespace quarn {

// ---------------------------------------------------------------------------
// MemTextReadStreamT<C>: reads its own copy of a string (StringT shares the
// buffer, so the copy is cheap and the argument may go away at once).
//
// A COM object that may also live as a local object: its count starts at 1
// for whoever made it, and a local one is simply destroyed at scope end
// (counted pointers handed out meanwhile must be gone by then).

template <class C>
class MemTextReadStreamT final : public TextReadStreamT<C> {
  // Supplies m_Unknown, whose count GetRefCount_ reads; no member of that name is declared in the
  // class itself.
  QUARN_UNKNOWN_IMPL(MemTextReadStreamT)

 public:
  // Open_ runs in the constructor body because it needs the finished m_sText, whose buffer and
  // length it passes on.
  explicit MemTextReadStreamT(const StringT<C>& s) : m_sText(s) { Open_(); }
  explicit MemTextReadStreamT(const LightStringT<C>& s) : m_sText(s) { Open_(); }
  explicit MemTextReadStreamT(const C* zstr) : m_sText(zstr) { Open_(); }
  MemTextReadStreamT(const C* p, int n) : m_sText(p, n) { Open_(); }
  ~MemTextReadStreamT() = default;

  // The new object already counts 1 for its maker, so false makes the pointer take over that
  // reference; adding another would keep the object alive for good.
  [[nodiscard]] static CoPtr<MemTextReadStreamT> Create(const StringT<C>& s) {
    return CoPtr<MemTextReadStreamT>(new MemTextReadStreamT(s), false);
  }
  [[nodiscard]] static CoPtr<MemTextReadStreamT> Create(const LightStringT<C>& s) {
    return CoPtr<MemTextReadStreamT>(new MemTextReadStreamT(s), false);
  }

  // The whole text, wherever the read position is. The reference is valid only as long as this
  // object lives.
  const StringT<C>& GetText() const noexcept { return m_sText; }
  LONG GetRefCount_() const noexcept { return m_Unknown.GetRefCount_(); }

  // ReadStreamT<null_t>
  bool STDMETHODCALLTYPE IsEof() const override { return m_Core.IsEof(); }
  int STDMETHODCALLTYPE GetPosition() const override { return m_Core.GetPosition(); }
  // The core's position is an int here and is merely widened.
  std::int64_t STDMETHODCALLTYPE GetPosition64() const override { return m_Core.GetPosition(); }
  void STDMETHODCALLTYPE Read(void* pBytes, int nByteCount) override { m_Core.Read(pBytes, nByteCount); }
  int STDMETHODCALLTYPE Seek(int nOffset, int Dir) override { return m_Core.Seek(nOffset, Dir); }
  std::int64_t STDMETHODCALLTYPE Seek64(std::int64_t nOffset, int Dir) override { return m_Core.Seek64(nOffset, Dir); }
  int STDMETHODCALLTYPE ReadSome(void* pBytes, int nByteCount) override { return m_Core.ReadSome(pBytes, nByteCount); }

  // TextReadStreamT<C>
  bool STDMETHODCALLTYPE GetChar(C& c) override { return m_Core.GetChar(c); }
  bool STDMETHODCALLTYPE GetBool(bool& b) override {
    // The whole literal is tried before the single letter; the other way round, a literal starting
    // with that letter would lose only its first character and leave the rest in the stream. The
    // letter needs no word end: "tx" gives true and leaves "x".
    if (GetIf_(TextLiterals<C>::True()) || GetIf_(C('t'))) {
      b = true;
      return true;
    }
    if (GetIf_(TextLiterals<C>::False()) || GetIf_(C('f'))) {
      b = false;
      return true;
    }
    // Parsed into a local, so b keeps its value when no number is there. "0" gives false, "-2"
    // gives true.
    std::int64_t n = 0;
    if (!GetInteger_(n)) return false;
    b = n != 0;
    return true;
  }
  bool STDMETHODCALLTYPE GetShort(short& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetUShort(unsigned short& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetInt(int& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetUInt(unsigned int& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetInt64(std::int64_t& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetUInt64(std::uint64_t& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetULong(ULONG& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetFloat(float& v) override { return GetFloating_(v); }
  bool STDMETHODCALLTYPE GetDouble(double& v) override { return GetFloating_(v); }
  C STDMETHODCALLTYPE GetChar() override {
    // Left unset on purpose: it is read only when the core has filled it. A caller that must tell
    // a real character equal to EofChar() from the end needs the bool overload.
    C c;
    return m_Core.GetChar(c) ? c : TextLiterals<C>::EofChar();
  }

  bool STDMETHODCALLTYPE GetStringUntil(StringT<C>& s, C cDelimiter) override {
    // For "ab,c" and ',' the count is 2: s becomes "ab" and 2 characters are left, so the result
    // is true. Without a comma everything is taken, nothing is left, and that is how the missing
    // delimiter is noticed.
    int n = CountUntil_([cDelimiter](C c) { return c == cDelimiter; });
    TakeString_(s, n);
    return m_Core.GetCharsLeft<C>() > 0;
  }
  bool STDMETHODCALLTYPE GetStringUntilOneOf(StringT<C>& s, const LightStringT<C>& delimiters) override {
    int n = CountUntil_([&delimiters](C c) { return IsOneOf_(c, delimiters); });
    TakeString_(s, n);
    return m_Core.GetCharsLeft<C>() > 0;
  }
  bool STDMETHODCALLTYPE GetLine(StringT<C>& s) override {
    // Tested first so that an empty line and the end differ: "\nx" gives an empty s and true. A
    // last line without a line end still counts as a line, while a line end at the very end of the
    // text starts no further one.
    if (m_Core.GetCharsLeft<C>() == 0) return false;
    TakeString_(s, CountUntil_(IsLineEndChar_));
    SkipLineEnd_();
    return true;
  }
  bool STDMETHODCALLTYPE SkipUntil(C cDelimiter) override {
    m_Core.SkipChars<C>(CountUntil_([cDelimiter](C c) { return c == cDelimiter; }));
    return m_Core.GetCharsLeft<C>() > 0;
  }
  bool STDMETHODCALLTYPE SkipUntilOneOf(const LightStringT<C>& delimiters) override {
    m_Core.SkipChars<C>(CountUntil_([&delimiters](C c) { return IsOneOf_(c, delimiters); }));
    return m_Core.GetCharsLeft<C>() > 0;
  }
  bool STDMETHODCALLTYPE SkipLine() override {
    if (m_Core.GetCharsLeft<C>() == 0) return false;
    m_Core.SkipChars<C>(CountUntil_(IsLineEndChar_));
    SkipLineEnd_();
    return true;
  }

  bool STDMETHODCALLTYPE IsNext(C c) override { return IsNext_(c); }
  bool STDMETHODCALLTYPE IsNext(const tolm::MatchMethodT<C>& match) override {
    // The test for characters left must come first, as there is nothing to peek at or to match at
    // the end.
    return m_Core.GetCharsLeft<C>() > 0 && match.Match(m_Core.PeekChar<C>(0));
  }
  bool STDMETHODCALLTYPE IsNext(const C* zstr) override { return IsNext_(LightStringT<C>(zstr)); }
  bool STDMETHODCALLTYPE IsNext(const LightStringT<C>& s) override { return IsNext_(s); }
  bool STDMETHODCALLTYPE GetIf(C c) override { return GetIf_(c); }
  bool STDMETHODCALLTYPE GetIf(const tolm::MatchMethodT<C>& match) override {
    if (!IsNext(match)) return false;
    m_Core.SkipChars<C>(1);
    return true;
  }
  bool STDMETHODCALLTYPE GetIf(const C* zstr) override { return GetIf_(LightStringT<C>(zstr)); }
  bool STDMETHODCALLTYPE GetIf(const LightStringT<C>& s) override { return GetIf_(s); }
  bool STDMETHODCALLTYPE GetDelimitedString(StringT<C>& s, C cDelimiter, C cEscape) override {
    if (!IsNext_(cDelimiter)) return false;
    // Everything below works on offsets from the opening delimiter at 0, so the loop starts at 1
    // and the position stays put until the closing delimiter is found.
    int nLeft = m_Core.GetCharsLeft<C>();
    StringT<C> text;
    for (int i = 1; i < nLeft; ++i) {
      C c = m_Core.PeekChar<C>(i);
      // This case has to precede the plain escape case, which would take the closing delimiter for
      // an escape. With '"' as both, the input "a""b" in its quotes is 6 characters: offsets 2 and
      // 3 give one quote, offset 5 closes, and s becomes a"b.
      if (c == cEscape && cEscape == cDelimiter) {
        // A doubled delimiter is one delimiter character; a single one closes.
        if (i + 1 < nLeft && m_Core.PeekChar<C>(i + 1) == cDelimiter) {
          text += cDelimiter;
          ++i;
          continue;
        }
        // Offset i is the closing delimiter, so i + 1 characters cover both delimiters and all
        // between them.
        m_Core.SkipChars<C>(i + 1);
        s = std::move(text);
        return true;
      }
      if (c == cEscape) {
        if (++i == nLeft) break;  // an escape at the very end escapes nothing
        text += m_Core.PeekChar<C>(i);
        continue;
      }
      if (c == cDelimiter) {
        m_Core.SkipChars<C>(i + 1);
        s = std::move(text);
        return true;
      }
      text += c;
    }
    // No closing delimiter was found; only the local text was filled, so s is as the caller left
    // it.
    return false;
  }

  int STDMETHODCALLTYPE GetCharPosition() const override { return m_Core.GetCharPosition<C>(); }
  void STDMETHODCALLTYPE ReadChars(C* dst, int count) override { m_Core.ReadChars(dst, count); }
  int STDMETHODCALLTYPE SeekChars(int nOffset, int Dir) override { return m_Core.SeekChars<C>(nOffset, Dir); }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    // The class identifier is looked up only after E_NOINTERFACE, so that a found interface, or
    // another error, is not overwritten by the second lookup.
    HRESULT hr = QueryInterfaceList_<TextReadStreamT<C>, ReadStreamT<null_t>>(this, riid, ppv);
    if (hr == E_NOINTERFACE) hr = QueryClass_<MemTextReadStreamT, TextReadStreamT<C>>(this, riid, ppv);
    return hr;
  }

 private:
  // The core counts in bytes, hence the factor: 3 characters of a two-byte wchar_t are 6 bytes. No
  // method changes m_sText later, so the buffer and length given here stay right.
  void Open_() noexcept { m_Core.Reset(m_sText.GetBuffer(), m_sText.GetLength() * static_cast<int>(sizeof(C))); }

  static bool IsLineEndChar_(C c) noexcept { return c == C('\r') || c == C('\n'); }
  // An empty set matches nothing, so a search with it runs to the end of the text.
  static bool IsOneOf_(C c, const LightStringT<C>& set) noexcept {
    for (C d : set)
      if (d == c) return true;
    return false;
  }
  // The number of characters before the first one that stops, or all left.
  template <class Stop>
  int CountUntil_(Stop stop) const {
    // Leaves the position alone, so callers can decide whether to take or skip the characters. The
    // bound is checked before each peek. For "ab\r\n" and IsLineEndChar_ the result is 2.
    int nLeft = m_Core.GetCharsLeft<C>();
    int i = 0;
    while (i < nLeft && !stop(m_Core.PeekChar<C>(i))) ++i;
    return i;
  }
  // Reads n characters into s.
  void TakeString_(StringT<C>& s, int n) {
    // The string gets its room and length first, then the characters are read straight into its
    // buffer. n must not exceed the characters left, or ReadChars fails; the callers pass a count
    // from CountUntil_, which cannot.
    s.Alloc(n);
    s.SetLength_(n);
    m_Core.ReadChars(n == 0 ? nullptr : s.GetMutableBuffer(), n);
  }
  void SkipLineEnd_() noexcept {
    // CR LF is consumed as one line end, but LF CR is two: only the LF goes, and the CR ends a
    // further, empty line. At the end of the text nothing happens.
    if (GetIf_(C('\r'))) {
      GetIf_(C('\n'));
    } else {
      GetIf_(C('\n'));
    }
  }
  bool IsNext_(C c) const noexcept { return m_Core.GetCharsLeft<C>() > 0 && m_Core.PeekChar<C>(0) == c; }
  // An empty string matches everywhere, even at the end, and GetIf_ then returns true without
  // moving.
  bool IsNext_(const LightStringT<C>& s) const noexcept {
    int n = s.GetLength();
    if (n > m_Core.GetCharsLeft<C>()) return false;
    for (int i = 0; i < n; ++i)
      if (m_Core.PeekChar<C>(i) != s.GetBuffer()[i]) return false;
    return true;
  }
  bool GetIf_(C c) noexcept {
    if (!IsNext_(c)) return false;
    m_Core.SkipChars<C>(1);
    return true;
  }
  bool GetIf_(const LightStringT<C>& s) noexcept {
    if (!IsNext_(s)) return false;
    m_Core.SkipChars<C>(s.GetLength());
    return true;
  }
  // The length of the hexadecimal radix prefix at character i when a hex
  // digit follows it ("0x" or "0X"), else 0.
  int HexPrefixAt_(int i) const noexcept {
    LightStringT<C> prefix = TextLiterals<C>::HexRadixPrefix();
    int nLeft = m_Core.GetCharsLeft<C>();
    // Three characters are needed: two of prefix and a digit. In "0xg" no hex digit follows, so
    // the result is 0 and the number is just the "0", with "xg" left in the stream.
    if (nLeft - i < 3 || m_Core.PeekChar<C>(i) != prefix.GetBuffer()[0]) return 0;
    C x = m_Core.PeekChar<C>(i + 1);
    if (x != prefix.GetBuffer()[1] && x != C('X')) return 0;
    return strings_internal::DigitValue_(m_Core.PeekChar<C>(i + 2)) < 16 ? 2 : 0;
  }
  // Optional sign, then decimal digits or the prefix and hexadecimal digits.
  template <class T>
  bool GetInteger_(T& value) noexcept {
    // The parser peeks through the lambda and returns how many characters the number takes, or a
    // negative value on failure, so the skip below happens only for a number that was accepted.
    int n = strings_internal::ParseInteger_<C>([this](int i) { return m_Core.PeekChar<C>(i); },
                                               m_Core.GetCharsLeft<C>(), 0, value);
    if (n < 0) return false;
    m_Core.SkipChars<C>(n);
    return true;
  }
  // Optional sign, then a decimal number with fraction and exponent, "inf",
  // "nan", or the hexadecimal prefix and a hexadecimal float ("0x1.8p1").
  template <class T>
  bool GetFloating_(T& value) {
    int nLeft = m_Core.GetCharsLeft<C>();
    int i = 0;
    bool bNegative = false;
    // The sign is taken here because from_chars accepts no '+', and because it stands before the
    // hexadecimal prefix, which from_chars does not accept either.
    if (i < nLeft && (m_Core.PeekChar<C>(i) == C('-') || m_Core.PeekChar<C>(i) == C('+')))
      bNegative = m_Core.PeekChar<C>(i++) == C('-');
    std::chars_format format = std::chars_format::general;
    if (int nPrefix = HexPrefixAt_(i); nPrefix != 0) {
      format = std::chars_format::hex;
      i += nPrefix;
    }
    // Gather the characters that can belong to the number; from_chars then
    // decides how many of them do.
    std::string text;
    char cPrev = 0;
    for (int k = i; k < nLeft; ++k) {
      std::uint32_t u = strings_internal::Unit_(m_Core.PeekChar<C>(k));
      // Without this stop the cast to char could turn a wide character into an unrelated ASCII
      // one: 0x131 would become 0x31, the digit '1'.
      if (u >= 0x80) break;
      char ch = static_cast<char>(u);
      // A sign belongs to the number only right after the exponent letter. In hexadecimal 'e' is a
      // digit, so "0x1e-3" stops at the '-' and gives 30, leaving "-3". A second leading sign, as
      // in "+-1", also stops here and leaves the text empty, which fails below.
      bool bExponentSign =
          (ch == '+' || ch == '-') &&
          (format == std::chars_format::hex ? (cPrev == 'p' || cPrev == 'P') : (cPrev == 'e' || cPrev == 'E'));
      // Letters are let through for "inf", "nan", exponents and hex digits. Surplus ones do no
      // harm: of "1.5kg" from_chars uses 3 characters and "kg" stays in the stream.
      if (!bExponentSign &&
          !(ch == '.' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
        break;
      text += ch;
      cPrev = ch;
    }
    T result{};
    const char* pFirst = text.data();
    std::from_chars_result r = std::from_chars(pFirst, pFirst + text.size(), result, format);
    // A number outside the range of T also ends here, for example "1e999" for double, with value
    // and position unchanged.
    if (r.ec != std::errc() || r.ptr == pFirst) return false;
    value = bNegative ? -result : result;
    // i covers the sign and prefix, the pointer difference the digits: "-0x1.8p1" has i = 3 plus 5
    // characters, so 8 are skipped and the value is -3.
    m_Core.SkipChars<C>(i + static_cast<int>(r.ptr - pFirst));
    return true;
  }

  StringT<C> m_sText;
  // Byte and character calls move this same position, so a byte Seek also changes where the next
  // character is read.
  MemStreamCore m_Core;
};

using MemTextReadStreamA = MemTextReadStreamT<char>;
using MemTextReadStreamW = MemTextReadStreamT<wchar_t>;

}  // namespace quarn
