// The XML write stream over a narrow (UTF-8 or code page) or wide (UTF-16)
// text write stream.
#include "quarn/xmlwritestream.h"

#include <array>
#include <cstdint>
#include <utility>

#include "quarn/arrays.h"
#include "quarn/platform/exceptions.h"

namespace quarn {

namespace {

constexpr const char kModule[] = "source\\quarn_xmlwritestream";

// The literal texts, as constant strings of each character type.
#define QUARN_XML_LITERAL_(Name, text)                                       \
  template <class C>                                                         \
  LightStringT<C> Name() noexcept {                                          \
    if constexpr (sizeof(C) == 1) {                                          \
      static constexpr char s[] = text;                                      \
      return LightStringT<C>(s, static_cast<int>(sizeof s) - 1);             \
    } else {                                                                 \
      static constexpr wchar_t s[] = L"" text;                               \
      return LightStringT<C>(s, static_cast<int>(sizeof s / sizeof *s) - 1); \
    }                                                                        \
  }

QUARN_XML_LITERAL_(DeclarationUTF8, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
QUARN_XML_LITERAL_(DeclarationUTF16, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>")
QUARN_XML_LITERAL_(DeclarationStart, "<?xml version=\"1.0\" encoding=\"")
QUARN_XML_LITERAL_(DeclarationEnd, "\"?>")
QUARN_XML_LITERAL_(StartTagOpen, "<")
QUARN_XML_LITERAL_(StartTagClose, ">")
QUARN_XML_LITERAL_(EmptyTagClose, "/>")
QUARN_XML_LITERAL_(EndTagOpen, "</")
QUARN_XML_LITERAL_(AttributeStart, " ")
QUARN_XML_LITERAL_(AttributeValueStart, "=\"")
QUARN_XML_LITERAL_(AttributeValueEnd, "\"")
QUARN_XML_LITERAL_(CDataStart, "<![CDATA[")
QUARN_XML_LITERAL_(CDataEnd, "]]>")

#undef QUARN_XML_LITERAL_

// The references of the characters that have a fixed one.
constexpr wchar_t kLineFeedRef[] = L"&#x0a;";
constexpr wchar_t kCarriageReturnRef[] = L"&#x0d;";
constexpr wchar_t kQuotRef[] = L"&quot;";
constexpr wchar_t kAmpRef[] = L"&amp;";
constexpr wchar_t kSemicolonRef[] = L"&#x3b;";
constexpr wchar_t kLtRef[] = L"&lt;";
constexpr wchar_t kGtRef[] = L"&gt;";

template <std::size_t N>
void AppendLiteral(StringT<wchar_t>& out, const wchar_t (&text)[N]) {
  out.Append(text, static_cast<int>(N - 1));
}

bool IsPrivateUse(std::uint32_t u) noexcept { return u >= 0xE000 && u <= 0xF8FF; }

// Which ASCII characters are written as references: the controls and the
// five markup characters with a fixed form.
constexpr std::array<bool, 0x80> kAsciiEscapes = [] {
  std::array<bool, 0x80> table{};
  for (int u = 0; u < 0x20; ++u) table[static_cast<std::size_t>(u)] = true;
  for (char c : {'"', '&', ';', '<', '>', '\x7f'}) table[static_cast<std::size_t>(c)] = true;
  return table;
}();

// Whether a character of text or of an attribute value is written as a
// reference: the seven with a fixed form, the other control characters and
// the private-use characters.
bool NeedsEscape(wchar_t c) noexcept {
  const std::uint32_t u = static_cast<std::uint32_t>(c);
  if (u < 0x80) return kAsciiEscapes[u];
  return IsCntrl(c) || IsPrivateUse(u);
}

// "&#x", the code in lower-case hexadecimal with at least nMinDigits digits,
// and ";".
void AppendNumericRef(StringT<wchar_t>& out, std::uint32_t u, int nMinDigits) {
  wchar_t digits[8];
  int n = 0;
  do {
    digits[n++] = L"0123456789abcdef"[u & 0xF];
    u >>= 4;
  } while (u != 0 && n < 8);
  while (n < nMinDigits) digits[n++] = L'0';
  wchar_t ref[16] = {L'&', L'#', L'x'};
  int nRef = 3;
  while (n > 0) ref[nRef++] = digits[--n];
  ref[nRef++] = L';';
  out.Append(ref, nRef);
}

void AppendEscaped(StringT<wchar_t>& out, wchar_t c) {
  switch (c) {
    case L'\n':
      AppendLiteral(out, kLineFeedRef);
      return;
    case L'\r':
      AppendLiteral(out, kCarriageReturnRef);
      return;
    case L'"':
      AppendLiteral(out, kQuotRef);
      return;
    case L'&':
      AppendLiteral(out, kAmpRef);
      return;
    case L';':
      AppendLiteral(out, kSemicolonRef);
      return;
    case L'<':
      AppendLiteral(out, kLtRef);
      return;
    case L'>':
      AppendLiteral(out, kGtRef);
      return;
    default: {
      const std::uint32_t u = static_cast<std::uint32_t>(c);
      AppendNumericRef(out, u, IsPrivateUse(u) ? 4 : 2);
      return;
    }
  }
}

// The escaped form of text: text itself when no character needs a
// reference (the common case, which then costs one scan), else the escaped
// copy made in sScratch.
LightStringT<wchar_t> Escape(const LightStringT<wchar_t>& text, StringT<wchar_t>& sScratch) {
  const wchar_t* p = text.GetBuffer();
  const int n = text.GetLength();
  int i = 0;
  while (i < n && !NeedsEscape(p[i])) ++i;
  if (i == n) return text;
  sScratch.Alloc(n < 0x70000000 ? n + n / 8 + 16 : n);
  int nPlain = 0;  // start of the characters not yet copied
  for (; i < n; ++i) {
    if (!NeedsEscape(p[i])) continue;
    sScratch.Append(p + nPlain, i - nPlain);
    AppendEscaped(sScratch, p[i]);
    nPlain = i + 1;
  }
  sScratch.Append(p + nPlain, n - nPlain);
  return sScratch;
}

bool ContainsLineFeed(const LightStringT<wchar_t>& text) noexcept {
  for (wchar_t c : text)
    if (c == L'\n') return true;
  return false;
}

// The encoding name the declaration gives for a code page. The ISO pages are
// named as registered ("ISO-8859-2"): the XML grammar allows no space in an
// encoding name, so "ISO 8859-2" would make every such document unreadable.
int EncodingName(int nCodePage, char (&name)[32]) noexcept {
  const char* pPrefix = "windows-";
  int nNumber = nCodePage;
  if ((nCodePage >= 28591 && nCodePage <= 28599) || nCodePage == 28605) {
    pPrefix = "ISO-8859-";
    nNumber = nCodePage - 28590;
  }
  int n = 0;
  while (*pPrefix != '\0') name[n++] = *pPrefix++;
  char digits[12];
  int nDigits = 0;
  unsigned int u = static_cast<unsigned int>(nNumber);
  do {
    digits[nDigits++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (nDigits > 0) name[n++] = digits[--nDigits];
  return n;
}

enum ElementState : int {
  esBeginElement = 0,    // start tag written up to its attributes, ">" still due
  esCData = 1,           // CDATA section begun on the current line
  esCDataNewLine = 3,    // CDATA section whose content stands on lines of its own
  esNestedElements = 5,  // start tag closed; a child element was begun
  esNestedText = 6,      // start tag closed; text was written
};

// An open element, or a CDATA section (empty name).
struct Element {
  StringT<wchar_t> m_Name;
  int m_State = esBeginElement;
};

class ElementStack : public StackT<Element> {
 public:
  // The innermost entry.
  Element& Peek() { return Top(); }
};

// Whether a code page writes the ASCII characters as themselves, so that
// ASCII text needs no conversion: UTF-8, the Windows code pages 1250-1258 and
// the ISO 8859 code pages.
bool KeepsAscii(int nCodePage) noexcept {
  return nCodePage <= 0 || (nCodePage >= 1250 && nCodePage <= 1258) || (nCodePage >= 28591 && nCodePage <= 28599) ||
         nCodePage == 28603 || nCodePage == 28605;
}

bool IsAscii(const LightStringT<wchar_t>& text) noexcept {
  for (wchar_t c : text)
    if (static_cast<std::uint32_t>(c) >= 0x80) return false;
  return true;
}

template <class C>
class XMLWriteStreamT final : public IXMLWriteStream {
  QUARN_UNKNOWN_IMPL(XMLWriteStreamT)

 public:
  XMLWriteStreamT(CoPtr<TextWriteStreamT<C>> pStream, int nCodePage) noexcept
      : m_pStream(std::move(pStream)), m_nCodePage(nCodePage), m_bKeepsAscii(KeepsAscii(nCodePage)) {}

  void STDMETHODCALLTYPE BeginCData(bool onOwnLines) override {
    // A section right after a start tag is content: the tag needs its ">"
    // first, and the element then holds text.
    CloseStartTag_(esNestedText);
    m_pStream->NewLine();
    Put_(CDataStart<C>());
    if (onOwnLines) m_pStream->NewLine();
    Element section;
    section.m_State = onOwnLines ? esCDataNewLine : esCData;
    m_Elements.Push(section);
  }

  void STDMETHODCALLTYPE BeginElement(const LightStringT<wchar_t>& name) override {
    if (!m_Elements.IsEmpty()) {
      CloseStartTag_(esNestedElements);
      m_pStream->Indent();
      m_pStream->NewLine();
    }
    Start_(StartTagOpen<C>());
    AddConverted_(name);
    Send_();
    Element element;
    element.m_Name = name;
    m_Elements.Push(element);
  }

  void STDMETHODCALLTYPE EndCData() override {
    QUARN_ASSERT_IN(kModule, !m_Elements.IsEmpty());
    const Element elem = m_Elements.Pop();
    if (elem.m_State == esCData) {
      Put_(CDataEnd<C>());
    } else if (elem.m_State == esCDataNewLine) {
      m_pStream->NewLine();
      Put_(CDataEnd<C>());
    } else {
      ThrowException("Unbalanced end of CData");
    }
  }

  void STDMETHODCALLTYPE EndElement() override {
    QUARN_ASSERT_IN(kModule, !m_Elements.IsEmpty());
    const Element elem = m_Elements.Pop();
    if (elem.m_State == esBeginElement) {
      Put_(EmptyTagClose<C>());
    } else {
      QUARN_ASSERT_IN(kModule, elem.m_State == esNestedText || elem.m_State == esNestedElements);
      if (elem.m_State == esNestedElements) m_pStream->NewLine();
      Start_(EndTagOpen<C>());
      AddConverted_(elem.m_Name);
      m_sPiece.Append(StartTagClose<C>());
      Send_();
    }
    if (m_Elements.IsEmpty()) {
      m_pStream->NewLine();
    } else {
      m_pStream->Unindent();
    }
  }

  void STDMETHODCALLTYPE WriteAttribute(const LightStringT<wchar_t>& name,
                                        const LightStringT<wchar_t>& value) override {
    QUARN_ASSERT_IN(kModule, !m_Elements.IsEmpty());
    QUARN_ASSERT_IN(kModule, m_Elements.Peek().m_State == esBeginElement);
    Start_(AttributeStart<C>());
    AddConverted_(name);
    m_sPiece.Append(AttributeValueStart<C>());
    AddConverted_(Escape(value, m_sEscaped));
    m_sPiece.Append(AttributeValueEnd<C>());
    Send_();
  }

  void STDMETHODCALLTYPE WriteCData(const LightStringT<wchar_t>& text) override {
    BeginCData(ContainsLineFeed(text));
    // The content keeps its own layout: no indentation goes into it. The
    // stream still writes each of its line ends as CR LF.
    const bool bSuppressed = m_pStream->GetSuppressIndentation();
    m_pStream->SetSuppressIndentation(true);
    bool bEnded = false;
    try {
      Start_(LightStringT<C>());
      AddConverted_(text);
      Send_();
      // A line end that closes the content leaves the next line's
      // indentation pending, and that line still belongs to the section:
      // indented, it would add spaces to the content. End that line, or the
      // section itself, while indentation is suppressed.
      if (m_Elements.Top().m_State == esCDataNewLine) {
        m_pStream->NewLine();
        m_Elements.Top().m_State = esCData;  // "]]>" on the line begun
      } else if (m_pStream->IsLineStartPending()) {
        EndCData();
        bEnded = true;
      }
    } catch (...) {
      m_pStream->SetSuppressIndentation(bSuppressed);
      throw;
    }
    m_pStream->SetSuppressIndentation(bSuppressed);
    if (!bEnded) EndCData();
  }

  void STDMETHODCALLTYPE WriteText(const LightStringT<wchar_t>& text) override {
    Start_(LightStringT<C>());
    if (!m_Elements.IsEmpty()) {
      Element& top = m_Elements.Peek();
      if (top.m_State == esBeginElement) {
        top.m_State = esNestedText;
        m_sPiece.Append(StartTagClose<C>());
      } else {
        m_pStream->NewLine();
      }
    }
    AddConverted_(Escape(text, m_sEscaped));
    Send_();
  }

  void STDMETHODCALLTYPE WriteDeclaration() override {
    if (m_nCodePage <= 0) {
      Put_(sizeof(C) == 1 ? DeclarationUTF8<C>() : DeclarationUTF16<C>());
    } else {
      Start_(DeclarationStart<C>());
      char name[32];
      const int n = EncodingName(m_nCodePage, name);
      for (int i = 0; i < n; ++i) m_sPiece.Append(static_cast<C>(name[i]));
      m_sPiece.Append(DeclarationEnd<C>());
      Send_();
    }
    m_pStream->NewLine();
  }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IXMLWriteStream>(this, riid, ppv);
  }

 private:
  ~XMLWriteStreamT() = default;

  // With the innermost start tag still open: closes it with ">" and gives
  // the element its new state.
  void CloseStartTag_(int nNewState) {
    if (m_Elements.IsEmpty()) return;
    Element& top = m_Elements.Peek();
    if (top.m_State != esBeginElement) return;
    top.m_State = nNewState;
    Put_(StartTagClose<C>());
  }

  void Put_(const LightStringT<C>& literal) { m_pStream->PutString(literal); }

  // The pieces written between two other stream operations (a tag with its
  // name, an attribute with its value) are gathered and handed to the stream
  // in one call.
  void Start_(const LightStringT<C>& literal) {
    m_sPiece.SetLength_(0);
    m_sPiece.Append(literal);
  }
  void Send_() { m_pStream->PutString(m_sPiece); }

  // Adds wide text as the output's characters: unchanged for the wide
  // writer, through the code page (UTF-8 for 0 and below) for the narrow one.
  void AddConverted_(const LightStringT<wchar_t>& text) {
    if constexpr (sizeof(C) == sizeof(wchar_t)) {
      m_sPiece.Append(text);
    } else {
      if (m_bKeepsAscii && IsAscii(text)) {
        const int nOld = m_sPiece.GetLength();
        const int n = text.GetLength();
        if (n == 0) return;
        m_sPiece.ReAlloc(nOld + n);
        char* p = m_sPiece.GetMutableBuffer() + nOld;
        for (int i = 0; i < n; ++i) p[i] = static_cast<char>(text.GetBuffer()[i]);
        return;
      }
      const unsigned int nCodePage = m_nCodePage <= 0 ? 65001u : static_cast<unsigned int>(m_nCodePage);
      m_sConverted.CopyCP(nCodePage, text.GetBuffer(), text.GetLength());
      m_sPiece.Append(m_sConverted);
    }
  }

  CoPtr<TextWriteStreamT<C>> m_pStream;
  ElementStack m_Elements;
  // For char, the Windows code page of the output or -1 for UTF-8; for
  // wchar_t always -1 (UTF-16).
  int m_nCodePage;
  // Reused buffers, so that most calls allocate nothing: escaped text, the
  // piece being gathered for the stream, converted text.
  bool m_bKeepsAscii;
  StringT<wchar_t> m_sEscaped;
  StringT<C> m_sPiece;
  StringT<char> m_sConverted;
};

}  // namespace

CoPtr<IXMLWriteStream> CreateXMLWriteStream(CoPtr<TextWriteStreamT<char>> stream, int codePage) {
  return CreateInstance_<IXMLWriteStream>(
      new XMLWriteStreamT<char>(std::move(stream), codePage == 65001 ? -1 : codePage));
}

CoPtr<IXMLWriteStream> CreateXMLWriteStream(CoPtr<TextWriteStreamT<wchar_t>> stream) {
  return CreateInstance_<IXMLWriteStream>(new XMLWriteStreamT<wchar_t>(std::move(stream), -1));
}

}  // namespace quarn
