// The XML write stream with fuzzed names, texts and attribute values: what
// it writes, narrow (UTF-8) or wide (UTF-16), a real XML parser reads back
// to the very tree that was written. Values leave out what XML 1.0 cannot
// carry at all (the control characters other than tab, line feed and
// carriage return, lone surrogates, U+FFFE and U+FFFF); CDATA content also
// leaves out "]]>", which the writer passes on unchanged by contract. Names
// are made of name characters.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz_support.h"
#include "quarn/quarn.h"
#include "support/xml_readback.h"

using namespace quarn;
using quarn_test::Content;
using quarn_test::IsLayout;
using quarn_test::NormalisedLineEnds;
using quarn_test::Utf8;
using quarn_test::W;

namespace {

struct Node {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;
  enum Content { kEmpty, kText, kCData, kChildren } content = kEmpty;
  std::wstring text;
  std::vector<Node> children;
};

// Characters beyond ASCII that the writer treats specially or that need
// more than one byte: private use, C1 controls and DEL, a surrogate pair,
// the last characters before the excluded ones.
const wchar_t kSpecial[] = {0xE000, 0xE001, 0xF8FF, 0xF900, 0x0085, 0x007F, 0x009F, 0x00A0, 0x00E9, 0x20AC,
                            0x65E5, 0xD7FF, 0xFFFD, 0x00AD, 0x2028, 0xFEFF};

bool IsXmlChar(std::uint32_t u) { return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u != 0xFFFE && u != 0xFFFF); }

class Builder {
 public:
  explicit Builder(quarn_fuzz::Input& in) : m_in(in) {}

  Node Build(int nDepth) {
    Node n;
    n.name = Name();
    const int nAttributes = m_in.Byte() % 4;
    for (int i = 0; i < nAttributes; ++i) {
      // Unique names: a parser refuses a repeated attribute.
      n.attributes.push_back({Name() + L"_" + std::to_wstring(i), Value(false)});
    }
    switch (m_in.Byte() % 4) {
      case 0:
        break;
      case 1:
        n.content = Node::kText;
        n.text = Value(false);
        break;
      case 2:
        n.content = Node::kCData;
        n.text = Value(true);
        if (n.text.empty()) n.content = Node::kEmpty;
        break;
      default:
        if (nDepth < 6) {
          n.content = Node::kChildren;
          const int nChildren = 1 + m_in.Byte() % 4;
          for (int i = 0; i < nChildren; ++i) n.children.push_back(Build(nDepth + 1));
        }
        break;
    }
    return n;
  }

 private:
  std::wstring Name() {
    static const wchar_t kStart[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_\x00e9\x00df\x0416\x65e5\x00c0\x3042";
    static const wchar_t kMore[] = L"-.0123456789\x00b7\x0301";
    const int nStart = sizeof kStart / sizeof kStart[0] - 1, nMore = sizeof kMore / sizeof kMore[0] - 1;
    const int n = 1 + m_in.Byte() % 8;
    std::wstring s;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t c = m_in.Byte();
      if (i > 0 && (c & 0x80)) {
        s.push_back(kMore[c % nMore]);
      } else {
        s.push_back(kStart[c % nStart]);
      }
    }
    return s;
  }

  // A value from the next piece: bytes below 0x80 as they are, above as one
  // of the special characters or, after 0xFE, two bytes making one unit.
  std::wstring Value(bool bCData) {
    const std::string piece = m_in.Piece();
    std::wstring s;
    for (size_t i = 0; i < piece.size(); ++i) {
      const auto c = static_cast<unsigned char>(piece[i]);
      if (c == 0xFE && i + 2 < piece.size()) {
        const std::uint32_t u = static_cast<unsigned char>(piece[i + 1]) << 8 | static_cast<unsigned char>(piece[i + 2]);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
          s.push_back(static_cast<wchar_t>(u));
          s.push_back(static_cast<wchar_t>(0xDC00 + (u & 0x3FF)));
        } else if (u < 0xDC00 || u > 0xDFFF) {
          if (IsXmlChar(u)) s.push_back(static_cast<wchar_t>(u));
        }
      } else if (c >= 0x80) {
        if (c >= 0xF0) {
          // A pair: U+1F600 and around.
          s.push_back(static_cast<wchar_t>(0xD83D));
          s.push_back(static_cast<wchar_t>(0xDE00 + (c & 0x0F)));
        } else {
          s.push_back(kSpecial[c % (sizeof kSpecial / sizeof kSpecial[0])]);
        }
      } else if (IsXmlChar(c)) {
        s.push_back(static_cast<wchar_t>(c));
      }
    }
    if (bCData) {
      for (size_t at; (at = s.find(L"]]>")) != std::wstring::npos;) s.erase(at, 3);
    }
    return s;
  }

  quarn_fuzz::Input& m_in;
};

void Write(IXMLWriteStream& xml, const Node& n) {
  xml.BeginElement(W(n.name));
  for (const auto& a : n.attributes) xml.WriteAttribute(W(a.first), W(a.second));
  switch (n.content) {
    case Node::kText:
      xml.WriteText(W(n.text));
      break;
    case Node::kCData:
      xml.WriteCData(W(n.text));
      break;
    case Node::kChildren:
      for (const Node& c : n.children) Write(xml, c);
      break;
    default:
      break;
  }
  xml.EndElement();
}

// What the parser said about the document being read.
std::string g_sParserMessages;

// Printable bytes, the rest as \xNN.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out;
}

void Check(const xmlNode* e, const Node& n) {
  QUARN_FUZZ_CHECK(e != nullptr && e->type == XML_ELEMENT_NODE);
  QUARN_FUZZ_CHECK(Utf8(n.name) == reinterpret_cast<const char*>(e->name));
  size_t nAttribute = 0;
  for (const xmlAttr* a = e->properties; a != nullptr; a = a->next, ++nAttribute) {
    QUARN_FUZZ_CHECK(nAttribute < n.attributes.size());
    QUARN_FUZZ_CHECK(Utf8(n.attributes[nAttribute].first) == reinterpret_cast<const char*>(a->name));
    xmlChar* value = xmlNodeListGetString(e->doc, a->children, 1);
    const std::string got = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    QUARN_FUZZ_CHECK(Utf8(n.attributes[nAttribute].second) == got);
  }
  QUARN_FUZZ_CHECK(nAttribute == n.attributes.size());

  std::vector<const xmlNode*> children;
  for (const xmlNode* c = e->children; c != nullptr; c = c->next) children.push_back(c);
  switch (n.content) {
    case Node::kEmpty:
      QUARN_FUZZ_CHECK(children.empty());
      break;
    case Node::kText:
      // The parser may hand text over in pieces (around character references).
      {
        std::string got;
        for (const xmlNode* c : children) {
          QUARN_FUZZ_CHECK(c->type == XML_TEXT_NODE);
          got += Content(c);
        }
        QUARN_FUZZ_CHECK(Utf8(n.text) == got);
      }
      break;
    case Node::kCData: {
      // The section starts a line of its own; with a line feed inside, its
      // content stands on lines of its own too.
      QUARN_FUZZ_CHECK(children.size() == 2);
      QUARN_FUZZ_CHECK(children[0]->type == XML_TEXT_NODE && IsLayout(Content(children[0])));
      QUARN_FUZZ_CHECK(children[1]->type == XML_CDATA_SECTION_NODE);
      std::string content = Content(children[1]);
      if (n.text.find(L'\n') != std::wstring::npos) {
        QUARN_FUZZ_CHECK(!content.empty() && content.front() == '\n');
        const size_t nLast = content.find_last_of('\n');
        QUARN_FUZZ_CHECK(nLast > 0 && IsLayout(content.substr(nLast)));
        content = content.substr(1, nLast - 1);
      }
      if (NormalisedLineEnds(Utf8(n.text)) != content) {
        std::fprintf(stderr, "section: %s\nwritten: %s\n", Escaped(content).c_str(), Escaped(Utf8(n.text)).c_str());
      }
      QUARN_FUZZ_CHECK(NormalisedLineEnds(Utf8(n.text)) == content);
      break;
    }
    case Node::kChildren: {
      size_t nChild = 0;
      for (const xmlNode* c : children) {
        if (c->type == XML_TEXT_NODE) {
          QUARN_FUZZ_CHECK(IsLayout(Content(c)));
          continue;
        }
        QUARN_FUZZ_CHECK(nChild < n.children.size());
        Check(c, n.children[nChild++]);
      }
      QUARN_FUZZ_CHECK(nChild == n.children.size());
      break;
    }
  }
}

void Collect(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  g_sParserMessages += buffer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Collect);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  quarn_fuzz::Input in(data, size);
  const std::uint8_t flags = in.Byte();
  Builder builder(in);
  const Node root = builder.Build(0);

  std::string bytes;
  const char* encoding;
  if (flags & 1) {
    auto memory = DynamicMemTextWriteStreamT<wchar_t>::Create();
    CoPtr<IXMLWriteStream> xml = CreateXMLWriteStream(CoPtr<TextWriteStreamT<wchar_t>>(memory));
    if (flags & 2) xml->WriteDeclaration();
    Write(*xml, root);
    const StringT<wchar_t> text = memory->GetText();
    for (int i = 0; i < text.GetLength(); ++i) {
      const auto u = static_cast<std::uint32_t>(text.GetBuffer()[i]);
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>((u >> 8) & 0xFF);
    }
    encoding = "UTF-16LE";
  } else {
    auto memory = DynamicMemTextWriteStreamT<char>::Create();
    CoPtr<IXMLWriteStream> xml = CreateXMLWriteStream(CoPtr<TextWriteStreamT<char>>(memory), flags & 4 ? 0 : 65001);
    if (flags & 2) xml->WriteDeclaration();
    Write(*xml, root);
    const StringT<char> text = memory->GetText();
    bytes.assign(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
    encoding = "UTF-8";
  }

  g_sParserMessages.clear();
  quarn_fuzz::g_Describe = [&bytes] { return "document: " + Escaped(bytes) + "\nparser: " + g_sParserMessages; };
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "written.xml", encoding, XML_PARSE_NONET);
  QUARN_FUZZ_CHECK(doc != nullptr);
  Check(xmlDocGetRootElement(doc), root);
  xmlFreeDoc(doc);
  quarn_fuzz::g_Describe = nullptr;
  return 0;
}
