// Replacement inside RTF: the mapping sink, the translation of plans on the
// plain text into plans on the RTF source, the writing of replacement text
// as RTF, and the RTFReplace entry points.
#include "quarn/rtfreplace.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quarn_rtf_internal.h"

namespace quarn_RTF_Impl {

using namespace quarn;

// Records every mapping the plain-text writer reports at its place by plain
// position. The writer reports in ascending order, so the place is normally
// the end, and the table grows geometrically: ArrayT itself grows to the
// exact count, which would copy the whole table on every report.
class RTFMappingEvents_MapPlainToSource final : public IRTFMappingEvents {
  QUARN_UNKNOWN_IMPL(RTFMappingEvents_MapPlainToSource)

 public:
  explicit RTFMappingEvents_MapPlainToSource(RTFMappingTable* pTable)
      : m_pTable(pTable), m_Events(m_Unknown.GetUnknown_()) {}

  void STDMETHODCALLTYPE OnMapping(const CharRange& source, const CharRange& plain) override {
    // A piece without plain characters maps nothing; keeping it would give
    // two pieces one plain position.
    if (plain.Len <= 0) return;
    RTFMappingTable& table = *m_pTable;
    int lo = 0, hi = table.GetCount();
    if (hi > 0 && table[hi - 1].first.Pos < plain.Pos) {
      lo = hi;
    } else {
      while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (table[mid].first.Pos < plain.Pos) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
    }
    if (table.GetCount() == table.GetCapacity()) table.PreAlloc(std::max(64, table.GetCapacity() * 2));
    table.Insert(lo, PairT<CharRange, CharRange>(plain, source));
  }

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<IRTFMappingEvents>(this, riid, ppv);
    return hr == S_OK ? hr : m_Events.Query(riid, ppv);
  }

 private:
  ~RTFMappingEvents_MapPlainToSource() = default;

  RTFMappingTable* m_pTable;
  OwnEvents_ m_Events;
};

namespace {

constexpr const char* kModule = QUARN_RTF_MODULE;

bool IsLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------------------
// Source tokens.

enum TokenKind : unsigned char {
  tokRaw,      // one byte of text
  tokBreak,    // a raw carriage return or line feed
  tokHex,      // \'hh
  tokUnicode,  // \uN with its delimiter
  tokEscape,   // \\, \{ or \}
  tokWord,     // any other control word
  tokSymbol,   // any other control symbol
  tokOpen,     // {
  tokClose,    // }
};

struct Token {
  int nPos;
  int nEnd;
  TokenKind kind;
  unsigned nValue;  // the byte, the character, or the \u value (16 bits)
};

// The control word at p (a backslash there, optionally \* before it):
// returns its end, with the word and the parameter. Follows the reader: a
// '-' not followed by a digit is no parameter, and one space delimits.
int ScanControlWord(const char* p, int nPos, int nEnd, int& nWordPos, int& nWordLen, bool& bHasParam,
                    long long& nParam) {
  int i = nPos;
  if (i + 1 < nEnd && p[i] == '\\' && p[i + 1] == '*') i += 2;
  ++i;  // the backslash
  nWordPos = i;
  while (i < nEnd && IsLetter(p[i])) ++i;
  nWordLen = i - nWordPos;
  bHasParam = false;
  nParam = -1;
  if (i < nEnd && (IsDigit(p[i]) || (p[i] == '-' && i + 1 < nEnd && IsDigit(p[i + 1])))) {
    bool bNegative = p[i] == '-';
    if (bNegative) ++i;
    long long v = 0;
    while (i < nEnd && IsDigit(p[i])) {
      if (v < 1000000000000LL) v = v * 10 + (p[i] - '0');
      ++i;
    }
    nParam = bNegative ? -v : v;
    bHasParam = true;
  }
  if (i < nEnd && p[i] == ' ') ++i;
  return i;
}

// Splits [nPos, nEnd) into tokens; false for source no text piece can hold
// (a broken escape, a lone backslash at the end).
bool Tokenize(const char* p, int nPos, int nEnd, std::vector<Token>& tokens) {
  tokens.clear();
  int i = nPos;
  while (i < nEnd) {
    char c = p[i];
    if (c == '{') {
      tokens.push_back({i, i + 1, tokOpen, '{'});
      ++i;
    } else if (c == '}') {
      tokens.push_back({i, i + 1, tokClose, '}'});
      ++i;
    } else if (c == '\r' || c == '\n') {
      tokens.push_back({i, i + 1, tokBreak, static_cast<unsigned char>(c)});
      ++i;
    } else if (c != '\\') {
      tokens.push_back({i, i + 1, tokRaw, static_cast<unsigned char>(c)});
      ++i;
    } else {
      if (i + 1 >= nEnd) return false;
      char c2 = p[i + 1];
      // \* is a symbol of its own here, as the reader counts it when it
      // skips a fallback.
      if (IsLetter(c2)) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        int j = ScanControlWord(p, i, nEnd, nWordPos, nWordLen, bHasParam, nParam);
        bool bUnicode = c2 == 'u' && nWordLen == 1;
        // The reader holds a parameter in an int, saturated.
        const long long nValue = std::clamp<long long>(nParam, INT_MIN, INT_MAX);
        // A '-' without digits is the parameter 0 to the reader, left for
        // what follows (here the fallback).
        const bool bLoneMinus = !bHasParam && j == nWordPos + nWordLen && j < nEnd && p[j] == '-';
        unsigned v = bUnicode ? static_cast<unsigned>(bHasParam ? nValue : bLoneMinus ? 0 : -1) & 0xFFFFu : 0;
        tokens.push_back({i, j, bUnicode ? tokUnicode : tokWord, v});
        i = j;
      } else if (c2 == '\'') {
        if (i + 4 > nEnd) return false;
        int h = HexValue(p[i + 2]), l = HexValue(p[i + 3]);
        if (h < 0 || l < 0) return false;
        tokens.push_back({i, i + 4, tokHex, static_cast<unsigned>(h * 16 + l)});
        i += 4;
      } else if (c2 == '\\' || c2 == '{' || c2 == '}') {
        tokens.push_back({i, i + 2, tokEscape, static_cast<unsigned char>(c2)});
        i += 2;
      } else {
        tokens.push_back({i, i + 2, tokSymbol, static_cast<unsigned char>(c2)});
        i += 2;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Pieces: which source characters made each plain character.
//
// The reader reports text runs whose source mixes raw text, escapes, \uN
// with the fallback it skipped, and raw line breaks, and how they decode
// depends on the code page and the \uc count in effect, which the events do
// not carry. Both are constant within one run (any control word that could
// change them ends the run), so the run is decoded here under each
// candidate reading until one gives exactly the plain text the reader made
// of it. The plain text thus decides; the candidates only say where each
// character's source begins and ends.

// One source unit of a piece: source [nSrcPos, nSrcEnd) made the plain
// characters [nPlainPos, nPlainPos + nPlainLen) of the piece.
struct Atom {
  int nSrcPos;
  int nSrcEnd;
  int nPlainPos;
  int nPlainLen;
};

struct DecodedPiece {
  int nIndex = -1;
  // Not decodable, or one alternative of a \upr group: the source
  // [nWholePos, nWholeEnd) is rewritten whole, from the piece's plain text.
  bool bWhole = false;
  // The whole is a \upr group, whose other pieces are rewritten with it.
  bool bGroup = false;
  // Neither decodable nor safe to rewrite.
  bool bUntouchable = false;
  // A \pict in the middle of its group, or a word after \*, which made the
  // group a destination from there on.
  bool bNamesGroup = false;
  int nWholePos = 0;
  int nWholeEnd = 0;
  std::vector<Atom> atoms;
};

struct Reading {
  int nSkip;               // the \uc count
  unsigned nCodePage;      // 0: single-byte; else the multi-byte page
  bool bSkipCountsBreaks;  // whether a raw line break counts as a skipped character
};

bool IsLeadByte(unsigned nCodePage, unsigned b) noexcept {
  if (nCodePage == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return b >= 0x81 && b <= 0xFE;
}

// The one character that bytes decode to under a code page, or -1.
// The characters that bytes decode to under a code page (at most two: a
// surrogate pair), or 0 for none or more.
int DecodeBytes(unsigned nCodePage, const char* pBytes, int n, wchar_t* pOut) {
  wchar_t out[8];
  int nOut = 0;
  try {
    nOut = strings_internal::ConvertCP_(nCodePage, pBytes, n, out);
  } catch (const Exception&) {
    return 0;
  }
  if (nOut < 1 || nOut > 2) return 0;
  for (int i = 0; i < nOut; ++i) pOut[i] = out[i];
  return nOut;
}

// The bytes a character of a multi-byte code page takes, judged by its
// first byte.
int SequenceLength(unsigned nCodePage, unsigned b) noexcept {
  if (nCodePage == 65001)
    return b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
  return IsLeadByte(nCodePage, b) ? 2 : 1;
}

bool IsByteToken(const Token& t) noexcept { return t.kind == tokRaw || t.kind == tokHex; }
// Whether token k is a \* that marks no word after it, which the reader
// passes over.
bool IsBareStar(const std::vector<Token>& tokens, int k) noexcept {
  const int n = static_cast<int>(tokens.size());
  return tokens[k].kind == tokSymbol && tokens[k].nValue == '*' &&
         !(k + 1 < n && (tokens[k + 1].kind == tokWord || tokens[k + 1].kind == tokUnicode));
}

// Decodes the tokens under one reading against the plain characters
// t[0, nLen); fills atoms and returns true when they agree exactly.
bool DecodeUnder(const std::vector<Token>& tokens, const wchar_t* t, int nLen, const Reading& reading,
                 std::vector<Atom>& atoms) {
  atoms.clear();
  int u = 0;
  const int n = static_cast<int>(tokens.size());
  auto unit = [&](int k) -> unsigned { return k < nLen ? strings_internal::Unit_(t[k]) : 0x110000u; };
  const auto inRun = [&](int k) { return tokens[k].kind == tokRaw || tokens[k].kind == tokBreak; };
  // The raw run being read (tokens [nRunFrom, nRunEnd)), and which of its
  // carriage returns the reader keeps as text: none of the breaks it
  // begins with; with a line feed that has more than line feeds after it,
  // every lone one; else, with a line feed, those before its trailing
  // breaks; with none, all. Worked out once a run, when first asked.
  int nRunFrom = -1, nRunEnd = -1, nLeadEnd = -1, nKeptEnd = -1;
  bool bInRun = false, bLoneOnly = false;
  const auto isKept = [&](int j) {
    if (nRunEnd < 0) {
      nRunEnd = nRunFrom;
      while (nRunEnd < n && inRun(nRunEnd)) ++nRunEnd;
      nLeadEnd = nRunFrom;
      while (nLeadEnd < nRunEnd && tokens[nLeadEnd].kind == tokBreak) ++nLeadEnd;
      bool bLineFeed = false, bTextAfter = false;
      for (int k = nLeadEnd; k < nRunEnd; ++k) {
        const bool bLF = tokens[k].kind == tokBreak && tokens[k].nValue == '\n';
        bTextAfter = bTextAfter || (bLineFeed && !bLF);
        bLineFeed = bLineFeed || bLF;
      }
      bLoneOnly = bTextAfter;
      nKeptEnd = nRunEnd;
      if (bLineFeed && !bTextAfter)
        while (nKeptEnd > nLeadEnd && tokens[nKeptEnd - 1].kind == tokBreak) --nKeptEnd;
    }
    if (j < nLeadEnd || j >= nKeptEnd || tokens[j].nValue != '\r') return false;
    return !(bLoneOnly && j + 1 < nRunEnd && tokens[j + 1].kind == tokBreak && tokens[j + 1].nValue == '\n');
  };
  int i = 0;
  while (i < n) {
    const Token& tok = tokens[i];
    if (!inRun(i)) {
      bInRun = false;
    } else if (!bInRun) {
      bInRun = true;
      nRunFrom = i;
      nRunEnd = -1;
    }
    switch (tok.kind) {
      case tokBreak:
        // The reader drops raw line breaks, except a lone carriage return it
        // may keep as text; one before a line feed is a skipped CR LF.
        if (unit(u) == tok.nValue &&
            !(tok.nValue == '\r' && i + 1 < n && tokens[i + 1].kind == tokBreak && tokens[i + 1].nValue == '\n')) {
          atoms.push_back({tok.nPos, tok.nEnd, u, 1});
          ++u;
        } else {
          atoms.push_back({tok.nPos, tok.nEnd, u, 0});
        }
        ++i;
        break;
      case tokRaw:
      case tokHex:
        if (tok.nValue < 0x80) {
          // Control bytes are text to the reader like any other: one that
          // does not match means another reading (a \uN that skipped it).
          if (unit(u) != tok.nValue) return false;
          atoms.push_back({tok.nPos, tok.nEnd, u, 1});
          ++u;
          ++i;
        } else if (reading.nCodePage == 0) {
          // No single-byte code page makes ASCII of a byte above 0x7F: the
          // trail byte of a double-byte character before ASCII text would
          // otherwise pass for a character of its own.
          if (u >= nLen || unit(u) < 0x80) return false;
          atoms.push_back({tok.nPos, tok.nEnd, u, 1});
          ++u;
          ++i;
        } else {
          // A lead byte takes the bytes after it with it, whether raw or
          // escaped, across the raw line breaks the reader drops.
          char bytes[4] = {static_cast<char>(tok.nValue), 0, 0, 0};
          int nBytes = 1;
          int nLastToken = i;
          const int nWanted = SequenceLength(reading.nCodePage, tok.nValue);
          for (int j = i + 1; j < n && nBytes < nWanted;) {
            while (j < n && ((tokens[j].kind == tokBreak && !(bInRun && isKept(j))) || IsBareStar(tokens, j))) ++j;
            if (j >= n || !IsByteToken(tokens[j])) break;
            bytes[nBytes++] = static_cast<char>(tokens[j].nValue);
            nLastToken = j++;
          }
          if (nBytes < nWanted) {
            nBytes = 1;
            nLastToken = i;
          }
          wchar_t chars[2];
          const int nChars = DecodeBytes(reading.nCodePage, bytes, nBytes, chars);
          if (nChars == 0) return false;
          wchar_t second[2];
          if (nChars == 2 && nBytes == 2 && strings_internal::Unit_(chars[0]) == 0xFFFD &&
              SequenceLength(reading.nCodePage, static_cast<unsigned char>(bytes[1])) == 1 &&
              DecodeBytes(reading.nCodePage, bytes + 1, 1, second) == 1 && second[0] == chars[1]) {
            // A lead byte before a byte that is no trail: the two stay
            // characters of their own, the lead byte a U+FFFD.
            if (unit(u) != 0xFFFD) return false;
            atoms.push_back({tok.nPos, tok.nEnd, u, 1});
            ++u;
            ++i;
            break;
          }
          for (int c = 0; c < nChars; ++c)
            if (unit(u + c) != strings_internal::Unit_(chars[c])) return false;
          atoms.push_back({tok.nPos, tokens[nLastToken].nEnd, u, nChars});
          u += nChars;
          // A trail byte that was an escape ended the run.
          if (!inRun(nLastToken)) bInRun = false;
          i = nLastToken + 1;
        }
        break;
      case tokEscape:
      case tokClose:
        if (unit(u) != tok.nValue) return false;
        atoms.push_back({tok.nPos, tok.nEnd, u, 1});
        ++u;
        ++i;
        break;
      case tokUnicode: {
        if (unit(u) != tok.nValue) return false;
        // The fallback the reader skipped: an escape, a control word or a
        // control symbol counts as one character; a brace ends it.
        int j = i + 1;
        int nLeft = reading.nSkip;
        while (nLeft > 0 && j < n && tokens[j].kind != tokOpen && tokens[j].kind != tokClose) {
          if (tokens[j].kind != tokBreak || reading.bSkipCountsBreaks) --nLeft;
          ++j;
        }
        atoms.push_back({tok.nPos, tokens[j - 1].nEnd, u, 1});
        ++u;
        i = j;
        break;
      }
      case tokSymbol:
        // A \* that marks nothing makes nothing.
        if (!IsBareStar(tokens, i)) return false;
        atoms.push_back({tok.nPos, tok.nEnd, u, 0});
        ++i;
        break;
      default:
        return false;
    }
  }
  return u == nLen;
}

// Decodes a text piece: the first reading that reproduces its plain text.
// nSkipFirst: the \uc count the source sets there, tried first: where a
// \uN's fallback could be text as well, the plain text cannot tell.
bool DecodeTextPiece(const char* src, const CharRange& s, const wchar_t* t, int nLen, std::vector<Token>& tokens,
                     std::vector<Atom>& atoms, int nSkipFirst) {
  if (!Tokenize(src, s.Pos, s.Pos + s.Len, tokens)) return false;
  bool bUnicode = false, bHigh = false, bBreaks = false;
  for (const Token& tok : tokens) {
    bUnicode = bUnicode || tok.kind == tokUnicode;
    bHigh = bHigh || (IsByteToken(tok) && tok.nValue >= 0x80);
    bBreaks = bBreaks || tok.kind == tokBreak;
  }
  // The count the document sets first, whatever it is, then the usual ones.
  int kSkips[10] = {nSkipFirst};
  int nSkips = 1;
  for (int k : {1, 0, 2, 3, 4, 5, 6, 7, 8})
    if (k != nSkipFirst) kSkips[nSkips++] = k;
  if (!bUnicode) nSkips = 1;
  static const unsigned kCodePages[] = {0, 932, 936, 949, 950, 65001};
  const int nCodePages = bHigh ? static_cast<int>(sizeof(kCodePages) / sizeof(kCodePages[0])) : 1;
  const int nBreakModes = bUnicode && bBreaks ? 2 : 1;
  // The skip count varies the least in a document: each count is tried
  // under every code page before the next, or a larger count than the
  // reader's could take a byte for the fallback that the text needs.
  for (int b = 0; b < nBreakModes; ++b) {
    for (int k = 0; k < nSkips; ++k) {
      for (int c = 0; c < nCodePages; ++c) {
        if (kCodePages[c] != 0 && !IsSupportedCodePage(kCodePages[c])) continue;
        Reading reading{kSkips[k], kCodePages[c], b == 1};
        if (DecodeUnder(tokens, t, nLen, reading, atoms)) return true;
      }
    }
  }
  return false;
}

// The number of backslashes that end just before nPos.
int BackslashesBefore(const char* p, int nPos) noexcept {
  int n = 0;
  while (nPos - n - 1 >= 0 && p[nPos - n - 1] == '\\') ++n;
  return n;
}

// Whether the control word at p[i] (after \* or not), whose letters stand
// at [nWordPos, nWordPos + nWordLen), makes its group a destination, as the
// reader names groups.
bool MakesDestination(const char* p, int i, int nWordPos, int nWordLen) noexcept {
  const bool bStar = p[i + 1] == '*';
  return (bStar || IsDestinationKeyword_(FindKeyword_(p + nWordPos, nWordLen))) &&
         IsDestinationName_(LightStringT<char>(p + nWordPos, nWordLen));
}

// Whether the control word at p[i] renames its group to a name that is
// no destination's (\*\nesttableprops): the rest of the group is none,
// unless a group around it is one.
bool EndsDestination(const char* p, int i, int nWordPos, int nWordLen) noexcept {
  return p[i + 1] == '*' && FindKeyword_(p + nWordPos, nWordLen) == kwNesttableprops;
}

// Whether a \uN escape shortly before nPos may still be skipping its
// fallback where the brace at nPos stops it: text put in place of the brace
// would be taken for fallback characters.
bool FallbackReaches(const char* p, int nPos) noexcept {
  int nSteps = 0;
  for (int j = nPos - 1; j >= 1 && ++nSteps <= 32; --j) {
    // A parameter of any length counts as one step.
    if (IsDigit(p[j])) {
      while (j >= 2 && IsDigit(p[j - 1])) --j;
      if (j >= 2 && p[j - 1] == '-') --j;
      if (p[j - 1] == 'u' && j >= 2 && p[j - 2] == '\\' && BackslashesBefore(p, j - 2) % 2 == 0) return true;
      continue;
    }
    if ((p[j] == '{' || p[j] == '}') && BackslashesBefore(p, j) % 2 == 0) return false;
    // A \u without a parameter skips its fallback too.
    if (p[j] == 'u' && p[j - 1] == '\\' && BackslashesBefore(p, j - 1) % 2 == 0 && !IsLetter(p[j + 1])) return true;
  }
  return false;
}

// Whether the source before nPos ends in a control word without its
// delimiter, so that a letter, digit, '-' or space put at nPos would
// become part of it.
bool EndsInBareControlWord(const char* p, int nPos) noexcept {
  int j = nPos;
  while (j > 0 && IsDigit(p[j - 1])) --j;
  if (j < nPos && j > 0 && p[j - 1] == '-') --j;
  int nLetters = 0;
  while (j > 0 && IsLetter(p[j - 1])) {
    --j;
    ++nLetters;
  }
  if (nLetters == 0 || j == 0 || p[j - 1] != '\\') return false;
  return BackslashesBefore(p, j) % 2 == 1;
}

// Whether the source before nPos ends in a \* that marks nothing (no
// word follows it).
bool EndsInBareStar(const char* p, int nPos) noexcept {
  return nPos >= 2 && p[nPos - 1] == '*' && p[nPos - 2] == '\\' && BackslashesBefore(p, nPos - 1) % 2 == 1;
}

// Whether RTF source or text [p, p + n) is raw text only: no word,
// symbol, escape or brace.
bool IsRawText(const char* p, int n) noexcept {
  return std::find_if(p, p + n, [](char c) { return c == '\\' || c == '{' || c == '}'; }) == p + n;
}

// Whether RTF text is only closing braces and white space, which leave a
// \par before a cell word the end of the cell's last paragraph.
bool IsClosingAndSpace(const StringT<char>& text) noexcept {
  const char* t = text.GetBuffer();
  return std::all_of(t, t + text.GetLength(), [](char c) { return c == '}' || IsSpace(c); });
}

bool JoinsControlWord(char c) noexcept { return IsLetter(c) || IsDigit(c) || c == '-' || c == ' '; }

// The group of a picture: from the '{' that opens the group of the \pict
// word at nWord to its matching '}' (inclusive), or false. A \*\shppict or
// \nonshppict wrapper around the picture alone is taken with it.
bool FindGroupAround(const char* p, int n, int nWord, int& nOpen, int& nClose);

bool MatchGroup(const char* p, int n, int nOpen, int& nClose) {
  int nDepth = 0;
  int i = nOpen;
  while (i < n) {
    char c = p[i];
    if (c == '{') {
      ++nDepth;
      ++i;
    } else if (c == '}') {
      if (--nDepth == 0) {
        nClose = i;
        return true;
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) return false;
      if (IsLetter(p[i + 1])) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        // \bin is a word like any other: the reader takes the bytes after it
        // as RTF.
        i = ScanControlWord(p, i, n, nWordPos, nWordLen, bHasParam, nParam);
      } else {
        i += 2;
      }
    } else {
      ++i;
    }
  }
  return false;
}

bool OpensGroupAt(const char* p, int nWord, int& nOpen) {
  int j = nWord;
  // Only control words may stand between the brace and the word.
  while (j > 0 && p[j - 1] != '{' && p[j - 1] != '}') {
    --j;
    if (nWord - j > 256) return false;
  }
  if (j == 0 || p[j - 1] != '{' || BackslashesBefore(p, j - 1) % 2 == 1) return false;
  // Words that make no plain text of their own: the group then holds
  // nothing but the picture.
  for (int k = j; k < nWord;) {
    if (p[k] == '\r' || p[k] == '\n') {
      ++k;
    } else if (p[k] == '\\' && k + 1 < nWord && p[k + 1] == '*') {
      k += 2;
    } else if (p[k] == '\\' && k + 1 < nWord && IsLetter(p[k + 1])) {
      int nWordPos = 0, nWordLen = 0;
      bool bHasParam = false;
      long long nParam = -1;
      const int nNext = ScanControlWord(p, k, nWord, nWordPos, nWordLen, bHasParam, nParam);
      const Keyword id = FindKeyword_(p + nWordPos, nWordLen);
      if (id == kwPar || id == kwLine || id == kwTab || id == kwCell || id == kwNestcell || id == kwRow ||
          id == kwNestrow || id == kwPict || id == kwU || SpecialCharacterOf_(id) != 0)
        return false;
      k = nNext;
    } else {
      return false;
    }
  }
  // The document's own group is no picture's; nor is a header group, before
  // which the reader drops a text run, with the picture gone or not.
  if (nWord - (j - 1) >= 5 && std::memcmp(p + j - 1, "{\\rtf", 5) == 0) return false;
  if (FollowsHeaderGroup_(p, nWord, j - 1)) return false;
  nOpen = j - 1;
  return true;
}

bool FindGroupAround(const char* p, int n, int nWord, int& nOpen, int& nClose) {
  if (!OpensGroupAt(p, nWord, nOpen) || !MatchGroup(p, n, nOpen, nClose)) return false;
  // The wrapper: its brace just before ours, and nothing but space after ours.
  int j = nOpen;
  while (j > 0 && (p[j - 1] == ' ' || p[j - 1] == '\r' || p[j - 1] == '\n')) --j;
  static const char* const kWrappers[] = {"{\\*\\shppict", "{\\nonshppict"};
  for (const char* w : kWrappers) {
    int nW = static_cast<int>(std::strlen(w));
    if (j - nW < 0 || std::memcmp(p + j - nW, w, static_cast<size_t>(nW)) != 0) continue;
    int nOuterClose = 0;
    if (!MatchGroup(p, n, j - nW, nOuterClose)) break;
    int k = nClose + 1;
    while (k < nOuterClose && (p[k] == ' ' || p[k] == '\r' || p[k] == '\n')) ++k;
    if (k == nOuterClose) {
      nOpen = j - nW;
      nClose = nOuterClose;
    }
    break;
  }
  return true;
}

// The outermost destination groups of a document, in order: groups that
// begin with \* or with a destination keyword. The Unicode alternatives
// (\upr, \ud) are visible text and no destinations here.
void FindDestinationGroups(const char* p, int n, std::vector<CharRange>& groups) {
  int nDepth = 0;
  int nDestinationDepth = 0;  // depth of the open outermost destination, 0 if none
  int nOpen = 0;
  bool bFresh = false;
  int i = 0;
  while (i < n) {
    char c = p[i];
    if (c == '{') {
      ++nDepth;
      bFresh = nDestinationDepth == 0;
      if (bFresh) nOpen = i;
      ++i;
    } else if (c == '}') {
      if (nDepth == nDestinationDepth && nDestinationDepth > 0) {
        groups.push_back(CharRange{nOpen, i + 1 - nOpen});
        nDestinationDepth = 0;
      }
      if (--nDepth < 0) return;
      bFresh = false;
      ++i;
    } else if (c != '\\') {
      if (c != '\r' && c != '\n') bFresh = false;
      ++i;
    } else if (i + 1 < n && p[i + 1] == '*') {
      // A \* marks a destination only before a word, and only one the
      // reader names a destination by (not the Unicode alternatives, nor
      // \nesttableprops).
      if (i + 2 < n && p[i + 2] == '\\') {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        ScanControlWord(p, i, n, nWordPos, nWordLen, bHasParam, nParam);
        if (bFresh && MakesDestination(p, i, nWordPos, nWordLen)) {
          nDestinationDepth = nDepth;
        } else if (nDepth == nDestinationDepth && nDestinationDepth > 0 && EndsDestination(p, i, nWordPos, nWordLen)) {
          // Renamed so, the rest of the group is none.
          groups.push_back(CharRange{nOpen, i - nOpen});
          nDestinationDepth = 0;
        }
      }
      bFresh = bFresh && i + 2 < n && p[i + 2] == '\\';
      i += 2;
    } else if (i + 1 < n && IsLetter(p[i + 1])) {
      int nWordPos = 0, nWordLen = 0;
      bool bHasParam = false;
      long long nParam = -1;
      int j = ScanControlWord(p, i, n, nWordPos, nWordLen, bHasParam, nParam);
      if (bFresh) {
        // The words the reader takes for destinations, and no others.
        if (MakesDestination(p, i, nWordPos, nWordLen)) nDestinationDepth = nDepth;
        bFresh = false;
      }
      i = j;
    } else {
      bFresh = false;
      i += 2;
    }
  }
  if (nDestinationDepth > 0) groups.push_back(CharRange{nOpen, n - nOpen});
}

// ---------------------------------------------------------------------------
// Replacement text as RTF.

// The positions of a word in a document. RTF is full of backslashes and
// of the letters of control words, so a search that stops at every
// occurrence of one character stops every few dozen bytes; the pair of the
// word's last two characters is rare, and blocks without it are passed
// over with a test the compiler can do many bytes at a time.
class WordSearch {
 public:
  WordSearch(const char* p, int n, const char* pWord)
      : m_p(p), m_n(n), m_pWord(pWord), m_nWord(static_cast<int>(std::strlen(pWord))) {}
  // The next position at or after nFrom, or -1. Words have two characters
  // at least.
  int Next(int nFrom) const {
    constexpr int kBlock = 64;
    const char a = m_pWord[m_nWord - 2], b = m_pWord[m_nWord - 1];
    // i: where the pair would begin.
    int i = nFrom + m_nWord - 2;
    while (i + 1 < m_n) {
      if (i + kBlock < m_n) {
        // Bytes throughout, which keeps the test in whole vector registers.
        unsigned char nHit = 0;
        for (int k = 0; k < kBlock; ++k)
          nHit |= static_cast<unsigned char>(static_cast<unsigned char>(m_p[i + k] == a) &
                                             static_cast<unsigned char>(m_p[i + k + 1] == b));
        if (nHit == 0) {
          i += kBlock;
          continue;
        }
      }
      const int nBlockEnd = std::min(i + kBlock, m_n - 1);
      for (; i < nBlockEnd; ++i) {
        if (m_p[i] != a || m_p[i + 1] != b) continue;
        const int nStart = i - (m_nWord - 2);
        if (std::memcmp(m_p + nStart, m_pWord, static_cast<size_t>(m_nWord - 2)) == 0) return nStart;
      }
    }
    return -1;
  }

 private:
  const char* m_p;
  int m_n;
  const char* m_pWord;
  int m_nWord;
};

// Whether the document sets a \uc count other than the default 1 anywhere.
bool SetsOtherUnicodeSkip(const char* p, int n) {
  const WordSearch search(p, n, "\\uc");
  for (int i = search.Next(0); i >= 0; i = search.Next(i + 1)) {
    if (BackslashesBefore(p, i) % 2 == 1) continue;
    int j = i + 3;
    if (j < n && IsLetter(p[j])) continue;  // another word
    bool bOne = j < n && p[j] == '1' && !(j + 1 < n && IsDigit(p[j + 1]));
    if (!bOne) return true;
  }
  return false;
}

class RTFTextEncoder {
 public:
  // For text that goes into the document p[0, n).
  RTFTextEncoder(const char* p, int n) noexcept : m_pDocument(p), m_nDocument(n) {}

  // Appends text as RTF. bLineBreaks: CR, LF and CR LF are paragraph breaks
  // (text a caller gives); otherwise they are kept as characters (text
  // taken from the document's own plain text).
  // bEndsInText tells, when anything was written, whether it ends in a
  // character of a text run (which a raw line break after it would join).
  void Append(StringT<char>& out, const LightStringT<wchar_t>& text, bool bLineBreaks, bool& bEndsInText) const {
    const wchar_t* p = text.GetBuffer();
    const int n = text.GetLength();
    int i = 0;
    while (i < n) {
      unsigned c = strings_internal::Unit_(p[i]);
      bEndsInText = false;
      if (c >= 0x80) {
        // Every \uN is followed by one fallback character, which readers
        // skip under \uc1: the default where no \uc is set, and set here
        // in a group of its own where the document sets other counts.
        if (GroupUnicode()) out.Append("{\\uc1", 5);
        while (i < n && strings_internal::Unit_(p[i]) >= 0x80) {
          unsigned u = strings_internal::Unit_(p[i]);
          // The format's parameter is a signed 16-bit number.
          int v = u > 0x7FFF ? static_cast<int>(u) - 0x10000 : static_cast<int>(u);
          char buffer[16];
          int nLen = 0;
          buffer[nLen++] = '\\';
          buffer[nLen++] = 'u';
          StringInserterT<char> ins(buffer + nLen, static_cast<int>(sizeof(buffer)) - nLen);
          ins.PutSInt(v);
          nLen += ins.GetLength();
          buffer[nLen++] = ' ';
          buffer[nLen++] = '?';
          out.Append(buffer, nLen);
          ++i;
        }
        if (GroupUnicode()) out.Append('}');
        continue;
      }
      char ch = static_cast<char>(c);
      if (ch == '\\' || ch == '{' || ch == '}') {
        out.Append('\\');
        out.Append(ch);
      } else if (ch == '\t') {
        out.Append("\\tab ", 5);
      } else if (bLineBreaks && (ch == '\r' || ch == '\n')) {
        if (ch == '\r' && i + 1 < n && p[i + 1] == L'\n') ++i;
        out.Append("\\par ", 5);
      } else if (c < 0x20 || c == 0x7F) {
        // Raw control bytes are not text to most readers.
        static const char kHex[] = "0123456789abcdef";
        char esc[4] = {'\\', '\'', kHex[c >> 4], kHex[c & 15]};
        out.Append(esc, 4);
      } else {
        out.Append(ch);
        bEndsInText = true;
      }
      ++i;
    }
  }

 private:
  // Every run of \uN escapes gets a group of its own with \uc1 when the
  // document sets other \uc counts; found at the first such run.
  bool GroupUnicode() const {
    if (m_nGroupUnicode < 0) m_nGroupUnicode = SetsOtherUnicodeSkip(m_pDocument, m_nDocument) ? 1 : 0;
    return m_nGroupUnicode == 1;
  }

  const char* m_pDocument;
  int m_nDocument;
  mutable int m_nGroupUnicode = -1;
};

// ---------------------------------------------------------------------------
// Translation.

struct SourceEntry {
  int nPos;
  int nLen;
  StringT<char> text;
  bool bEndsInText = false;
  // The text names the group it lands in: it must not go in a group of
  // its own.
  bool bNamesGroup = false;
  // The text is all in groups of its own (or empty).
  bool bGrouped = false;
  // The text ends with a cell's silent \par, moved there to stay silent.
  bool bEndsInSilentPar = false;
};

class PlanTranslator {
 public:
  PlanTranslator(const LightStringT<char>& rtf, const LightStringT<wchar_t>& plain, const RTFMappingTable& table,
                 const ArrayT<int>* pHidden)
      : m_pHidden(pHidden),
        m_pSrc(rtf.GetBuffer()),
        m_nSrc(rtf.GetLength()),
        m_pPlain(plain.GetBuffer()),
        m_nPlain(plain.GetLength()),
        m_Table(table),
        m_Encoder(rtf.GetBuffer(), rtf.GetLength()) {}

  void Translate(const ArrayT<TextReplacementT<wchar_t>>& plainPlan, ArrayT<TextReplacementT<char>>& sourcePlan) {
    std::vector<SourceEntry> entries;
    for (int e = 0; e < plainPlan.GetCount(); ++e) {
      TranslateEntry(plainPlan[e], entries);
      KeepCellTabBefore(plainPlan, e, entries);
    }
    FlushWholePieces(entries);
    Finish(entries, sourcePlan);
  }

 private:
  // A part of a replacement that falls into one piece: the piece's plain
  // characters [nFrom, nTo) give way to text.
  struct PiecePart {
    int nFrom;
    int nTo;
    LightStringT<wchar_t> text;
  };

  int PieceCount() const noexcept { return m_Table.GetCount(); }
  const CharRange& Plain(int k) const { return m_Table.GetAt(k).first; }
  const CharRange& Source(int k) const { return m_Table.GetAt(k).second; }

  // The piece that holds plain position nPos (pieces cover the plain text
  // without gaps). The table access asserts for positions before the first.
  int PieceAt(int nPos) const {
    int lo = 0, hi = PieceCount();
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (m_Table[mid].first.Pos <= nPos) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    int k = lo - 1;
    const CharRange& p = Plain(k);
    if (nPos >= p.Pos + p.Len) ThrowAssertException("ch != '\\0'", kModule, __LINE__);
    return k;
  }

  const DecodedPiece& Decode(int k) {
    for (DecodedPiece& d : m_Cache)
      if (d.nIndex == k) return d;
    DecodedPiece& d = m_Cache[m_nNextCache];
    m_nNextCache = (m_nNextCache + 1) % static_cast<int>(sizeof(m_Cache) / sizeof(m_Cache[0]));
    d.nIndex = k;
    d.bWhole = false;
    d.bGroup = false;
    d.bUntouchable = false;
    d.bNamesGroup = false;
    d.atoms.clear();
    const CharRange& p = Plain(k);
    const CharRange& s = Source(k);
    QUARN_ASSERT_IN(kModule, s.Pos >= 0 && s.Len >= 0 && s.Pos + s.Len <= m_nSrc);
    QUARN_ASSERT_IN(kModule, p.Pos + p.Len <= m_nPlain);
    const char* src = m_pSrc;
    int nUprOpen = 0, nUprClose = 0;
    if (FindUprAround(s.Pos, nUprOpen, nUprClose)) {
      // Text of a \upr group with a Unicode alternative: changing one
      // alternative alone would leave the other to readers that take it, so
      // the group becomes its new text.
      d.bWhole = true;
      d.bGroup = true;
      d.nWholePos = nUprOpen;
      d.nWholeEnd = nUprClose + 1;
      return d;
    }
    if (s.Len >= 2 && src[s.Pos] == '\\' && IsControlPiece(s)) {
      // A control word or symbol made these characters: it goes whole.
      Atom a{s.Pos, s.Pos + s.Len, 0, p.Len};
      int nWordPos = 0, nWordLen = 0;
      bool bHasParam = false;
      long long nParam = -1;
      ScanControlWord(src, s.Pos, s.Pos + s.Len, nWordPos, nWordLen, bHasParam, nParam);
      int nOpen = 0, nClose = 0;
      // The group goes whole when it makes no other plain text (the breaks
      // and tabs inside it, a picture nested in it).
      if (nWordLen == 4 && std::memcmp(src + nWordPos, "pict", 4) == 0 &&
          FindGroupAround(src, m_nSrc, s.Pos, nOpen, nClose) &&
          !(k + 1 < PieceCount() && Source(k + 1).Pos > s.Pos && Source(k + 1).Pos < nClose)) {
        a.nSrcPos = nOpen;
        a.nSrcEnd = nClose + 1;
      } else if ((nWordLen == 4 && std::memcmp(src + nWordPos, "pict", 4) == 0) || src[s.Pos + 1] == '*') {
        // The word makes its group a destination (\*\par, say, makes a
        // break and names the group).
        d.bNamesGroup = true;
      }
      d.atoms.push_back(a);
      return d;
    }
    if (!DecodeTextPiece(src, s, m_pPlain + p.Pos, p.Len, m_Tokens, d.atoms, UnicodeSkipAt(s.Pos))) {
      d.atoms.clear();
      // Rewriting a range that opens or closes groups would unbalance the
      // document: such a piece (which only broken \upr groups give) is
      // left as it is.
      d.bWhole = !HasGroupBrace(s);
      d.bUntouchable = !d.bWhole;
      d.nWholePos = s.Pos;
      d.nWholeEnd = s.Pos + s.Len;
    }
    return d;
  }

  // The \uc count in effect at source position nPos, as the groups before
  // it set it (1 where none does).
  int UnicodeSkipAt(int nPos) const {
    if (!m_bSkipsFound) {
      m_bSkipsFound = true;
      if (SetsOtherUnicodeSkip(m_pSrc, m_nSrc)) {
        // Unless they are being found now.
        const bool bFallbacks = !m_bFallbacksFound;
        m_bFallbacksFound = true;
        std::vector<int> levels{1};
        const auto note = [&](int nAt) {
          if (m_Skips.empty() ? levels.back() != 1 : m_Skips.back().second != levels.back())
            m_Skips.emplace_back(nAt, levels.back());
        };
        for (int i = 0; i < m_nSrc;) {
          const char c = m_pSrc[i];
          if (c == '{') {
            levels.push_back(levels.back());
            ++i;
          } else if (c == '}') {
            if (levels.size() > 1) levels.pop_back();
            note(++i);
          } else if (c != '\\' || i + 1 >= m_nSrc) {
            ++i;
          } else if (IsLetter(m_pSrc[i + 1]) || (m_pSrc[i + 1] == '*' && i + 2 < m_nSrc && m_pSrc[i + 2] == '\\')) {
            int nWordPos = 0, nWordLen = 0;
            bool bHasParam = false;
            long long nParam = -1;
            const int j = ScanControlWord(m_pSrc, i, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
            // A word after \* only names its group; what an escape skips
            // as its fallback sets nothing.
            const bool bStarred = m_pSrc[i + 1] == '*';
            if (nWordLen == 2 && m_pSrc[nWordPos] == 'u' && m_pSrc[nWordPos + 1] == 'c' && !bStarred) {
              levels.back() = bHasParam && nParam > 0 ? static_cast<int>(std::min<long long>(nParam, INT_MAX)) : 0;
              note(j);
            } else if (nWordLen == 1 && m_pSrc[nWordPos] == 'u' && !bStarred) {
              const int nAfter = SkipFallback_(m_pSrc, m_nSrc, j, levels.back());
              i = nAfter < 0 ? m_nSrc : nAfter;
              // The same walk finds the fallbacks.
              if (bFallbacks && i > j) m_Fallbacks.push_back(CharRange{j, i - j});
              continue;
            }
            i = j;
          } else {
            i += m_pSrc[i + 1] == '\'' ? 4 : 2;
          }
        }
      }
    }
    auto it = std::upper_bound(m_Skips.begin(), m_Skips.end(), nPos,
                               [](int v, const std::pair<int, int>& e) { return v < e.first; });
    return it == m_Skips.begin() ? 1 : (it - 1)->second;
  }

  // Only white space may stand before the document's brace (the reader
  // reports it as text): when replacements fall there, that text as they
  // leave it goes first in the document's group instead.
  void MovePrefixIntoDocument(std::vector<SourceEntry>& merged) {
    const int nDocument = DocumentStart();
    if (merged.empty() || merged.front().nPos >= nDocument || nDocument >= m_nSrc) return;
    StringT<char> prefix("{", 1);
    size_t k = 0;
    for (int i = 0; i < nDocument;) {
      if (k < merged.size() && merged[k].nPos <= i) {
        prefix.Append(merged[k].text.GetBuffer(), merged[k].text.GetLength());
        i = std::max(i, merged[k].nPos + merged[k].nLen);
        ++k;
      } else {
        // Raw line breaks there make no text, but for a carriage return
        // that the reader keeps as text, which an escape keeps so.
        if (m_pSrc[i] != '\r' && m_pSrc[i] != '\n')
          prefix.Append(m_pSrc[i]);
        else if (m_pSrc[i] == '\r' && CarriageReturnMadeText(i) > 0)
          prefix.Append("\\'0d", 4);
        ++i;
      }
    }
    prefix.Append("}", 1);
    int nWordPos = 0, nWordLen = 0;
    bool bHasParam = false;
    long long nParam = -1;
    const int nAt = ScanControlWord(m_pSrc, nDocument + 1, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
    // Text before the brace (not raw breaks alone) opened an outer group
    // of the reader's own, which the document's group was inside: without
    // it the document's group is outermost, before whose header groups the
    // reader drops a text run. An empty group before each keeps the run.
    const bool bHadOuterGroup = HasOuterGroup();
    merged.erase(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(k));
    if (bHadOuterGroup) GuardHeaderGroups(nDocument, merged);
    SourceEntry removal{0, nDocument, StringT<char>()};
    SourceEntry moved{nAt, 0, std::move(prefix)};
    moved.bGrouped = true;
    merged.insert(merged.begin(), std::move(moved));
    merged.insert(merged.begin(), std::move(removal));
  }

  // Whether a text run may end at source position nPos once the entry
  // that ends there (if any) is written: not after a brace, nor after a
  // control word with nothing but raw breaks after it. Text an entry
  // writes there is kept apart from a header group after it as it is
  // written.
  bool RunMayEndAt(int nPos, const SourceEntry* pBefore) const {
    if (pBefore != nullptr) {
      if (!pBefore->text.IsEmpty()) return false;
      nPos = pBefore->nPos;
    }
    int j = nPos;
    while (j > 0 && (m_pSrc[j - 1] == '\r' || m_pSrc[j - 1] == '\n')) --j;
    if (j == 0) return false;
    int t = j - 1;
    while (t >= 0 && m_pSrc[t] != '\\' && m_pSrc[t] != '{' && m_pSrc[t] != '}') --t;
    if (t < 0) return true;
    if (m_pSrc[t] != '\\') return t < j - 1 || BackslashesBefore(m_pSrc, t) % 2 == 1;
    return AfterToken(t) < j;
  }

  // Puts "{}" before each header group directly in the document's group
  // that opens at nDocument, into the ordered entries.
  void GuardHeaderGroups(int nDocument, std::vector<SourceEntry>& merged) {
    std::vector<SourceEntry> guarded;
    guarded.reserve(merged.size());
    size_t k = 0;
    int nDepth = 0;
    for (int i = nDocument; i < m_nSrc;) {
      const char c = m_pSrc[i];
      if (c == '{') {
        if (nDepth == 1 && FollowsHeaderGroup_(m_pSrc, m_nSrc, i)) {
          for (; k < merged.size() && merged[k].nPos + merged[k].nLen <= i && merged[k].nPos < i; ++k)
            guarded.push_back(std::move(merged[k]));
          // Not where an entry rewrites the group's brace, nor where no
          // text run ends at the group.
          const bool bInsertion = k < merged.size() && merged[k].nPos == i && merged[k].nLen == 0;
          const SourceEntry* pBefore =
              bInsertion ? &merged[k]
              : !guarded.empty() && guarded.back().nPos + guarded.back().nLen == i ? &guarded.back()
                                                                                   : nullptr;
          if ((k == merged.size() || merged[k].nPos > i || bInsertion) && RunMayEndAt(i, pBefore)) {
            if (bInsertion) {
              // An insertion there goes before the guard.
              merged[k].text.Append("{}", 2);
              merged[k].bEndsInText = false;
            } else {
              SourceEntry guard{i, 0, StringT<char>("{}", 2)};
              guard.bGrouped = true;
              guarded.push_back(std::move(guard));
            }
          }
        }
        ++nDepth;
        ++i;
      } else if (c == '}') {
        if (--nDepth == 0) break;
        ++i;
      } else if (c == '\\' && i + 1 < m_nSrc) {
        i += m_pSrc[i + 1] == '\'' ? 4 : 2;
      } else {
        ++i;
      }
    }
    for (; k < merged.size(); ++k) guarded.push_back(std::move(merged[k]));
    merged = std::move(guarded);
  }

  // Whether text before the document's brace (not raw breaks alone) opens
  // a group of the reader's own, which the document's group is inside.
  bool HasOuterGroup() const {
    const int nDocument = DocumentStart();
    return std::any_of(m_pSrc, m_pSrc + nDocument, [](char c) { return c != '\r' && c != '\n'; });
  }
  // Whether nothing but NUL bytes and white space follow the brace at
  // nBrace: only then does the outermost group's brace end it.
  bool OnlySpaceAfter(int nBrace) const {
    int j = nBrace + 1;
    while (j < m_nSrc && (m_pSrc[j] == '\0' || IsSpace(m_pSrc[j]))) ++j;
    return j == m_nSrc;
  }

  // Where the document's own group opens.
  int DocumentStart() const noexcept {
    if (m_nDocumentStart < 0) {
      m_nDocumentStart = 0;
      while (m_nDocumentStart < m_nSrc && m_pSrc[m_nDocumentStart] != '{') ++m_nDocumentStart;
    }
    return m_nDocumentStart;
  }

  bool HasGroupBrace(const CharRange& s) const { return HasGroupBrace(m_pSrc, s.Pos, s.Pos + s.Len); }
  static bool HasGroupBrace(const char* p, int nFrom, int nTo) {
    for (int i = nFrom; i < nTo; ++i)
      if ((p[i] == '{' || p[i] == '}') && BackslashesBefore(p, i) % 2 == 0) return true;
    return false;
  }

  // Whether the document's own group is a \upr group.
  bool IsDocumentUpr() const {
    if (!m_bDocumentUprFound) FindDocumentUpr();
    return !m_DocumentUpr.empty();
  }

  // Whether source position nPos lies directly in the document's own group
  // where that group is a \upr group with a Unicode alternative, after its
  // \upr word: groups that open there belong to the ANSI alternative.
  bool InAnsiAlternative(int nPos) const {
    if (!IsDocumentUpr()) return false;
    auto it = std::upper_bound(m_DocumentUpr.begin(), m_DocumentUpr.end(), nPos,
                               [](int v, const UprState& u) { return v < u.nPos; });
    return it != m_DocumentUpr.begin() && (it - 1)->bAnsi;
  }

  // Whether the document's own group is a \upr group with a Unicode
  // alternative whose \upr word stands before nPos: a \ud word in a group
  // that opens there is what tells that it has one.
  bool FollowsDocumentUpr(int nPos) {
    if (!m_bDocumentUprFound) FindDocumentUpr();
    for (const UprState& u : m_DocumentUpr)
      if (u.bAnsi) return u.nPos <= nPos;
    return false;
  }

  // Notes, where the document's own group is a \upr group with a Unicode
  // alternative, from which source positions on groups opening there
  // belong to its ANSI alternative, and from which on they do not.
  void FindDocumentUpr() const {
    m_bDocumentUprFound = true;
    if (WordSearch(m_pSrc, m_nSrc, "\\upr").Next(0) < 0) return;
    std::vector<CharRange> all;
    FindUprGroups_(m_pSrc, m_nSrc, all);
    const int nDocument = DocumentStart();
    if (all.empty() || all.front().Pos != nDocument || nDocument >= m_nSrc) return;
    int nDepth = 0;
    bool bUpr = false;  // the \upr word stood last of the group's naming words
    const auto note = [&](int nPos) {
      const bool bAnsi = nDepth == 1 && bUpr;
      if (m_DocumentUpr.empty() || m_DocumentUpr.back().bAnsi != bAnsi) m_DocumentUpr.push_back({nPos, bAnsi});
    };
    for (int i = nDocument; i < m_nSrc;) {
      const char c = m_pSrc[i];
      if (c == '{') {
        ++nDepth;
        note(++i);
      } else if (c == '}') {
        if (nDepth == 1) {
          // The document's brace ends it only with nothing but white space after.
          if (!OnlySpaceAfter(i)) {
            ++i;
            continue;
          }
        }
        --nDepth;
        note(++i);
        if (nDepth <= 0) break;
      } else if (c != '\\' || i + 1 >= m_nSrc) {
        ++i;
      } else if (IsLetter(m_pSrc[i + 1]) || (m_pSrc[i + 1] == '*' && i + 2 < m_nSrc && m_pSrc[i + 2] == '\\')) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        const int j = ScanControlWord(m_pSrc, i, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
        // Words a \uN skips as its fallback name nothing.
        if (nDepth == 1 && !IsFallback(i)) {
          const Keyword id = FindKeyword_(m_pSrc + nWordPos, nWordLen);
          if (id == kwUpr) {
            bUpr = true;
          } else if (m_pSrc[i + 1] == '*' || IsDestinationKeyword_(id)) {
            bUpr = false;
          }
        }
        i = j;
        note(i);
      } else {
        i += m_pSrc[i + 1] == '\'' ? 4 : 2;
      }
    }
  }

  // Whether the piece's source is one control word (other than \uN) or one
  // control symbol (other than the escapes of text).
  bool IsControlPiece(const CharRange& s) const {
    const char* p = m_pSrc + s.Pos;
    char c2 = p[1];
    if (c2 == '\\' || c2 == '{' || c2 == '}' || c2 == '\'') return false;
    if (IsLetter(c2) || c2 == '*') {
      int nWordPos = 0, nWordLen = 0;
      bool bHasParam = false;
      long long nParam = -1;
      ScanControlWord(m_pSrc, s.Pos, s.Pos + s.Len, nWordPos, nWordLen, bHasParam, nParam);
      return !(nWordLen == 1 && m_pSrc[nWordPos] == 'u');
    }
    return true;
  }

  // The outermost \upr group with a Unicode alternative that holds nPos.
  bool FindUprAround(int nPos, int& nOpen, int& nClose) {
    if (!m_bUprFound) {
      if (WordSearch(m_pSrc, m_nSrc, "\\upr").Next(0) >= 0) {
        std::vector<CharRange> all;
        FindUprGroups_(m_pSrc, m_nSrc, all);
        // The document's own group stays (a document of text alone would
        // be no RTF): its pieces are replaced where they stand.
        const char* pFirst = static_cast<const char*>(std::memchr(m_pSrc, '{', static_cast<size_t>(m_nSrc)));
        const int nDocument = pFirst != nullptr ? static_cast<int>(pFirst - m_pSrc) : -1;
        for (const CharRange& r : all)
          if (r.Pos != nDocument && (m_Uprs.empty() || r.Pos >= m_Uprs.back().Pos + m_Uprs.back().Len))
            m_Uprs.push_back(r);
      }
      m_bUprFound = true;
    }
    auto it = std::upper_bound(m_Uprs.begin(), m_Uprs.end(), nPos, [](int v, const CharRange& r) { return v < r.Pos; });
    if (it == m_Uprs.begin()) return false;
    --it;
    if (nPos >= it->Pos + it->Len) return false;
    nOpen = it->Pos;
    nClose = it->Pos + it->Len - 1;
    return true;
  }

  // The atom that made plain character nOffset of a decoded piece.
  static const Atom& AtomAt(const DecodedPiece& d, int nOffset) {
    const std::vector<Atom>& atoms = d.atoms;
    auto it = std::upper_bound(atoms.begin(), atoms.end(), nOffset,
                               [](int v, const Atom& a) { return v < a.nPlainPos + a.nPlainLen; });
    // Every plain character has its atom: decoding matched them all.
    QUARN_ASSERT_IN(kModule, it != atoms.end());
    return *it;
  }

  void Add(std::vector<SourceEntry>& entries, int nPos, int nEnd, const LightStringT<wchar_t>& text) {
    SourceEntry entry{nPos, nEnd - nPos, StringT<char>()};
    m_Encoder.Append(entry.text, text, true, entry.bEndsInText);
    entries.push_back(std::move(entry));
  }

  // Text for pieces inside a destination, before the destination's group,
  // in a group of its own: right before a header group at the outermost
  // level the reader drops a text run (as it drops text before a font
  // table), and a group keeps it.
  void AddOutside(std::vector<SourceEntry>& entries, int nAt, const LightStringT<wchar_t>& text) {
    Add(entries, nAt, nAt, text);
    SourceEntry& e = entries.back();
    if (e.text.IsEmpty()) return;
    StringT<char> grouped("{", 1);
    grouped.Append(e.text.GetBuffer(), e.text.GetLength());
    grouped.Append("}", 1);
    e.text = std::move(grouped);
    e.bEndsInText = false;
    e.bGrouped = true;
  }

  // One replacement of the plain characters [nFrom, nTo) of piece k by text
  // (nFrom == nTo: an insertion before character nFrom, or at the end).
  void ReplaceInPiece(int k, int nFrom, int nTo, const LightStringT<wchar_t>& text, std::vector<SourceEntry>& entries) {
    const DecodedPiece& d = Decode(k);
    if (d.bUntouchable) return;
    if (d.bWhole) {
      m_WholePieces[k].push_back({nFrom, nTo, text});
      return;
    }
    const int nLen = Plain(k).Len;
    int nSrcPos, nSrcEnd;
    if (nFrom == nTo && IsHidden(k)) {
      AddOutside(entries, PlaceForHiddenPieces(k, k - 1), text);
      return;
    }
    if (nFrom == nTo && nFrom == 0 && k > 0 && !IsHidden(k - 1) && d.atoms.size() == 1 &&
        d.atoms[0].nPlainLen == nLen && m_pSrc[Source(k).Pos] == '\\') {
      // Before a control word's characters the text goes at the end of the
      // piece before: between the two may lie words that made no plain
      // text of their own, such as the \cell before a \row.
      ReplaceInPiece(k - 1, Plain(k - 1).Len, Plain(k - 1).Len, text, entries);
      return;
    }
    if (nFrom == nTo) {
      nSrcPos = nSrcEnd = nFrom >= nLen ? d.atoms.back().nSrcEnd : AtomAt(d, nFrom).nSrcPos;
    } else {
      nSrcPos = AtomAt(d, nFrom).nSrcPos;
      nSrcEnd = AtomAt(d, nTo - 1).nSrcEnd;
    }
    Add(entries, nSrcPos, nSrcEnd, text);
    if (nSrcEnd > nSrcPos && m_pSrc[nSrcPos] == '{') {
      // A picture's group that goes whole keeps what applies to the rest
      // of the document (a default font and its table), in groups of its own.
      std::vector<CharRange> kept;
      FindDocumentSettings(nSrcPos, nSrcEnd, kept);
      for (const CharRange& r : kept) {
        entries.back().text.Append('{');
        AppendSettings(r, entries.back().text);
        entries.back().text.Append('}');
        entries.back().bEndsInText = false;
      }
    }
    if (nSrcEnd > nSrcPos && m_pSrc[nSrcPos] == '{') KeepFallbackEnd(entries.back());
    if (d.bNamesGroup && nFrom == 0 && nTo == nLen) {
      // Without the word the rest of the group (the picture's data) would
      // be text: a marker that makes no character hides it instead.
      entries.back().text.Append("\\*\\shppict ", 11);
      entries.back().bEndsInText = false;
      entries.back().bNamesGroup = true;
    }
    // The \row that ends a table row keeps the \cell of its last cell from
    // making a tab: with the \row gone, that \cell goes too.
    int nCell = 0, nCellEnd = 0;
    if (nFrom == 0 && nTo == nLen && FindCellSilencedBy(k, nCell, nCellEnd)) {
      Add(entries, nCell, nCellEnd, LightStringT<wchar_t>());
      RemoveParBeforeCell(k, nCell, entries);
    } else if (nFrom == 0 && nTo == nLen && IsCellPiece(k)) {
      RemoveParBeforeCell(k, Source(k).Pos, entries);
    }
  }

  // The tab of a \cell waits for more of its row, and a \row or the end
  // of the document drops it. When the plan deletes all that came after the
  // tab before either, a \tab before the \cell stands for it: the \cell's
  // own tab then waits for good.
  void KeepCellTabBefore(const ArrayT<TextReplacementT<wchar_t>>& plan, int e, std::vector<SourceEntry>& entries) {
    const TextReplacementT<wchar_t>& entry = plan[e];
    if (entry.Len <= 0 || !entry.Text.IsEmpty() || entry.Pos <= 0 || entry.Pos > m_nPlain) return;
    const int k = PieceAt(entry.Pos - 1);
    if (Plain(k).Pos + Plain(k).Len != entry.Pos || IsHidden(k) || !IsCellPiece(k)) return;
    // A \upr group written anew writes the tab as a \tab, which waits for
    // nothing: one that holds the cell word is written anew for it.
    int nUprOpen = 0, nUprClose = 0;
    const bool bInUpr = FindUprAround(Source(k).Pos, nUprOpen, nUprClose);
    if (e > 0) {
      // An earlier entry that took the tab, or put text after it.
      const TextReplacementT<wchar_t>& before = plan[e - 1];
      if (before.Pos + before.Len >= entry.Pos && (before.Len > 0 || !before.Text.IsEmpty())) return;
    }
    int nNext = entry.Pos + entry.Len;
    for (int j = e + 1; j < plan.GetCount() && plan[j].Pos <= nNext; ++j) {
      if (!plan[j].Text.IsEmpty()) return;
      nNext = std::max(nNext, plan[j].Pos + plan[j].Len);
    }
    if (nNext < m_nPlain && !IsRowPiece(PieceAt(nNext))) return;
    // A \cell that made no tab of its own (the last of a row) still lets
    // the waiting one out.
    const CharRange& last = Source(PieceAt(nNext - 1));
    if (HasCellWord(last.Pos + last.Len, nNext < m_nPlain ? Source(PieceAt(nNext)).Pos : m_nSrc))
      return;
    // Before the \par that ends the cell's last paragraph, which must stay
    // next to the \cell to make no break.
    if (bInUpr) {
      if (Decode(k).bWhole) m_WholePieces[k];
      return;
    }
    int nCell = Source(k).Pos, nParEnd = 0;
    if (!ParBeforeCell(k, nCell, nCell, nParEnd) && MoveSpaceBeforePar(plan, e, k, entries)) return;
    Add(entries, nCell, nCell, LightStringT<wchar_t>(L"\t", 1));
  }

  // White space between that \par and the \cell is text, yet leaves the
  // \par silent: it goes before the \par with the tab after it, so that the
  // two keep their order. False where it cannot (other characters, a
  // replacement of the plan already there).
  bool MoveSpaceBeforePar(const ArrayT<TextReplacementT<wchar_t>>& plan, int e, int k, std::vector<SourceEntry>& entries) {
    const int j = SpacePiecesBefore(k, Source(k).Pos);
    if (j == k) return false;
    int nPar = 0, nParEnd = 0;
    int nUprOpen = 0, nUprClose = 0;
    if (!ParEndingAt(Source(k).Pos, j > 0 ? Source(j - 1).Pos + Source(j - 1).Len : 0, nPar, nParEnd) ||
        Source(j).Pos < nParEnd || FindUprAround(nPar, nUprOpen, nUprClose))
      return false;
    if (e > 0 && plan[e - 1].Pos + plan[e - 1].Len >= Plain(j).Pos) return false;
    // The white space as the characters it made (a carriage return among
    // them is one, not a break), then the tab.
    SourceEntry moved{nPar, 0, StringT<char>()};
    m_Encoder.Append(moved.text, LightStringT<wchar_t>(m_pPlain + Plain(j).Pos, Plain(k).Pos - Plain(j).Pos), false,
                     moved.bEndsInText);
    m_Encoder.Append(moved.text, LightStringT<wchar_t>(L"\t", 1), true, moved.bEndsInText);
    entries.push_back(std::move(moved));
    for (int i = j; i < k; ++i) Add(entries, Source(i).Pos, Source(i).Pos + Source(i).Len, LightStringT<wchar_t>());
    return true;
  }

  // Whether a \cell or \nestcell outside a destination stands in the
  // source [nFrom, nTo). A word that makes its group a destination from the
  // middle hides the rest of the group too, which only a scan from the
  // document's start can tell for the groups open at nFrom.
  bool HasCellWord(int nFrom, int nTo) {
    std::vector<bool> levels = DestinationLevelsAt(nFrom);
    bool bCell = false;
    ScanDestinationLevels(m_nDestinationScanAt, nTo, nTo, levels, true, bCell);
    return bCell;
  }
  // Scans the tokens from i on that begin before nTo (nBound: where the
  // source may be read to), keeping in levels whether each open group is a
  // destination; with bCheck, stops at a cell word outside one (bCell).
  // Returns where it stopped.
  int ScanDestinationLevels(int i, int nTo, int nBound, std::vector<bool>& levels, bool bCheck, bool& bCell) const {
    return ScanLevels(i, nTo, nBound, levels, [&](int t, int nWordPos, int nWordLen) {
      const bool bMakes = MakesDestination(m_pSrc, t, nWordPos, nWordLen);
      const bool bEnds = !bMakes && EndsDestination(m_pSrc, t, nWordPos, nWordLen);
      const bool bCellWord = bCheck && IsCellWord(FindKeyword_(m_pSrc + nWordPos, nWordLen));
      // The reader skips a word that is a \uN escape's fallback (asked of
      // the words that matter here only: the question has a cost).
      if (!(bMakes || bEnds || bCellWord) || (MayBeFallback(t) && IsFallback(t))) return false;
      if (bMakes) {
        levels.back() = true;
      } else if (bEnds) {
        levels.back() = levels.size() > 1 && levels[levels.size() - 2];
      }
      bCell = bCellWord && !levels.back();
      return bCell;
    });
  }
  // The walk under both: from i over the tokens that begin before nTo,
  // a level in levels for each open group, which it copies from its
  // parent; word(t, nWordPos, nWordLen) sees each control word (at t) and
  // may mark its level, and stops the walk there by returning true.
  template <class Word>
  int ScanLevels(int i, int nTo, int nBound, std::vector<bool>& levels, const Word& word) const {
    while (i < nTo) {
      const char c = m_pSrc[i];
      if (c == '{') {
        levels.push_back(levels.back());
        ++i;
      } else if (c == '}') {
        levels.pop_back();
        if (levels.empty()) levels.push_back(false);
        ++i;
      } else if (c != '\\' || i + 1 >= nBound) {
        ++i;
      } else if (!IsLetter(m_pSrc[i + 1]) && !(m_pSrc[i + 1] == '*' && i + 2 < nBound && m_pSrc[i + 2] == '\\')) {
        i += m_pSrc[i + 1] == '\'' ? 4 : 2;
      } else {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        const int j = ScanControlWord(m_pSrc, i, nBound, nWordPos, nWordLen, bHasParam, nParam);
        if (word(i, nWordPos, nWordLen)) return i;
        i = j;
      }
    }
    return i;
  }

  static bool IsCellWord(Keyword id) noexcept { return id == kwCell || id == kwNestcell; }
  static bool IsRowWord(Keyword id) noexcept { return id == kwRow || id == kwNestrow; }

  // The keyword of the control word that piece k's source is, else kwOther.
  Keyword PieceWord(int k) const {
    const CharRange& s = Source(k);
    if (s.Len < 2 || m_pSrc[s.Pos] != '\\' || !IsLetter(m_pSrc[s.Pos + 1])) return kwOther;
    int nWordPos = 0, nWordLen = 0;
    bool bHasParam = false;
    long long nParam = -1;
    ScanControlWord(m_pSrc, s.Pos, s.Pos + s.Len, nWordPos, nWordLen, bHasParam, nParam);
    return FindKeyword_(m_pSrc + nWordPos, nWordLen);
  }
  bool IsRowPiece(int k) const { return IsRowWord(PieceWord(k)); }
  bool IsCellPiece(int k) const { return IsCellWord(PieceWord(k)); }

  // A \par right before a \cell was the cell's own break: with the \cell
  // gone, it would break the line. White space between, which is text,
  // leaves it silent too.
  void RemoveParBeforeCell(int k, int nCell, std::vector<SourceEntry>& entries) {
    int nPar = 0, nParEnd = 0;
    const int j = SpacePiecesBefore(k, nCell);
    if (ParEndingAt(nCell, j > 0 ? Source(j - 1).Pos + Source(j - 1).Len : 0, nPar, nParEnd))
      AddParGone(entries, nPar, nParEnd);
  }
  // The first of the pieces right before piece k, all before nAt, whose
  // source is only white space (k when there is none).
  int SpacePiecesBefore(int k, int nAt) {
    int j = k;
    for (; j > 0 && !IsHidden(j - 1); --j) {
      const CharRange& s = Source(j - 1);
      bool bSpace = s.Len > 0 && s.Pos + s.Len <= nAt;
      for (int i = s.Pos; i < s.Pos + s.Len && bSpace; ++i) bSpace = IsSpace(m_pSrc[i]);
      if (!bSpace) break;
    }
    return j;
  }
  // The \par before the cell word at nCell (piece k's, or the one after
  // it) with only spaces and closing braces between, in the source after
  // the piece before k: [nPar, nParEnd), its delimiter space included.
  bool ParBeforeCell(int k, int nCell, int& nPar, int& nParEnd) const {
    return ParEndingAt(nCell, k > 0 ? Source(k - 1).Pos + Source(k - 1).Len : 0, nPar, nParEnd);
  }
  // The \par word that stands before nAt with only spaces and closing
  // braces between, no further back than nFloor: [nPar, nParEnd), its
  // delimiter space included.
  bool ParEndingAt(int nAt, int nFloor, int& nPar, int& nParEnd) const {
    int j = nAt;
    while (j > nFloor && (m_pSrc[j - 1] == '}' || IsSpace(m_pSrc[j - 1]))) --j;
    // The reader ignores a parameter on \par, so \par6 is the same break.
    int w = j;
    while (w > nFloor && IsDigit(m_pSrc[w - 1])) --w;
    if (w < j && w > nFloor && m_pSrc[w - 1] == '-') --w;
    if (w - 4 < nFloor || std::memcmp(m_pSrc + w - 4, "\\par", 4) != 0 || BackslashesBefore(m_pSrc, w - 4) % 2 != 0 ||
        IsFallback(w - 4))
      return false;

    // Of an ANSI alternative the reader shows nothing: a \par there,
    // inside groups that close before nAt, breaks no line to silence.
    if (HasGroupBrace(m_pSrc, w - 4, nAt) && InAnsiSide(w - 4)) return false;
    nPar = w - 4;
    // After \* it names its group as well: the two go together.
    if (nPar - 2 >= nFloor && m_pSrc[nPar - 2] == '\\' && m_pSrc[nPar - 1] == '*' &&
        BackslashesBefore(m_pSrc, nPar - 2) % 2 == 0)
      nPar -= 2;
    nParEnd = j < m_nSrc && m_pSrc[j] == ' ' ? j + 1 : j;
    return true;
  }
  void AddParGone(std::vector<SourceEntry>& entries, int nPar, int nParEnd) const {
    entries.push_back(SourceEntry{nPar, nParEnd - nPar, ParGoneText(nPar)});
    entries.back().bNamesGroup = !entries.back().text.IsEmpty();
  }
  // What stands in place of the \par at nPar when it goes: nothing, or
  // for one that named its group a word that names it and makes no break,
  // which keeps the rest of the group hidden.
  StringT<char> ParGoneText(int nPar) const {
    return m_pSrc[nPar + 1] == '*' ? StringT<char>("\\*\\shppict ", 11) : StringT<char>();
  }

  // Whether source position nPos lies in the ANSI alternative of a \upr
  // group (of which the reader shows nothing): in a group opened in a
  // \upr group that has a Unicode alternative, after its \upr word, other
  // than that alternative's \ud group.
  bool InAnsiSide(int nPos) const {
    if (!m_bSidesFound) FindAnsiSides();
    auto it = std::upper_bound(m_AnsiSides.begin(), m_AnsiSides.end(), nPos,
                               [](int v, const std::pair<int, bool>& e) { return v < e.first; });
    return it != m_AnsiSides.begin() && (it - 1)->second;
  }
  // Notes, in one pass when first asked, from which source positions on
  // the reader is in an ANSI alternative and from which on it is not.
  void FindAnsiSides() const {
    m_bSidesFound = true;
    if (WordSearch(m_pSrc, m_nSrc, "\\upr").Next(0) < 0) return;
    std::vector<CharRange> uprs;
    FindUprGroups_(m_pSrc, m_nSrc, uprs);
    if (uprs.empty()) return;
    struct Level {
      bool bUpr = false;    // \upr was the group's last naming word
      bool bHasUd = false;  // a \upr group with a Unicode alternative
      bool bAnsi = false;
      bool bInDestination = false;
    };
    std::vector<Level> levels(1);
    const auto note = [&](int nAt) {
      const bool bAnsi = levels.back().bAnsi;
      if (m_AnsiSides.empty() ? bAnsi : m_AnsiSides.back().second != bAnsi) m_AnsiSides.emplace_back(nAt, bAnsi);
    };
    const bool bOuter = HasOuterGroup();
    for (int i = 0; i < m_nSrc;) {
      const char c = m_pSrc[i];
      if (c == '{') {
        const Level& parent = levels.back();
        Level child;
        child.bAnsi = parent.bAnsi || (parent.bUpr && parent.bHasUd);
        child.bInDestination = parent.bInDestination;
        auto it = std::lower_bound(uprs.begin(), uprs.end(), i, [](const CharRange& r, int v) { return r.Pos < v; });
        child.bHasUd = it != uprs.end() && it->Pos == i;
        levels.push_back(child);
        note(++i);
      } else if (c == '}') {
        // The outermost group ends only with nothing but white space after.
        if (levels.size() == 2 && !bOuter) {
          if (!OnlySpaceAfter(i)) {
            ++i;
            continue;
          }
        }
        if (levels.size() > 1) levels.pop_back();
        note(++i);
      } else if (c != '\\' || i + 1 >= m_nSrc) {
        ++i;
      } else if (IsLetter(m_pSrc[i + 1]) || (m_pSrc[i + 1] == '*' && i + 2 < m_nSrc && m_pSrc[i + 2] == '\\')) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        const int j = ScanControlWord(m_pSrc, i, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
        const Keyword id = FindKeyword_(m_pSrc + nWordPos, nWordLen);
        if ((m_pSrc[i + 1] == '*' || IsDestinationKeyword_(id)) && levels.size() > 1 && !IsFallback(i) &&
            !((id == kwUpr || id == kwUd) && levels.back().bInDestination)) {
          Level& top = levels.back();
          const Level& parent = levels[levels.size() - 2];
          top.bUpr = id == kwUpr;
          top.bInDestination = parent.bInDestination || MakesDestination(m_pSrc, i, nWordPos, nWordLen);
          if (id == kwUd && parent.bUpr && parent.bHasUd && !parent.bAnsi) top.bAnsi = false;
        }
        i = j;
        note(i);
      } else {
        i += m_pSrc[i + 1] == '\'' ? 4 : 2;
      }
    }
  }

  // Whether the source at nPos is skipped as the fallback of a \uN.
  bool IsFallback(int nPos) const {
    const CharRange* p = FallbackFrom(nPos);
    return p != nullptr && nPos < p->Pos + p->Len;
  }
  // False where the source at nPos cannot be a fallback, without the table
  // of them: where every skip count is 1, only what comes right after a
  // \uN escape is one.
  bool MayBeFallback(int nPos) const {
    (void)UnicodeSkipAt(nPos);
    if (!m_Skips.empty()) return true;
    int j = nPos;
    if (j > 0 && m_pSrc[j - 1] == ' ') --j;
    while (j > 0 && IsDigit(m_pSrc[j - 1])) --j;
    if (j > 0 && m_pSrc[j - 1] == '-') --j;
    return j >= 2 && m_pSrc[j - 1] == 'u' && m_pSrc[j - 2] == '\\';
  }
  // Whether a fallback ends right before nPos.
  bool FallbackEndsAt(int nPos) const {
    const CharRange* p = FallbackFrom(nPos);
    return p != nullptr && p->Pos + p->Len == nPos;
  }
  // The last fallback that begins at or before nPos, or null.
  const CharRange* FallbackFrom(int nPos) const {
    const std::vector<CharRange>& all = Fallbacks();
    auto it = std::upper_bound(all.begin(), all.end(), nPos, [](int v, const CharRange& r) { return v < r.Pos; });
    return it == all.begin() ? nullptr : &*(it - 1);
  }
  // The fallbacks the \uN escapes of the document skip, in order, found in
  // one pass when first asked: a \u inside another's fallback is none.
  const std::vector<CharRange>& Fallbacks() const {
    if (m_bFallbacksFound) return m_Fallbacks;
    m_bFallbacksFound = true;
    // Only the words \u need reading: what else stands between them
    // changes no fallback but by its braces, which SkipFallback_ meets.
    const WordSearch search(m_pSrc, m_nSrc, "\\u");
    int nCovered = 0;  // fallbacks end here
    for (int b = search.Next(0); b >= 0; b = search.Next(b + 1)) {
      if (b + 2 < m_nSrc && IsLetter(m_pSrc[b + 2])) continue;
      if (b < nCovered || BackslashesBefore(m_pSrc, b) % 2 == 1) continue;
      if (b >= 2 && m_pSrc[b - 1] == '*' && m_pSrc[b - 2] == '\\' && BackslashesBefore(m_pSrc, b - 2) % 2 == 0) continue;
      int nWordPos = 0, nWordLen = 0;
      bool bHasParam = false;
      long long nParam = -1;
      const int j = ScanControlWord(m_pSrc, b, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
      const int nAfter = SkipFallback_(m_pSrc, m_nSrc, j, UnicodeSkipAt(b));
      nCovered = nAfter < 0 ? m_nSrc : nAfter;
      if (nCovered > j) m_Fallbacks.push_back(CharRange{j, nCovered - j});
    }
    return m_Fallbacks;
  }

  // The \cell or \nestcell whose tab the \row or \nestrow that made piece
  // k silenced: the last one between the piece before and the row word.
  bool FindCellSilencedBy(int k, int& nCell, int& nCellEnd) {
    if (!IsRowPiece(k)) return false;
    const CharRange& s = Source(k);
    int nWordPos = 0, nWordLen = 0;
    bool bHasParam = false;
    long long nParam = -1;
    const int nFrom = k > 0 ? Source(k - 1).Pos + Source(k - 1).Len : 0;
    bool bFound = false;
    for (int i = nFrom; i < s.Pos;) {
      if (m_pSrc[i] != '\\' || i + 1 >= s.Pos) {
        ++i;
      } else if (!IsLetter(m_pSrc[i + 1])) {
        i += 2;
      } else {
        const int j = ScanControlWord(m_pSrc, i, s.Pos, nWordPos, nWordLen, bHasParam, nParam);
        // Either row word drops the waiting tab, whichever cell word made it.
        const bool bCell = IsCellWord(FindKeyword_(m_pSrc + nWordPos, nWordLen));
        // A cell word in a group that became a destination (after a \*,
        // say) made no tab.
        if (bCell && OutsideDestination(i) == i && !InDestinationAt(i)) {
          nCell = i;
          nCellEnd = j;
          bFound = true;
        }
        i = j;
      }
    }
    return bFound;
  }

  void TranslateEntry(const TextReplacementT<wchar_t>& entry, std::vector<SourceEntry>& entries) {
    const int nPos = entry.Pos;
    const int nLen = entry.Len;
    const LightStringT<wchar_t> text(entry.Text);
    QUARN_ASSERT_IN(kModule, nLen >= 0);
    if (nLen == 0) {
      // An insertion lands in the piece that holds its position, or after
      // the last piece at the end of the text.
      if (PieceCount() == 0 || nPos == m_nPlain) {
        if (nPos < 0) (void)m_Table.GetAt(-1);
        if (nPos > m_nPlain) ThrowAssertException("ch != '\\0'", kModule, __LINE__);
        if (PieceCount() == 0) {
          int nAt = EndOfDocumentText();
          Add(entries, nAt, nAt, text);
        } else {
          int k = PieceCount() - 1;
          ReplaceInPiece(k, Plain(k).Len, Plain(k).Len, text, entries);
        }
        return;
      }
      int k = PieceAt(nPos);
      ReplaceInPiece(k, nPos - Plain(k).Pos, nPos - Plain(k).Pos, text, entries);
      return;
    }
    const int nFirst = PieceAt(nPos);
    const int nLast = PieceAt(nPos + nLen - 1);
    // Pieces inside a destination (the line breaks of a header, say) take
    // no text: it would not be seen there. In a \upr group written anew
    // outside any destination they are text like the rest.
    const auto takesNoText = [&](int k) {
      if (!IsHidden(k)) return false;
      const DecodedPiece& d = Decode(k);
      return !d.bGroup || InDestinationAt(d.nWholePos);
    };
    int nLastVisible = -1;
    for (int k = nLast; k >= nFirst && nLastVisible < 0; --k)
      if (!takesNoText(k)) nLastVisible = k;
    int nOffset = 0;  // into the replacement text
    const int nText = text.GetLength();
    if (nLastVisible < 0 && nText > 0) {
      AddOutside(entries, PlaceForHiddenPieces(nFirst, nLast), text);
      nOffset = nText;
    }
    for (int k = nFirst; k <= nLast; ++k) {
      const CharRange& p = Plain(k);
      const int nFrom = std::max(nPos, p.Pos) - p.Pos;
      const int nTo = std::min(nPos + nLen, p.Pos + p.Len) - p.Pos;
      // Each piece but the last takes as many characters as it loses; the
      // last takes the rest. A surrogate pair stays in one piece.
      int nTake = k == nLastVisible ? nText - nOffset : std::min(nTo - nFrom, nText - nOffset);
      if (nTake < 0 || (k != nLastVisible && takesNoText(k))) nTake = 0;
      if (k != nLastVisible && nTake > 0 && nOffset + nTake < nText &&
          IsHighSurrogate(text.GetBuffer()[nOffset + nTake - 1]))
        ++nTake;
      ReplaceInPiece(k, nFrom, nTo, text.Mid(nOffset, nTake), entries);
      nOffset += nTake;
    }
  }

  bool IsHidden(int k) {
    if (m_pHidden == nullptr || m_pHidden->IsEmpty()) return false;
    const int nPos = Plain(k).Pos;
    const int* p = m_pHidden->GetData();
    if (!std::binary_search(p, p + m_pHidden->GetCount(), nPos)) return false;
    // A \upr group outside any destination is written anew from its plain
    // text, where the characters of its own destinations become text like
    // the rest.
    int nOpen = 0, nClose = 0;
    return !FindUprAround(Source(k).Pos, nOpen, nClose) || !IsUprVisible(nOpen);
  }

  // Whether the \upr group that opens at nOpen (one of m_Uprs) lies outside
  // any destination, and no word makes it one.
  bool IsUprVisible(int nOpen) {
    if (m_UprVisible.size() != m_Uprs.size()) FindVisibleUprs();
    auto it = std::lower_bound(m_Uprs.begin(), m_Uprs.end(), nOpen,
                               [](const CharRange& r, int v) { return r.Pos < v; });
    return it != m_Uprs.end() && it->Pos == nOpen && m_UprVisible[static_cast<size_t>(it - m_Uprs.begin())];
  }

  void FindVisibleUprs() {
    m_UprVisible.assign(m_Uprs.size(), false);
    struct Level {
      bool bDestination;
      int nUpr;  // index into m_Uprs of the group, or -1
    };
    std::vector<Level> levels;
    size_t nNext = 0;  // the next of m_Uprs to open
    for (int i = 0; i < m_nSrc;) {
      const char c = m_pSrc[i];
      if (c == '{') {
        const bool bParent = !levels.empty() && levels.back().bDestination;
        int nUpr = -1;
        while (nNext < m_Uprs.size() && m_Uprs[nNext].Pos < i) ++nNext;
        if (nNext < m_Uprs.size() && m_Uprs[nNext].Pos == i) {
          nUpr = static_cast<int>(nNext);
          m_UprVisible[nNext] = !bParent;
        }
        levels.push_back({bParent, nUpr});
        ++i;
      } else if (c == '}') {
        if (levels.size() == 1) {
          // The document's brace ends it only with nothing but white space after.
          if (!OnlySpaceAfter(i)) {
            ++i;
            continue;
          }
        }
        if (!levels.empty()) levels.pop_back();
        ++i;
      } else if (c != '\\' || i + 1 >= m_nSrc) {
        ++i;
      } else if (IsLetter(m_pSrc[i + 1]) || (m_pSrc[i + 1] == '*' && i + 2 < m_nSrc && m_pSrc[i + 2] == '\\')) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        const int j = ScanControlWord(m_pSrc, i, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
        if (!levels.empty() && MakesDestination(m_pSrc, i, nWordPos, nWordLen)) {
          levels.back().bDestination = true;
          // A \upr group that a word makes a destination from the middle
          // is taken for hidden as a whole.
          if (levels.back().nUpr >= 0) m_UprVisible[static_cast<size_t>(levels.back().nUpr)] = false;
        }
        i = j;
      } else {
        i += m_pSrc[i + 1] == '\'' ? 4 : 2;
      }
    }
  }

  // Where text for the pieces nFirst to nLast, all inside a destination,
  // goes: before the destination's group when none of its characters come
  // before them, after it when none come after them. Between two more of
  // its characters it has no place where it would be seen in order, and
  // goes before the group.
  int PlaceForHiddenPieces(int nFirst, int nLast) {
    const int nAt = FirstPlaceForHiddenPieces(nFirst, nLast);
    if (!InDestinationAt(nAt)) return nAt;
    // A group of the destination may have been taken for all of it (the
    // second picture of a font table that a word made one from the
    // middle): past the groups that close first the text may be seen.
    const int nAfter = AfterHiddenPieces(nLast, nAt);
    return InDestinationAt(nAfter) ? nAt : nAfter;
  }
  int FirstPlaceForHiddenPieces(int nFirst, int nLast) {
    const int nPos = Source(nFirst).Pos;
    const int nAt = OutsideDestination(nPos);
    const bool bNext = nLast + 1 < PieceCount();
    if (nAt == nPos) {
      // A group that became a destination only after it began.
      if (nFirst == 0 || !IsHidden(nFirst - 1)) return BeforeDroppedRun(nFirst, PendingStartBefore(nFirst, nPos, false));
      return AfterHiddenPieces(nLast, nAt);
    }
    // The group may lie in one that became a destination from the middle.
    if (nFirst == 0 || OutsideDestination(Source(nFirst - 1).Pos) != nAt) {
      // Where a hidden piece before lies outside this destination group,
      // the group itself lies in one that became a destination later.
      if (nFirst > 0 && IsHidden(nFirst - 1) && OutsideDestination(Source(nFirst - 1).Pos) == Source(nFirst - 1).Pos)
        return AfterHiddenPieces(nLast, nAt);
      return BeforeDroppedRun(nFirst, PendingStartBefore(nFirst, nAt, true));
    }
    if (bNext && OutsideDestination(Source(nLast + 1).Pos) == nAt) return nAt;
    const CharRange& group = *(std::upper_bound(m_Destinations.begin(), m_Destinations.end(), nAt,
                                                [](int v, const CharRange& r) { return v < r.Pos; }) -
                               1);
    // Past a group that lies in one that became a destination from the
    // middle, the text would still be hidden.
    const int nEnd = group.Pos + group.Len;
    return InDestinationAt(nEnd) ? AfterHiddenPieces(nLast, nAt) : nEnd;
  }

  // After the groups that close before the next visible piece, where the
  // pieces lie in a group that became a destination only after it began
  // (with a hidden piece of it before them); else where a word before that
  // piece ends the destination; else at nAt.
  int AfterHiddenPieces(int nLast, int nAt) {
    if (nLast + 1 >= PieceCount() || IsHidden(nLast + 1)) return nAt;
    const CharRange& last = Source(nLast);
    const int nNext = Source(nLast + 1).Pos;
    int nClose = 0;
    if (FindGroupEnd(last.Pos + last.Len, nClose) && nClose < nNext) {
      // The pieces may lie deeper in the group that became one: all of
      // it ends before the next piece, and so does every group that
      // closes before that piece.
      int nOuter = 0;
      while (FindGroupEnd(nClose + 1, nOuter) && nOuter < nNext) nClose = nOuter;
      return ShownFrom(nClose + 1, nNext);
    }
    const int nShown = ShownFrom(last.Pos + last.Len, nNext);
    return InDestinationAt(nShown) ? nAt : nShown;
  }

  // The first place from nFrom up to nTo where text would be seen: past
  // the group ends, the group may still be a destination that a later
  // word (a rename to nesttableprops) ends. nFrom when there is none.
  int ShownFrom(int nFrom, int nTo) {
    if (!InDestinationAt(nFrom)) return nFrom;
    std::vector<bool> levels = DestinationLevelsAt(nFrom);
    bool bCell = false;
    for (int i = nFrom; i < nTo;) {
      i = ScanDestinationLevels(i, i + 1, m_nSrc, levels, false, bCell);
      if (!levels.back() && i <= nTo) return i;
    }
    return nFrom;
  }

  // Whether source position nPos lies in a destination (a word may make a
  // group one from the middle).
  bool InDestinationAt(int nPos) { return DestinationLevelsAt(nPos).back(); }
  // Whether each group open at nPos is a destination, from a scan from the
  // document's start. Calls come in source order mostly: the scan goes on
  // from the last one.
  const std::vector<bool>& DestinationLevelsAt(int nPos) {
    if (nPos < m_nDestinationScanAt) {
      m_nDestinationScanAt = 0;
      m_DestinationScanLevels.assign(1, false);
    }
    bool bCell = false;
    m_nDestinationScanAt =
        ScanDestinationLevels(m_nDestinationScanAt, nPos, m_nSrc, m_DestinationScanLevels, false, bCell);
    return m_DestinationScanLevels;
  }

  // The '}' that closes the group open at nFrom.
  bool FindGroupEnd(int nFrom, int& nClose) const {
    int nDepth = 0;
    for (int i = nFrom; i < m_nSrc;) {
      const char c = m_pSrc[i];
      if (c == '{') {
        ++nDepth;
      } else if (c == '}') {
        if (nDepth-- == 0) {
          nClose = i;
          return true;
        }
      } else if (c == '\\') {
        if (i + 1 < m_nSrc && IsLetter(m_pSrc[i + 1])) {
          int nWordPos = 0, nWordLen = 0;
          bool bHasParam = false;
          long long nParam = -1;
          i = ScanControlWord(m_pSrc, i, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
          continue;
        }
        ++i;
      }
      ++i;
    }
    return false;
  }

  // Text put at nAt, right before a header group, would keep the reader
  // from dropping the raw text before it: it goes before that text.
  int BeforeDroppedRun(int k, int nAt) const {
    if (!FollowsHeaderGroup_(m_pSrc, m_nSrc, nAt)) return nAt;
    return RunStartFrom(k > 0 ? std::min(Source(k - 1).Pos + Source(k - 1).Len, nAt) : 0, nAt);
  }
  // Where the raw text run that ends at nAt begins, from a token boundary
  // nFrom before it.
  int RunStartFrom(int nFrom, int nAt) const {
    int nRun = nFrom;
    for (int i = nFrom; i < nAt;) {
      const char c = m_pSrc[i];
      if (c == '{' || c == '}') {
        nRun = ++i;
      } else if (c != '\\' || i + 1 >= nAt) {
        ++i;
      } else if (IsLetter(m_pSrc[i + 1])) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        nRun = i = ScanControlWord(m_pSrc, i, nAt, nWordPos, nWordLen, bHasParam, nParam);
      } else {
        nRun = i = std::min(i + (m_pSrc[i + 1] == '\'' ? 4 : 2), nAt);
      }
    }
    return nRun;
  }

  // Where text for a piece inside a group that became a destination only
  // after it began goes: right before the word that named it (after the
  // last brace or word before that word, which the reader reported up to
  // there), or before the piece when the piece names it, at or after the
  // end of the piece before.
  // nTo: where the text would go otherwise (the piece itself, or before
  // a destination group in such a group); bAtGroup: it is before a group.
  int PendingStartBefore(int k, int nTo, bool bAtGroup) const {
    const int nFrom = std::min(k > 0 ? Source(k - 1).Pos + Source(k - 1).Len : 0, nTo);
    struct Level {
      int nLast;   // where held text may begin
      int nNamed;  // where it began when a word named the group, or -1
    };
    std::vector<Level> levels{{nFrom, -1}};
    bool bAfterUnicode = false;
    for (int i = nFrom; i < nTo;) {
      const char c = m_pSrc[i];
      if (c == '{') {
        levels.back().nLast = i + 1;
        levels.push_back({i + 1, -1});
        ++i;
      } else if (c == '}') {
        levels.pop_back();
        if (levels.empty()) levels.push_back({i + 1, -1});
        levels.back().nLast = i + 1;
        ++i;
      } else if (c != '\\' || i + 1 >= nTo) {
        ++i;
      } else if (m_pSrc[i + 1] == '\'') {
        i += 4;
      } else if (m_pSrc[i + 1] == '\\' || m_pSrc[i + 1] == '{' || m_pSrc[i + 1] == '}' ||
                 (m_pSrc[i + 1] == '*' && !(i + 2 < nTo && m_pSrc[i + 2] == '\\'))) {
        i += 2;
      } else if (IsLetter(m_pSrc[i + 1]) || m_pSrc[i + 1] == '*') {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        const int j = ScanControlWord(m_pSrc, i, nTo, nWordPos, nWordLen, bHasParam, nParam);
        const Keyword id = FindKeyword_(m_pSrc + nWordPos, nWordLen);
        const bool bNames = m_pSrc[i + 1] == '*' || (IsDestinationKeyword_(id) &&
                                                     IsDestinationName_(LightStringT<char>(m_pSrc + nWordPos, nWordLen)));
        if (bNames && levels.back().nNamed < 0) levels.back().nNamed = levels.back().nLast;
        const bool bUnicode = nWordLen == 1 && m_pSrc[nWordPos] == 'u';
        // The word or symbol after \uN may be its fallback, which reports
        // nothing: the text may have begun before.
        if (!bUnicode && !bAfterUnicode) levels.back().nLast = j;
        bAfterUnicode = bUnicode;
        i = j;
        continue;
      } else {
        i += 2;
        if (!bAfterUnicode) levels.back().nLast = i;
      }
      bAfterUnicode = false;
    }
    for (const Level& level : levels)
      if (level.nNamed >= 0) return level.nNamed;
    return bAtGroup ? nTo : std::min(levels.back().nLast, nTo);
  }

  int OutsideDestination(int nPos) {
    if (!m_bDestinationsFound) {
      FindDestinationGroups(m_pSrc, m_nSrc, m_Destinations);
      m_bDestinationsFound = true;
    }
    auto it = std::upper_bound(m_Destinations.begin(), m_Destinations.end(), nPos,
                               [](int v, const CharRange& r) { return v < r.Pos; });
    if (it == m_Destinations.begin()) return nPos;
    --it;
    return nPos < it->Pos + it->Len ? it->Pos : nPos;
  }

  static bool IsHighSurrogate(wchar_t c) noexcept {
    unsigned u = strings_internal::Unit_(c);
    return u >= 0xD800 && u <= 0xDBFF;
  }

  // Where text goes in a document without plain text: before the brace
  // that closes the document, or at the end when there is none.
  int EndOfDocumentText() const {
    int j = m_nSrc;
    while (j > 0 && (IsSpace(m_pSrc[j - 1]) || m_pSrc[j - 1] == '\0')) --j;
    if (j > 0 && m_pSrc[j - 1] == '}' && BackslashesBefore(m_pSrc, j - 1) % 2 == 0) return j - 1;
    return m_nSrc;
  }

  // The brace of a group that goes may have ended the fallback of a \uN:
  // an empty group still does, also where no text is left (a group the
  // text begins with does).
  void KeepFallbackEnd(SourceEntry& e) const {
    if (!e.text.IsEmpty() && e.text.GetBuffer()[0] == '{') return;
    // A long fallback (a large \uc count) is found in the table of them.
    if (!FallbackEndsAt(e.nPos) && !FallbackReaches(m_pSrc, e.nPos)) return;
    StringT<char> text("{}", 2);
    text.Append(e.text.GetBuffer(), e.text.GetLength());
    if (e.text.IsEmpty()) e.bEndsInText = false;
    e.text = std::move(text);
  }

  // Pieces that could not be decoded are written anew from their plain
  // text with all their replacements, in one entry each.
  void FlushWholePieces(std::vector<SourceEntry>& entries) {
    int nDone = -1;  // pieces up to here are written
    for (auto& [k, parts] : m_WholePieces) {
      if (k <= nDone) continue;
      const DecodedPiece& d = Decode(k);
      SourceEntry entry{d.nWholePos, d.nWholeEnd - d.nWholePos, StringT<char>()};
      // A \upr group goes with all the pieces it holds, in order.
      int nFirst = k, nLast = k;
      if (d.bGroup) {
        const auto inside = [&](int j) {
          return Source(j).Pos >= entry.nPos && Source(j).Pos < entry.nPos + entry.nLen;
        };
        while (nFirst > 0 && inside(nFirst - 1)) --nFirst;
        while (nLast + 1 < PieceCount() && inside(nLast + 1)) ++nLast;
      }
      // What the group held that applies to the rest of the document goes
      // where it was, in groups of its own.
      std::vector<CharRange> kept;
      if (d.bGroup) FindDocumentSettings(entry.nPos, entry.nPos + entry.nLen, kept);
      size_t nKept = 0;
      const auto keepBefore = [&](int nPos) {
        for (; nKept < kept.size() && kept[nKept].Pos < nPos; ++nKept) {
          entry.text.Append('{');
          AppendSettings(kept[nKept], entry.text);
          entry.text.Append('}');
          entry.bEndsInText = false;
        }
      };
      for (int j = nFirst; j <= nLast; ++j) {
        const CharRange& p = Plain(j);
        keepBefore(Source(j).Pos);
        const LightStringT<wchar_t> plain(m_pPlain + p.Pos, p.Len);
        // The break a control word made is written as a break again.
        const CharRange& src = Source(j);
        const bool bBreak = src.Len >= 2 && m_pSrc[src.Pos] == '\\' && IsControlPiece(src);
        int nAt = 0;
        auto it = m_WholePieces.find(j);
        if (it != m_WholePieces.end()) {
          for (const PiecePart& part : it->second) {
            m_Encoder.Append(entry.text, plain.Mid(nAt, part.nFrom - nAt), bBreak, entry.bEndsInText);
            m_Encoder.Append(entry.text, part.text, true, entry.bEndsInText);
            nAt = part.nTo;
          }
        }
        m_Encoder.Append(entry.text, plain.Mid(nAt), bBreak, entry.bEndsInText);
      }
      keepBefore(m_nSrc + 1);
      if (d.bGroup && FollowsDocumentUpr(entry.nPos) && HasUdWord(entry.nPos, entry.nPos + entry.nLen)) {
        // A \ud word of the group told that the document's group has a
        // Unicode alternative, which hides the document's other groups: a
        // ud group of the new text still tells it.
        StringT<char> text("{\\ud ", 5);
        text.Append(entry.text.GetBuffer(), entry.text.GetLength());
        text.Append('}');
        entry.text = std::move(text);
        entry.bEndsInText = false;
        // It is a group of its own, which must stay the document's child.
        entry.bGrouped = true;
      }
      if (d.bGroup && FollowsHeaderGroup_(m_pSrc, m_nSrc, entry.nPos)) {
        // The group opened as a header group, before which the reader drops
        // a text run: an empty one of its kind still does (without white
        // space after "{\*", which would be text in it).
        StringT<char> text("{", 1);
        int i = entry.nPos + 1;
        if (i + 1 < m_nSrc && m_pSrc[i] == '\\' && m_pSrc[i + 1] == '*') {
          text.Append("\\*", 2);
          for (i += 2; i < m_nSrc && IsSpace(m_pSrc[i]);) ++i;
        }
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        ScanControlWord(m_pSrc, i, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
        text.Append(m_pSrc + i, nWordPos + nWordLen - i);
        text.Append('}');
        text.Append(entry.text.GetBuffer(), entry.text.GetLength());
        entry.text = std::move(text);
      }
      if (d.bGroup) KeepFallbackEnd(entry);
      nDone = nLast;
      entries.push_back(std::move(entry));
    }
    m_WholePieces.clear();
  }

  // Whether the group [nFrom, nTo) has a \ud word at its own level.
  bool HasUdWord(int nFrom, int nTo) const {
    int nDepth = 0;
    for (int i = nFrom; i < nTo;) {
      const char c = m_pSrc[i];
      if (c == '{' || c == '}') {
        nDepth += c == '{' ? 1 : -1;
        ++i;
      } else if (c != '\\' || i + 1 >= nTo) {
        ++i;
      } else if (IsLetter(m_pSrc[i + 1]) || (m_pSrc[i + 1] == '*' && i + 2 < nTo && m_pSrc[i + 2] == '\\')) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        const int j = ScanControlWord(m_pSrc, i, nTo, nWordPos, nWordLen, bHasParam, nParam);
        // A \ud that a \uN skips as its fallback tells nothing.
        if (nDepth == 1 && FindKeyword_(m_pSrc + nWordPos, nWordLen) == kwUd && !IsFallback(i)) return true;
        i = j;
      } else {
        i += m_pSrc[i + 1] == '\'' ? 4 : 2;
      }
    }
    return false;
  }

  // What a group written anew held that applies to the rest of the
  // document: its \deff words (with their delimiter) and font tables.
  void FindDocumentSettings(int nFrom, int nTo, std::vector<CharRange>& kept) {
    struct Open {
      int nPos;
      bool bFontTable;  // \fonttbl stood at its own level
    };
    std::vector<Open> open;
    std::vector<CharRange> tables;
    for (int i = nFrom; i < nTo;) {
      const char c = m_pSrc[i];
      if (c == '{') {
        open.push_back({i, false});
        ++i;
      } else if (c == '}') {
        if (!open.empty()) {
          if (open.back().bFontTable) tables.push_back(CharRange{open.back().nPos, i + 1 - open.back().nPos});
          open.pop_back();
        }
        ++i;
      } else if (c != '\\' || i + 1 >= nTo) {
        ++i;
      } else if (IsLetter(m_pSrc[i + 1]) || (m_pSrc[i + 1] == '*' && i + 2 < nTo && m_pSrc[i + 2] == '\\')) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        const int j = ScanControlWord(m_pSrc, i, nTo, nWordPos, nWordLen, bHasParam, nParam);
        if (IsEscapeWord(i, nWordPos, nWordLen)) {
          // What the reader skips as the escape's fallback sets nothing.
          i = AfterFallback(i, j, nTo);
          continue;
        }
        // Its group's brace delimits the word.
        if (nWordLen == 4 && std::memcmp(m_pSrc + nWordPos, "deff", 4) == 0) kept.push_back(CharRange{i, j - i});
        if (nWordLen == 7 && std::memcmp(m_pSrc + nWordPos, "fonttbl", 7) == 0 && !open.empty())
          open.back().bFontTable = true;
        i = j;
      } else {
        i += m_pSrc[i + 1] == '\'' ? 4 : 2;
      }
    }
    // Inside a font table the group's own font words define fonts: it is
    // kept as a table is.
    if (m_pSrc[nFrom] == '{' && InFontTableAt(nFrom)) tables.push_back(CharRange{nFrom, nTo - nFrom});
    // Tables close inner first: of nested ones the outermost is kept.
    std::sort(tables.begin(), tables.end(), [](const CharRange& a, const CharRange& b) { return a.Pos < b.Pos; });
    int nCovered = -1;
    for (const CharRange& t : tables) {
      if (t.Pos < nCovered) continue;
      kept.push_back(t);
      nCovered = t.Pos + t.Len;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const CharRange& a, const CharRange& b) { return a.Pos < b.Pos; });
  }

  // Whether the groups open at nPos lie in a font table: a \fonttbl word
  // marks its group and the groups inside it. Calls come in source order
  // mostly: the scan goes on from the last one.
  bool InFontTableAt(int nPos) {
    if (nPos < m_nFontScanAt) {
      m_nFontScanAt = 0;
      m_FontScanLevels.assign(1, false);
    }
    std::vector<bool>& levels = m_FontScanLevels;
    m_nFontScanAt = ScanLevels(m_nFontScanAt, nPos, m_nSrc, levels, [&](int t, int nWordPos, int nWordLen) {
      if (nWordLen == 7 && std::memcmp(m_pSrc + nWordPos, "fonttbl", 7) == 0 && !IsFallback(t)) levels.back() = true;
      return false;
    });
    return levels.back();
  }

  // Whether the control word at i (its letters at nWordPos) is a \uN
  // escape, and where the fallback after it (from j) ends, before nTo.
  bool IsEscapeWord(int i, int nWordPos, int nWordLen) const {
    return nWordLen == 1 && m_pSrc[nWordPos] == 'u' && m_pSrc[i + 1] != '*';
  }
  int AfterFallback(int i, int j, int nTo) const {
    const int nAfter = SkipFallback_(m_pSrc, nTo, j, UnicodeSkipAt(i));
    return nAfter < 0 ? nTo : nAfter;
  }

  // A kept \deff word as it is; of a kept font table its groups and the
  // words that give fonts their code pages, which make no characters: the
  // characters it made are written with the rest of the group's text.
  void AppendSettings(const CharRange& r, StringT<char>& text) const {
    if (m_pSrc[r.Pos] != '{') {
      text.Append(m_pSrc + r.Pos, r.Len);
      // The reader takes a '-' without digits after the word for 0.
      const int nEnd = r.Pos + r.Len;
      if (nEnd < m_nSrc && m_pSrc[nEnd] == '-' && IsLetter(m_pSrc[nEnd - 1])) text.Append('0');
      return;
    }
    const int nTo = r.Pos + r.Len;
    for (int i = r.Pos; i < nTo;) {
      const char c = m_pSrc[i];
      if (c == '{' || c == '}') {
        text.Append(c);
        ++i;
      } else if (c != '\\' || i + 1 >= nTo) {
        ++i;
      } else if (IsLetter(m_pSrc[i + 1]) || (m_pSrc[i + 1] == '*' && i + 2 < nTo && m_pSrc[i + 2] == '\\')) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        const int j = ScanControlWord(m_pSrc, i, nTo, nWordPos, nWordLen, bHasParam, nParam);
        if (IsEscapeWord(i, nWordPos, nWordLen)) {
          i = AfterFallback(i, j, nTo);
          continue;
        }
        const LightStringT<char> word(m_pSrc + nWordPos, nWordLen);
        if (word == LightStringT<char>("fonttbl", 7) || word == LightStringT<char>("f", 1) ||
            word == LightStringT<char>("fcharset", 8)) {
          text.Append(m_pSrc + i, j - i);
          // The reader takes a '-' without digits after the word for 0.
          if (!bHasParam && j < nTo && m_pSrc[j] == '-') text.Append('0');
          if (m_pSrc[j - 1] != ' ') text.Append(' ');
        }
        i = j;
      } else {
        i += m_pSrc[i + 1] == '\'' ? 4 : 2;
      }
    }
  }

  // White space between "{\*" and the word of a header group is all
  // that may stand there for the group to stay one, before which the
  // reader drops the text run. Other text for it goes after the word, or
  // where the word makes the group a destination, before the group (else
  // after it).
  // The moved text goes right after its entry, so that sorting keeps it
  // before what later entries at the same place write.
  void KeepHeaderGroupsOpening(std::vector<SourceEntry>& entries) {
    // In order, so that the entries near one are found by a search.
    const auto byPos = [](const SourceEntry& a, const SourceEntry& b) { return a.nPos < b.nPos; };
    if (!std::is_sorted(entries.begin(), entries.end(), byPos)) std::stable_sort(entries.begin(), entries.end(), byPos);
    std::vector<std::pair<size_t, SourceEntry>> moves;  // what goes after entry first
    for (size_t k = 0; k < entries.size(); ++k) {
      SourceEntry& e = entries[k];
      if (e.text.IsEmpty() || IsSpaceOnly(e.text)) continue;
      int nStar = e.nPos;
      while (nStar > 0 && IsSpace(m_pSrc[nStar - 1])) --nStar;
      if (!EndsInBareStar(m_pSrc, nStar)) continue;
      int nOpen = nStar - 2;
      while (nOpen > 0 && IsSpace(m_pSrc[nOpen - 1])) --nOpen;
      if (nOpen == 0 || m_pSrc[nOpen - 1] != '{' || !FollowsHeaderGroup_(m_pSrc, m_nSrc, nOpen - 1)) continue;
      int nWord = e.nPos + e.nLen;
      while (nWord < m_nSrc && IsSpace(m_pSrc[nWord])) ++nWord;
      if (nWord >= m_nSrc || m_pSrc[nWord] != '\\') continue;
      int nWordPos = 0, nWordLen = 0;
      bool bHasParam = false;
      long long nParam = -1;
      int nAt = ScanControlWord(m_pSrc, nWord, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
      int nClose = 0;
      if (MakesDestination(m_pSrc, nWord, nWordPos, nWordLen)) {
        if (TextBeforeDestinationHeader(entries, k, nOpen - 1, nStar, moves)) continue;
        if (!FindGroupEnd(nOpen, nClose)) continue;
        nAt = nClose + 1;
      }
      SourceEntry moved{nAt, 0, std::move(e.text)};
      moved.bEndsInText = e.bEndsInText;
      e.text = StringT<char>();
      e.bEndsInText = false;
      // What stands between the entry and the word, white space and the
      // text of later entries there, comes after the entry's text: it moves
      // along.
      int nRest = e.nPos + e.nLen;
      const auto blanksTo = [&](int nTo) {
        if (nRest < nTo && MoveWhiteSpace(nRest, nTo, moved)) moves.emplace_back(k, SourceEntry{nRest, nTo - nRest, StringT<char>()});
        nRest = std::max(nRest, nTo);
      };
      for (size_t m = FirstEntryFrom(entries, nRest); m < entries.size() && entries[m].nPos < nWord; ++m) {
        if (m == k) continue;
        SourceEntry& x = entries[m];
        blanksTo(x.nPos);
        if (!x.text.IsEmpty()) {
          moved.text.Append(x.text.GetBuffer(), x.text.GetLength());
          moved.bEndsInText = x.bEndsInText;
          x.text = StringT<char>();
          x.bEndsInText = false;
        }
        nRest = std::max(nRest, x.nPos + x.nLen);
      }
      blanksTo(nWord);
      moves.emplace_back(k, std::move(moved));
    }
    if (moves.empty()) return;
    std::vector<SourceEntry> all;
    all.reserve(entries.size() + moves.size());
    size_t m = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
      all.push_back(std::move(entries[k]));
      for (; m < moves.size() && moves[m].first == k; ++m) all.push_back(std::move(moves[m].second));
    }
    entries.swap(all);
  }
  // Of a header group that is a destination, the breaks and symbols
  // inside still make text: entry k's text goes before the group instead,
  // in a group of its own with the white space before it in the group
  // (from nLead, after the "\\*"), and before the text run that the reader
  // drops there. False where it cannot (a line break in that white space,
  // or another entry with text there): the text then goes after the group.
  bool TextBeforeDestinationHeader(std::vector<SourceEntry>& entries, size_t k, int nBrace, int nLead,
                                   std::vector<std::pair<size_t, SourceEntry>>& moves) {
    SourceEntry& e = entries[k];
    if (std::any_of(m_pSrc + nLead, m_pSrc + e.nPos, [](char c) { return c == '\r' || c == '\n'; })) return false;
    // Entries there that remove their white space, or moved their text
    // here before, leave the rest of it.
    std::vector<bool> taken(static_cast<size_t>(e.nPos - nLead), false);
    size_t m = FirstEntryFrom(entries, nLead);
    while (m > 0 && entries[m - 1].nPos + entries[m - 1].nLen > nLead) --m;
    for (; m < entries.size() && entries[m].nPos < e.nPos; ++m) {
      const SourceEntry& x = entries[m];
      if (m == k || x.nPos + x.nLen <= nLead) continue;
      if (!x.text.IsEmpty()) return false;
      for (int i = std::max(x.nPos, nLead); i < std::min(x.nPos + x.nLen, e.nPos); ++i) taken[static_cast<size_t>(i - nLead)] = true;
    }
    // The reader drops the run only in the outermost group.
    int nFrom = nBrace;
    if (DestinationLevelsAt(nBrace).size() == 2 && !HasOuterGroup()) {
      while (nFrom > 0 && !((m_pSrc[nFrom - 1] == '{' || m_pSrc[nFrom - 1] == '}') &&
                            BackslashesBefore(m_pSrc, nFrom - 1) % 2 == 0))
        --nFrom;
      nFrom = RunStartFrom(nFrom, nBrace);
    }
    SourceEntry moved{nFrom, 0, StringT<char>("{", 1)};
    for (int i = nLead; i < e.nPos;) {
      if (taken[static_cast<size_t>(i - nLead)]) {
        ++i;
        continue;
      }
      int j = i;
      while (j < e.nPos && !taken[static_cast<size_t>(j - nLead)]) ++j;
      if (MoveWhiteSpace(i, j, moved)) moves.emplace_back(k, SourceEntry{i, j - i, StringT<char>()});
      i = j;
    }
    moved.text.Append(e.text.GetBuffer(), e.text.GetLength());
    moved.text.Append('}');
    moved.bEndsInText = false;
    moved.bGrouped = true;
    e.text = StringT<char>();
    e.bEndsInText = false;
    moves.emplace_back(k, std::move(moved));
    return true;
  }
  // Appends to moved the text that the raw white space [nFrom, nTo) made:
  // a raw line break as what it made (a carriage return that was text as
  // an escape, the rest as nothing). False, with nothing appended, where a
  // carriage return's reading is not known: the white space then stays.
  bool MoveWhiteSpace(int nFrom, int nTo, SourceEntry& moved) {
    std::wstring text;
    for (int j = nFrom; j < nTo; ++j) {
      if (m_pSrc[j] == '\n') continue;
      if (m_pSrc[j] != '\r') {
        text.push_back(static_cast<unsigned char>(m_pSrc[j]));
        continue;
      }
      const int nText = CarriageReturnMadeText(j);
      if (nText < 0) return false;
      if (nText > 0) text.push_back(L'\r');
    }
    m_Encoder.Append(moved.text, LightStringT<wchar_t>(text.data(), static_cast<int>(text.size())), false,
                     moved.bEndsInText);
    return true;
  }

  // The first of the entries, in order, that begins at nPos or later.
  static size_t FirstEntryFrom(const std::vector<SourceEntry>& entries, int nPos) {
    return static_cast<size_t>(std::lower_bound(entries.begin(), entries.end(), nPos,
                                                [](const SourceEntry& x, int v) { return x.nPos < v; }) -
                               entries.begin());
  }
  static bool IsSpaceOnly(const StringT<char>& text) noexcept {
    const char* t = text.GetBuffer();
    return std::all_of(t, t + text.GetLength(), [](char c) { return IsSpace(c); });
  }

  // Orders the entries, joins those that overlap or touch (two
  // replacements in one control word, or an insertion inside one), and
  // keeps inserted text from running into a control word before it.
  void Finish(std::vector<SourceEntry>& entries, ArrayT<TextReplacementT<char>>& sourcePlan) {
    const auto byPos = [](const SourceEntry& a, const SourceEntry& b) { return a.nPos < b.nPos; };
    KeepHeaderGroupsOpening(entries);
    if (!std::is_sorted(entries.begin(), entries.end(), byPos)) std::stable_sort(entries.begin(), entries.end(), byPos);
    std::vector<SourceEntry> merged;
    merged.reserve(entries.size());
    for (SourceEntry& e : entries) {
      if (!merged.empty()) {
        SourceEntry& last = merged.back();
        const int nLastEnd = last.nPos + last.nLen;
        if (e.nPos <= nLastEnd) {
          const int nEnd = std::max(nLastEnd, e.nPos + e.nLen);
          last.bNamesGroup = last.bNamesGroup || e.bNamesGroup;
          last.bGrouped = (last.bGrouped || last.text.IsEmpty()) && (e.bGrouped || e.text.IsEmpty());
          if (!e.text.IsEmpty()) last.bEndsInText = e.bEndsInText;
          last.text.Append(e.text.GetBuffer(), e.text.GetLength());
          last.nLen = nEnd - last.nPos;
          continue;
        }
      }
      merged.push_back(std::move(e));
    }
    MovePrefixIntoDocument(merged);
    sourcePlan.SetCount(0);
    sourcePlan.PreAlloc(static_cast<int>(merged.size()));
    std::vector<SourceEntry> escapes;
    for (SourceEntry& e : merged) {
      // Taking breaks after an entry stops at the next one.
      const size_t nIndex = static_cast<size_t>(&e - merged.data());
      const int nLimit = nIndex + 1 < merged.size() ? merged[nIndex + 1].nPos : m_nSrc;
      // Raw line breaks after the replacement that the reader skipped (they
      // began a run) could join a run now, where a lone carriage return is
      // text: they go with the replacement.
      if (e.bEndsInText || e.text.IsEmpty()) {
        int nBreaks = e.nPos + e.nLen;
        while (nBreaks < nLimit && (m_pSrc[nBreaks] == '\r' || m_pSrc[nBreaks] == '\n')) ++nBreaks;
        if (nBreaks > e.nPos + e.nLen && BreaksMakeNoText(e.nPos + e.nLen, nBreaks)) e.nLen = nBreaks - e.nPos;
      }
      // So do the breaks before it that a run with text before them dropped
      // as its trailing ones, when the run now goes on past the replacement:
      // their lone carriage returns would be text.
      const int nPrevious = nIndex > 0 ? merged[nIndex - 1].nPos + merged[nIndex - 1].nLen : 0;
      // What follows, past entries after it that touch it and write nothing.
      size_t nLast = nIndex;
      int nAfter = e.nPos + e.nLen;
      while (merged[nLast].text.IsEmpty() && nLast + 1 < merged.size() && merged[nLast + 1].nPos == nAfter) {
        ++nLast;
        nAfter = merged[nLast].nPos + merged[nLast].nLen;
      }
      const StringT<char>& next = merged[nLast].text;
      const char cNext = !next.IsEmpty() ? next.GetBuffer()[0] : nAfter < m_nSrc ? m_pSrc[nAfter] : '}';
      if (cNext != '\\' && cNext != '{' && cNext != '}') {
        int nBreaks = e.nPos;
        while (nBreaks > nPrevious && (m_pSrc[nBreaks - 1] == '\r' || m_pSrc[nBreaks - 1] == '\n')) --nBreaks;
        // Line feeds and CR LF pairs go either way: only a lone one matters.
        bool bLone = false;
        for (int j = nBreaks; j < e.nPos && !bLone; ++j)
          bLone = m_pSrc[j] == '\r' && !(j + 1 < e.nPos && m_pSrc[j + 1] == '\n');
        if (bLone && RawTextBefore(nBreaks, nPrevious) && BreaksMakeNoText(nBreaks, e.nPos)) {
          e.nLen += e.nPos - nBreaks;
          e.nPos = nBreaks;
        }
      }
      if (!e.bEndsInText) EscapeCarriageReturnsAfter(e, nLimit);
      EscapeCarriageReturnsBefore(merged, nIndex, escapes);
      DropCarriageReturnsJoined(merged, nIndex, nLimit, escapes);
      EscapeTrailingCarriageReturns(e, nLimit, escapes);
    }
    if (!escapes.empty()) {
      // Two entries' runs may share breaks: each is escaped once.
      const auto byPos = [](const SourceEntry& a, const SourceEntry& b) { return a.nPos < b.nPos; };
      std::stable_sort(escapes.begin(), escapes.end(), byPos);
      escapes.erase(std::unique(escapes.begin(), escapes.end(),
                                [](const SourceEntry& a, const SourceEntry& b) { return a.nPos == b.nPos; }),
                    escapes.end());
      // A break that an entry took on the way (a later one, reaching back)
      // is gone with it.
      size_t m = 0;
      escapes.erase(std::remove_if(escapes.begin(), escapes.end(),
                                   [&](const SourceEntry& x) {
                                     while (m < merged.size() && merged[m].nPos + merged[m].nLen <= x.nPos) ++m;
                                     return m < merged.size() && merged[m].nPos <= x.nPos;
                                   }),
                    escapes.end());
      std::vector<SourceEntry> all;
      all.reserve(merged.size() + escapes.size());
      std::merge(std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()),
                 std::make_move_iterator(escapes.begin()), std::make_move_iterator(escapes.end()),
                 std::back_inserter(all), [](const SourceEntry& a, const SourceEntry& b) { return a.nPos < b.nPos; });
      merged = std::move(all);
    }
    // Moved before a \par, entries may touch the one before.
    LeaveParagraphBreaksSilent(merged);
    // Breaks taken may make entries touch: what stands before and after
    // each is known only once they are joined.
    size_t nJoined = 0;
    for (size_t k = 0; k < merged.size(); ++k) {
      SourceEntry& e = merged[k];
      if (nJoined > 0 && merged[nJoined - 1].nPos + merged[nJoined - 1].nLen == e.nPos) {
        SourceEntry& last = merged[nJoined - 1];
        last.bGrouped = (last.bGrouped || last.text.IsEmpty()) && (e.bGrouped || e.text.IsEmpty());
        last.bNamesGroup = last.bNamesGroup || e.bNamesGroup;
        if (!e.text.IsEmpty()) {
          last.bEndsInText = e.bEndsInText;
          last.bEndsInSilentPar = e.bEndsInSilentPar;
        }
        last.text.Append(e.text.GetBuffer(), e.text.GetLength());
        last.nLen += e.nLen;
        continue;
      }
      if (nJoined != k) merged[nJoined] = std::move(e);
      ++nJoined;
    }
    merged.resize(nJoined);
    // Escapes for breaks before entries that only now begin with a brace.
    std::vector<SourceEntry> late;
    // An entry before that now ends in a brace or word begins a new run
    // after it, which may lose the line feed whose text after it kept the
    // lone carriage returns among the breaks that end it.
    bool bRunBegunAnew = false;
    for (SourceEntry& e : merged) {
      const StringT<char> textBefore = e.text;
      if (SilencesParagraphBreak(merged, static_cast<size_t>(&e - merged.data()))) {
        // The \par would end the cell's last paragraph, whose break the
        // reader drops; an empty group keeps the two apart.
        StringT<char> text("{}", 2);
        text.Append(e.text.GetBuffer(), e.text.GetLength());
        e.text = std::move(text);
        if (e.text.GetLength() == 2) e.bEndsInText = false;
      }
      const bool bEndedInText = e.bEndsInText;
      const int nEnd = e.nPos + e.nLen;
      // A removal of raw text alone let nothing out.
      const bool bLetsOut = !e.text.IsEmpty() || !IsRawText(m_pSrc + e.nPos, e.nLen);
      if ((e.nLen > 0 || !e.text.IsEmpty()) && bLetsOut && !e.bNamesGroup && !(e.bGrouped && !e.text.IsEmpty()) &&
          NeedsOwnGroup(nEnd)) {
        // Text the reader would still hold when the document ends, or drop
        // before a header group, is closed in a group of its own; even with no text of its own, the empty group lets
        // out the text before it that a removed word let out.
        // Groups the text begins with are no part of that run (a \ud group
        // among them must stay where it is).
        const int nSplit = EndOfLastGroup(e.text);
        StringT<char> grouped(e.text.GetBuffer(), nSplit);
        grouped.Append("{", 1);
        grouped.Append(e.text.GetBuffer() + nSplit, e.text.GetLength() - nSplit);
        grouped.Append("}", 1);
        e.text = std::move(grouped);
        e.bEndsInText = false;
      }
      // Of a word that names its group, the text before the marker that
      // takes its place.
      static const char kMarker[] = "\\*\\shppict ";
      const int nMarker = static_cast<int>(sizeof kMarker) - 1;
      const bool bMarker = e.bNamesGroup && e.text.GetLength() >= nMarker &&
                           std::memcmp(e.text.GetBuffer() + e.text.GetLength() - nMarker, kMarker, nMarker) == 0;
      if ((!e.bNamesGroup || bMarker) && InAnsiAlternative(e.nPos) &&
          (HasGroupBrace(e.text.GetBuffer(), 0, e.text.GetLength() - (bMarker ? nMarker : 0)) ||
           HasGroupBrace(m_pSrc, e.nPos, e.nPos + e.nLen))) {
        // Groups of the document's own \upr group are its ANSI alternative,
        // which readers leave out once the group holds a Unicode one: text
        // put there in a group of its own would be lost, and a Unicode
        // alternative rewritten or removed would let the ANSI one show. The
        // text goes in a Unicode alternative of its own instead.
        // An empty header group the text begins with stays first, before
        // which the reader drops the text run as it did.
        const int nKeep = FollowsHeaderGroup_(e.text.GetBuffer(), e.text.GetLength(), 0) ? EndOfFirstGroup(e.text) : 0;
        const int nBody = e.text.GetLength() - (bMarker ? nMarker : 0);
        StringT<char> text(e.text.GetBuffer(), nKeep);
        text.Append("{\\*\\ud ", 7);
        text.Append(e.text.GetBuffer() + nKeep, nBody - nKeep);
        text.Append('}');
        if (bMarker) text.Append(kMarker, nMarker);
        e.text = std::move(text);
        e.bEndsInText = false;
      }
      if (!e.text.IsEmpty() && FollowsHeaderGroup_(e.text.GetBuffer(), e.text.GetLength(), 0) &&
          !FollowsHeaderGroup_(m_pSrc, m_nSrc, e.nPos) &&
          RawTextBefore(e.nPos, &e == merged.data() ? 0 : (&e - 1)->nPos + (&e - 1)->nLen)) {
        // A header group the text now begins with would drop the text run
        // before it, which was seen: an empty group keeps the two apart.
        StringT<char> text("{}", 2);
        text.Append(e.text.GetBuffer(), e.text.GetLength());
        e.text = std::move(text);
      }
      SeparateHeaderGroups(e.text);
      if (!e.bEndsInSilentPar && EndsInParagraphBreak(e.text) &&
          EndsCell_(m_pSrc, m_nSrc, CellTestFrom(merged, static_cast<size_t>(&e - merged.data()), nEnd))) {
        // A break the text ends with would end the cell's last paragraph,
        // which makes none: an empty group keeps it a break.
        e.text.Append("{}", 2);
        e.bEndsInText = false;
      }
      char next = !e.text.IsEmpty() ? e.text.GetBuffer()[0] : (nEnd < m_nSrc ? m_pSrc[nEnd] : '\0');
      if (e.nPos > 0 && m_pSrc[e.nPos] == '-' && IsLetter(m_pSrc[e.nPos - 1]) && EndsInBareControlWord(m_pSrc, e.nPos)) {
        // The reader takes a '-' without digits after a word as the
        // parameter 0, and the '-' itself as text: the word keeps its 0.
        StringT<char> text("0 ", 2);
        text.Append(e.text.GetBuffer(), e.text.GetLength());
        e.text = std::move(text);
      } else if (next == '\\' && EndsInBareStar(m_pSrc, e.nPos)) {
        // A \* that marks nothing would mark a word written after it. Where
        // it opens a header group, raw breaks keep it one (the reader looks
        // past white space there) and make no text.
        int nOpen = e.nPos - 2;
        while (nOpen > 0 && IsSpace(m_pSrc[nOpen - 1])) --nOpen;
        const bool bHeader = nOpen > 0 && m_pSrc[nOpen - 1] == '{' && FollowsHeaderGroup_(m_pSrc, m_nSrc, nOpen - 1);
        StringT<char> text(bHeader ? "\r\n" : "{}", 2);
        text.Append(e.text.GetBuffer(), e.text.GetLength());
        e.text = std::move(text);
      } else if (JoinsControlWord(next) && EndsInBareControlWord(m_pSrc, e.nPos)) {
        StringT<char> text(" ", 1);
        text.Append(e.text.GetBuffer(), e.text.GetLength());
        e.text = std::move(text);
      } else if (IsDigit(next) && e.nPos >= 2 && m_pSrc[e.nPos - 1] == '-' &&
                 EndsInBareControlWord(m_pSrc, e.nPos - 1)) {
        // A '-' right after a control word is text, but a digit after it
        // would make it the word's parameter: an empty group keeps them apart.
        StringT<char> text("{}", 2);
        text.Append(e.text.GetBuffer(), e.text.GetLength());
        e.text = std::move(text);
      } else if (NowOpensHeaderGroup(merged, static_cast<size_t>(&e - merged.data()))) {
        // What was left of a group now opens as a header group, before
        // which the reader drops the text run: an empty group keeps it
        // what it was.
        StringT<char> text("{}", 2);
        text.Append(e.text.GetBuffer(), e.text.GetLength());
        e.text = std::move(text);
      } else if (((next != '\\' && next != '{' && next != '}' && next != '\0') || StartsWithHexEscape(e, nEnd) ||
                  StartsWithByteAfterBareStar(e, nEnd)) &&
                 FollowsLoneLeadByte(merged, static_cast<size_t>(&e - merged.data()))) {
        // A lead byte that stood alone takes the next byte of text as its
        // trail: a group keeps it alone, where it reads as before.
        StringT<char> text("{}", 2);
        text.Append(e.text.GetBuffer(), e.text.GetLength());
        e.text = std::move(text);
      }
      if (bEndedInText && !e.bEndsInText) {
        // Now in a group of its own, the text no longer holds the carriage
        // returns after it in its run.
        const size_t nIndex = static_cast<size_t>(&e - merged.data());
        EscapeCarriageReturnsAfter(e, nIndex + 1 < merged.size() ? merged[nIndex + 1].nPos : m_nSrc);
      }
      const bool bChanged = !(textBefore == e.text);
      if ((!e.text.IsEmpty() && e.text.GetBuffer()[0] == '{' && bChanged) || bRunBegunAnew) {
        // The run before now ends at the group: its trailing breaks may
        // take lone carriage returns that it kept as text.
        EscapeCarriageReturnsBefore(merged, static_cast<size_t>(&e - merged.data()), late);
      }
      // The run goes on past an entry that writes raw text or nothing.
      const bool bGoesOn = e.text.IsEmpty() || (e.bEndsInText && IsRawText(e.text.GetBuffer(), e.text.GetLength()));
      bRunBegunAnew = (bRunBegunAnew && bGoesOn) || (bChanged && !bGoesOn);
    }
    if (!late.empty()) {
      const auto byPos = [](const SourceEntry& a, const SourceEntry& b) { return a.nPos < b.nPos; };
      std::stable_sort(late.begin(), late.end(), byPos);
      // Those already escaped, or taken by an entry, stay as they are.
      size_t m = 0;
      late.erase(std::remove_if(late.begin(), late.end(),
                                [&](const SourceEntry& x) {
                                  while (m < merged.size() && merged[m].nPos + merged[m].nLen <= x.nPos) ++m;
                                  return m < merged.size() && merged[m].nPos <= x.nPos && merged[m].nLen > 0;
                                }),
                 late.end());
      late.erase(std::unique(late.begin(), late.end(),
                             [](const SourceEntry& a, const SourceEntry& b) { return a.nPos == b.nPos; }),
                 late.end());
      std::vector<SourceEntry> all;
      all.reserve(merged.size() + late.size());
      std::merge(std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()),
                 std::make_move_iterator(late.begin()), std::make_move_iterator(late.end()), std::back_inserter(all),
                 byPos);
      merged = std::move(all);
    }
    for (const SourceEntry& e : merged) {
      if (e.nLen == 0 && e.text.IsEmpty()) continue;
      sourcePlan.Add(TextReplacementT<char>(e.nPos, e.nLen, e.text));
    }
  }

  // An empty header group written for a group anew, inside text that
  // joined entries write, would drop the text they write before it: an
  // empty group keeps the two apart.
  static void SeparateHeaderGroups(StringT<char>& text) {
    const char* t = text.GetBuffer();
    const int n = text.GetLength();
    int nDepth = 0;
    for (int i = 0; i < n; ++i) {
      if (t[i] == '\\') {
        ++i;
      } else if (t[i] == '}') {
        --nDepth;
      } else if (t[i] == '{') {
        if (nDepth == 0 && i > 0 && t[i - 1] != '}' && FollowsHeaderGroup_(t, n, i)) {
          StringT<char> separated(t, i);
          separated.Append("{}", 2);
          separated.Append(t + i, n - i);
          text = std::move(separated);
          SeparateHeaderGroups(text);
          return;
        }
        ++nDepth;
      }
    }
  }

  // Whether RTF text ends with a \par word (its delimiter, closing braces
  // and white space after it aside).
  static bool EndsInParagraphBreak(const StringT<char>& text) {
    int n = text.GetLength();
    const char* t = text.GetBuffer();
    // Closing braces and white space after it leave it the last thing
    // before what follows, as they do in the document.
    while (n > 0 && (IsSpace(t[n - 1]) || (t[n - 1] == '}' && BackslashesBefore(t, n - 1) % 2 == 0))) --n;
    return n >= 4 && std::memcmp(t + n - 4, "\\par", 4) == 0 && BackslashesBefore(t, n - 4) % 2 == 0;
  }

  // Where the group that RTF text begins with ends.
  static int EndOfFirstGroup(const StringT<char>& text) {
    const char* t = text.GetBuffer();
    int nDepth = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
      if (t[i] == '\\') {
        ++i;
      } else if (t[i] == '{') {
        ++nDepth;
      } else if (t[i] == '}' && --nDepth == 0) {
        return i + 1;
      }
    }
    return text.GetLength();
  }

  // Where the last group that RTF text closes at its own level ends (0 for none).
  static int EndOfLastGroup(const StringT<char>& text) {
    const char* t = text.GetBuffer();
    int nDepth = 0, nSplit = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
      if (t[i] == '\\') {
        ++i;
      } else if (t[i] == '{') {
        ++nDepth;
      } else if (t[i] == '}' && nDepth > 0 && --nDepth == 0) {
        nSplit = i + 1;
      }
    }
    return nSplit;
  }

  // Whether the entry, right after a group's brace, makes of that group a
  // header group that was none.
  bool NowOpensHeaderGroup(const std::vector<SourceEntry>& entries, size_t nIndex) const {
    const SourceEntry& e = entries[nIndex];
    int j = e.nPos;
    while (j > 0 && IsSpace(m_pSrc[j - 1])) --j;
    if (j >= 2 && m_pSrc[j - 1] == '*' && m_pSrc[j - 2] == '\\' && BackslashesBefore(m_pSrc, j - 1) % 2 == 1) j -= 2;
    if (j == 0 || m_pSrc[j - 1] != '{' || BackslashesBefore(m_pSrc, j - 1) % 2 == 1) return false;
    const int nOpen = j - 1;
    if (FollowsHeaderGroup_(m_pSrc, m_nSrc, nOpen)) return false;
    const int nEnd = e.nPos + e.nLen;
    StringT<char> joined(m_pSrc + nOpen, e.nPos - nOpen);
    joined.Append(e.text.GetBuffer(), e.text.GetLength());
    // As the entries after it leave what follows.
    int nAt = nEnd;
    for (size_t m = nIndex + 1; m < entries.size() && entries[m].nPos < nEnd + 32; ++m) {
      joined.Append(m_pSrc + nAt, entries[m].nPos - nAt);
      joined.Append(entries[m].text.GetBuffer(), entries[m].text.GetLength());
      nAt = entries[m].nPos + entries[m].nLen;
    }
    joined.Append(m_pSrc + nAt, std::min(m_nSrc - nAt, 32));
    return FollowsHeaderGroup_(joined.GetBuffer(), joined.GetLength(), 0);
  }

  // A lone raw carriage return is text only right after raw text of its
  // run: after anything else the reader would skip it, so those after the
  // entry that made text are written as escapes, which are text anywhere.
  // Line feeds it skipped may stand between. nLimit: where the next entry
  // begins.
  void EscapeCarriageReturnsAfter(SourceEntry& e, int nLimit) {
    for (int j = e.nPos + e.nLen; j < nLimit && (m_pSrc[j] == '\r' || m_pSrc[j] == '\n'); ++j) {
      if (m_pSrc[j] == '\n' || (j + 1 < m_nSrc && m_pSrc[j + 1] == '\n')) {
        if (!BreaksMakeNoText(j, j + 1)) break;
        continue;
      }
      if (BreaksMakeNoText(j, j + 1)) break;
      e.text.Append("\\'0d", 4);
      e.nLen = j + 1 - e.nPos;
    }
  }

  // Where the raw run from nFrom ends: at the next word, symbol or brace.
  int RunEndFrom(int nFrom) const {
    while (nFrom < m_nSrc && m_pSrc[nFrom] != '\\' && m_pSrc[nFrom] != '{' && m_pSrc[nFrom] != '}') ++nFrom;
    return nFrom;
  }
  // Where the breaks that end [nFrom, nTo) begin.
  int TrailingBreaksIn(int nFrom, int nTo) const {
    while (nTo > nFrom && (m_pSrc[nTo - 1] == '\r' || m_pSrc[nTo - 1] == '\n')) --nTo;
    return nTo;
  }
  // The reader's rule for a run's line breaks, read over its source ranges
  // in order: the breaks it begins with are skipped (unless bStarted); once
  // a line feed has anything but line feeds after it (bTextAfter) the run
  // keeps its lone carriage returns, and nothing further is read.
  struct RunBreaks {
    bool bStarted = false;
    bool bLineFeed = false;
    bool bTextAfter = false;
    bool bText = false;  // anything but breaks read
    void Read(const char* p, int nFrom, int nTo) noexcept {
      for (int j = nFrom; j < nTo && !bTextAfter; ++j) {
        const char c = p[j];
        if (!bStarted && (c == '\r' || c == '\n')) continue;
        bStarted = true;
        bTextAfter = bLineFeed && c != '\n';
        bLineFeed = bLineFeed || c == '\n';
        bText = bText || (c != '\r' && c != '\n');
      }
    }
  };

  // The reader keeps the lone carriage returns among a run's trailing line
  // breaks only while a line feed in the run has text after it. What an
  // entry leaves of the run after it (its line feeds taken, or the text
  // before them now the entry's own) may have none: those that were text
  // are written as escapes, one entry each (the text between stays as it
  // is). Escaping them where the run would keep them anyway reads the
  // same, so what stood before an entry that removed its source is not
  // asked. nLimit: where the next entry begins.
  void EscapeTrailingCarriageReturns(const SourceEntry& e, int nLimit, std::vector<SourceEntry>& escapes) {
    const int nEnd = e.nPos + e.nLen;
    const int nRunEnd = RunEndFrom(nEnd);
    // Breaks past the next entry are that one's to look after.
    if (nRunEnd > nLimit || nRunEnd == nEnd) return;
    // A run begins after a word or brace by skipping breaks.
    RunBreaks run{e.text.IsEmpty() || e.bEndsInText};
    run.Read(m_pSrc, nEnd, nRunEnd);
    if (run.bTextAfter || !run.bLineFeed) return;
    std::vector<SourceEntry> found;
    for (int j = TrailingBreaksIn(nEnd, nRunEnd); j < nRunEnd; ++j) {
      if (m_pSrc[j] != '\r') continue;
      const int nText = CarriageReturnMadeText(j);
      // Breaks the plain text does not tell of are left as they were.
      if (nText < 0) return;
      if (nText > 0) found.push_back(SourceEntry{j, 1, StringT<char>("\\'0d", 4)});
    }
    escapes.insert(escapes.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }

  // The same for the breaks before an entry that ends their run: with the
  // text after them gone, or behind a brace or word now, they trail the
  // run, whose line feeds then take its lone carriage returns with them
  // (unless a line feed has text after it in what is left). The run may
  // begin in the text of an entry before, or reach back past entries that
  // removed their source.
  void EscapeCarriageReturnsBefore(const std::vector<SourceEntry>& entries, size_t nIndex,
                                   std::vector<SourceEntry>& escapes) {
    const SourceEntry& e = entries[nIndex];
    if (!e.text.IsEmpty()) {
      const char c = e.text.GetBuffer()[0];
      if (c != '\\' && c != '{' && c != '}') return;
    } else {
      int j = e.nPos + e.nLen;
      while (j < m_nSrc && (m_pSrc[j] == '\r' || m_pSrc[j] == '\n')) ++j;
      if (j < m_nSrc && m_pSrc[j] != '\\' && m_pSrc[j] != '{' && m_pSrc[j] != '}') return;
    }
    std::vector<RunRange> ranges;
    RunBreaks run{RunBefore(entries, nIndex, ranges)};
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) run.Read(r->p, r->nFrom, r->nTo);
    if (run.bTextAfter || !run.bLineFeed) return;
    // The breaks that trail it, from the last range back.
    std::vector<SourceEntry> found;
    for (const auto& r : ranges) {
      // Text an entry writes is no break.
      if (r.p != m_pSrc) break;
      int j = r.nTo;
      for (; j > r.nFrom && (m_pSrc[j - 1] == '\r' || m_pSrc[j - 1] == '\n'); --j) {
        if (m_pSrc[j - 1] != '\r') continue;
        const int nText = CarriageReturnMadeText(j - 1);
        if (nText < 0) return;
        if (nText > 0) found.push_back(SourceEntry{j - 1, 1, StringT<char>("\\'0d", 4)});
      }
      if (j > r.nFrom) break;
    }
    escapes.insert(escapes.end(), std::make_move_iterator(found.rbegin()), std::make_move_iterator(found.rend()));
  }

  // A \par with only white space between it and a \cell (or \nestcell)
  // ends the cell's last paragraph and makes no break; other text that
  // entries write there would let it make one. Those entries become one
  // before the \par, with the white space between them, which moves with
  // them as it reads; where it cannot (a brace between, or a lone carriage
  // return, whose reading depends on its run), the \par goes.
  void LeaveParagraphBreaksSilent(std::vector<SourceEntry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const SourceEntry& e = entries[i];
      int nPar = 0, nParEnd = 0;
      if (IsClosingAndSpace(e.text) || !EndsCell_(m_pSrc, m_nSrc, e.nPos + e.nLen) || !ParEndingAt(e.nPos, 0, nPar, nParEnd) ||
          !EndsCell_(m_pSrc, m_nSrc, nParEnd))
        continue;
      // The entries from the \par's end on, up to the last before the cell word.
      size_t a = i, b = i;
      while (a > 0 && entries[a - 1].nPos >= nParEnd) --a;
      if (a > 0 && entries[a - 1].nPos + entries[a - 1].nLen > nPar) continue;
      while (b + 1 < entries.size() && EndsCell_(m_pSrc, m_nSrc, entries[b + 1].nPos + entries[b + 1].nLen) &&
             entries[b + 1].nPos + entries[b + 1].nLen <= CellWordAfter(e.nPos + e.nLen))
        ++b;
      StringT<char> text;
      bool bEndsInText = false, bReads = true;
      int nAt = nParEnd;
      for (size_t k = a; k <= b && bReads; ++k) {
        std::wstring space;
        for (int c = nAt; c < entries[k].nPos && bReads; ++c) {
          const char ch = m_pSrc[c];
          if (ch == '\r' && c + 1 < entries[k].nPos && m_pSrc[c + 1] == '\n') {
            ++c;
          } else if (ch == '}' || ch == '\r') {
            bReads = false;
          } else if (ch != '\n') {
            space.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
          }
        }
        m_Encoder.Append(text, LightStringT<wchar_t>(space.data(), static_cast<int>(space.size())), false, bEndsInText);
        text.Append(entries[k].text.GetBuffer(), entries[k].text.GetLength());
        nAt = entries[k].nPos + entries[k].nLen;
      }
      // After the \par a lone carriage return would be no text.
      const int nCellWord = CellWordAfter(nAt);
      for (int c = nAt; c < nCellWord && bReads; ++c)
        bReads = m_pSrc[c] != '\r' || (c + 1 < nCellWord && m_pSrc[c + 1] == '\n');
      if (!bReads) {
        // The \par goes instead: it made no break, and would make one. The
        // raw breaks after it, which began a run and made nothing, go with
        // it, or they would join the run before.
        int nGone = nParEnd;
        while (nGone < entries[a].nPos && (m_pSrc[nGone] == '\r' || m_pSrc[nGone] == '\n')) ++nGone;
        if (entries[a].nPos == nGone) {
          entries[a].nLen += nGone - nPar;
          entries[a].nPos = nPar;
          StringT<char> gone = ParGoneText(nPar);
          if (!gone.IsEmpty()) {
            gone.Append(entries[a].text.GetBuffer(), entries[a].text.GetLength());
            entries[a].text = std::move(gone);
            entries[a].bNamesGroup = true;
          }
        } else {
          SourceEntry gone{nPar, nGone - nPar, ParGoneText(nPar)};
          gone.bNamesGroup = !gone.text.IsEmpty();
          entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(a), std::move(gone));
          ++b;
        }
        i = b;
        continue;
      }
      text.Append(m_pSrc + nPar, nParEnd - nPar);
      // A space after the entries would be the word's delimiter: it was text.
      if (nAt < m_nSrc && m_pSrc[nAt] == ' ' && m_pSrc[nParEnd - 1] != ' ') text.Append(' ');
      SourceEntry joined{nPar, nAt - nPar, std::move(text)};
      joined.bNamesGroup = entries[b].bNamesGroup;
      joined.bEndsInSilentPar = true;
      entries[a] = std::move(joined);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(a) + 1, entries.begin() + static_cast<std::ptrdiff_t>(b) + 1);
      i = a;
    }
  }

  // Where the cell word that only white space and closing braces keep from
  // nPos begins.
  int CellWordAfter(int nPos) const {
    while (nPos < m_nSrc && (m_pSrc[nPos] == '}' || IsSpace(m_pSrc[nPos]))) ++nPos;
    return nPos;
  }

  // Whether the entry leaves only spaces and closing braces between a \par
  // and a \cell (or \nestcell), where the reader takes the \par for the
  // end of the cell's last paragraph and drops its break, when before it
  // did not.
  // Where what follows source position nEnd begins once the entries from
  // nIndex + 1 on are written, past closing braces, white space and
  // removals that leave only those: a cell word there ends the paragraph
  // before it.
  int CellTestFrom(const std::vector<SourceEntry>& entries, size_t nIndex, int nEnd) const {
    // Source an entry replaces is not what stands there.
    for (size_t m = nIndex + 1;; ++m) {
      const int nLimit = m < entries.size() ? entries[m].nPos : m_nSrc;
      while (nEnd < nLimit && (m_pSrc[nEnd] == '}' || IsSpace(m_pSrc[nEnd]))) ++nEnd;
      if (m >= entries.size() || nEnd != nLimit || !RemovesToSpace(entries[m])) break;
      nEnd = entries[m].nPos + entries[m].nLen;
    }
    return nEnd;
  }
  static bool RemovesToSpace(const SourceEntry& x) { return x.nLen > 0 && IsClosingAndSpace(x.text); }

  bool SilencesParagraphBreak(const std::vector<SourceEntry>& entries, size_t nIndex) const {
    const SourceEntry& e = entries[nIndex];
    if (e.nLen == 0 || !IsClosingAndSpace(e.text)) return false;
    // What other removals leave between counts as well.
    const int nEnd = CellTestFrom(entries, nIndex, e.nPos + e.nLen);
    int nStart = e.nPos, nFloor = 0;
    for (size_t m = nIndex;; --m) {
      nFloor = m > 0 ? entries[m - 1].nPos + entries[m - 1].nLen : 0;
      while (nStart > nFloor && (m_pSrc[nStart - 1] == '}' || IsSpace(m_pSrc[nStart - 1]))) --nStart;
      if (m == 0 || nStart != nFloor || !RemovesToSpace(entries[m - 1])) break;
      nStart = entries[m - 1].nPos;
    }
    int nPar = 0, nParEnd = 0;
    return EndsCell_(m_pSrc, m_nSrc, nEnd) && ParEndingAt(nStart, nFloor, nPar, nParEnd) &&
           !EndsCell_(m_pSrc, m_nSrc, nParEnd);
  }

  // A range of a run: of the source, or of the text an entry writes.
  struct RunRange {
    const char* p;
    int nFrom, nTo;
  };
  // What is left of the run that ends where entry nIndex begins, as ranges
  // from its last one back; true when it begins with the text of an entry
  // before (so that its first breaks are not skipped). Text of raw
  // characters only that an entry writes is part of the run, which goes
  // on before it.
  bool RunBefore(const std::vector<SourceEntry>& entries, size_t nIndex, std::vector<RunRange>& ranges) const {
    int nTo = entries[nIndex].nPos;
    for (size_t k = nIndex;;) {
      const int nFloor = k > 0 ? entries[k - 1].nPos + entries[k - 1].nLen : 0;
      int nFrom = nTo;
      while (nFrom > nFloor && m_pSrc[nFrom - 1] != '\\' && m_pSrc[nFrom - 1] != '{' && m_pSrc[nFrom - 1] != '}')
        --nFrom;
      if (nFrom > nFloor || k == 0) {
        if (nFrom > 0) nFrom = std::min(AfterToken(nFrom - 1), nTo);
        // The reader begins the run anew after a \uN escape's fallback
        // (which tells only where a line feed may take carriage returns).
        const auto hasLineFeed = [&](const RunRange& r) {
          return std::memchr(r.p + r.nFrom, '\n', static_cast<size_t>(r.nTo - r.nFrom)) != nullptr;
        };
        if ((hasLineFeed({m_pSrc, nFrom, nTo}) || std::any_of(ranges.begin(), ranges.end(), hasLineFeed)) &&
            MayBeFallback(nFrom) && IsFallback(nFrom)) {
          const CharRange* f = FallbackFrom(nFrom);
          nFrom = std::min(f->Pos + f->Len, nTo);
        }
        ranges.push_back({m_pSrc, nFrom, nTo});
        return false;
      }
      ranges.push_back({m_pSrc, nFrom, nTo});
      const SourceEntry& before = entries[--k];
      if (!before.text.IsEmpty()) {
        const char* t = before.text.GetBuffer();
        const int n = before.text.GetLength();
        if (!before.bEndsInText || !IsRawText(t, n)) return before.bEndsInText;
        ranges.push_back({t, 0, n});
      }
      nTo = before.nPos;
    }
  }

  // An entry that removes the word or brace between two runs joins them.
  // When the run before has a line feed and the joined run text after it,
  // the reader keeps the lone carriage returns that the run after dropped
  // among its trailing breaks (it had no line feed with text after it):
  // they made no text and go. Entries that touch count as one, looked at
  // from the last of them.
  void DropCarriageReturnsJoined(const std::vector<SourceEntry>& entries, size_t nIndex, int nLimit,
                                 std::vector<SourceEntry>& escapes) {
    if (nLimit == entries[nIndex].nPos + entries[nIndex].nLen && nIndex + 1 < entries.size()) return;
    size_t nFirst = nIndex;
    while (nFirst > 0 && entries[nFirst - 1].nPos + entries[nFirst - 1].nLen == entries[nFirst].nPos) --nFirst;
    SourceEntry e{entries[nFirst].nPos, entries[nIndex].nPos + entries[nIndex].nLen - entries[nFirst].nPos,
                  StringT<char>()};
    for (size_t k = nFirst; k <= nIndex; ++k) {
      e.text.Append(entries[k].text.GetBuffer(), entries[k].text.GetLength());
      if (!entries[k].text.IsEmpty()) e.bEndsInText = entries[k].bEndsInText;
    }
    const int nPrevious = nFirst > 0 ? entries[nFirst - 1].nPos + entries[nFirst - 1].nLen : 0;
    const int nEnd = e.nPos + e.nLen;
    if (!e.text.IsEmpty()) {
      const char cFirst = e.text.GetBuffer()[0], cLast = e.text.GetBuffer()[e.text.GetLength() - 1];
      if (cFirst == '\\' || cFirst == '{' || cFirst == '}' || !e.bEndsInText || cLast == '}') return;
    }
    if (!RawTextBefore(e.nPos, nPrevious) && !(e.nPos > nPrevious && (m_pSrc[e.nPos - 1] == '\r' || m_pSrc[e.nPos - 1] == '\n')))
      return;
    // The run after, up to the next word or brace. Entries in it that put
    // raw text for raw text before its trailing breaks leave them trailing.
    const int nRunEnd = RunEndFrom(nEnd);
    if (nRunEnd == nEnd) return;
    const int nTrailing = TrailingBreaksIn(nEnd, nRunEnd);
    size_t nInside = nIndex + 1;
    for (; nInside < entries.size() && entries[nInside].nPos < nRunEnd; ++nInside) {
      const SourceEntry& x = entries[nInside];
      if (x.nPos + x.nLen > nTrailing || !IsRawText(m_pSrc + x.nPos, x.nLen) ||
          !IsRawText(x.text.GetBuffer(), x.text.GetLength()))
        return;
    }
    // Which the entry joins: something of a word or brace goes with it.
    if (IsRawText(m_pSrc + e.nPos, nEnd - e.nPos)) return;
    // A line feed in what is left of the run before (not among the breaks
    // it begins with).
    std::vector<RunRange> ranges;
    RunBreaks before{RunBefore(entries, nFirst, ranges)};
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) before.Read(r->p, r->nFrom, r->nTo);
    if (!before.bLineFeed) return;
    // The run after: did it keep them as it was?
    RunBreaks after{true};
    after.bText = !e.text.IsEmpty();
    int nAt = nEnd;
    for (size_t k = nIndex + 1; k < nInside; ++k) {
      after.Read(m_pSrc, nAt, entries[k].nPos);
      after.Read(entries[k].text.GetBuffer(), 0, entries[k].text.GetLength());
      nAt = entries[k].nPos + entries[k].nLen;
    }
    after.Read(m_pSrc, nAt, nRunEnd);
    if (!after.bLineFeed || after.bTextAfter || !after.bText) return;
    std::vector<SourceEntry> found;
    for (int j = nTrailing; j < nRunEnd; ++j) {
      if (m_pSrc[j] != '\r' || (j + 1 < nRunEnd && m_pSrc[j + 1] == '\n')) continue;
      const int nText = CarriageReturnMadeText(j);
      if (nText < 0) return;
      if (nText == 0) found.push_back(SourceEntry{j, 1, StringT<char>()});
    }
    escapes.insert(escapes.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }

  // Whether what follows the entry's start in the result is a \* that marks
  // nothing and a byte after it, which the reader passes over to the byte.
  bool StartsWithByteAfterBareStar(const SourceEntry& e, int nEnd) const {
    const char* p = e.text.IsEmpty() ? m_pSrc + nEnd : e.text.GetBuffer();
    const int n = e.text.IsEmpty() ? m_nSrc - nEnd : e.text.GetLength();
    int i = 0;
    while (i + 1 < n && p[i] == '\\' && p[i + 1] == '*' && !(i + 2 < n && p[i + 2] == '\\' && i + 3 < n && p[i + 3] != '\'')) i += 2;
    if (i == 0 || i >= n) return false;
    return (p[i] != '\\' && p[i] != '{' && p[i] != '}' && p[i] != '\0') || (i + 1 < n && p[i] == '\\' && p[i + 1] == '\'');
  }

  // Whether what follows the entry's start in the result is a \'hh escape,
  // a byte like a raw one to a lead byte before it.
  bool StartsWithHexEscape(const SourceEntry& e, int nEnd) const {
    if (!e.text.IsEmpty())
      return e.text.GetLength() >= 2 && e.text.GetBuffer()[0] == '\\' && e.text.GetBuffer()[1] == '\'';
    return nEnd + 1 < m_nSrc && m_pSrc[nEnd] == '\\' && m_pSrc[nEnd + 1] == '\'';
  }

  // Where the token whose last brace or backslash stands at t ends: a brace,
  // an escape, or what the backslash begins (a word, \'hh, a symbol); a
  // \uN with the fallback the reader skips after it.
  int AfterToken(int t) const {
    if (m_pSrc[t] != '\\' || BackslashesBefore(m_pSrc, t) % 2 == 1 || t + 1 >= m_nSrc) return t + 1;
    if (IsLetter(m_pSrc[t + 1])) {
      int nWordPos = 0, nWordLen = 0;
      bool bHasParam = false;
      long long nParam = -1;
      const int j = ScanControlWord(m_pSrc, t, m_nSrc, nWordPos, nWordLen, bHasParam, nParam);
      const bool bStarred = t >= 2 && m_pSrc[t - 1] == '*' && m_pSrc[t - 2] == '\\';
      // A \u that is itself skipped as a fallback is no escape.
      if (nWordLen == 1 && m_pSrc[nWordPos] == 'u' && !bStarred && !IsFallback(t)) {
        const int nAfter = SkipFallback_(m_pSrc, m_nSrc, j, UnicodeSkipAt(t));
        return nAfter < 0 ? m_nSrc : nAfter;
      }
      return j;
    }
    return std::min(t + (m_pSrc[t + 1] == '\'' ? 4 : 2), m_nSrc);
  }

  // Whether the source character before nPos is raw text of a run; nFloor:
  // where the entry before ends (whole words), nothing of which is asked.
  bool RawTextBefore(int nPos, int nFloor) const {
    if (nPos <= nFloor) return false;
    const char c = m_pSrc[nPos - 1];
    if (c == '\r' || c == '\n') return false;
    int t = nPos - 1;
    while (t >= nFloor && m_pSrc[t] != '\\' && m_pSrc[t] != '{' && m_pSrc[t] != '}') --t;
    return t < nFloor || AfterToken(t) < nPos;
  }

  // Whether the raw carriage return at source position j made plain text:
  // 1 if it did, 0 if not, -1 if its piece was not decoded or it is part
  // of a character of more bytes.
  int CarriageReturnMadeText(int j) {
    const int k = PieceAtSource(j);
    if (k < 0) return 0;
    const DecodedPiece& d = Decode(k);
    if (d.bWhole || d.bUntouchable) return -1;
    auto it = std::upper_bound(d.atoms.begin(), d.atoms.end(), j, [](int v, const Atom& a) { return v < a.nSrcPos; });
    if (it == d.atoms.begin() || j >= (it - 1)->nSrcEnd) return 0;
    // Between a lead byte and its trail, where the reader passes over raw
    // breaks, it is part of that character: not to be touched.
    if ((it - 1)->nSrcPos != j) return -1;
    return (it - 1)->nPlainLen > 0 ? 1 : 0;
  }

  // Whether text that ends at source position nPos would not be seen: a
  // header group follows it, before which the reader drops a text run at
  // the outermost level, or the text ends with its group still open.
  bool NeedsOwnGroup(int nPos) {
    // Replacements come in source order, often many in one run of text:
    // the last scan answers for every position it passed.
    if (nPos < m_nRunFrom || nPos > m_nRunEnd) {
      // Text written there joins the raw text after it into one run.
      const int j = RunEndFrom(nPos);
      m_nRunFrom = nPos;
      m_nRunEnd = j;
      m_bRunBeforeHeader = FollowsHeaderGroup_(m_pSrc, m_nSrc, j);
    }
    if (m_bRunBeforeHeader) return true;
    if (nPos < m_nFlushScanFrom || nPos > m_nFlushAt) {
      m_nFlushScanFrom = nPos;
      m_bHeldToEnd = ScanToFlush(nPos, m_nFlushAt);
    }
    return m_bHeldToEnd;
  }

  // Scans from nPos to the next token that makes the reader report its
  // pending text; the token's position goes to nAt. True when there is
  // none: the text would stay held in a group never closed.
  bool ScanToFlush(int nPos, int& nAt) const {
    // The characters after \uN that may be its fallback, which the reader
    // skips whatever they are (\uc counts above this are not met).
    constexpr int kMaxFallback = 8;
    const char* p = m_pSrc;
    const int n = m_nSrc;
    int i = nPos;
    int nFallback = 0;
    while (i < n) {
      const char c = p[i];
      nAt = i;
      if (c == '{' || c == '}') return false;
      const bool bSkippable = nFallback > 0;
      if (nFallback > 0) --nFallback;
      if (c != '\\') {
        ++i;
        continue;
      }
      if (i + 1 >= n) return false;
      const char c2 = p[i + 1];
      if (c2 == '\'' || c2 == '\\' || c2 == '{' || c2 == '}') {
        i += c2 == '\'' ? 4 : 2;
      } else if (c2 == '*') {
        // A \* before a word makes that word a flush of its own.
        if (i + 2 < n && p[i + 2] == '\\' && !bSkippable) return false;
        i += 2;
      } else if (IsLetter(c2)) {
        int nWordPos = 0, nWordLen = 0;
        bool bHasParam = false;
        long long nParam = -1;
        const int j = ScanControlWord(p, i, n, nWordPos, nWordLen, bHasParam, nParam);
        const Keyword id = FindKeyword_(p + nWordPos, nWordLen);
        if (id == kwU) {
          nFallback = kMaxFallback;
        } else if (!bSkippable) {
          return false;
        }
        i = j;
      } else if (bSkippable) {
        i += 2;
      } else {
        return false;
      }
    }
    // The end of a text whose groups are not all closed: the reader
    // reports nothing that is still held there.
    nAt = n;
    return true;
  }

  // Whether the source before nPos (but raw line breaks) is a byte above
  // 0x7F, raw or escaped, that made one U+FFFD of its own: a lead byte of a
  // double-byte code page without its trail.
  bool FollowsLoneLeadByte(const std::vector<SourceEntry>& entries, size_t nIndex) {
    int j = entries[nIndex].nPos;
    for (size_t m = nIndex;;) {
      if (m > 0 && entries[m - 1].nPos + entries[m - 1].nLen == j && entries[m - 1].nLen > 0 &&
          entries[m - 1].text.IsEmpty()) {
        // What a removal before took is gone.
        j = entries[--m].nPos;
      } else if (j > 0 && (m_pSrc[j - 1] == '\r' || m_pSrc[j - 1] == '\n')) {
        // A carriage return that is text stands between: nothing can join.
        if (m_pSrc[j - 1] == '\r' && CarriageReturnMadeText(j - 1) != 0) return false;
        --j;
      } else if (EndsInBareStar(m_pSrc, j)) {
        // So does a \* that marks nothing, which the reader passes over.
        j -= 2;
      } else {
        break;
      }
    }
    const bool bRaw = j >= 1 && static_cast<unsigned char>(m_pSrc[j - 1]) >= 0x80;
    const bool bEscape = j >= 4 && m_pSrc[j - 4] == '\\' && m_pSrc[j - 3] == '\'' && HexValue(m_pSrc[j - 2]) >= 8 &&
                         BackslashesBefore(m_pSrc, j - 4) % 2 == 0;
    if (!bRaw && !bEscape) return false;
    const int k = PieceAtSource(j - 1);
    if (k < 0) return false;
    const DecodedPiece& d = Decode(k);
    if (d.bWhole || d.bUntouchable) return false;
    for (const Atom& a : d.atoms) {
      if (a.nSrcEnd != j) continue;
      return a.nPlainLen == 1 && a.nSrcEnd - a.nSrcPos == (bRaw ? 1 : 4) &&
             strings_internal::Unit_(m_pPlain[Plain(k).Pos + a.nPlainPos]) == 0xFFFD;
    }
    return false;
  }

  // The piece whose source holds source position nPos, or -1.
  int PieceAtSource(int nPos) {
    if (!m_bSourceOrderKnown) {
      // Pieces come in source order but for the alternatives of \upr
      // groups; only then is an index sorted apart.
      m_bSourceOrderKnown = true;
      bool bSorted = true;
      for (int k = 1; k < PieceCount() && bSorted; ++k)
        bSorted = Source(k).Pos >= Source(k - 1).Pos + Source(k - 1).Len;
      if (!bSorted) {
        m_BySource.reserve(static_cast<size_t>(PieceCount()));
        for (int k = 0; k < PieceCount(); ++k) m_BySource.push_back(k);
        std::sort(m_BySource.begin(), m_BySource.end(), [this](int a, int b) { return Source(a).Pos < Source(b).Pos; });
      }
    }
    auto piece = [&](int i) { return m_BySource.empty() ? i : m_BySource[static_cast<size_t>(i)]; };
    // The last piece that starts at or before nPos is the only candidate.
    int lo = 0, hi = PieceCount();
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (Source(piece(mid)).Pos <= nPos) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == 0) return -1;
    const int k = piece(lo - 1);
    return nPos < Source(k).Pos + Source(k).Len ? k : -1;
  }

  // Whether the raw line breaks at [nFrom, nTo) make no plain text: they
  // lie in no piece, or in a piece where they decode to nothing.
  bool BreaksMakeNoText(int nFrom, int nTo) {
    for (int j = nFrom; j < nTo; ++j) {
      const int k = PieceAtSource(j);
      if (k < 0) continue;
      const DecodedPiece& d = Decode(k);
      if (d.bWhole || d.bUntouchable) return false;
      // Atoms follow each other in the source.
      auto it = std::upper_bound(d.atoms.begin(), d.atoms.end(), j, [](int v, const Atom& a) { return v < a.nSrcPos; });
      if (it != d.atoms.begin() && j < (it - 1)->nSrcEnd && (it - 1)->nPlainLen > 0) return false;
    }
    return true;
  }

  const ArrayT<int>* m_pHidden;
  const char* m_pSrc;
  int m_nSrc;
  const wchar_t* m_pPlain;
  int m_nPlain;
  const RTFMappingTable& m_Table;
  RTFTextEncoder m_Encoder;
  std::vector<Token> m_Tokens;
  // Replacements often come in runs inside one piece, and those of one
  // replacement touch neighbouring pieces: a few decoded pieces are kept.
  DecodedPiece m_Cache[4];
  int m_nNextCache = 0;
  std::map<int, std::vector<PiecePart>> m_WholePieces;
  bool m_bUprFound = false;
  std::vector<CharRange> m_Uprs;
  std::vector<bool> m_UprVisible;  // by m_Uprs, once asked
  int m_nDestinationScanAt = 0;  // how far the scan for destinations has read
  std::vector<bool> m_DestinationScanLevels{false};
  int m_nFontScanAt = 0;  // how far the scan for font tables has read
  std::vector<bool> m_FontScanLevels{false};
  mutable bool m_bFallbacksFound = false;
  mutable std::vector<CharRange> m_Fallbacks;
  mutable bool m_bSkipsFound = false;
  mutable std::vector<std::pair<int, int>> m_Skips;  // from which position on which \uc count holds
  bool m_bSourceOrderKnown = false;
  std::vector<int> m_BySource;  // piece indexes in source order, when that differs
  // Where the document's own group is a \upr group with a Unicode
  // alternative: from which positions on its ANSI alternative opens there.
  struct UprState {
    int nPos;
    bool bAnsi;
  };
  mutable bool m_bSidesFound = false;
  mutable std::vector<std::pair<int, bool>> m_AnsiSides;  // from which position on the reader is in one or not
  mutable bool m_bDocumentUprFound = false;
  mutable std::vector<UprState> m_DocumentUpr;
  bool m_bDestinationsFound = false;
  std::vector<CharRange> m_Destinations;
  // The last scan for the next word that reports pending text: from where,
  // to where, and whether that word names its group.
  mutable int m_nDocumentStart = -1;
  int m_nRunFrom = 1;
  int m_nRunEnd = 0;
  bool m_bRunBeforeHeader = false;
  int m_nFlushScanFrom = 1;
  int m_nFlushAt = 0;
  bool m_bHeldToEnd = false;
};

}  // namespace

// Stands in front of the plain-text writer: reports each piece's mapping
// to the mapping sink, notes the pieces that lie inside a destination, and
// passes the events on. The writer could report the mappings itself, but
// it finds its mapping sinks by a walk of an event list for every piece,
// which costs more than the rest of the piece's way.
//
// Pieces inside a destination: the pipe lets through the breaks, tabs and
// pictures of headers and footnotes, and replacement text must not be put
// where it would not be seen.
class RTFPlainTextEvents_MapPieces final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(RTFPlainTextEvents_MapPieces)

 public:
  RTFPlainTextEvents_MapPieces(const StringT<char>& rtf, EolFormat eolFormat,
                               CoPtr<RTFPlainTextEvents_RTFToPlain> pWriter, CoPtr<IRTFMappingEvents> pMapping,
                               ArrayT<int>* pHidden)
      : m_pSrc(rtf.GetBuffer()),
        m_nSrc(rtf.GetLength()),
        m_nLineBreak(GetEOL<wchar_t>(eolFormat).GetLength()),
        m_pWriter(std::move(pWriter)),
        m_pMapping(std::move(pMapping)),
        m_pHidden(pHidden) {}

  bool STDMETHODCALLTYPE OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>& stack) override {
    if (IsInDestination_(stack)) Note();
    m_pMapping->OnMapping(source, CharRange{m_pWriter->GetPlainPosition(), m_nLineBreak});
    return m_pWriter->OnLineBreak(source, stack);
  }
  bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override {
    // Text runs never reach here from a destination; the characters of
    // control words may. The tab of a cell word (which makes none inside a
    // destination) comes with what lets it out: where that is, it is not.
    if (!text.IsEmpty() && source.Len >= 2 && m_pSrc[source.Pos] == '\\' && IsInDestination_(stack) &&
        !EndsCell_(m_pSrc, m_nSrc, source.Pos))
      Note();
    m_pMapping->OnMapping(source, CharRange{m_pWriter->GetPlainPosition(), text.GetLength()});
    return m_pWriter->OnText(source, stack, text);
  }

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
  }

 private:
  ~RTFPlainTextEvents_MapPieces() = default;
  void Note() {
    if (m_pHidden->GetCount() == m_pHidden->GetCapacity())
      m_pHidden->PreAlloc(std::max(16, m_pHidden->GetCapacity() * 2));
    m_pHidden->Add(m_pWriter->GetPlainPosition());
  }

  const char* m_pSrc;
  int m_nSrc;
  int m_nLineBreak;
  CoPtr<RTFPlainTextEvents_RTFToPlain> m_pWriter;
  CoPtr<IRTFMappingEvents> m_pMapping;
  ArrayT<int>* m_pHidden;
};

namespace {

// Reads rtf to plain text while the mapping sink records where each piece
// came from. False when rtf is not RTF or the read stopped early.
bool ReadPlainWithMapping(const StringT<char>& rtf, EolFormat eolFormat, StringT<wchar_t>& plain,
                          RTFMappingTable& table, ArrayT<int>& hidden) {
  if (!IsRichText(LightStringT<char>(rtf))) return false;
  plain.PreAlloc(rtf.GetLength() / 4);
  {
    // Most documents: the direct read lists the pieces the writer would
    // get, without the event chain.
    ArrayT<detail::RTFPlainPiece_> pieces;
    const int nDirect = detail::RTFToPlainPiecesDirect_(rtf, eolFormat, plain, pieces);
    if (nDirect >= 0) {
      if (nDirect == 0) return false;
      CoPtr<IRTFMappingEvents> pMapping = detail::CreateRTFMappingSink_(&table);
      // The table's final size is known: growing it step by step would
      // copy it and leave the heap with blocks it gives back and takes
      // again on the next call.
      if (table.GetCapacity() < table.GetCount() + pieces.GetCount())
        table.PreAlloc(table.GetCount() + pieces.GetCount());
      const char* pSrc = rtf.GetBuffer();
      for (int k = 0; k < pieces.GetCount(); ++k) {
        const detail::RTFPlainPiece_& piece = pieces[k];
        // As RTFPlainTextEvents_MapPieces notes them.
        if (piece.InDestination &&
            (piece.LineBreak || (piece.Plain.Len > 0 && piece.Source.Len >= 2 && pSrc[piece.Source.Pos] == '\\' &&
                                 !EndsCell_(pSrc, rtf.GetLength(), piece.Source.Pos)))) {
          if (hidden.GetCount() == hidden.GetCapacity()) hidden.PreAlloc(std::max(16, hidden.GetCapacity() * 2));
          hidden.Add(piece.Plain.Pos);
        }
        pMapping->OnMapping(piece.Source, piece.Plain);
      }
      return true;
    }
  }
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IEventSource> pEvents(pReader);
  CoPtr<IUnknown> pFront(CreateInstance_<IRTFPlainTextEvents>(
      new RTFPlainTextEvents_MapPieces(rtf, eolFormat, RTFPlainTextEvents_RTFToPlain::Create(plain, eolFormat, nullptr),
                                       detail::CreateRTFMappingSink_(&table), &hidden)));
  pEvents->AttachSink(pFront);
  bool bRead = false;
  try {
    bRead = pReader->Read(rtf);
  } catch (...) {
    pEvents->DetachSink(pFront);
    throw;
  }
  pEvents->DetachSink(pFront);
  return bRead;
}

// Translates plan and applies it to rtf; rtf changes only here. The plain
// text and the mapping are freed before the new document is built: held
// alongside it they make a peak of heap that the allocator gives back to
// the system afterwards, and every call then faults all its pages in anew.
void ApplyPlainPlan(StringT<char>& rtf, StringT<wchar_t>& plain, RTFMappingTable& table, ArrayT<int>& hidden,
                    const ArrayT<TextReplacementT<wchar_t>>& plan) {
  ArrayT<TextReplacementT<char>> sourcePlan;
  detail::TranslateRTFReplacementPlan_(LightStringT<char>(rtf), LightStringT<wchar_t>(plain), table, plan, sourcePlan,
                                       &hidden);
  plain = StringT<wchar_t>();
  table.RemoveAll();
  hidden.RemoveAll();
  ApplyReplacementPlan<char>(rtf, sourcePlan);
}

}  // namespace

}  // namespace quarn_RTF_Impl

namespace quarn {

namespace detail {

CoPtr<IRTFMappingEvents> CreateRTFMappingSink_(RTFMappingTable* pTable) {
  QUARN_ASSERT_IN(QUARN_RTF_MODULE, pTable != nullptr);
  return CreateInstance_<IRTFMappingEvents>(new quarn_RTF_Impl::RTFMappingEvents_MapPlainToSource(pTable));
}

void TranslateRTFReplacementPlan_(const LightStringT<char>& rtf, const LightStringT<wchar_t>& plain,
                                  const RTFMappingTable& table, const ArrayT<TextReplacementT<wchar_t>>& plainPlan,
                                  ArrayT<TextReplacementT<char>>& sourcePlan, const ArrayT<int>* pHidden) {
  quarn_RTF_Impl::PlanTranslator translator(rtf, plain, table, pHidden);
  translator.Translate(plainPlan, sourcePlan);
}

}  // namespace detail

}  // namespace quarn

namespace quarn {

int RTFReplace(StringT<char>& rtf, const TextReplacementCollectorT<wchar_t>& collector, EolFormat eolFormat) {
  StringT<wchar_t> plain;
  RTFMappingTable table;
  ArrayT<int> hidden;
  if (!quarn_RTF_Impl::ReadPlainWithMapping(rtf, eolFormat, plain, table, hidden)) return 0;
  ArrayT<TextReplacementT<wchar_t>> plan;
  collector.Execute(LightStringT<wchar_t>(plain), plan);
  const int nCount = plan.GetCount();
  if (nCount == 0) return 0;
  quarn_RTF_Impl::ApplyPlainPlan(rtf, plain, table, hidden, plan);
  return nCount;
}

int RTFReplace(StringT<char>& rtf, const StringT<wchar_t>& find, const StringT<wchar_t>& replace, bool ignoreCase,
               EolFormat eolFormat) {
  TextReplacementCollector_Simple<wchar_t> collector(find, replace, ignoreCase);
  return RTFReplace(rtf, collector, eolFormat);
}

int RTFReplaceRegExp(StringT<char>& rtf, const StringT<wchar_t>& pattern, const StringT<wchar_t>& replace,
                     bool ignoreCase, EolFormat eolFormat) {
  TextReplacementCollector_RegExp collector(pattern, replace, ignoreCase);
  return RTFReplace(rtf, collector, eolFormat);
}

void RTFReplace(StringT<char>& rtf, int pos, int len, const StringT<wchar_t>& text, EolFormat eolFormat) {
  StringT<wchar_t> plain;
  RTFMappingTable table;
  ArrayT<int> hidden;
  if (!quarn_RTF_Impl::ReadPlainWithMapping(rtf, eolFormat, plain, table, hidden)) return;
  ArrayT<TextReplacementT<wchar_t>> plan;
  plan.Add(TextReplacementT<wchar_t>(pos, len, text));
  quarn_RTF_Impl::ApplyPlainPlan(rtf, plain, table, hidden, plan);
}

}  // namespace quarn

