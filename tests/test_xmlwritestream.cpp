/*
 * Checks the XML writer from CreateXMLWriteStream by writing into a memory stream and comparing
 * the complete text. Target pairs a writer with its stream for char or wchar_t, and the typed
 * tests run once for each. Calls must nest: a begin call pushes an entry on the writer's stack,
 * the matching end call pops it, and attributes are accepted only while the start tag on top is
 * still open. After layout, escaping, CDATA, encodings and misuse, the last tests write trees of
 * Node, parse the result with libxml2 and walk both trees side by side.
 */
#include "quarn/xmlwritestream.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"
#include "support/xml_readback.h"

using namespace quarn;
using quarn_test::Content;
using quarn_test::ExpectAssert;
using quarn_test::IsLayout;
using quarn_test::NormalisedLineEnds;
using quarn_test::Utf8;
using quarn_test::W;

namespace {

constexpr const char kModule[] = "source\\quarn_xmlwritestream";

// A writer over a memory text stream of C (indentation step 2).
template <class C>
struct Target {
  // The code page matters only to the narrow writer; the wide one ignores it. The choice has to be
  // made with if constexpr, because the stream pointer of the branch not taken would have the
  // wrong character type and not compile.
  explicit Target(int codePage = 65001) : memory(DynamicMemTextWriteStreamT<C>::Create()) {
    if constexpr (std::is_same_v<C, char>) {
      xml = CreateXMLWriteStream(CoPtr<TextWriteStreamT<char>>(memory), codePage);
    } else {
      xml = CreateXMLWriteStream(CoPtr<TextWriteStreamT<wchar_t>>(memory));
    }
  }
  // Returns what has been written so far, also with elements still open. Copying by length keeps
  // null characters.
  std::basic_string<C> Text() const {
    StringT<C> s = memory->GetText();
    return std::basic_string<C>(s.GetBuffer(), static_cast<std::size_t>(s.GetLength()));
  }

  // The test's own reference, which keeps the text readable after the writer has been released.
  CoPtr<DynamicMemTextWriteStreamT<C>> memory;
  CoPtr<IXMLWriteStream> xml;
};

// ASCII text as a string of C.
template <class C>
std::basic_string<C> Ascii(const std::string& s) {
  // Copies unit by unit without decoding, so it is right for ASCII only; the expected strings with
  // other characters are spelled out where they are needed.
  return std::basic_string<C>(s.begin(), s.end());
}

// Carries nothing but the character type: each typed test builds its own Target, so no text or
// open element passes from one test to the next.
template <class C>
class XMLWriteStreamTest : public ::testing::Test {};
using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(XMLWriteStreamTest, CharTypes);

// The child b closes the start tag of a and goes on a new line with two spaces. Text keeps the end
// tag of b on the same line, while the end of a, which has children, gets a line of its own.
TYPED_TEST(XMLWriteStreamTest, NestedElementsAreIndentedOneStepPerLevel) {
  Target<TypeParam> t;
  t.xml->WriteDeclaration();
  t.xml->BeginElement(L"a");
  t.xml->WriteAttribute(L"x", L"1 < 2");
  t.xml->BeginElement(L"b");
  t.xml->WriteText(L"t");
  t.xml->EndElement();
  t.xml->BeginElement(L"c");
  t.xml->EndElement();
  t.xml->EndElement();
  // The wide writer takes no code page and declares UTF-16; the narrow one declares the name for
  // its default, 65001.
  const char* kDeclaration = std::is_same_v<TypeParam, char> ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                                             : "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
  EXPECT_EQ(Ascii<TypeParam>(std::string(kDeclaration) + "<a x=\"1 &lt; 2\">\r\n"
                                                         "  <b>t</b>\r\n"
                                                         "  <c/>\r\n"
                                                         "</a>\r\n"),
            t.Text());
}

TYPED_TEST(XMLWriteStreamTest, AnElementWithoutContentIsClosedAsAnEmptyElement) {
  Target<TypeParam> t;
  t.xml->BeginElement(L"e");
  t.xml->EndElement();
  EXPECT_EQ(Ascii<TypeParam>("<e/>\r\n"), t.Text());
}

// The first text follows the start tag directly. Each further one starts a new line, and the end
// tag stays right behind the last.
TYPED_TEST(XMLWriteStreamTest, ASecondTextGoesOnANewLineAtTheElementsIndentation) {
  Target<TypeParam> t;
  t.xml->BeginElement(L"e");
  t.xml->WriteText(L"one");
  t.xml->WriteText(L"two");
  t.xml->EndElement();
  // The same element one level down: the second text is now indented by two spaces, like the start
  // tag of e, not one step deeper.
  t.xml->BeginElement(L"r");
  t.xml->BeginElement(L"e");
  t.xml->WriteText(L"one");
  t.xml->WriteText(L"two");
  t.xml->EndElement();
  t.xml->EndElement();
  // Text with an empty stack is written alone.
  t.xml->WriteText(L"&");
  EXPECT_EQ(Ascii<TypeParam>("<e>one\r\ntwo</e>\r\n"
                             "<r>\r\n"
                             "  <e>one\r\n"
                             "  two</e>\r\n"
                             "</r>\r\n"
                             "&amp;"),
            t.Text());
}

TEST(XMLWriteStreamEscapeTest, TextAndAttributeValuesAreEscapedAsTheTableSays) {
  // Each text is written both as attribute value and as element text, since both follow the same
  // table. For "&lt;" the writer sees four plain characters: & becomes &amp;, l and t stay, and ;
  // becomes &#x3b;. The null character is built with an explicit length, because a literal would
  // end at it.
  const struct {
    std::wstring text;
    std::string escaped;
  } cases[] = {
      // The characters with a fixed form.
      {L"a\nb", "a&#x0a;b"},
      {L"a\rb", "a&#x0d;b"},
      {L"\r\n", "&#x0d;&#x0a;"},
      {L"\"", "&quot;"},
      {L"&", "&amp;"},
      {L"a;b", "a&#x3b;b"},
      {L"<>", "&lt;&gt;"},
      {L"&lt;", "&amp;lt&#x3b;"},
      // Other control characters: at least two hexadecimal digits.
      {L"\t", "&#x09;"},
      {std::wstring(1, L'\0'), "&#x00;"},
      {L"\x01\x1f", "&#x01;&#x1f;"},
      {L"\x7f", "&#x7f;"},
      {L"\x80\x85\x9f", "&#x80;&#x85;&#x9f;"},
      // Private use: four digits.
      {L"\xe000\xe001\xf8ff", "&#xe000;&#xe001;&#xf8ff;"},
      // Everything else as it is.
      {L"it's", "it's"},
      {L" =/?!#%", " =/?!#%"},
      {L"", ""},
  };
  for (const auto& c : cases) {
    // The wide writer keeps conversion to a code page out of the comparison, so only the escaping
    // can make a difference.
    Target<wchar_t> t;
    t.xml->BeginElement(L"e");
    t.xml->WriteAttribute(L"v", W(c.text));
    t.xml->WriteText(W(c.text));
    t.xml->EndElement();
    EXPECT_EQ(Ascii<wchar_t>("<e v=\"" + c.escaped + "\">" + c.escaped + "</e>\r\n"), t.Text()) << c.escaped;
  }

  // Around the escaped ranges nothing is escaped, in either writer.
  const std::wstring kPlain = L"\x7e\xa0\xdfff\xf900\xfffd";
  // The characters are the neighbours of the escaped ranges: 0x7e comes just before 0x7f, 0xa0
  // just after 0x9f, 0xdfff just before 0xe000 and 0xf900 just after 0xf8ff.
  Target<wchar_t> wide;
  wide.xml->WriteText(W(kPlain));
  EXPECT_EQ(kPlain, wide.Text());
  Target<char> narrow;
  // Leaves out 0xdfff, a lone surrogate without a UTF-8 form, and adds 0xe001 to show that an
  // escaped character next to converted ones comes out as a reference, not as UTF-8 bytes.
  narrow.xml->WriteText(W(L"\x7e\xa0\xf900\xfffd\xe001"));
  EXPECT_EQ("~\xc2\xa0\xef\xa4\x80\xef\xbf\xbd&#xe001;", narrow.Text());
}

// The & in the attribute name goes out as it is, while the same character in the value becomes
// &amp;. Passing names that are valid in XML is up to the caller.
TEST(XMLWriteStreamEscapeTest, NamesAreConvertedButNeverEscaped) {
  Target<char> t;
  // The literal is split because a hexadecimal escape takes in each hex digit that follows:
  // joined, the e would become part of the escape. The expected bytes below are split for the same
  // reason.
  t.xml->BeginElement(
      L"gr\x00f6\x00df"
      L"e");
  t.xml->WriteAttribute(L"a&b", L"&");
  t.xml->EndElement();
  EXPECT_EQ(
      "<gr\xc3\xb6\xc3\x9f"
      "e a&b=\"&amp;\"/>\r\n",
      t.Text());
}

// Raw line ends inside an attribute value are turned into spaces by an XML parser, so they survive
// only as references. A CR LF pair gives two references, &#x0d;&#x0a;.
TEST(XMLWriteStreamEscapeTest, AnAttributeValueWithLineFeedsStaysOnOneLine) {
  Target<char> t;
  t.xml->BeginElement(L"r");
  t.xml->BeginElement(L"e");
  t.xml->WriteAttribute(L"v", L"one\ntwo\r\nthree");
  t.xml->EndElement();
  t.xml->EndElement();
  EXPECT_EQ("<r>\r\n  <e v=\"one&#x0a;two&#x0d;&#x0a;three\"/>\r\n</r>\r\n", t.Text());
}

// A line feed in the content selects the form. The first text has none, so the markers stand right
// against it; the second has some, so the content gets its own lines. Neither is escaped: < and &
// come out unchanged.
TYPED_TEST(XMLWriteStreamTest, CDataStandsOnOneLineOrItsContentOnLinesOfItsOwn) {
  Target<TypeParam> t;
  t.xml->BeginElement(L"r");
  t.xml->BeginElement(L"e");
  t.xml->WriteText(L"x");
  t.xml->WriteCData(L"a < b & c");
  t.xml->EndElement();
  t.xml->BeginElement(L"f");
  t.xml->WriteText(L"y");
  t.xml->WriteCData(L"line 1\n  line 2\r\nline 3");
  t.xml->EndElement();
  t.xml->EndElement();
  // The content is not indented, but its line ends become CR LF; "]]>"
  // stands on a line of its own.
  EXPECT_EQ(Ascii<TypeParam>("<r>\r\n"
                             "  <e>x\r\n"
                             "  <![CDATA[a < b & c]]></e>\r\n"
                             "  <f>y\r\n"
                             "  <![CDATA[\r\n"
                             "line 1\r\n"
                             "  line 2\r\n"
                             "line 3\r\n"
                             "  ]]></f>\r\n"
                             "</r>\r\n"),
            t.Text());
  // Indentation is switched off on the stream itself while the section is written. Were it left
  // off, later elements would lose theirs.
  EXPECT_FALSE(t.memory->GetSuppressIndentation());  // restored
}

// Found by fuzzing: content that ends with a line end left the next line's
// indentation pending, and it was written into the section.
TYPED_TEST(XMLWriteStreamTest, CDataContentThatEndsWithALineEndGetsNoIndentationAdded) {
  // For "a\n" the opening marker is followed by a line end, then a, the content's own line end,
  // the line end added before the closing marker, and that marker's two spaces. The last two rows
  // have a CR but no line feed, so they keep the one-line form, though the CR is still written as
  // CR LF.
  const struct {
    const wchar_t* text;
    const char* section;
  } cases[] = {
      {L"a\n", "<![CDATA[\r\na\r\n\r\n  ]]>"},
      {L"a\r\n", "<![CDATA[\r\na\r\n\r\n  ]]>"},
      {L"\n", "<![CDATA[\r\n\r\n\r\n  ]]>"},
      {L"a\nb", "<![CDATA[\r\na\r\nb\r\n  ]]>"},
      {L"a\r", "<![CDATA[a\r\n]]>"},
      {L"a\rb", "<![CDATA[a\r\nb]]>"},
  };
  for (const auto& c : cases) {
    Target<TypeParam> t;
    t.xml->BeginElement(L"r");
    t.xml->BeginElement(L"e");
    t.xml->WriteText(L"x");
    t.xml->WriteCData(c.text);
    t.xml->EndElement();
    t.xml->EndElement();
    // The fixed part in front is the same for each row: the text x makes the section start a new
    // line, indented by two spaces like e.
    EXPECT_EQ(Ascii<TypeParam>(std::string("<r>\r\n  <e>x\r\n  ") + c.section + "</e>\r\n</r>\r\n"), t.Text());
    EXPECT_FALSE(t.memory->GetSuppressIndentation());
  }
}

// With true, a line end follows the opening marker and another precedes the closing one, so an
// empty section spans three lines. With false, the markers touch. Each section starts on a new
// line, the second one included.
TYPED_TEST(XMLWriteStreamTest, BeginAndEndCDataBracketWhateverIsWrittenInBetween) {
  Target<TypeParam> t;
  t.xml->BeginElement(L"e");
  t.xml->WriteText(L"x");
  t.xml->BeginCData(true);
  t.xml->EndCData();
  t.xml->BeginCData(false);
  t.xml->EndCData();
  t.xml->EndElement();
  EXPECT_EQ(Ascii<TypeParam>("<e>x\r\n<![CDATA[\r\n\r\n]]>\r\n<![CDATA[]]></e>\r\n"), t.Text());
}

// A CDATA section right after a start tag closes the tag first and counts
// as the element's text (before, "<![CDATA[" went inside the open start tag).
TYPED_TEST(XMLWriteStreamTest, ACDataSectionRightAfterAStartTagClosesTheTagFirst) {
  Target<TypeParam> t;
  t.xml->BeginElement(L"e");
  t.xml->WriteAttribute(L"a", L"1");
  t.xml->WriteCData(L"c");
  // The refused attribute must change neither the text nor the stack: the EndElement() below still
  // closes e, and the output has no trace of b.
  ExpectAssert([&] { t.xml->WriteAttribute(L"b", L"2"); }, "m_Elements.Peek().m_State == esBeginElement", kModule);
  t.xml->EndElement();
  EXPECT_EQ(Ascii<TypeParam>("<e a=\"1\">\r\n<![CDATA[c]]></e>\r\n"), t.Text());
}

// 65001, 0 and -1 all declare UTF-8. 28591 to 28599 map to ISO-8859-1 to ISO-8859-9, and 28605 to
// ISO-8859-15. Other numbers are put behind "windows-" as they are, so 28600, just past the run,
// becomes windows-28600.
TEST(XMLWriteStreamDeclarationTest, EachCodePageDeclaresItsEncodingName) {
  const struct {
    int codePage;
    const char* name;
  } cases[] = {
      {65001, "UTF-8"},         {0, "UTF-8"},           {-1, "UTF-8"},          {28591, "ISO-8859-1"},
      {28592, "ISO-8859-2"},    {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},
      {28596, "ISO-8859-6"},    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
      {28605, "ISO-8859-15"},   {1252, "windows-1252"}, {1250, "windows-1250"}, {874, "windows-874"},
      {28600, "windows-28600"}, {932, "windows-932"},
  };
  for (const auto& c : cases) {
    Target<char> t(c.codePage);
    t.xml->WriteDeclaration();
    EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"") + c.name + "\"?>\r\n", t.Text()) << c.codePage;
  }
}

TEST(XMLWriteStreamDeclarationTest, TheNarrowWriterConvertsThroughItsCodePage) {
  // The same character gives different bytes per page: the euro sign is 80 in 1252 and e2 82 ac in
  // UTF-8. The pair d83d de00 has to be converted together, into the four bytes f0 9f 98 80. The
  // letter d is written as \x64 where it follows another hexadecimal escape that would otherwise
  // take it in.
  const struct {
    int codePage;
    std::wstring text;
    std::string bytes;
  } cases[] = {
      {28592, L"\x0141\x00f3\x64\x017a", "\xa3\xf3\x64\xbc"},  // Łódź
      {1252, L"caf\x00e9 \x20ac", "caf\xe9 \x80"},
      {65001, L"caf\x00e9 \x20ac \xd83d\xde00", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {0, L"\x00e9", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    Target<char> t(c.codePage);
    // Uses the text as element name, attribute name, value, text and CDATA, so that each path
    // through the writer has to convert. None of the samples contains a character that needs
    // escaping.
    t.xml->BeginElement(W(c.text));
    t.xml->WriteAttribute(W(c.text), W(c.text));
    t.xml->WriteText(W(c.text));
    t.xml->WriteCData(W(c.text));
    t.xml->EndElement();
    EXPECT_EQ("<" + c.bytes + " " + c.bytes + "=\"" + c.bytes + "\">" + c.bytes + "\r\n<![CDATA[" + c.bytes + "]]></" +
                  c.bytes + ">\r\n",
              t.Text())
        << c.codePage;
  }
}

TEST(XMLWriteStreamMisuseTest, BrokenNestingFailsWithTheTextsOfItsChecks) {
  // These strings repeat the source text of the writer's checks, so rewording a condition there
  // means changing it here as well.
  const char* kNotEmpty = "!m_Elements.IsEmpty()";
  const char* kOpenTag = "m_Elements.Peek().m_State == esBeginElement";
  const char* kElement = "elem.m_State == esNestedText || elem.m_State == esNestedElements";
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each works only on
    // the writer passed in.
    void (*misuse)(IXMLWriteStream&);
    const char* expression;
  } cases[] = {
      {"EndElement with nothing open", [](IXMLWriteStream& x) { x.EndElement(); }, kNotEmpty},
      {"EndCData with nothing open", [](IXMLWriteStream& x) { x.EndCData(); }, kNotEmpty},
      {"WriteAttribute with nothing open", [](IXMLWriteStream& x) { x.WriteAttribute(L"a", L"1"); }, kNotEmpty},
      {"WriteAttribute after text",
       [](IXMLWriteStream& x) {
         x.BeginElement(L"e");
         x.WriteText(L"t");
         x.WriteAttribute(L"a", L"1");
       },
       kOpenTag},
      {"WriteAttribute after a child",
       [](IXMLWriteStream& x) {
         x.BeginElement(L"e");
         x.BeginElement(L"c");
         x.EndElement();
         x.WriteAttribute(L"a", L"1");
       },
       kOpenTag},
      {"WriteAttribute inside CDATA",
       [](IXMLWriteStream& x) {
         // The section is the top of the stack here, and its state is not that of an open start
         // tag, so the check finds an entry but rejects it.
         x.BeginCData(false);
         x.WriteAttribute(L"a", L"1");
       },
       kOpenTag},
      {"EndElement of a CDATA section",
       [](IXMLWriteStream& x) {
         // The section has an entry of its own above e. EndElement() looks at the top entry only,
         // so it does not reach past the section to close e.
         x.BeginElement(L"e");
         x.BeginCData(true);
         x.EndElement();
       },
       kElement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new writer for each case, because a failed call can leave the stack changed, as the next
    // test shows.
    Target<char> t;
    ExpectAssert([&] { c.misuse(*t.xml); }, c.expression, kModule);
  }
}

TEST(XMLWriteStreamMisuseTest, EndCDataOnAnElementRaisesUnbalancedEndOfCDataAndDropsTheElement) {
  Target<char> t;
  t.xml->BeginElement(L"e");
  try {
    t.xml->EndCData();
    ADD_FAILURE() << "expected an exception";
  } catch (const AssertException&) {
    // Handled ahead of the general Exception, so that an assertion failure cannot pass for the
    // plain error expected here.
    ADD_FAILURE() << "expected a plain exception, not an assertion";
  } catch (const Exception& e) {
    EXPECT_EQ("Unbalanced end of CData", e.GetMessage());
  }
  // EndCData() removes the top entry before it finds out that it is an element. The stack is
  // therefore empty after the exception, and e can no longer be closed.
  ExpectAssert([&] { t.xml->EndElement(); }, "!m_Elements.IsEmpty()", kModule);
}

TEST(XMLWriteStreamMisuseTest, ATargetThatFailsLetsItsErrorPassThrough) {
  // No stream: the factories accept it, the first write raises the null-data error.
  CoPtr<IXMLWriteStream> narrow = CreateXMLWriteStream(CoPtr<TextWriteStreamT<char>>(), 65001);
  EXPECT_THROW(narrow->WriteDeclaration(), NullDataException);
  CoPtr<IXMLWriteStream> wide = CreateXMLWriteStream(CoPtr<TextWriteStreamT<wchar_t>>());
  EXPECT_THROW(wide->BeginElement(L"e"), NullDataException);

  // A code page that cannot be converted fails at the first conversion;
  // what earlier calls wrote stays written, the failing call writes nothing.
  Target<char> t(12345);
  t.xml->WriteDeclaration();
  // The declaration got through without a conversion, but the element name needs one. It is
  // converted before anything is written, so not even the < appears in the text below.
  EXPECT_THROW(t.xml->BeginElement(L"e"), Exception);
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"windows-12345\"?>\r\n", t.Text());
}

TEST(XMLWriteStreamObjectTest, TheWriterAnswersItsInterfaceOnlyAndLivesByItsCount) {
  Target<char> t;
  IXMLWriteStream* p = t.xml.Get();
  void* pAnswer = nullptr;
  EXPECT_EQ(S_OK, p->QueryInterface(uuidT<IXMLWriteStream>::uuid(), &pAnswer));
  EXPECT_EQ(static_cast<void*>(p), pAnswer);
  // Gives back the reference that the successful query added; otherwise the count could not reach
  // 0 further down.
  p->Release();
  // The variable still holds the earlier answer, so finding null afterwards shows that the failed
  // query reset it.
  EXPECT_EQ(E_NOINTERFACE, p->QueryInterface(uuidT<TextWriteStreamT<char>>::uuid(), &pAnswer));
  EXPECT_EQ(nullptr, pAnswer);
  // The writer holds the stream; releasing the writer writes nothing, open
  // elements or not.
  t.xml->BeginElement(L"open");
  // One reference is held by the test and one by the writer. The second goes when the writer is
  // destroyed.
  EXPECT_EQ(2, t.memory->GetRefCount_());
  EXPECT_EQ(0u, t.xml.Detach()->Release());
  EXPECT_EQ(1, t.memory->GetRefCount_());
  // The start tag stays without its > because that is written only once content or an end follows.
  EXPECT_EQ("<open", t.Text());
}

// ---------------------------------------------------------------------------
// Read back by a real parser: structure, attribute values and text come back
// exactly as written.

struct Node {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;
  std::wstring text;   // written with WriteText when not empty
  std::wstring cdata;  // written with WriteCData when not empty
  // ExpectNode looks at one kind of content only: text if there is some, else cdata, else
  // children. A node should therefore fill at most one of the three, or the comparison fails.
  std::vector<Node> children;
};

// Attributes have to come before any content, since the first text, section or child closes the
// start tag. Children are written by recursion, which keeps the begin and end calls balanced.
void WriteNode(IXMLWriteStream& xml, const Node& node) {
  xml.BeginElement(W(node.name));
  for (const auto& a : node.attributes) xml.WriteAttribute(W(a.first), W(a.second));
  if (!node.text.empty()) xml.WriteText(W(node.text));
  if (!node.cdata.empty()) xml.WriteCData(W(node.cdata));
  for (const Node& child : node.children) WriteNode(xml, child);
  xml.EndElement();
}

// A failing ASSERT leaves only this call: the caller goes on with the next sibling, so one bad
// node does not hide the results for the others.
void ExpectNode(const xmlNode* e, const Node& node) {
  ASSERT_EQ(XML_ELEMENT_NODE, e->type);
  EXPECT_EQ(Utf8(node.name), reinterpret_cast<const char*>(e->name));
  SCOPED_TRACE(Utf8(node.name));

  std::size_t nAttribute = 0;
  // Attributes are compared in document order, which is the order WriteNode wrote them in. The
  // bound is checked before indexing, so a surplus attribute ends the call and is not read past
  // the vector.
  for (const xmlAttr* a = e->properties; a != nullptr; a = a->next, ++nAttribute) {
    ASSERT_LT(nAttribute, node.attributes.size());
    EXPECT_EQ(Utf8(node.attributes[nAttribute].first), reinterpret_cast<const char*>(a->name));
    // Gives the value with references resolved, as a new string that has to be freed here. An
    // empty value comes back as null and is compared as an empty string.
    xmlChar* value = xmlNodeListGetString(e->doc, a->children, 1);
    EXPECT_EQ(Utf8(node.attributes[nAttribute].second), value != nullptr ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
  }
  EXPECT_EQ(node.attributes.size(), nAttribute);

  std::vector<const xmlNode*> children;
  for (const xmlNode* c = e->children; c != nullptr; c = c->next) children.push_back(c);
  if (!node.text.empty()) {
    // References written for escaped characters must melt into the text around them, leaving one
    // text node whose content equals the original.
    ASSERT_EQ(1u, children.size());
    EXPECT_EQ(XML_TEXT_NODE, children[0]->type);
    EXPECT_EQ(Utf8(node.text), Content(children[0]));
  } else if (!node.cdata.empty()) {
    // The section starts a line of its own.
    ASSERT_EQ(2u, children.size());
    EXPECT_TRUE(IsLayout(Content(children[0])));
    ASSERT_EQ(XML_CDATA_SECTION_NODE, children[1]->type);
    std::string content = Content(children[1]);
    // The parser reports each CR LF as a single LF, so the expected text is brought to the same
    // form before comparing.
    std::string expected = NormalisedLineEnds(Utf8(node.cdata));
    if (node.cdata.find(L'\n') != std::wstring::npos) {
      // On lines of its own: after a line end, up to the line of "]]>".
      ASSERT_EQ('\n', content.front());
      // Takes off what the writer added around the content. For "\na\nb\n  " the last line feed is
      // at index 4; the part from there on is layout, and substr(1, 3) leaves "a\nb".
      std::size_t nLast = content.find_last_of('\n');
      EXPECT_TRUE(IsLayout(content.substr(nLast)));
      content = content.substr(1, nLast - 1);
    }
    EXPECT_EQ(expected, content);
  } else {
    std::size_t nChild = 0;
    for (const xmlNode* c : children) {
      // Line ends and indentation between children arrive as text nodes. They may hold nothing but
      // layout, and they do not advance nChild, which counts elements.
      if (c->type == XML_TEXT_NODE) {
        EXPECT_TRUE(IsLayout(Content(c)));
        continue;
      }
      ASSERT_LT(nChild, node.children.size());
      ExpectNode(c, node.children[nChild++]);
    }
    EXPECT_EQ(node.children.size(), nChild);
  }
}

// Everything a document should carry through a parser, with the non-ASCII
// text that the encoding can hold.
Node SampleDocument(const std::wstring& nonAscii) {
  // Characters escaped on the way: quotes, ampersands, semicolons, line
  // ends, tabs, markup, private use, C1 controls and DEL.
  const std::wstring kTricky = L"say \"hi\" & bye; <b>x</b> > 0\nline\r\nend\ttab it's \xe001\xf8ff\x85\x7f";
  // The attribute without characters covers the null answer of the parser, and the one with a line
  // feed shows that the reference keeps it from becoming a space.
  Node doc{L"doc", {{L"q", kTricky}, {L"lf", L"one\ntwo"}, {L"empty", L""}, {L"local", nonAscii}}, {}, {}, {}};
  doc.children.push_back({L"text", {}, kTricky + nonAscii, {}, {}});
  // The letters in these names exist in each code page the tests use, so they can be fixed here,
  // while nonAscii changes with the encoding.
  doc.children.push_back(
      {L"gr\x00f6\x00df"
       L"e",
       {{L"m\x00fc", nonAscii}},
       nonAscii,
       {},
       {}});
  doc.children.push_back({L"empty", {}, {}, {}, {}});
  Node nested{L"nested", {{L"level", L"1"}}, {}, {}, {}};
  Node inner{L"inner", {}, {}, {}, {}};
  // The value is the five characters "&amp;" themselves. It is written as "&amp;amp&#x3b;" and
  // must come back as the same five, not as a single ampersand.
  inner.children.push_back({L"deep", {{L"a", L"&amp;"}}, L";;", {}, {}});
  inner.children.push_back({L"deep", {}, {}, {}, {}});
  nested.children.push_back(inner);
  // Spaces at both ends are content, not layout, and are compared exactly.
  nested.children.push_back({L"sibling", {}, L"  spaced  ", {}, {}});
  doc.children.push_back(nested);
  // The final ] stands directly against the closing marker and gives "]]]>" in the output; the
  // parser must still count the first bracket as content.
  doc.children.push_back({L"cdata", {}, {}, L"a < b && c > d; \"quoted\" ]", {}});
  doc.children.push_back({L"cdata", {}, {}, L"line 1\n  line 2\r\n" + nonAscii, {}});
  return doc;
}

// Parses bytes and checks the document against the tree written.
void ExpectParsesBackAs(const std::string& bytes, const char* encoding, const Node& written) {
  // With encoding null the parser relies on the document itself, so a wrong name in the
  // declaration shows up as a failure. The flag forbids network access, and the file name is only
  // a label for the document.
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "written.xml", encoding, XML_PARSE_NONET);
  ASSERT_NE(nullptr, doc) << "the parser rejected the document";
  ExpectNode(xmlDocGetRootElement(doc), written);
  // Reached even after a mismatch, because a failing ASSERT inside ExpectNode returns here.
  xmlFreeDoc(doc);
}

// Each text uses only characters its code page can hold, so any difference after parsing comes
// from the writer, not from a lossy conversion.
TEST(XMLWriteStreamParseBackTest, NarrowDocumentsReadBackExactly) {
  const struct {
    int codePage;
    std::wstring nonAscii;
  } cases[] = {
      {65001, L"caf\x00e9 \x20ac \x0141\x00f3\x64\x017a \x65e5\x672c \xd83d\xde00"},
      {1252, L"caf\x00e9 \x20ac \x00c6\x00fc\x00df"},
      {28592, L"\x0141\x00f3\x64\x017a \x017e\x006c\x0075\x0165\x006f\x0075\x010d\x006b\x00fd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    Target<char> t(c.codePage);
    Node written = SampleDocument(c.nonAscii);
    t.xml->WriteDeclaration();
    WriteNode(*t.xml, written);
    std::string bytes = t.Text();
    // The parser takes the encoding from the declaration itself; for 28592
    // it said "ISO 8859-2", which no parser accepts.
    ExpectParsesBackAs(bytes, nullptr, written);
  }
}

TEST(XMLWriteStreamParseBackTest, WideDocumentsReadBackExactly) {
  Target<wchar_t> t;
  Node written = SampleDocument(L"caf\x00e9 \x20ac \x0141\x00f3\x64\x017a \x65e5\x672c \xd83d\xde00");
  t.xml->WriteDeclaration();
  WriteNode(*t.xml, written);
  // UTF-16 little-endian, as the units are.
  std::string bytes;
  // Each unit gives two bytes, low byte first: 0x20ac becomes ac 20. Surrogates are separate units
  // and go out one after the other. No byte order mark is added; the parser recognises the
  // encoding from the first bytes, 3c 00 for the < of the declaration.
  for (wchar_t c : t.Text()) {
    bytes += static_cast<char>(static_cast<std::uint32_t>(c) & 0xFF);
    bytes += static_cast<char>((static_cast<std::uint32_t>(c) >> 8) & 0xFF);
  }
  ExpectParsesBackAs(bytes, nullptr, written);
}

}  // namespace
