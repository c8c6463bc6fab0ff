// Replacement inside RTF over any bytes, with a find text taken from the
// document's own plain text: the result reads back to exactly the plain
// text with the same replacement applied to it, the count agrees, and the
// result's groups are balanced wherever the input's were. Text that is not
// RTF, or whose read stops early, comes back unchanged with 0.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

// Which plain characters come from inside a destination (the breaks and
// tabs of a footnote, say), as the plain text is read.
class HiddenSink final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(HiddenSink)

 public:
  std::vector<bool> m_Hidden;

  bool STDMETHODCALLTYPE OnLineBreak(const CharRange&, const CoPtrC<IRTFStack>& stack) override {
    // A CR LF break is two characters.
    m_Hidden.insert(m_Hidden.end(), m_nBreak, InDestination(stack));
    return true;
  }
  bool STDMETHODCALLTYPE OnText(const CharRange&, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override {
    m_Hidden.insert(m_Hidden.end(), static_cast<size_t>(text.GetLength()), InDestination(stack));
    return true;
  }
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
  }
  size_t m_nBreak = 1;

 private:
  ~HiddenSink() = default;
  static bool InDestination(const CoPtrC<IRTFStack>& stack) {
    for (int level = 0; level < stack->GetDepth(); ++level) {
      const StringT<char> name = stack->GetName(level);
      if (!name.IsEmpty() && name != "ud" && name != "upr" && name != "nesttableprops") return true;
    }
    return false;
  }
};

std::vector<bool> HiddenCharacters(const StringT<char>& rtf, EolFormat eol) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IEventSource> pEvents(pReader);
  HiddenSink* pSink = new HiddenSink;
  pSink->m_nBreak = eol == eolCRLF ? 2 : 1;
  CoPtr<IUnknown> pUnknown(CreateInstance_<IRTFPlainTextEvents>(pSink));
  pEvents->AttachSink(pUnknown);
  pReader->Read(rtf);
  pEvents->DetachSink(pUnknown);
  return pSink->m_Hidden;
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

  // Outside the read-back property (the count must still agree): documents
  // whose groups do not balance, where a '}' that closes the outermost group
  // early becomes text and a destination left open runs to the end, so that
  // text for its characters has nowhere to be seen; and a find made only of
  // breaks, tabs and spaces that may lie inside a destination with more of
  // its characters on either side (or trailing the document, in a
  // destination that the outermost group became): text for them could be
  // seen in their order only by splitting the destination (before or after
  // its group it goes right).
  bool bOnlyLayout = true;
  for (int i = 0; i < find.GetLength(); ++i) {
    // Control characters compare as nothing: a find with them may match
    // only its breaks.
    const auto u = static_cast<unsigned>(find.GetBuffer()[i]) & 0xFFFF;
    // So do the zero-width format characters.
    const bool bFormat = (u >= 0x200B && u <= 0x200F) || u == 0x2060 || u == 0xFEFF;
    bOnlyLayout = bOnlyLayout && (IsSpace(find.GetBuffer()[i]) || u < 0x20 || (u >= 0x7F && u < 0xA0) || bFormat);
  }
  if (bOnlyLayout) {
    // Characters inside a destination are breaks, tabs and spaces only.
    const std::vector<bool> hidden = HiddenCharacters(rtf, eol);
    int nRun = 0, nLongest = 0;
    for (bool b : hidden) nLongest = std::max(nLongest, nRun = b ? nRun + 1 : 0);
    // A destination word in the outermost group hides all after it, so
    // that nothing follows its characters. Ignorable characters let a
    // find match fewer characters than it has.
    bOnlyLayout = nLongest >= 3 || nRun >= 2;
  }
  // Outside it too, for the same reason: a \upr group inside a destination
  // that a replacement touches is written anew from its plain text, which
  // the destination hides but for its breaks and tabs, so that a space
  // (\~, a picture's) that reached the plain text from it has no place.
  // Left out: documents with \upr where the find touches or borders a
  // character from inside a destination.
  bool bUprLayout = false;
  if (input.find("\\upr") != std::string::npos) {
    const std::vector<bool> hidden = HiddenCharacters(rtf, eol);
    for (int i = std::max(0, nPos - 1); i <= nEnd && i < static_cast<int>(hidden.size()); ++i)
      bUprLayout = bUprLayout || hidden[static_cast<size_t>(i)];
  }
  // Another match of a find that begins or ends inside such a pair may
  // split one (a find "\r" in CR LF text): the whole pair goes by contract,
  // which the plain replacement does not model. Control and zero-width
  // characters at an end compare as nothing, so a match may end on the CR
  // before them.
  const auto unitAt = [&find](int i) { return static_cast<unsigned>(find.GetBuffer()[i]) & 0xFFFF; };
  const auto control = [](unsigned u) {
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || (u >= 0x200B && u <= 0x200F) || u == 0x2060 || u == 0xFEFF;
  };
  const bool bSplits = (eol == eolCRLF && (control(unitAt(0)) || control(unitAt(nLen - 1)))) ||
                       (unitAt(0) & 0xFC00) == 0xDC00 || (unitAt(nLen - 1) & 0xFC00) == 0xD800;
  const bool bTame = Balanced(input) && !bOnlyLayout && !bUprLayout && !bSplits;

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
