// The RTF reader: tokenizes RTF text, keeps the stack of group states and
// reports decoded text runs, control words and control symbols with their
// source ranges to the sinks of its event source.
#include "quarn/rtf.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn/hashtables.h"
#include "quarn/platform/streams.h"
#include "quarn_rtf_internal.h"

namespace quarn_RTF_Impl {

namespace {

// ---------------------------------------------------------------------------
// Keywords.

struct KeywordDef {
  const char* m_pWord;
  Keyword m_Id;
};

constexpr KeywordDef kKeywords[] = {
    {"footnote", kwFootnote},
    {"header", kwHeader},
    {"footer", kwFooter},
    {"headerl", kwHeaderL},
    {"headerr", kwHeaderR},
    {"headerf", kwHeaderF},
    {"footerl", kwFooterL},
    {"footerr", kwFooterR},
    {"footerf", kwFooterF},
    {"pict", kwPict},
    {"info", kwInfo},
    {"fonttbl", kwFonttbl},
    {"stylesheet", kwStylesheet},
    {"colortbl", kwColortbl},
    {"ud", kwUd},
    {"upr", kwUpr},
    {"listtext", kwListtext},
    {"deflang", kwDeflang},
    {"deflangfe", kwDeflangfe},
    {"lang", kwLang},
    {"ansicpg", kwAnsicpg},
    {"u", kwU},
    {"uc", kwUc},
    {"pc", kwPc},
    {"pca", kwPca},
    {"mac", kwMac},
    {"f", kwF},
    {"fcharset", kwFcharset},
    {"deff", kwDeff},
    {"plain", kwPlain},
    {"par", kwPar},
    {"line", kwLine},
    {"tab", kwTab},
    {"cell", kwCell},
    {"nestcell", kwNestcell},
    {"row", kwRow},
    {"nestrow", kwNestrow},
    {"nesttableprops", kwNesttableprops},
    {"emdash", kwEmdash},
    {"endash", kwEndash},
    {"lquote", kwLquote},
    {"rquote", kwRquote},
    {"ldblquote", kwLdblquote},
    {"rdblquote", kwRdblquote},
    {"bullet", kwBullet},
    {"emspace", kwEmspace},
    {"enspace", kwEnspace},
    {"qmspace", kwQmspace},
    {"zwj", kwZwj},
    {"zwnj", kwZwnj},
};

}  // namespace

KeywordTable::KeywordTable() {
  std::memset(m_Slots, 0, sizeof(m_Slots));
  std::memset(m_Lengths, 0, sizeof(m_Lengths));
  for (const KeywordDef& def : kKeywords) {
    int n = static_cast<int>(std::strlen(def.m_pWord));
    m_Lengths[Pair_(def.m_pWord, n)] |= 1u << n;
    unsigned h = Hash_(def.m_pWord, n) & kMask;
    while (m_Slots[h].m_pWord != nullptr) h = (h + 1) & kMask;
    m_Slots[h] = Slot{def.m_pWord, n, def.m_Id};
  }
}

const KeywordTable& Keywords_() {
  static const KeywordTable s_Table;
  return s_Table;
}

bool IsDestinationKeyword_(Keyword id) noexcept {
  switch (id) {
    case kwFootnote:
    case kwHeader:
    case kwFooter:
    case kwHeaderL:
    case kwHeaderR:
    case kwHeaderF:
    case kwFooterL:
    case kwFooterR:
    case kwFooterF:
    case kwPict:
    case kwInfo:
    case kwFonttbl:
    case kwStylesheet:
    case kwColortbl:
    case kwUd:
    case kwUpr:
    case kwListtext:
      return true;
    default:
      return false;
  }
}

namespace {

// Text at the outermost level just before one of these groups is dropped.
constexpr const char* kHeaderGroups[] = {"fonttbl", "filetbl",   "colortbl",  "stylesheet", "listtables",
                                         "revtbl",  "rsidtable", "generator", "listtable",  "listoverridetable"};

// The code page of a font's character set, 0 when the set leaves the
// document's code page in force.
int CodePageOfCharset(int nCharset) noexcept {
  switch (nCharset) {
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Code pages.

bool IsDoubleByteCodePage(int nCodePage) noexcept {
  return nCodePage == 932 || nCodePage == 936 || nCodePage == 949 || nCodePage == 950;
}

bool IsLeadByte(int nCodePage, unsigned char b) noexcept {
  if (nCodePage == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return b >= 0x81 && b <= 0xFE;
}

class CodePageDecoders {
 public:
  const CodePageDecoder* Get(int nCodePage) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& p : m_Decoders)
      if (p->m_nCodePage == nCodePage) return p.get();
    auto p = std::make_unique<CodePageDecoder>();
    p->m_nCodePage = nCodePage;
    p->m_bSingleByte = strings_internal::MaxConvertedLength_(static_cast<unsigned>(nCodePage), 1, true) == 1;
    if (p->m_bSingleByte) {
      char bytes[256];
      for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
      int n = strings_internal::ConvertCP_(static_cast<unsigned>(nCodePage), bytes, 256, p->m_Table);
      if (n != 256) p->m_bSingleByte = false;
    }
    m_Decoders.push_back(std::move(p));
    return m_Decoders.back().get();
  }

 private:
  std::mutex m_Mutex;
  std::vector<std::unique_ptr<CodePageDecoder>> m_Decoders;
};

CodePageDecoders& Decoders() {
  static CodePageDecoders* s_p = new CodePageDecoders;  // used until the process ends
  return *s_p;
}

// The smallest range that covers both.
inline void Unite_(CharRange& range, const CharRange& piece) noexcept {
  const int nEnd = range.Pos + range.Len > piece.Pos + piece.Len ? range.Pos + range.Len : piece.Pos + piece.Len;
  if (piece.Pos < range.Pos) range.Pos = piece.Pos;
  range.Len = nEnd - range.Pos;
}

// The bytes that end a text run, and the line feed that it notes.
constexpr struct RunStops {
  bool m_b[256];
  constexpr RunStops() : m_b() {
    m_b[static_cast<unsigned char>('\\')] = true;
    m_b[static_cast<unsigned char>('{')] = true;
    m_b[static_cast<unsigned char>('}')] = true;
    m_b[static_cast<unsigned char>('\n')] = true;
  }
  constexpr bool operator[](unsigned char c) const { return m_b[c]; }
} kRunStops;

struct PositionWriteBack {
  int& m_nTarget;
  const int& m_nValue;
  ~PositionWriteBack() { m_nTarget = m_nValue; }
};

// Whether any byte of w is one of the run stops (the zero-byte test of each
// byte of w XOR the stop repeated; exact, no false positives).
inline bool HasRunStop(std::uint64_t w) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  auto hasZero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  return hasZero(w ^ (kOnes * '\\')) || hasZero(w ^ (kOnes * '{')) || hasZero(w ^ (kOnes * '}')) ||
         hasZero(w ^ (kOnes * '\n'));
}

inline bool IsLetter(char c) noexcept { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }
inline bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
inline int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parameter of a control word at i (a '-' or a digit) as a 32-bit
// strtol reads it: a sign, then every digit, clamped to the range; a lone
// '-' gives 0 and is not consumed. The position after it.
int ReadParameter(const char* s, int i, int& nParameter) noexcept {
  int j = i;
  bool bNegative = false;
  if (s[j] == '-') {
    bNegative = true;
    ++j;
  }
  if (!IsDigit(s[j])) {
    nParameter = 0;
    return i;
  }
  long long v = 0;
  while (IsDigit(s[j])) {
    if (v <= 1LL << 32) v = v * 10 + (s[j] - '0');
    ++j;
  }
  if (bNegative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  nParameter = static_cast<int>(v);
  return j;
}

}  // namespace

// The end of the fallback of a \uN escape that ends at i, nSkip characters
// long: each \'hh, control word (with its parameter and delimiter) or
// control symbol counts as one character, raw line breaks as none; a brace
// ends it and is left in place. -1 for a \' without two hex digits.
int SkipFallback_(const char* s, int n, int i, int nSkip) noexcept {
  for (int k = 0; k < nSkip;) {
    while (i < n && (s[i] == '\r' || s[i] == '\n')) ++i;
    if (i >= n) break;
    const char c = s[i];
    if (c == '{' || c == '}') break;
    if (c == '\\') {
      if (i + 1 >= n) break;  // the final backslash fails in the main loop
      const char c2 = s[i + 1];
      if (c2 == '\'') {
        if (n - (i + 2) < 2 || HexValue(s[i + 2]) < 0 || HexValue(s[i + 3]) < 0) return -1;
        i += 4;
      } else if (IsLetter(c2)) {
        i += 2;
        while (i < n && IsLetter(s[i])) ++i;
        if (i < n && s[i] == '-' && i + 1 < n && IsDigit(s[i + 1])) ++i;
        while (i < n && IsDigit(s[i])) ++i;
        if (i < n && s[i] == ' ') ++i;
      } else {
        i += 2;
      }
    } else {
      ++i;
    }
    ++k;
  }
  return i;
}

Keyword FindKeyword_(const char* p, int n) noexcept { return Keywords_().Find(p, n); }

void FindUprGroups_(const char* s, int n, std::vector<CharRange>& groups) {
  groups.clear();
  struct Open {
    int nOpen;  // -1: the group the reader makes for content outside any
    int nSkip;
    bool bUpr;    // the word \upr stood at its level
    bool bAfter;  // opened after its parent's \upr
    bool bHasUd;
  };
  std::vector<Open> open;
  const KeywordTable& keywords = Keywords_();
  auto implicit = [&open] {
    if (open.empty()) open.push_back({-1, 1, false, false, false});
  };
  auto close = [&](const Open& g, int nEnd) {
    if (g.bUpr && g.bHasUd && g.nOpen >= 0) groups.push_back(CharRange{g.nOpen, nEnd - g.nOpen});
  };
  int i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '{') {
      if (open.size() >= static_cast<size_t>(kMaxGroupDepth)) break;
      const bool bAfter = !open.empty() && open.back().bUpr;
      open.push_back({i, open.empty() ? 1 : open.back().nSkip, false, bAfter, false});
      ++i;
    } else if (c == '}') {
      if (open.size() == 1) {
        // The outermost group ends only where nothing but white space follows.
        int j = i + 1;
        while (j < n && (s[j] == '\0' || IsSpace(s[j]))) ++j;
        if (j < n) {
          ++i;
          continue;
        }
      }
      if (open.empty()) break;
      close(open.back(), i + 1);
      open.pop_back();
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) break;
      const char c2 = s[i + 1];
      if (IsLetter(c2)) {
        implicit();
        int j = i + 2;
        while (IsLetter(s[j])) ++j;
        const Keyword id = keywords.Find(s + i + 1, j - (i + 1));
        int nParameter = -1;
        if (s[j] == '-' || IsDigit(s[j])) j = ReadParameter(s, j, nParameter);
        if (s[j] == ' ') ++j;
        const bool bStarred = i >= 2 && s[i - 1] == '*' && s[i - 2] == '\\';
        Open& top = open.back();
        if (id == kwUpr) {
          top.bUpr = true;
        } else if (id == kwUd) {
          if (top.bAfter && open.size() >= 2) open[open.size() - 2].bHasUd = true;
        } else if (id == kwUc && !bStarred) {
          top.nSkip = nParameter < 0 ? 0 : nParameter;
        } else if (id == kwU && !bStarred) {
          j = SkipFallback_(s, n, j, top.nSkip);
          if (j < 0) break;
        }
        i = j;
      } else if (c2 == '*') {
        i += 2;
      } else if (c2 == '\'') {
        if (n - (i + 2) < 2 || HexValue(s[i + 2]) < 0 || HexValue(s[i + 3]) < 0) break;
        implicit();
        i += 4;
      } else {
        implicit();
        i += 2;
      }
    } else {
      if (c != '\r' && c != '\n') implicit();
      ++i;
    }
  }
  for (const Open& g : open) close(g, n);
  std::sort(groups.begin(), groups.end(), [](const CharRange& a, const CharRange& b) { return a.Pos < b.Pos; });
}

int CodePageOfCharset_(int nCharset) noexcept { return CodePageOfCharset(nCharset); }

const CodePageDecoder* ResolveDecoder_(int nCodePage) {
  // A code page the platform cannot convert reads as the default one.
  int nResolved = nCodePage;
  if (nResolved < 0 || !IsSupportedCodePage(static_cast<unsigned>(nResolved))) nResolved = 0;
  if (nResolved == 0) nResolved = static_cast<int>(GetDefaultAnsiCodePage());
  return Decoders().Get(nResolved);
}

bool FollowsHeaderGroup_(const char* s, int n, int i) noexcept {
  while (i < n && IsSpace(s[i])) ++i;
  bool bStar = false;
  if (n - i >= 3 && s[i] == '{' && s[i + 1] == '\\' && s[i + 2] == '*') {
    bStar = true;
    i += 3;
    while (i < n && IsSpace(s[i])) ++i;
  }
  // After "{\*" the group's keyword follows as "\generator".
  if (!bStar) {
    if (i >= n || s[i] != '{') return false;
    ++i;
  }
  if (i >= n || s[i] != '\\') return false;
  ++i;
  for (const char* pWord : kHeaderGroups) {
    const int nWord = static_cast<int>(std::strlen(pWord));
    if (n - i >= nWord && std::memcmp(s + i, pWord, static_cast<size_t>(nWord)) == 0) return true;
  }
  return false;
}

bool IsDestinationName_(const LightStringT<char>& name) noexcept {
  if (name.IsEmpty()) return false;
  const Keyword id = FindKeyword_(name.GetBuffer(), name.GetLength());
  return id != kwUd && id != kwUpr && id != kwNesttableprops;
}

bool IsInAnsiAlternative_(const CoPtrC<IRTFStack>& stack) {
  const int nDepth = stack->GetDepth();
  for (int nLevel = 0; nLevel < nDepth; ++nLevel) {
    const StringT<char> name = stack->GetName(nLevel);
    const Keyword id = FindKeyword_(name.GetBuffer(), name.GetLength());
    if (id == kwUd) return false;
    if (id == kwUpr) return nLevel > 0;
  }
  return false;
}

bool IsInDestination_(const CoPtrC<IRTFStack>& stack) {
  const int nDepth = stack->GetDepth();
  for (int nLevel = 0; nLevel < nDepth; ++nLevel)
    if (IsDestinationName_(stack->GetName(nLevel))) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Group states.

// Which alternative of a \upr group a group belongs to.
enum UprSide : int { sideNone = 0, sideAnsi = 1, sideUnicode = 2 };

struct GroupState {
  StringT<char> Name;
  // InnerName, AnsiText and AnsiRange stay empty: the alternatives of \upr
  // are read where they stand, and the ANSI one that gives way holds nothing.
  StringT<char> InnerName;
  // Set in this group by \ansicpg, a language keyword or \pc, \pca, \mac; 0 = not set here.
  int CodePage = 0;
  // \uc set in this group; -1 = not set here (\uc0 is a real zero).
  int UnicodeSkip = -1;
  StringT<char> AnsiText;
  CharRange AnsiRange = {0, 0};
  StringT<wchar_t> UnicodeText;
  CharRange UnicodeRange = {0, 0};

  // Values in effect here, taken over from the parent when the group opens.
  int EffectiveCodePage = 0;
  int EffectiveSkip = 1;
  // The font set by \f in this group or an outer one; -1: the default font.
  int EffectiveFont = -1;
  bool AnsiCodePageSet = false;
  UprSide Side = sideNone;
  Keyword NameId = kwOther;
  // Some group here or outside is a destination (named, but not ud or upr).
  bool InDestination = false;
  bool InFontTable = false;
  // Where the group's '{' stands; -1 for the group made for content
  // outside any group.
  int OpenPos = -1;
  // A upr group that holds a Unicode alternative (a ud group): its other
  // groups are the ANSI alternative, whose text reaches no sink.
  bool UprHasUd = false;

  void InheritFrom(const GroupState& parent) noexcept {
    EffectiveCodePage = parent.EffectiveCodePage;
    EffectiveSkip = parent.EffectiveSkip;
    EffectiveFont = parent.EffectiveFont;
    InDestination = parent.InDestination;
    InFontTable = parent.InFontTable;
    Side = parent.NameId == kwUpr && parent.UprHasUd ? sideAnsi : parent.Side;
  }
};

// ---------------------------------------------------------------------------
// The reader.

class RTFReader final : public IRTFReader, public IRTFStack {
  QUARN_UNKNOWN_IMPL(RTFReader)

 public:
  RTFReader() : m_pEvents(CreateEventSource(m_Unknown.GetUnknown_())), m_pKeywords(&Keywords_()) {}

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<IRTFReader, IRTFStack>(this, riid, ppv);
    if (hr == S_OK) return hr;
    hr = m_pEvents->AggregatedQueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) return hr;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  bool STDMETHODCALLTYPE Read(const StringT<char>& rtf) override;

  int STDMETHODCALLTYPE GetDepth() const override { return m_GroupStates.GetCount(); }
  StringT<char> STDMETHODCALLTYPE GetName(int nLevel) const override {
    QUARN_ASSERT_IN(QUARN_RTF_MODULE, !m_GroupStates.IsEmpty());
    const ArrayT<GroupState>& a = m_GroupStates.GetArray();
    return a[a.GetCount() - 1 - nLevel].Name;
  }

  bool IsInDestination_() const noexcept { return !m_GroupStates.IsEmpty() && m_GroupStates.Top().InDestination; }
  bool IsInAnsiAlternative_() const noexcept {
    return !m_GroupStates.IsEmpty() && m_GroupStates.Top().Side == sideAnsi;
  }
  // The keyword of the control word being reported.
  Keyword GetKeyword_() const noexcept { return m_CurrentKeyword; }

 private:
  ~RTFReader() = default;

  bool Run_();
  bool ControlWord_(int& i);
  // The rest of a control word read up to i (after its delimiter).
  bool ControlWordRead_(int start, int& i, bool bStar, const LightStringT<char>& word, int nParameter, Keyword id);
  bool UnicodeEscape_(int& i, int nStart, int nParameter);
  bool ControlSymbol_(int& i);
  bool TextRun_(int& i);

  GroupState& Top_() {
    if (m_GroupStates.IsEmpty()) [[unlikely]]
      PushEmpty_();
    return m_GroupStates.GetArray().GetData()[m_GroupStates.GetCount() - 1];
  }
  void PushEmpty_() {
    ReserveOne_();
    m_GroupStates.Push(GroupState());
  }
  // The array under the stack grows by one element at a time; deeply nested
  // groups would copy the whole stack at every brace. Doubling keeps the
  // pushes linear.
  void ReserveOne_() {
    ArrayT<GroupState>& a = m_GroupStates.GetArray();
    const int n = a.GetCount();
    if (n == a.GetCapacity()) a.PreAlloc(n < 8 ? 8 : n <= INT_MAX / 2 ? n * 2 : n + 1);
  }
  // Drops the top group state without the copy that StackT::Pop returns.
  void PopGroup_() {
    ArrayT<GroupState>& a = m_GroupStates.GetArray();
    // Its text buffer serves the next group that gets text.
    GroupState& top = a.GetLast();
    if (top.UnicodeText.GetCapacity() > m_sSpareText.GetCapacity()) m_sSpareText = std::move(top.UnicodeText);
    a.Remove(a.GetCount() - 1, 1);
  }
  void ReuseSpareText_(GroupState& gs) {
    if (gs.UnicodeText.GetCapacity() == 0 && m_sSpareText.GetCapacity() > 0) {
      gs.UnicodeText = std::move(m_sSpareText);
      gs.UnicodeText.Alloc(0);
    }
  }
  GroupState* Parent_() {
    int n = m_GroupStates.GetCount();
    return n >= 2 ? &m_GroupStates.GetArray()[n - 2] : nullptr;
  }
  void PushGroup_();
  void SetName_(GroupState& top, const LightStringT<char>& word, Keyword id);
  int CodePageInEffect_(const GroupState& gs) const;
  const CodePageDecoder* Decoder_(int nCodePage);

  // Appending decoded text and bytes; false when a report asked to stop.
  bool AppendUnicode_(const CharRange& source, const wchar_t* p, int n);
  // nLast: where the last byte stands in the source, when raw line breaks
  // that are no text follow it there (-1: at the end of source).
  bool AppendBytes_(const CharRange& source, const char* p, int n, int nLast = -1);
  bool AppendDecoded_(GroupState& gs, const CharRange& source, const wchar_t* p, int n);
  bool AppendDoubleByte_(const CharRange& range, int nCodePage, const char* b, int n);
  // Reports the pending text of the top group gs when source does not
  // continue it, then extends its range over source; no text is added.
  bool MakeRoom_(GroupState& gs, const CharRange& source);
  void Decode_(int nCodePage, const char* p, int n, StringT<wchar_t>& out);
  bool SettleLeadByte_() { return !m_bLeadPending || SettleLeadByte_Slow_(); }
  bool SettleLeadByte_Slow_();
  // Whether a piece may follow the pending range end nEnd at nPos: right
  // there, or behind raw line breaks only.
  bool Continues_(int nEnd, int nPos) const noexcept;

  bool Flush_(bool bClosing);
  // The flush before new content: only plain pending text has anything to report.
  bool FlushOpen_() {
    GroupState& top = Top_();
    return top.UnicodeText.IsEmpty() || Flush_(false);
  }
  bool Report_(const CharRange& source, const LightStringT<wchar_t>& text);

  StringT<char> m_sSource;
  CoPtr<TextReadStreamT<char>> m_pSourceStream;
  StackT<GroupState> m_GroupStates;
  DPtr<IAggregatedObject, DefaultDeleteTraits<IAggregatedObject>> m_pEvents;
  CoPtr<IRTFContentEvents> m_pContentSink;
  CoPtrC<IRTFStack> m_pStackView;
  const KeywordTable* m_pKeywords;

  // The read in progress.
  const char* m_pText = nullptr;
  int m_nLength = 0;
  // Fonts: their code pages from the font table, the default font, and the
  // font being defined in the font table.
  HashMapT<int, int> m_FontCodePages;
  int m_nDefaultFont = -1;
  int m_nDefiningFont = -1;
  // A lead byte of a double-byte code page waiting for its trail byte.
  bool m_bLeadPending = false;
  char m_cLead = 0;
  CharRange m_LeadRange = {0, 0};
  int m_nLeadCodePage = 0;
  const CodePageDecoder* m_pLastDecoder = nullptr;
  int m_nLastRequestedCodePage = 0;
  // The last language identifier looked up, and its code page (0: none).
  int m_nLastLanguage = -2;
  int m_nLastLanguageCodePage = 0;
  Keyword m_CurrentKeyword = kwOther;
  bool m_bOnlyOwnPipe = false;
  StringT<wchar_t> m_sScratch;
  // The buffer of a closed group's pending text, kept for the next.
  StringT<wchar_t> m_sSpareText;
  // One string per destination name, which the groups of that name share.
  std::unordered_map<std::string, StringT<char>> m_Names;
  // The upr groups of the text that hold a Unicode alternative, by position.
  std::vector<CharRange> m_UprGroups;

  const StringT<char>& Intern_(const LightStringT<char>& word) {
    std::string key(word.GetBuffer(), static_cast<size_t>(word.GetLength()));
    auto it = m_Names.find(key);
    if (it != m_Names.end()) return it->second;
    // Bounded: a document with ever new names gets ever new strings.
    if (m_Names.size() >= 4096) m_Names.clear();
    return m_Names.emplace(std::move(key), StringT<char>(word)).first->second;
  }
};

bool RTFReader::Read(const StringT<char>& rtf) {
  m_sSource = rtf;
  CoPtr<MemTextReadStreamT<char>> pStream = MemTextReadStreamT<char>::Create(m_sSource);
  m_pSourceStream = CoPtr<TextReadStreamT<char>>(pStream.Get(), true);
  m_pText = pStream->GetText().GetBuffer();
  m_nLength = pStream->GetText().GetLength();
  m_FontCodePages.RemoveAll();
  m_nDefaultFont = -1;
  m_nDefiningFont = -1;
  m_bLeadPending = false;
  m_bOnlyOwnPipe = false;
  m_UprGroups.clear();
  if (std::string_view(m_pText, static_cast<size_t>(m_nLength)).find("\\upr") != std::string_view::npos)
    FindUprGroups_(m_pText, m_nLength, m_UprGroups);
  // The default code page may have changed since the last read.
  m_pLastDecoder = nullptr;

  // The reader's own event source answers both interfaces by contract.
  CoPtr<IEventList> pList;
  (void)m_pEvents->AggregatedQueryInterface(uuidT<IEventList>::uuid(), reinterpret_cast<void**>(pList.Receive()));
  CoPtr<IEventSource> pSource;
  (void)m_pEvents->AggregatedQueryInterface(uuidT<IEventSource>::uuid(), reinterpret_cast<void**>(pSource.Receive()));

  CoPtr<RTFContentEvents_Pipe_PlainText> pPipe =
      RTFContentEvents_Pipe_PlainText::Create(pList.Get(), &pStream->GetText(), static_cast<IRTFStack*>(this));
  CoPtr<IUnknown> pPipeUnknown(static_cast<IRTFContentEvents*>(pPipe.Get()), true);
  pSource->AttachSink(pPipeUnknown);

  // Whatever way the read ends, the pipe is detached and the read's
  // references are dropped.
  struct Cleanup {
    RTFReader* m_pThis;
    IEventSource* m_pSource;
    const CoPtr<IUnknown>& m_pPipe;
    ~Cleanup() {
      m_pThis->m_pStackView.Clear();
      m_pThis->m_pContentSink.Clear();
      m_pSource->DetachSink(m_pPipe);
      m_pThis->m_pSourceStream.Clear();
      m_pThis->m_pText = nullptr;
      m_pThis->m_nLength = 0;
    }
  } cleanup{this, pSource.Get(), pPipeUnknown};

  int nSinks = 0;
  IRTFContentEvents* pOnly = nullptr;
  for (IteratorT_<CoPtr<IUnknown>> it = pList->GetSinks(); !it.IsEnd(); it.Next()) {
    CoPtr<IUnknown> p = it.Get();
    IRTFContentEvents* pEvents = nullptr;
    if (SUCCEEDED(p->QueryInterface(uuidT<IRTFContentEvents>::uuid(), reinterpret_cast<void**>(&pEvents)))) {
      ++nSinks;
      if (pOnly != nullptr) pOnly->Release();
      pOnly = pEvents;
    }
  }
  if (nSinks == 1) {
    m_pContentSink.Attach(pOnly);
    // When the pipe is the only content sink, the words it drops need not
    // reach it (those it acts on are all keywords of the table).
    m_bOnlyOwnPipe = m_pContentSink.Get() == static_cast<IRTFContentEvents*>(pPipe.Get());
  } else {
    if (pOnly != nullptr) pOnly->Release();
    if (nSinks > 1) m_pContentSink = Multicast_RTFContentEvents::Create(pList.Get());
  }
  m_pStackView = CoPtrC<IRTFStack>(static_cast<IRTFStack*>(this), true);
  return Run_();
}

// ---------------------------------------------------------------------------
// The main loop.

bool RTFReader::Run_() {
  const char* s = m_pText;
  const int n = m_nLength;
  int i = 0;
  while (i < n) {
    const int start = i;
    const char c = s[i++];
    if (c == '{') {
      if (!SettleLeadByte_()) return false;
      if (m_GroupStates.GetCount() >= kMaxGroupDepth) return false;
      if (!m_GroupStates.IsEmpty() && !FlushOpen_()) return false;
      PushGroup_();
      m_GroupStates.GetArray().GetLast().OpenPos = start;
    } else if (c == '}') {
      if (!SettleLeadByte_()) return false;
      bool bGroupEnd = m_GroupStates.GetCount() != 1;
      if (!bGroupEnd) {
        // The outermost group ends the document only when nothing but
        // white space follows it.
        int j = i;
        while (j < n && (s[j] == '\0' || IsSpace(s[j]))) ++j;
        bGroupEnd = j == n;
      }
      if (bGroupEnd) {
        if (m_GroupStates.IsEmpty()) return false;
        bool bGoOn = Flush_(true);
        PopGroup_();
        if (!bGoOn) return false;
      } else {
        const wchar_t brace = L'}';
        if (!AppendUnicode_(CharRange{start, 1}, &brace, 1)) return false;
      }
    } else if (c == '\\') {
      if (i >= n) return false;  // a final backslash
      const char c2 = s[i];
      if (IsLetter(c2)) {
        // Read here: most words need nothing but a flush.
        int j = i + 1;
        while (IsLetter(s[j])) ++j;
        const int nWordLength = j - i;
        int nParameter = -1;
        if (s[j] == '-' || IsDigit(s[j])) j = ReadParameter(s, j, nParameter);
        if (s[j] == ' ') ++j;
        const Keyword id = m_pKeywords->Find(s + i, nWordLength);
        const LightStringT<char> word(s + i, nWordLength);
        i = j;
        if (id == kwOther && m_bOnlyOwnPipe && !m_bLeadPending) [[likely]] {
          // Nothing to note and nothing the pipe makes of it.
          if (!FlushOpen_()) return false;
        } else if (!ControlWordRead_(start, i, false, word, nParameter, id)) {
          return false;
        }
      } else if (c2 == '\\' || c2 == '{' || c2 == '}') {
        ++i;
        if (!SettleLeadByte_()) return false;
        const wchar_t w = static_cast<wchar_t>(c2);
        if (!AppendUnicode_(CharRange{start, 2}, &w, 1)) return false;
      } else if (c2 == '*') {
        if (i + 1 < n && s[i + 1] == '\\') {
          i = start;
          if (!ControlWord_(i)) return false;
        } else {
          ++i;  // a \* that marks nothing
        }
      } else if (c2 == '\'') {
        if (n - (i + 1) < 2) return false;
        const int hi = HexValue(s[i + 1]);
        const int lo = HexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        i += 3;
        const char b = static_cast<char>(hi * 16 + lo);
        if (!AppendBytes_(CharRange{start, 4}, &b, 1)) return false;
      } else {
        i = start;
        if (!ControlSymbol_(i)) return false;
      }
    } else {
      i = start;
      if (!TextRun_(i)) return false;
    }
  }
  return true;
}

void RTFReader::PushGroup_() {
  GroupState gs;
  if (!m_GroupStates.IsEmpty()) gs.InheritFrom(m_GroupStates.Top());
  ReserveOne_();
  m_GroupStates.Push(gs);
}

void RTFReader::SetName_(GroupState& top, const LightStringT<char>& word, Keyword id) {
  // \upr and \ud hold alternatives of text: a destination they stand in
  // stays one, and keeps its name.
  if ((id == kwUpr || id == kwUd) && top.InDestination) return;
  top.Name = Intern_(word);
  top.NameId = id;
  const GroupState* pParent = Parent_();
  const bool bParentInDestination = pParent != nullptr && pParent->InDestination;
  top.InDestination = bParentInDestination || IsDestinationName_(word);
  if (id == kwFonttbl) top.InFontTable = true;
  if (id == kwUpr) {
    // Whether a Unicode alternative follows decides what its other groups are.
    auto it = std::lower_bound(m_UprGroups.begin(), m_UprGroups.end(), top.OpenPos,
                               [](const CharRange& r, int nPos) { return r.Pos < nPos; });
    top.UprHasUd = top.OpenPos >= 0 && it != m_UprGroups.end() && it->Pos == top.OpenPos;
  }
  // A ud group in a upr group holds the Unicode alternative, whose text is
  // read as any other, where it stands.
  if (id == kwUd && pParent != nullptr && pParent->NameId == kwUpr && pParent->UprHasUd && pParent->Side != sideAnsi)
    top.Side = sideUnicode;
}

bool RTFReader::ControlWord_(int& nPos) {
  // A local position: the compiler keeps it in a register (a write through
  // the reference could alias the text).
  int i = nPos;
  const PositionWriteBack writeBack{nPos, i};
  const char* s = m_pText;
  const int n = m_nLength;
  const int start = i;
  bool bStar = false;
  if (i + 1 < n && s[i] == '\\' && s[i + 1] == '*') {
    bStar = true;
    i += 2;
  }
  if (i >= n || s[i] != '\\') return false;
  ++i;
  // The text ends in a zero (the string's terminator), which is neither
  // letter, digit, '-' nor space: the scans below stop there.
  const int nWord = i;
  while (IsLetter(s[i])) ++i;
  const int nWordLength = i - nWord;
  if (nWordLength == 0) return false;
  // The parameter as a 32-bit strtol reads it: a sign, then every digit,
  // clamped to the range; a lone '-' gives 0 and is not consumed.
  int nParameter = -1;
  if (s[i] == '-' || IsDigit(s[i])) i = ReadParameter(s, i, nParameter);
  if (s[i] == ' ') ++i;

  const LightStringT<char> word(s + nWord, nWordLength);
  const Keyword id = m_pKeywords->Find(s + nWord, nWordLength);
  return ControlWordRead_(start, i, bStar, word, nParameter, id);
}

bool RTFReader::ControlWordRead_(int start, int& i, bool bStar, const LightStringT<char>& word, int nParameter,
                                 Keyword id) {
  if (!SettleLeadByte_()) return false;
  if (id == kwOther && !bStar) {
    // Most words: nothing to note, only pending text to report first.
    if (!FlushOpen_()) return false;
    if (m_pContentSink.IsEmpty() || m_bOnlyOwnPipe) return true;
    m_CurrentKeyword = id;
    return m_pContentSink->OnControlWord(CharRange{start, i - start}, m_pStackView, word, nParameter);
  }
  if (id == kwU && !bStar) return UnicodeEscape_(i, start, nParameter);
  GroupState& top = Top_();
  if (bStar || IsDestinationKeyword_(id)) {
    // Text written before the word is not part of what the word names.
    if (!FlushOpen_()) return false;
    SetName_(Top_(), word, id);
  } else {
    switch (id) {
      case kwDeflang:
      case kwDeflangfe:
      case kwLang: {
        if (nParameter != m_nLastLanguage) {
          int nCodePage = 0;
          if (!GetDefaultAnsiCodePageForLocale(static_cast<unsigned long>(static_cast<unsigned>(nParameter)),
                                               nCodePage))
            nCodePage = 0;
          m_nLastLanguage = nParameter;
          m_nLastLanguageCodePage = nCodePage;
        }
        if (m_nLastLanguageCodePage != 0) {
          top.CodePage = m_nLastLanguageCodePage;
          top.EffectiveCodePage = m_nLastLanguageCodePage;
        }
        break;
      }
      case kwAnsicpg:
        top.CodePage = nParameter;
        top.AnsiCodePageSet = true;
        if (nParameter != 0) {
          top.EffectiveCodePage = nParameter;
        } else {
          const GroupState* pParent = Parent_();
          top.EffectiveCodePage = pParent != nullptr ? pParent->EffectiveCodePage : 0;
        }
        break;
      case kwPc:
      case kwPca:
      case kwMac:
        // The document's character set, as \ansi names it; an \ansicpg of
        // the same group names the code page instead.
        if (!top.AnsiCodePageSet) {
          top.CodePage = id == kwPc ? 437 : id == kwPca ? 850 : 10000;
          top.EffectiveCodePage = top.CodePage;
        }
        break;
      case kwUc:
        top.UnicodeSkip = nParameter < 0 ? 0 : nParameter;
        top.EffectiveSkip = top.UnicodeSkip;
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
            m_FontCodePages.Set(m_nDefiningFont, nCodePage);
          } else {
            m_FontCodePages.Remove(m_nDefiningFont);
          }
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
  if (!FlushOpen_()) return false;
  if (m_pContentSink.IsEmpty()) return true;
  m_CurrentKeyword = id;
  return m_pContentSink->OnControlWord(CharRange{start, i - start}, m_pStackView, word, nParameter);
}

bool RTFReader::UnicodeEscape_(int& nPos, int nStart, int nParameter) {
  // A local position: the compiler keeps it in a register (a write through
  // the reference could alias the text).
  int i = nPos;
  const PositionWriteBack writeBack{nPos, i};
  const char* s = m_pText;
  const int n = m_nLength;
  const int nSkip = m_GroupStates.IsEmpty() ? 1 : m_GroupStates.Top().EffectiveSkip;
  const int nEnd = SkipFallback_(s, n, i, nSkip);
  if (nEnd < 0) return false;
  i = nEnd;
  const wchar_t w = static_cast<wchar_t>(static_cast<unsigned>(nParameter) & 0xFFFFu);
  return AppendUnicode_(CharRange{nStart, i - nStart}, &w, 1);
}

bool RTFReader::ControlSymbol_(int& i) {
  const int start = i;
  if (i >= m_nLength || m_pText[i] != '\\') return false;
  i += 2;
  const char symbol = m_pText[start + 1];
  if (!SettleLeadByte_()) return false;
  if (!FlushOpen_()) return false;
  if (m_pContentSink.IsEmpty()) return true;
  return m_pContentSink->OnControlSymbol(CharRange{start, 2}, m_pStackView, symbol);
}

bool RTFReader::TextRun_(int& nPos) {
  // A local position: the compiler keeps it in a register (a write through
  // the reference could alias the text).
  int i = nPos;
  const PositionWriteBack writeBack{nPos, i};
  const char* s = m_pText;
  const int n = m_nLength;
  while (i < n && (s[i] == '\r' || s[i] == '\n')) ++i;
  const int start = i;
  bool bLineFeed = false;
  // Eight bytes at a time while none of them ends the run or is a line feed.
  while (n - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (HasRunStop(w)) break;
    i += 8;
  }
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (kRunStops[c]) {
      if (c != '\n') break;
      bLineFeed = true;
    }
    ++i;
  }
  const int end = i;
  if (end == start) return true;
  if (m_GroupStates.GetCount() == 1 && FollowsHeaderGroup_(m_pText, m_nLength, end)) return true;
  const CharRange source{start, end - start};
  if (!bLineFeed) return AppendBytes_(source, s + start, end - start);

  // Raw line breaks are not text: every LF goes with a CR before it, and
  // a run that ends in line breaks loses them all. Lone CRs stay.
  int nFirstLf = start;
  while (s[nFirstLf] != '\n') ++nFirstLf;
  bool bTextAfterLf = false;
  for (int k = nFirstLf; k < end; ++k)
    if (s[k] != '\n') bTextAfterLf = true;
  StringT<char> run;
  int nLast = -1;
  if (bTextAfterLf) {
    run.PreAlloc(end - start);
    for (int k = start; k < end; ++k) {
      if (s[k] == '\n') continue;
      if (s[k] == '\r' && k + 1 < end && s[k + 1] == '\n') continue;
      run.Append(s[k]);
      nLast = k;
    }
  } else {
    int e = end;
    while (e > start && (s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    run = StringT<char>(s + start, e - start);
    nLast = e - 1;
  }
  if (run.IsEmpty()) return true;
  return AppendBytes_(source, run.GetBuffer(), run.GetLength(), nLast);
}

// ---------------------------------------------------------------------------
// Text.

int RTFReader::CodePageInEffect_(const GroupState& gs) const {
  const int nFont = gs.EffectiveFont >= 0 ? gs.EffectiveFont : m_nDefaultFont;
  if (nFont >= 0 && !m_FontCodePages.IsEmpty()) {
    int nCodePage = 0;
    if (m_FontCodePages.Lookup(nFont, nCodePage)) return nCodePage;
  }
  return gs.EffectiveCodePage;
}

const CodePageDecoder* RTFReader::Decoder_(int nCodePage) {
  if (m_pLastDecoder != nullptr && m_nLastRequestedCodePage == nCodePage) return m_pLastDecoder;
  m_nLastRequestedCodePage = nCodePage;
  m_pLastDecoder = ResolveDecoder_(nCodePage);
  return m_pLastDecoder;
}

void RTFReader::Decode_(int nCodePage, const char* p, int n, StringT<wchar_t>& out) {
  const CodePageDecoder* d = Decoder_(nCodePage);
  if (d->m_bSingleByte) {
    out.Alloc(n);
    out.SetLength_(n);
    wchar_t* w = out.GetMutableBuffer();
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    for (int k = 0; k < n; ++k) w[k] = d->m_Table[b[k]];
  } else {
    out.CopyCP(static_cast<unsigned>(d->m_nCodePage), p, n);
  }
}

bool RTFReader::Continues_(int nEnd, int nPos) const noexcept {
  if (nPos < nEnd) return false;
  for (int k = nEnd; k < nPos; ++k)
    if (m_pText == nullptr || k >= m_nLength || (m_pText[k] != '\r' && m_pText[k] != '\n')) return false;
  return true;
}

bool RTFReader::AppendDecoded_(GroupState& gs, const CharRange& source, const wchar_t* p, int n) {
  if (n == 0) return true;
  if (!MakeRoom_(gs, source)) return false;
  m_GroupStates.Top().UnicodeText.Append(p, n);
  return true;
}

bool RTFReader::MakeRoom_(GroupState& gs, const CharRange& source) {
  ReuseSpareText_(gs);
  if (!gs.UnicodeText.IsEmpty()) {
    const int nEnd = gs.UnicodeRange.Pos + gs.UnicodeRange.Len;
    if (!Continues_(nEnd, source.Pos)) {
      // Keep every pending text one contiguous piece: report what is
      // there before text from elsewhere joins it.
      if (!Report_(gs.UnicodeRange, gs.UnicodeText)) return false;
      GroupState& top = m_GroupStates.Top();
      top.UnicodeText.Alloc(0);
      top.UnicodeRange = CharRange{0, 0};
    }
  }
  GroupState& top = m_GroupStates.Top();
  if (top.UnicodeText.IsEmpty()) {
    top.UnicodeRange = source;
  } else {
    Unite_(top.UnicodeRange, source);
  }
  return true;
}

bool RTFReader::AppendUnicode_(const CharRange& source, const wchar_t* p, int n) {
  if (n == 0) return true;
  GroupState& gs = Top_();
  // The ANSI alternative gives way to the Unicode one.
  if (gs.Side == sideAnsi) return true;
  return AppendDecoded_(gs, source, p, n);
}

bool RTFReader::AppendBytes_(const CharRange& source, const char* p, int n, int nLast) {
  if (n == 0) return true;
  GroupState& gs = Top_();
  if (gs.Side == sideAnsi) return true;
  const int nCodePage = Decoder_(CodePageInEffect_(gs))->m_nCodePage;
  if (!IsDoubleByteCodePage(nCodePage)) {
    if (!SettleLeadByte_()) return false;
    const CodePageDecoder* d = Decoder_(CodePageInEffect_(m_GroupStates.Top()));
    if (d->m_bSingleByte) {
      // Straight into the pending text.
      if (!MakeRoom_(m_GroupStates.Top(), source)) return false;
      StringT<wchar_t>& text = m_GroupStates.Top().UnicodeText;
      const int nOld = text.GetLength();
      text.ReAlloc(nOld + n);
      wchar_t* w = text.GetMutableBuffer() + nOld;
      const auto* b = reinterpret_cast<const unsigned char*>(p);
      for (int k = 0; k < n; ++k) w[k] = d->m_Table[b[k]];
      return true;
    }
    Decode_(nCodePage, p, n, m_sScratch);
    return AppendDecoded_(m_GroupStates.Top(), source, m_sScratch.GetBuffer(), m_sScratch.GetLength());
  }
  // A lead byte and its trail byte decode together, also when they come
  // from two escapes or an escape and the text after it.
  CharRange range = source;
  // The bytes to decode: the run itself, or a pending lead byte and the run.
  StringT<char> joined;
  const char* b = p;
  int nBytes = n;
  if (m_bLeadPending) {
    if (m_nLeadCodePage != nCodePage) {
      if (!SettleLeadByte_()) return false;
    } else {
      joined.Append(m_cLead);
      joined.Append(p, n);
      b = joined.GetBuffer();
      nBytes = joined.GetLength();
      range = CharRange{m_LeadRange.Pos, source.Pos + source.Len - m_LeadRange.Pos};
      m_bLeadPending = false;
    }
  }
  // Whether the last byte is a lead byte without its trail.
  int k = 0;
  bool bOpenLead = false;
  while (k < nBytes) {
    if (IsLeadByte(nCodePage, static_cast<unsigned char>(b[k]))) {
      if (k + 1 == nBytes) {
        bOpenLead = true;
        break;
      }
      k += 2;
    } else {
      ++k;
    }
  }
  int nDecode = nBytes;
  if (bOpenLead) {
    m_bLeadPending = true;
    m_cLead = b[nBytes - 1];
    m_nLeadCodePage = nCodePage;
    // The lead byte is the last character of its piece's source, but for
    // raw line breaks after it.
    const int nLeadLength = source.Len == 4 && n == 1 ? 4 : 1;
    const int nLeadPos = nLast >= 0 ? nLast : source.Pos + source.Len - nLeadLength;
    m_LeadRange = CharRange{nLeadPos, nLeadLength};
    range.Len = nLeadPos - range.Pos;
    if (nBytes == 1) return true;
    nDecode = nBytes - 1;
  }
  return AppendDoubleByte_(range, nCodePage, b, nDecode);
}

// A long run is decoded in slices, so that its wide form is held once (in
// the pending text), not twice. A slice ends only where no character can
// cross under any reading of the page: after a byte below 0x40 (never a lead
// or a trail byte), or after two bytes below 0x80 (the second is no trail,
// as the first is no lead).
bool RTFReader::AppendDoubleByte_(const CharRange& range, int nCodePage, const char* b, int n) {
  constexpr int kSlice = 1 << 16;
  const auto* u = reinterpret_cast<const unsigned char*>(b);
  int nDone = 0;
  while (nDone < n) {
    int nEnd = n;
    if (n - nDone > 2 * kSlice) {
      for (int e = nDone + kSlice; e < n - kSlice; ++e) {
        if (u[e - 1] < 0x40 || (u[e - 1] < 0x80 && u[e - 2] < 0x80)) {
          nEnd = e;
          break;
        }
      }
    }
    Decode_(nCodePage, b + nDone, nEnd - nDone, m_sScratch);
    if (nDone == 0) {
      if (!AppendDecoded_(m_GroupStates.Top(), range, m_sScratch.GetBuffer(), m_sScratch.GetLength())) return false;
    } else {
      // The same piece: its range is already the pending text's.
      m_GroupStates.Top().UnicodeText.Append(m_sScratch.GetBuffer(), m_sScratch.GetLength());
    }
    nDone = nEnd;
  }
  return true;
}

bool RTFReader::SettleLeadByte_Slow_() {
  m_bLeadPending = false;
  if (m_GroupStates.IsEmpty()) return true;
  Decode_(m_nLeadCodePage, &m_cLead, 1, m_sScratch);
  return AppendDecoded_(m_GroupStates.Top(), m_LeadRange, m_sScratch.GetBuffer(), m_sScratch.GetLength());
}

// ---------------------------------------------------------------------------
// Flushing.

bool RTFReader::Report_(const CharRange& source, const LightStringT<wchar_t>& text) {
  if (m_pContentSink.IsEmpty()) return true;
  return m_pContentSink->OnText(source, m_pStackView, text);
}

bool RTFReader::Flush_(bool bClosing) {
  // The alternatives of \upr are read where they stand: a upr group and its
  // Unicode alternative flush as any group, its ANSI alternative holds no text.
  (void)bClosing;
  GroupState& top = Top_();
  if (top.UnicodeText.IsEmpty()) return true;
  const bool bGoOn = Report_(top.UnicodeRange, top.UnicodeText);
  GroupState& after = m_GroupStates.Top();
  after.UnicodeText.Alloc(0);
  after.UnicodeRange = CharRange{0, 0};
  return bGoOn;
}

// ---------------------------------------------------------------------------
// Multicast.

CoPtr<IRTFContentEvents> Multicast_RTFContentEvents::Create(IEventList* pList) {
  return CreateInstance_<IRTFContentEvents>(new Multicast_RTFContentEvents(pList));
}

namespace {

template <class I, class F>
bool ForEachSink(IEventList* pList, F f) {
  for (IteratorT_<CoPtr<IUnknown>> it = pList->GetSinks(); !it.IsEnd(); it.Next()) {
    CoPtr<IUnknown> p = it.Get();
    I* pSink = nullptr;
    if (FAILED(p->QueryInterface(uuidT<I>::uuid(), reinterpret_cast<void**>(&pSink)))) continue;
    CoPtr<I> pHeld(pSink, false);
    if (!f(pHeld.Get())) return false;
  }
  return true;
}

}  // namespace

bool Multicast_RTFContentEvents::OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                        const LightStringT<wchar_t>& text) {
  return ForEachSink<IRTFContentEvents>(m_pList, [&](IRTFContentEvents* p) { return p->OnText(source, stack, text); });
}

bool Multicast_RTFContentEvents::OnControlSymbol(const CharRange& source, const CoPtrC<IRTFStack>& stack, char symbol) {
  return ForEachSink<IRTFContentEvents>(
      m_pList, [&](IRTFContentEvents* p) { return p->OnControlSymbol(source, stack, symbol); });
}

bool Multicast_RTFContentEvents::OnControlWord(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                               const LightStringT<char>& word, int nParameter) {
  return ForEachSink<IRTFContentEvents>(
      m_pList, [&](IRTFContentEvents* p) { return p->OnControlWord(source, stack, word, nParameter); });
}

CoPtr<IRTFPlainTextEvents> Multicast_RTFPlainTextEvents::Create(IEventList* pList) {
  return CreateInstance_<IRTFPlainTextEvents>(new Multicast_RTFPlainTextEvents(pList));
}

bool Multicast_RTFPlainTextEvents::OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>& stack) {
  return ForEachSink<IRTFPlainTextEvents>(m_pList,
                                          [&](IRTFPlainTextEvents* p) { return p->OnLineBreak(source, stack); });
}

bool Multicast_RTFPlainTextEvents::OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                          const LightStringT<wchar_t>& text) {
  return ForEachSink<IRTFPlainTextEvents>(m_pList,
                                          [&](IRTFPlainTextEvents* p) { return p->OnText(source, stack, text); });
}

bool ReaderIsInDestination_(const IRTFStack* pReader) noexcept {
  return static_cast<const RTFReader*>(pReader)->IsInDestination_();
}

bool ReaderIsInAnsiAlternative_(const IRTFStack* pReader) noexcept {
  return static_cast<const RTFReader*>(pReader)->IsInAnsiAlternative_();
}

Keyword ReaderKeyword_(const IRTFStack* pReader) noexcept {
  return static_cast<const RTFReader*>(pReader)->GetKeyword_();
}

}  // namespace quarn_RTF_Impl

namespace quarn {

CoPtr<IRTFReader> CreateRTFReader() { return CreateInstance_<IRTFReader>(new quarn_RTF_Impl::RTFReader); }

}  // namespace quarn
