// The direct read behind RTFToPlain and RTFIsEmpty: the reader, the
// plain-text pipe and the sink in one pass, with no virtual call per token
// and no text kept where it cannot reach the plain text (pictures, font
// tables and other destinations). Its results are those of the event chain
// to the character; what only the chain handles (the alternatives of \upr,
// double-byte and other multi-byte code pages, a destination that stops
// being one) ends it with "unsupported", and the caller reads the document
// through the chain instead.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "quarn/rtf.h"
#include "quarn_rtf_internal.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <emmintrin.h>
#  define QUARN_RTF_SSE2 1
#endif

namespace quarn_RTF_Impl {

namespace {

inline bool IsLetter(char c) noexcept { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }
inline bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
inline int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character at i, or the zero that ends the text at n: the text need
// not be a string with a terminator (a mapped file is not).
inline char At(const char* s, int n, int i) noexcept { return i < n ? s[i] : '\0'; }

// The parameter of a control word at i (a '-' or a digit) as a 32-bit
// strtol reads it: a sign, then every digit, clamped to the range; a lone
// '-' gives 0 and is not consumed. The position after it.
inline int ReadParameter(const char* s, int n, int i, int& nParameter) noexcept {
  int j = i;
  bool bNegative = false;
  if (s[j] == '-') {
    bNegative = true;
    ++j;
  }
  if (!IsDigit(At(s, n, j))) {
    nParameter = 0;
    return i;
  }
  long long v = 0;
  while (j < n && IsDigit(s[j])) {
    if (v <= 1LL << 32) v = v * 10 + (s[j] - '0');
    ++j;
  }
  if (bNegative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  nParameter = static_cast<int>(v);
  return j;
}

// The end of the run of ASCII letters at j.
// (Words are short: a byte at a time beats loading sixteen.)
inline int LettersEnd(const char* s, int j, int n) noexcept {
  while (j < n && IsLetter(s[j])) ++j;
  return j;
}

// The first of '\', '{' and '}' at or after i, n if none; bLineFeed: a
// '\n' lies before it (seen in the same pass, so that runs without one
// need no second look).
inline int FindRunEnd(const char* s, int i, int n, bool& bLineFeed) noexcept {
  bLineFeed = false;
#ifdef QUARN_RTF_SSE2
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const __m128i lf = _mm_set1_epi8('\n');
  unsigned lineFeeds = 0;
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, open)), _mm_cmpeq_epi8(v, close));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    const unsigned lfMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (mask != 0) {
      // Line feeds below the first hit: mask ^ (mask - 1) has the bits up to it.
      lineFeeds |= lfMask & (mask ^ (mask - 1));
      bLineFeed = lineFeeds != 0;
      return i + std::countr_zero(mask);
    }
    lineFeeds |= lfMask;
    i += 16;
  }
  bLineFeed = lineFeeds != 0;
#endif
  while (i < n && s[i] != '\\' && s[i] != '{' && s[i] != '}') {
    if (s[i] == '\n') bLineFeed = true;
    ++i;
  }
  return i;
}

// What the reader keeps of a group for plain text (its strings are the
// pending text, kept here in the output).
struct DirectGroup {
  int EffectiveCodePage = 0;
  int EffectiveSkip = 1;
  int EffectiveFont = -1;
  Keyword NameId = kwOther;
  bool AnsiCodePageSet = false;
  bool InDestination = false;
  bool InFontTable = false;
};

// A growing buffer of UTF-16 units: its own, or the end of a string it
// writes into (which keeps what it held before; Finish sets its length).
class WideBuffer {
 public:
  WideBuffer() = default;
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;

  // Writes after the current end of target instead of into a buffer of its own.
  void WriteInto(StringT<wchar_t>& target) noexcept {
    m_pTarget = &target;
    m_nBase = target.GetLength();
  }
  // The target's length: what it held and what was written (bKeep), or
  // only what it held.
  void Finish(bool bKeep) {
    if (m_pTarget != nullptr && m_nCapacity > 0) m_pTarget->SetLengthUncleared_(m_nBase + (bKeep ? m_nLength : 0));
  }

  int GetLength() const noexcept { return m_nLength; }
  wchar_t* GetData() noexcept { return m_pData; }
  // Room for n more units at the end.
  wchar_t* Reserve(int n) {
    if (m_nCapacity - m_nLength < n) Grow_(n);
    return m_pData + m_nLength;
  }
  void SetLength(int n) noexcept { m_nLength = n; }
  void Add(wchar_t c) {
    if (m_nLength == m_nCapacity) Grow_(1);
    m_pData[m_nLength++] = c;
  }
  void Add(const wchar_t* p, int n) {
    std::memcpy(Reserve(n), p, sizeof(wchar_t) * static_cast<size_t>(n));
    m_nLength += n;
  }

 private:
  void Grow_(int n) {
    long long nNew = m_nCapacity < 4096 ? 4096 : 2LL * m_nCapacity;
    while (nNew - m_nLength < n) nNew *= 2;
    const long long nLimit = 0x7FFFFFF0LL - m_nBase;
    if (nNew > nLimit) nNew = nLimit;
    if (nNew - m_nLength < n) throw std::bad_alloc();
    if (m_pTarget != nullptr) {
      // The text so far becomes the string's, so that growing keeps it; the
      // new room is not cleared (the pages it does not reach stay untouched).
      m_pTarget->SetLengthUncleared_(m_nBase + m_nLength);
      m_pTarget->PreAlloc(m_nBase + static_cast<int>(nNew));
      m_pData = m_pTarget->GetMutableBuffer() + m_nBase;
    } else {
      std::unique_ptr<wchar_t[]> p(new wchar_t[static_cast<size_t>(nNew)]);
      if (m_nLength > 0) std::memcpy(p.get(), m_pData, sizeof(wchar_t) * static_cast<size_t>(m_nLength));
      m_pOwn = std::move(p);
      m_pData = m_pOwn.get();
    }
    m_nCapacity = static_cast<int>(nNew);
  }
  std::unique_ptr<wchar_t[]> m_pOwn;
  StringT<wchar_t>* m_pTarget = nullptr;
  int m_nBase = 0;
  wchar_t* m_pData = nullptr;
  int m_nLength = 0;
  int m_nCapacity = 0;
};

// kEmptyTest: the emptiness test (stops at the first text that is not all
// spaces, keeps no text); otherwise plain text with breaks in eolFormat.
template <bool kEmptyTest>
class DirectReader {
 public:
  // pPlain: the string the plain text is appended to (kEmptyTest: null).
  DirectReader(const char* s, int n, const LightStringT<wchar_t>& eol, StringT<wchar_t>* pPlain)
      : m_s(s), m_n(n), m_Eol(eol), m_pKeywords(&Keywords_()) {
    m_Groups.reserve(64);
    if (pPlain != nullptr) {
      m_Out.WriteInto(*pPlain);
      // Documents hold about one plain character in ten to twenty bytes.
      m_Out.Reserve(n / 16);
    }
  }

  DirectRead Run() {
    bool bDone = false;
    try {
      bDone = Run_();
    } catch (...) {
      m_Out.Finish(false);
      throw;
    }
    // Text still pending in open groups is never reported.
    m_Out.SetLength(m_nCommitted);
    const DirectRead result = m_bUnsupported ? directUnsupported : bDone ? directDone : directStopped;
    m_Out.Finish(result == directDone);
    return result;
  }
  void NotePieces(std::vector<PlainPiece_>* pPieces) noexcept { m_pPieces = pPieces; }

 private:
  bool Run_();
  // A keyword or a word after \*; i is the position after the word.
  bool Keyword_(Keyword id, bool bStar, int nParameter, int nStart, int& i);
  bool UnicodeEscape_(int& i, int nStart, int nParameter);
  bool ControlSymbol_(int& i);
  bool TextRun_(int& i);
  bool SetName_(Keyword id);

  DirectGroup& Top_() {
    if (m_Groups.empty()) [[unlikely]]
      m_Groups.emplace_back();
    return m_Groups.back();
  }
  void Push_() {
    if (m_Groups.empty()) {
      m_Groups.emplace_back();
      return;
    }
    const DirectGroup& parent = m_Groups.back();
    DirectGroup gs;
    gs.EffectiveCodePage = parent.EffectiveCodePage;
    gs.EffectiveSkip = parent.EffectiveSkip;
    gs.EffectiveFont = parent.EffectiveFont;
    gs.InDestination = parent.InDestination;
    gs.InFontTable = parent.InFontTable;
    m_Groups.push_back(gs);
  }
  bool Unsupported_() {
    m_bUnsupported = true;
    return false;
  }

  bool HasPending_() const noexcept { return m_Out.GetLength() != m_nCommitted || m_bPendingSkipped; }
  // The flush of the top group: its pending text goes to the plain text
  // unless the group is a destination.
  bool Flush_() {
    if (!HasPending_()) return true;
    return Flush_Slow_();
  }
  bool Flush_Slow_();
  // A piece of plain text at the committed position, nLength characters
  // from source, as the plain-text writer sees it.
  void Note_(const CharRange& source, int nLength, bool bInDestination, bool bLineBreak = false) {
    if (m_pPieces != nullptr)
      m_pPieces->push_back(PlainPiece_{source, CharRange{m_nCommitted, nLength}, bInDestination, bLineBreak});
  }
  // Text made by a control word, with a tab that waits for its row first.
  bool Text_(wchar_t c);
  bool Break_();
  bool FlushTab_();
  bool WriteBreak_();

  // Decoding.
  const CodePageDecoder* Decoder_(const DirectGroup& gs);
  // A piece of pending text from the source nPos to nEnd. Text that does
  // not continue the pending text makes the reader report that first.
  bool Piece_(int nPos, int nEnd) {
    if (HasPending_()) {
      if (!Continues_(m_nPendingEnd, nPos) && !Flush_Slow_()) return false;
    }
    if (!HasPending_()) m_nPendingStart = nPos;
    m_nPendingEnd = nEnd;
    return true;
  }
  // Whether a piece at nPos continues pending text that ends at nEnd:
  // right there, or behind raw line breaks only.
  bool Continues_(int nEnd, int nPos) const noexcept {
    if (nPos < nEnd) return false;
    for (int k = nEnd; k < nPos; ++k)
      if (m_s[k] != '\r' && m_s[k] != '\n') return false;
    return true;
  }
  bool AppendWide_(wchar_t c, int nPos, int nEnd) {
    DirectGroup& gs = Top_();
    if (!Piece_(nPos, nEnd)) return false;
    if (gs.InDestination) {
      m_bPendingSkipped = true;
      return true;
    }
    m_Out.Add(c);
    return true;
  }
  bool AppendByte_(unsigned char b, int nPos);
  int LanguageCodePage_(int nLanguage);

  const char* m_s;
  int m_n;
  LightStringT<wchar_t> m_Eol;
  const KeywordTable* m_pKeywords;
  std::vector<DirectGroup> m_Groups;

  // The plain text written so far; after it, the pending text of the top
  // group (which the next flush writes or drops).
  WideBuffer m_Out;
  int m_nCommitted = 0;
  // Pending text of a destination was passed over, not decoded.
  bool m_bPendingSkipped = false;
  // The source of the pending text.
  int m_nPendingStart = 0;
  int m_nPendingEnd = 0;
  // The control word or symbol being read, and the \\cell of a waiting tab.
  CharRange m_WordSource = {0, 0};
  CharRange m_TabSource = {0, 0};
  // The pieces of plain text, when asked for.
  std::vector<PlainPiece_>* m_pPieces = nullptr;
  bool m_bTabPending = false;
  bool m_bUnsupported = false;

  std::unordered_map<int, int> m_FontCodePages;
  int m_nDefaultFont = -1;
  int m_nDefiningFont = -1;
  // The code page of the last font looked up; -2: none.
  int m_nCachedFont = -2;
  int m_nCachedFontCodePage = 0;
  int m_nLastRequestedCodePage = 0;
  const CodePageDecoder* m_pLastDecoder = nullptr;
  // Language identifiers looked up and their code pages (0: none).
  struct Language {
    int m_nLanguage;
    int m_nCodePage;
  };
  Language m_Languages[8] = {};
  int m_nLanguages = 0;
};

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::Run_() {
  const char* s = m_s;
  const int n = m_n;
  int i = 0;
  while (i < n) {
    const int start = i;
    const char c = s[i];
    if (c == '\\') {
      if (i + 1 >= n) return false;  // a final backslash
      const char c2 = s[i + 1];
      if (IsLetter(c2) || (c2 == '*' && At(s, n, i + 2) == '\\')) {
        const bool bStar = c2 == '*';
        const int nWord = bStar ? i + 3 : i + 1;
        int j = LettersEnd(s, nWord, n);
        const int nWordLength = j - nWord;
        if (nWordLength == 0) return false;  // "\*\" without a word
        const char cAfter = At(s, n, j);
        // \u is the most common keyword by far.
        const Keyword id = nWordLength == 1 && s[nWord] == 'u' ? kwU : m_pKeywords->Find(s + nWord, nWordLength);
        if (id == kwOther && !bStar) [[likely]] {
          // Most words: nothing to note and nothing to write, only
          // pending text to flush; their parameter is passed over (a
          // lone '-' is not part of it).
          if (cAfter == '-' && IsDigit(At(s, n, j + 1))) ++j;
          while (j < n && IsDigit(s[j])) ++j;
          if (At(s, n, j) == ' ') ++j;
          i = j;
          Top_();
          if (!Flush_()) return false;
        } else {
          int nParameter = -1;
          if (cAfter == '-' || IsDigit(cAfter)) j = ReadParameter(s, n, j, nParameter);
          if (At(s, n, j) == ' ') ++j;
          i = j;
          if (!Keyword_(id, bStar, nParameter, start, i)) return false;
        }
      } else if (c2 == '\\' || c2 == '{' || c2 == '}') {
        i += 2;
        if (!AppendWide_(static_cast<wchar_t>(c2), start, i)) return false;
      } else if (c2 == '\'') {
        if (n - (i + 2) < 2) return false;
        const int hi = HexValue(s[i + 2]);
        const int lo = HexValue(s[i + 3]);
        if (hi < 0 || lo < 0) return false;
        i += 4;
        if (!AppendByte_(static_cast<unsigned char>(hi * 16 + lo), start)) return false;
      } else if (c2 == '*') {
        i += 2;  // a \* that marks nothing
      } else {
        if (!ControlSymbol_(i)) return false;
      }
    } else if (c == '{') {
      ++i;
      if (m_Groups.size() >= static_cast<size_t>(kMaxGroupDepth)) return false;
      if (!m_Groups.empty() && !Flush_()) return false;
      Push_();
    } else if (c == '}') {
      ++i;
      bool bGroupEnd = m_Groups.size() != 1;
      if (!bGroupEnd) {
        // The outermost group ends the document only when nothing but
        // white space follows it.
        int j = i;
        while (j < n && (s[j] == '\0' || IsSpace(s[j]))) ++j;
        bGroupEnd = j == n;
      }
      if (bGroupEnd) {
        if (m_Groups.empty()) return false;
        const bool bGoOn = Flush_();
        m_Groups.pop_back();
        if (!bGoOn) return false;
      } else {
        if (!AppendWide_(L'}', start, i)) return false;
      }
    } else {
      if (!TextRun_(i)) return false;
    }
  }
  return true;
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::SetName_(Keyword id) {
  // The alternatives of \upr take the event chain.
  if (id == kwUpr) return Unsupported_();
  DirectGroup& top = m_Groups.back();
  // A destination that \ud stands in stays one, and keeps its name.
  if (id == kwUd && top.InDestination) return true;
  const size_t nCount = m_Groups.size();
  const bool bParentInDestination = nCount >= 2 && m_Groups[nCount - 2].InDestination;
  top.NameId = id;
  // A group renamed ud or nesttableprops may stop being a destination:
  // its flush tells whether text was passed over that would now show.
  top.InDestination = bParentInDestination || (id != kwUd && id != kwNesttableprops);
  if (id == kwFonttbl) top.InFontTable = true;
  return true;
}

template <bool kEmptyTest>
int DirectReader<kEmptyTest>::LanguageCodePage_(int nLanguage) {
  for (int k = 0; k < m_nLanguages; ++k)
    if (m_Languages[k].m_nLanguage == nLanguage) return m_Languages[k].m_nCodePage;
  int nCodePage = 0;
  if (!GetDefaultAnsiCodePageForLocale(static_cast<unsigned long>(static_cast<unsigned>(nLanguage)), nCodePage))
    nCodePage = 0;
  const int nSlot = m_nLanguages < 8 ? m_nLanguages++ : nLanguage & 7;
  m_Languages[nSlot] = Language{nLanguage, nCodePage};
  return nCodePage;
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::Keyword_(Keyword id, bool bStar, int nParameter, int nStart, int& i) {
  const char* s = m_s;
  const int n = m_n;
  if (id == kwU && !bStar) return UnicodeEscape_(i, nStart, nParameter);
  DirectGroup& top = Top_();
  if (bStar || IsDestinationKeyword_(id)) {
    // Text written before the word is not part of what the word names.
    if (!Flush_() || !SetName_(id)) return false;
  } else {
    switch (id) {
      case kwDeflang:
      case kwDeflangfe:
      case kwLang: {
        const int nCodePage = LanguageCodePage_(nParameter);
        if (nCodePage != 0) top.EffectiveCodePage = nCodePage;
        break;
      }
      case kwAnsicpg:
        top.AnsiCodePageSet = true;
        if (nParameter != 0) {
          top.EffectiveCodePage = nParameter;
        } else {
          const size_t nCount = m_Groups.size();
          top.EffectiveCodePage = nCount >= 2 ? m_Groups[nCount - 2].EffectiveCodePage : 0;
        }
        break;
      case kwPc:
      case kwPca:
      case kwMac:
        if (!top.AnsiCodePageSet) top.EffectiveCodePage = id == kwPc ? 437 : id == kwPca ? 850 : 10000;
        break;
      case kwUc:
        top.EffectiveSkip = nParameter < 0 ? 0 : nParameter;
        break;
      case kwF:
        if (top.InFontTable) {
          m_nDefiningFont = nParameter;
        } else {
          top.EffectiveFont = nParameter;
        }
        break;
      case kwFcharset:
        if (top.InFontTable && m_nDefiningFont >= 0) {
          const int nCodePage = CodePageOfCharset_(nParameter);
          if (nCodePage != 0) {
            m_FontCodePages[m_nDefiningFont] = nCodePage;
          } else {
            m_FontCodePages.erase(m_nDefiningFont);
          }
          m_nCachedFont = -2;
        }
        break;
      case kwDeff:
        m_nDefaultFont = nParameter;
        break;
      case kwPlain:
        if (!top.InFontTable) top.EffectiveFont = -1;
        break;
      default:
        break;
    }
  }
  if (!Flush_()) return false;
  // What the pipe makes of the word.
  m_WordSource = CharRange{nStart, i - nStart};
  const bool bInDestination = m_Groups.back().InDestination;
  switch (id) {
    case kwPar:
      // The break that ends a cell's last paragraph is the cell's own.
      if (EndsCell_(s, n, i)) return true;
      return Break_();
    case kwLine:
      return Break_();
    case kwPict:
      return Text_(L' ');
    case kwTab:
      return Text_(L'\t');
    case kwCell:
    case kwNestcell:
      if (bInDestination) return true;
      // The tab goes out once the row goes on: none trails its last cell.
      if (!FlushTab_()) return false;
      m_bTabPending = true;
      m_TabSource = m_WordSource;
      return true;
    case kwRow:
    case kwNestrow:
      if (bInDestination) return true;
      m_bTabPending = false;
      return WriteBreak_();
    default: {
      const wchar_t c = SpecialCharacterOf_(id);
      if (c == 0 || bInDestination) return true;
      return Text_(c);
    }
  }
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::UnicodeEscape_(int& nPos, int nStart, int nParameter) {
  int i = nPos;
  const char* s = m_s;
  const int n = m_n;
  const int nSkip = m_Groups.empty() ? 1 : m_Groups.back().EffectiveSkip;
  // A \' without two hex digits fails the read, as in the event chain.
  i = SkipFallback_(s, n, i, nSkip);
  if (i < 0) return false;
  nPos = i;
  return AppendWide_(static_cast<wchar_t>(static_cast<unsigned>(nParameter) & 0xFFFFu), nStart, i);
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::ControlSymbol_(int& i) {
  const int start = i;
  i += 2;
  const char symbol = m_s[start + 1];
  Top_();
  if (!Flush_()) return false;
  m_WordSource = CharRange{start, 2};
  switch (symbol) {
    case '~':
      return Text_(L' ');
    case '_':
      // A non-breaking hyphen is text like any other.
      if (m_Groups.back().InDestination) return true;
      return Text_(L'-');
    case '\r':
    case '\n':
      // A backslash before a raw line break ends the paragraph, as \par.
      return Break_();
    default:
      return true;
  }
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::TextRun_(int& nPos) {
  int i = nPos;
  const char* s = m_s;
  const int n = m_n;
  while (i < n && (s[i] == '\r' || s[i] == '\n')) ++i;
  const int start = i;
  bool bLineFeed;
  const int end = FindRunEnd(s, i, n, bLineFeed);
  nPos = end;
  if (end == start) return true;
  if (m_Groups.size() == 1 && FollowsHeaderGroup_(s, n, end)) return true;
  DirectGroup& gs = Top_();
  if (!Piece_(start, end)) return false;
  if (gs.InDestination) {
    m_bPendingSkipped = true;
    return true;
  }
  const CodePageDecoder* d = Decoder_(gs);
  if (!d->m_bSingleByte) return Unsupported_();
  const wchar_t* table = d->m_Table;
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  if (!bLineFeed) {
    const int nRun = end - start;
    wchar_t* w = m_Out.Reserve(nRun);
    for (int k = 0; k < nRun; ++k) w[k] = table[b[start + k]];
    m_Out.SetLength(m_Out.GetLength() + nRun);
    return true;
  }
  // Raw line breaks are not text: every LF goes with a CR before it, and
  // a run that ends in line breaks loses them all. Lone CRs stay.
  const void* pLf = std::memchr(s + start, '\n', static_cast<size_t>(end - start));
  const int nFirstLf = static_cast<int>(static_cast<const char*>(pLf) - s);
  bool bTextAfterLf = false;
  for (int k = nFirstLf; k < end; ++k)
    if (s[k] != '\n') bTextAfterLf = true;
  wchar_t* w = m_Out.Reserve(end - start);
  int nOut = 0;
  if (bTextAfterLf) {
    for (int k = start; k < end; ++k) {
      if (s[k] == '\n') continue;
      if (s[k] == '\r' && k + 1 < end && s[k + 1] == '\n') continue;
      w[nOut++] = table[b[k]];
    }
  } else {
    int e = end;
    while (e > start && (s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    for (int k = start; k < e; ++k) w[nOut++] = table[b[k]];
  }
  m_Out.SetLength(m_Out.GetLength() + nOut);
  return true;
}

template <bool kEmptyTest>
const CodePageDecoder* DirectReader<kEmptyTest>::Decoder_(const DirectGroup& gs) {
  int nCodePage = gs.EffectiveCodePage;
  const int nFont = gs.EffectiveFont >= 0 ? gs.EffectiveFont : m_nDefaultFont;
  if (nFont >= 0 && !m_FontCodePages.empty()) {
    if (nFont != m_nCachedFont) {
      auto it = m_FontCodePages.find(nFont);
      m_nCachedFont = nFont;
      m_nCachedFontCodePage = it == m_FontCodePages.end() ? 0 : it->second;
    }
    if (m_nCachedFontCodePage != 0) nCodePage = m_nCachedFontCodePage;
  }
  if (m_pLastDecoder == nullptr || m_nLastRequestedCodePage != nCodePage) {
    m_nLastRequestedCodePage = nCodePage;
    m_pLastDecoder = ResolveDecoder_(nCodePage);
  }
  return m_pLastDecoder;
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::AppendByte_(unsigned char b, int nPos) {
  DirectGroup& gs = Top_();
  if (!Piece_(nPos, nPos + 4)) return false;
  if (gs.InDestination) {
    m_bPendingSkipped = true;
    return true;
  }
  const CodePageDecoder* d = Decoder_(gs);
  if (!d->m_bSingleByte) return Unsupported_();
  m_Out.Add(d->m_Table[b]);
  return true;
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::Flush_Slow_() {
  const bool bSkipped = m_bPendingSkipped;
  m_bPendingSkipped = false;
  if (m_Groups.back().InDestination) {
    m_Out.SetLength(m_nCommitted);
    return true;
  }
  // Text passed over in a group that is no destination any more would show.
  if (bSkipped) return Unsupported_();
  if constexpr (kEmptyTest) {
    // A waiting tab is a space: it changes nothing here.
    m_bTabPending = false;
    const bool bSpaces = ContainsOnlySpaces(m_Out.GetData() + m_nCommitted, m_Out.GetLength() - m_nCommitted);
    m_Out.SetLength(m_nCommitted);
    return bSpaces;
  } else {
    if (m_bTabPending) {
      // The tab goes before the text that waited behind it.
      m_bTabPending = false;
      const int nPending = m_Out.GetLength() - m_nCommitted;
      Note_(m_TabSource, 1, false);
      ++m_nCommitted;
      wchar_t* p = m_Out.Reserve(1) - nPending;
      std::memmove(p + 1, p, sizeof(wchar_t) * static_cast<size_t>(nPending));
      *p = L'\t';
      m_Out.SetLength(m_Out.GetLength() + 1);
    }
    Note_(CharRange{m_nPendingStart, m_nPendingEnd - m_nPendingStart}, m_Out.GetLength() - m_nCommitted, false);
    m_nCommitted = m_Out.GetLength();
    return true;
  }
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::FlushTab_() {
  if (!m_bTabPending) return true;
  m_bTabPending = false;
  if constexpr (!kEmptyTest) {
    Note_(m_TabSource, 1, m_Groups.back().InDestination);
    m_Out.Add(L'\t');
    m_nCommitted = m_Out.GetLength();
  }
  return true;
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::Text_(wchar_t c) {
  // Called right after a flush: nothing is pending.
  FlushTab_();
  if constexpr (kEmptyTest) {
    return IsSpace(c);
  } else {
    Note_(m_WordSource, 1, m_Groups.back().InDestination);
    m_Out.Add(c);
    m_nCommitted = m_Out.GetLength();
    return true;
  }
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::Break_() {
  FlushTab_();
  return WriteBreak_();
}

template <bool kEmptyTest>
bool DirectReader<kEmptyTest>::WriteBreak_() {
  if constexpr (!kEmptyTest) {
    Note_(m_WordSource, m_Eol.GetLength(), m_Groups.back().InDestination, true);
    m_Out.Add(m_Eol.GetBuffer(), m_Eol.GetLength());
    m_nCommitted = m_Out.GetLength();
  }
  return true;
}

}  // namespace

DirectRead ReadPlainDirect_(const LightStringT<char>& rtf, EolFormat eolFormat, StringT<wchar_t>& plain) {
  // A format without line-break text takes the event chain (and its
  // assertion at the first break).
  if (eolFormat != eolCRLF && eolFormat != eolCR && eolFormat != eolLF && eolFormat != eolSpace)
    return directUnsupported;
  DirectReader<false> reader(rtf.GetBuffer(), rtf.GetLength(), GetEOL<wchar_t>(eolFormat), &plain);
  return reader.Run();
}

DirectRead ReadPlainPiecesDirect_(const LightStringT<char>& rtf, EolFormat eolFormat, StringT<wchar_t>& plain,
                                  std::vector<PlainPiece_>& pieces) {
  if (eolFormat != eolCRLF && eolFormat != eolCR && eolFormat != eolLF && eolFormat != eolSpace)
    return directUnsupported;
  DirectReader<false> reader(rtf.GetBuffer(), rtf.GetLength(), GetEOL<wchar_t>(eolFormat), &plain);
  pieces.clear();
  reader.NotePieces(&pieces);
  return reader.Run();
}

DirectRead ReadIsEmptyDirect_(const LightStringT<char>& rtf) {
  DirectReader<true> reader(rtf.GetBuffer(), rtf.GetLength(), LightStringT<wchar_t>(), nullptr);
  return reader.Run();
}

}  // namespace quarn_RTF_Impl
