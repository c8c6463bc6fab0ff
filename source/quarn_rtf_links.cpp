// The hyperlinks of an RTF document: the HYPERLINK fields, each with its
// target and its displayed text.
//
// A field is a group {\field{\*\fldinst instruction}{\fldrslt result}}.
// The instruction is a destination, so only the content events carry its
// text; the result is visible text, which the plain-text events carry.
// The result group has no name the reader's stack would show (\fldrslt is
// no destination), and the instruction's name does not tell whose it is,
// so the groups are found by a scan of the source first, and every
// reported piece is given to the field whose group holds its source.
#include "quarn/rtfreplace.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "quarn_rtf_internal.h"

namespace quarn_RTF_Impl {

using namespace quarn;

namespace {

bool IsLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The instruction or the result group of a field: source [nOpen, nEnd).
struct FieldRegion {
  int nOpen;
  int nEnd;
  int nField;
  bool bResult;
  int nParent;  // the region that encloses this one, or -1
};

struct Field {
  StringT<wchar_t> instruction;
  StringT<wchar_t> result;
  // The text runs of the result as the content events give them, for a
  // field inside a destination (a footnote, say), whose result is no part
  // of the plain text.
  StringT<wchar_t> resultRuns;
};

// Finds the field groups of a document and their instruction and result
// groups. Escapes, unbalanced braces and \bin (a word like any other, whose
// data is read as RTF) are taken as the reader takes them; the scan stops
// where the reader would (a '}' with no group).
class FieldScanner {
 public:
  void Scan(const char* p, int n, std::vector<Field>& fields, std::vector<FieldRegion>& regions) {
    struct Group {
      int nOpen;
      int nField;   // the field this group is, or -1
      int nRegion;  // the region this group is, or -1
      bool bFresh;  // no token read in it yet (but \*)
    };
    std::vector<Group> groups;
    std::vector<int> openRegions;
    int i = 0;
    while (i < n) {
      char c = p[i];
      if (c == '{') {
        groups.push_back({i, -1, -1, true});
        ++i;
        continue;
      }
      if (c == '}') {
        if (groups.empty()) return;
        const Group& g = groups.back();
        if (g.nRegion >= 0) {
          regions[static_cast<size_t>(g.nRegion)].nEnd = i + 1;
          openRegions.pop_back();
        }
        groups.pop_back();
        ++i;
        continue;
      }
      if (c != '\\') {
        if (c != '\r' && c != '\n' && !groups.empty()) groups.back().bFresh = false;
        ++i;
        continue;
      }
      if (i + 1 >= n) return;
      char c2 = p[i + 1];
      if (c2 == '*') {
        i += 2;
        continue;
      }
      if (!IsLetter(c2)) {
        if (!groups.empty()) groups.back().bFresh = false;
        i += c2 == '\'' ? 4 : 2;
        continue;
      }
      int nWord = i + 1;
      int j = nWord;
      while (j < n && IsLetter(p[j])) ++j;
      const int nWordLen = j - nWord;
      if (j < n && (IsDigit(p[j]) || (p[j] == '-' && j + 1 < n && IsDigit(p[j + 1])))) {
        ++j;
        while (j < n && IsDigit(p[j])) ++j;
      }
      if (j < n && p[j] == ' ') ++j;
      if (!groups.empty() && groups.back().bFresh) {
        Group& g = groups.back();
        g.bFresh = false;
        auto is = [&](const char* w) {
          return nWordLen == static_cast<int>(std::strlen(w)) && std::memcmp(p + nWord, w, nWordLen) == 0;
        };
        if (is("field")) {
          g.nField = static_cast<int>(fields.size());
          fields.push_back(Field());
        } else if ((is("fldinst") || is("fldrslt")) && groups.size() >= 2 && groups[groups.size() - 2].nField >= 0) {
          g.nRegion = static_cast<int>(regions.size());
          regions.push_back({g.nOpen, n, groups[groups.size() - 2].nField, is("fldrslt"),
                             openRegions.empty() ? -1 : openRegions.back()});
          openRegions.push_back(g.nRegion);
        }
      }
      i = j;
    }
  }
};

// Word's field syntax: arguments are words or quoted strings, in which a
// backslash takes the next character literally; switches are a backslash
// and a letter.
class HyperlinkInstruction {
 public:
  explicit HyperlinkInstruction(const StringT<wchar_t>& text) : m_p(text.GetBuffer()), m_n(text.GetLength()) {}

  // The target of a HYPERLINK instruction, false for other fields.
  bool Parse(StringT<wchar_t>& target) {
    StringT<wchar_t> word;
    bool bQuoted = false;
    if (!NextToken(word, bQuoted) || bQuoted || !IsHyperlink(word)) return false;
    StringT<wchar_t> address, location;
    bool bHaveAddress = false;
    while (NextToken(word, bQuoted)) {
      if (!bQuoted && word.GetLength() == 2 && word.GetBuffer()[0] == L'\\') {
        wchar_t s = word.GetBuffer()[1];
        // The switches with an argument: location, screen tip, target frame.
        if (s == L'l' || s == L'o' || s == L't') {
          StringT<wchar_t> argument;
          if (!NextToken(argument, bQuoted)) break;
          if (s == L'l') location = argument;
        }
        continue;
      }
      if (!bHaveAddress) {
        address = word;
        bHaveAddress = true;
      }
    }
    target = address;
    if (!location.IsEmpty()) {
      if (!target.IsEmpty()) target.Append(L'#');
      target.Append(location.GetBuffer(), location.GetLength());
    }
    return true;
  }

 private:
  static bool IsHyperlink(const StringT<wchar_t>& word) {
    static const char kWord[] = "HYPERLINK";
    if (word.GetLength() != 9) return false;
    for (int i = 0; i < 9; ++i) {
      wchar_t c = word.GetBuffer()[i];
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
      if (c != static_cast<wchar_t>(kWord[i])) return false;
    }
    return true;
  }

  bool NextToken(StringT<wchar_t>& token, bool& bQuoted) {
    token.Empty();
    while (m_i < m_n && IsSpace(m_p[m_i])) ++m_i;
    if (m_i >= m_n) return false;
    bQuoted = m_p[m_i] == L'"';
    if (bQuoted) {
      ++m_i;
      while (m_i < m_n && m_p[m_i] != L'"') {
        if (m_p[m_i] == L'\\' && m_i + 1 < m_n) ++m_i;
        token.Append(m_p[m_i++]);
      }
      if (m_i < m_n) ++m_i;  // the closing quotation mark
      return true;
    }
    if (m_p[m_i] == L'\\' && m_i + 1 < m_n) {
      token.Append(m_p + m_i, 2);
      m_i += 2;
      return true;
    }
    while (m_i < m_n && !IsSpace(m_p[m_i])) token.Append(m_p[m_i++]);
    return true;
  }

  const wchar_t* m_p;
  int m_n;
  int m_i = 0;
};

}  // namespace

// Collects the instruction text (content events inside an instruction
// group, outside any destination nested in it) and the result text
// (plain-text events inside a result group) of every field.
class RTFEvents_CollectFields final : public IRTFContentEvents {
  QUARN_UNKNOWN_IMPL(RTFEvents_CollectFields)

 public:
  RTFEvents_CollectFields(std::vector<Field>& fields, const std::vector<FieldRegion>& regions)
      : m_Fields(fields), m_Regions(regions) {}

  bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override {
    int r = RegionAt(source.Pos);
    if (r < 0) return true;
    if (m_Regions[static_cast<size_t>(r)].bResult) {
      for (; r >= 0; r = m_Regions[static_cast<size_t>(r)].nParent) {
        const FieldRegion& region = m_Regions[static_cast<size_t>(r)];
        if (region.bResult) m_Fields[static_cast<size_t>(region.nField)].resultRuns += text;
      }
      return true;
    }
    // Text of a destination inside the instruction (a \*\datafield, say)
    // is no part of it.
    const int nDepth = stack->GetDepth();
    for (int level = 0; level < nDepth; ++level) {
      StringT<char> name = stack->GetName(level);
      if (name.IsEmpty()) continue;
      if (name == "fldinst")
        m_Fields[static_cast<size_t>(m_Regions[static_cast<size_t>(r)].nField)].instruction += text;
      break;
    }
    return true;
  }
  bool STDMETHODCALLTYPE OnControlSymbol(const CharRange&, const CoPtrC<IRTFStack>&, char) override { return true; }
  bool STDMETHODCALLTYPE OnControlWord(const CharRange&, const CoPtrC<IRTFStack>&, const LightStringT<char>&,
                                       int) override {
    return true;
  }

  // The plain-text events, through the plain-text face below.
  bool LineBreak(const CharRange& source) {
    AddResult(source.Pos, LightStringT<wchar_t>(L" ", 1));
    return true;
  }
  bool PlainText(const CharRange& source, const LightStringT<wchar_t>& text) {
    AddResult(source.Pos, text);
    return true;
  }

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == uuidT<IRTFPlainTextEvents>::uuid()) {
      *ppv = &m_Plain;
      AddRef();
      return S_OK;
    }
    return QueryInterfaceList_<IRTFContentEvents>(this, riid, ppv);
  }

 private:
  // The plain-text face: IRTFPlainTextEvents::OnText and
  // IRTFContentEvents::OnText would be one override in a class with both
  // bases, so the plain-text events come through a member of their own.
  class PlainFace final : public IRTFPlainTextEvents {
   public:
    explicit PlainFace(RTFEvents_CollectFields* pOwner) noexcept : m_pOwner(pOwner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      return m_pOwner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_pOwner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_pOwner->Release(); }
    bool STDMETHODCALLTYPE OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>&) override {
      return m_pOwner->LineBreak(source);
    }
    bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>&,
                                  const LightStringT<wchar_t>& text) override {
      return m_pOwner->PlainText(source, text);
    }

   private:
    RTFEvents_CollectFields* m_pOwner;
  };

  ~RTFEvents_CollectFields() = default;

  // The innermost region that holds source position nPos, or -1.
  int RegionAt(int nPos) const {
    auto it = std::upper_bound(m_Regions.begin(), m_Regions.end(), nPos,
                               [](int v, const FieldRegion& r) { return v < r.nOpen; });
    int r = static_cast<int>(it - m_Regions.begin()) - 1;
    while (r >= 0 && m_Regions[static_cast<size_t>(r)].nEnd <= nPos) r = m_Regions[static_cast<size_t>(r)].nParent;
    return r;
  }

  // Visible text belongs to every field whose result holds it: a field
  // inside a link's result shows its own result as part of the link's.
  void AddResult(int nPos, const LightStringT<wchar_t>& text) {
    for (int r = RegionAt(nPos); r >= 0; r = m_Regions[static_cast<size_t>(r)].nParent) {
      const FieldRegion& region = m_Regions[static_cast<size_t>(r)];
      if (region.bResult) m_Fields[static_cast<size_t>(region.nField)].result += text;
    }
  }

  std::vector<Field>& m_Fields;
  const std::vector<FieldRegion>& m_Regions;
  PlainFace m_Plain{this};
};

}  // namespace quarn_RTF_Impl

namespace quarn {

void RTFExtractHyperlinks(const StringT<char>& rtf,
                          InserterT_<const PairT<StringT<wchar_t>, StringT<wchar_t>>&> inserter) {
  using namespace quarn_RTF_Impl;
  std::vector<Field> fields;
  std::vector<FieldRegion> regions;
  FieldScanner().Scan(rtf.GetBuffer(), rtf.GetLength(), fields, regions);
  if (fields.empty()) return;
  {
    CoPtr<IRTFReader> pReader = CreateRTFReader();
    CoPtr<IEventSource> pEvents(pReader);
    CoPtr<IUnknown> pSink(CreateInstance_<IRTFContentEvents>(new RTFEvents_CollectFields(fields, regions)));
    pEvents->AttachSink(pSink);
    try {
      // A read that stops early still gives the links before the fault.
      (void)pReader->Read(rtf);
    } catch (...) {
      pEvents->DetachSink(pSink);
      throw;
    }
    pEvents->DetachSink(pSink);
  }
  for (Field& field : fields) {
    StringT<wchar_t> target;
    if (!HyperlinkInstruction(field.instruction).Parse(target)) continue;
    inserter.Insert(
        PairT<StringT<wchar_t>, StringT<wchar_t>>(target, field.result.IsEmpty() ? field.resultRuns : field.result));
  }
}

}  // namespace quarn
