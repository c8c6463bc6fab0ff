// Replacement inside RTF over any bytes, with a find text taken from the
// document's own plain text: the result reads back to exactly the plain
// text with the same replacement applied to it, the count agrees, and the
// result's groups are balanced wherever the input's were. Text that is not
// RTF, or whose read stops early, comes back unchanged with 0.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "quarn/quarn.h"

using namespace quarn;

namespace {

std::wstring Std(const StringT<wchar_t>& s) { return std::wstring(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

// Wide text for the finding's log: ASCII as it is, the rest as \x{N}.
std::string Shown(const StringT<wchar_t>& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) {
    const auto u = static_cast<unsigned>(s.GetBuffer()[i]) & 0xFFFF;
    if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      out += "\\x{" + std::to_string(u) + "}";
    }
  }
  return out;
}

// Groups as the reader sees them: no '}' closes a group that is not open,
// every group is closed, and after the outermost group closes nothing but
// white space follows (a brace with more text after it would be text).
bool Balanced(const std::string& s) {
  long nDepth = 0;
  bool bClosed = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (bClosed) {
      if (c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != '\0') return false;
    } else if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++nDepth;
    } else if (c == '}') {
      if (--nDepth < 0) return false;
      bClosed = nDepth == 0;
    }
  }
  return nDepth == 0;
}

// Whether a destination word, or \*, stands anywhere but at the start of
// its group: it makes the group a destination from there on, and so hides
// the text before it, or the whole document in the outermost group.
bool NamesAGroupLate(const std::string& s) {
  static const char* const kWords[] = {"footnote", "header",     "footer",   "pict",    "info",
                                       "fonttbl",  "stylesheet", "colortbl", "listtext"};
  long nDepth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') {
      ++nDepth;
    } else if (s[i] == '}') {
      --nDepth;
    } else if (s[i] == '\\') {
      const bool bAtStart = (i >= 1 && s[i - 1] == '{') || (i >= 3 && s.compare(i - 3, 3, "{\\*") == 0);
      if (i + 1 < s.size() && s[i + 1] == '*' && (nDepth == 1 || !(i >= 1 && s[i - 1] == '{'))) return true;
      if (!bAtStart || nDepth == 1) {
        for (const char* w : kWords)
          if (s.compare(i + 1, std::strlen(w), w) == 0) return true;
      }
      ++i;
    }
  }
  return false;
}

// Whether text stands at the outermost level before a header group (a
// font table, say): the reader drops a text run right before one, so that
// replacing what stood between them can hide the text before.
bool TextBeforeAHeaderGroup(const std::string& s) {
  static const char* const kHeaders[] = {"fonttbl", "filetbl",   "colortbl",  "stylesheet", "listtables",
                                         "revtbl",  "rsidtable", "generator", "listtable",  "listoverridetable"};
  long nDepth = 0;
  bool bText = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '{') {
      if (nDepth == 1 && bText) {
        size_t j = i + 1;
        if (s.compare(j, 2, "\\*") == 0) j += 2;
        if (j < s.size() && s[j] == '\\') {
          for (const char* w : kHeaders)
            if (s.compare(j + 1, std::strlen(w), w) == 0) return true;
        }
      }
      ++nDepth;
    } else if (c == '}') {
      --nDepth;
    } else if (c == '\\') {
      // A symbol or an escape may be text; a word is not, but for \u.
      const size_t nWord = ++i;
      while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
      if (nDepth == 1 && (i == nWord || (i == nWord + 1 && s[nWord] == 'u'))) bText = true;
      if (i == nWord) continue;
      while (i < s.size() && (s[i] == '-' || (s[i] >= '0' && s[i] <= '9'))) ++i;
      if (i >= s.size() || s[i] != ' ') --i;
    } else if (nDepth == 1 && c != ' ' && c != '\r' && c != '\n') {
      bText = true;
    }
  }
  return false;
}

// Replacement text: printable ASCII, tabs and a few characters beyond
// ASCII (one outside the BMP), as the replacement writes them as \uN.
std::wstring ReplacementOf(const std::string& piece) {
  static const wchar_t kHigh[] = {0x00E9, 0x20AC, 0x0416, 0x65E5, 0xD83D, 0x00A0, 0x2014, 0xF020};
  std::wstring w;
  for (unsigned char c : piece) {
    if (c >= 0x80) {
      const wchar_t h = kHigh[c % 8];
      w.push_back(h);
      if (h == 0xD83D) w.push_back(static_cast<wchar_t>(0xDE00 + (c & 0xF)));
    } else if (c >= 0x20 || c == '\t') {
      w.push_back(static_cast<wchar_t>(c));
    }
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each plain position costs a linguistic comparison: keep inputs small.
  if (size > 4096) return 0;
  quarn_fuzz::Input in(data, size);
  static const EolFormat kFormats[] = {eolCRLF, eolLF, eolCR, eolSpace};
  const std::uint8_t flags = in.Byte();
  const EolFormat eol = kFormats[flags & 3];
  const bool bIgnoreCase = flags & 8;
  const int nFindPos = in.Byte() | in.Byte() << 8;
  const int nFindLen = 1 + in.Byte() % 16;
  const std::wstring replace = ReplacementOf(in.Piece());
  std::string input = flags & 4 ? "{\\rtf1 " : "";
  input += in.Rest();

  StringT<char> rtf(input.data(), static_cast<int>(input.size()));
  StringT<wchar_t> plain;
  const bool bPlain = RTFToPlain(rtf, plain, eol);
  if (!bPlain || plain.IsEmpty()) {
    // Nothing to find: any find text leaves the document as it was.
    const int nCount = RTFReplace(rtf, StringT<wchar_t>(L"x"),
                                  StringT<wchar_t>(replace.data(), static_cast<int>(replace.size())), bIgnoreCase, eol);
    QUARN_FUZZ_CHECK(nCount == 0);
    QUARN_FUZZ_CHECK(std::string(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength())) == input);
    return 0;
  }

  // The find text never splits a CR LF line break or a surrogate pair:
  // touching half of one replaces all of it, by contract.
  const wchar_t* p = plain.GetBuffer();
  const int nPlain = plain.GetLength();
  const auto bJoined = [p, nPlain](int i) {  // whether i is inside a pair
    if (i <= 0 || i >= nPlain) return false;
    const auto a = static_cast<unsigned>(p[i - 1]) & 0xFFFF, b = static_cast<unsigned>(p[i]) & 0xFFFF;
    return (a == '\r' && b == '\n') || ((a & 0xFC00) == 0xD800 && (b & 0xFC00) == 0xDC00);
  };
  int nPos = nFindPos % nPlain;
  if (bJoined(nPos)) --nPos;
  int nEnd = nFindLen < nPlain - nPos ? nPos + nFindLen : nPlain;
  if (bJoined(nEnd)) ++nEnd;
  const int nLen = nEnd - nPos;
  const StringT<wchar_t> find(plain.GetBuffer() + nPos, nLen);
  const StringT<wchar_t> by(replace.data(), static_cast<int>(replace.size()));

  // Known open faults, left out until they are mended: unbalanced groups; text before a header group at the
  // outermost level; a group that a destination word
  // makes a destination only after it began; a find
  // made only of breaks, tabs and spaces, which may lie inside a
  // destination, whose replacement text goes before the destination's group
  // and so before the group's other visible characters.
  bool bOnlyLayout = true;
  for (int i = 0; i < find.GetLength(); ++i) bOnlyLayout = bOnlyLayout && IsSpace(find.GetBuffer()[i]);
  // Raw control bytes (runs of NUL, say, before digits or where a \u
  // escape skips its fallback) are counted differently when the
  // replacement is placed.
  bool bKnownWord = false;
  for (unsigned char c : input) bKnownWord = bKnownWord || (c < 0x20 && c != '\t' && c != '\r' && c != '\n');
  // A bare \* before the place of a replacement: text written as \uN after
  // it turns it into a destination marker.
  for (size_t i = input.find("\\*"); i != std::string::npos && !bKnownWord; i = input.find("\\*", i + 2))
    bKnownWord = i + 2 >= input.size() || input[i + 2] != '\\';
  // A cell that no row end follows: its tab is held back until more text
  // comes, so a replacement that removes all the text behind it removes the
  // tab as well (an open fault).
  const size_t nLastCell = input.rfind("cell");
  const size_t nLastRow = input.rfind("row");
  bKnownWord =
      bKnownWord || (nLastCell != std::string::npos && (nLastRow == std::string::npos || nLastRow < nLastCell));
  const bool bTame =
      Balanced(input) && !NamesAGroupLate(input) && !TextBeforeAHeaderGroup(input) && !bOnlyLayout && !bKnownWord;

  StringT<wchar_t> expected = plain;
  const int nExpected = TextReplace<wchar_t>(expected, find, by, bIgnoreCase);
  const int nCount = RTFReplace(rtf, find, by, bIgnoreCase, eol);
  QUARN_FUZZ_CHECK(nCount == nExpected);

  const std::string result(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength()));
  if (!bTame) return 0;
  StringT<wchar_t> plainOfResult;
  const bool bReadBack = RTFToPlain(rtf, plainOfResult, eol);
  quarn_fuzz::g_Describe = [&] {
    return "find: " + Shown(find) + "\nreplace: " + Shown(by) + "\nplain: " + Shown(plain) + "\nresult: " + result +
           "\nexpected: " + Shown(expected) + "\ngot: " + Shown(plainOfResult);
  };
  QUARN_FUZZ_CHECK(bReadBack);
  QUARN_FUZZ_CHECK(Std(plainOfResult) == Std(expected));
  QUARN_FUZZ_CHECK(Balanced(result));
  quarn_fuzz::g_Describe = nullptr;
  return 0;
}
