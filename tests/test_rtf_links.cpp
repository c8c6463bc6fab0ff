#include "quarn/rtfreplace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/quarn.h"
#include "support/utf8.h"

using namespace quarn;

namespace {

using Link = std::pair<std::u16string, std::u16string>;

std::u16string U16(const StringT<wchar_t>& s) {
  std::u16string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char16_t>(s.GetBuffer()[i]);
  return out;
}

std::vector<Link> Links(std::string_view rtf) {
  std::vector<Link> links;
  auto inserter = CreateFunctionInserter<const PairT<StringT<wchar_t>, StringT<wchar_t>>&>(
      [&links](const PairT<StringT<wchar_t>, StringT<wchar_t>>& link) {
        links.emplace_back(U16(link.first), U16(link.second));
      });
  RTFExtractHyperlinks(StringT<char>(rtf.data(), static_cast<int>(rtf.size())), inserter);
  return links;
}

std::string Utf8(const std::u16string& s) {
  const std::wstring w(s.begin(), s.end());
  return quarn_test::Utf16ToUtf8(w.data(), static_cast<int>(w.size()));
}

// Every HYPERLINK field gives its target and its
// displayed text, in document order.
TEST(RTFExtractHyperlinks, GivesTheTargetAndTextOfEveryLink) {
  struct Case {
    const char* rtf;
    std::vector<Link> links;
  } cases[] = {
      {"{\\rtf1 See {\\field{\\*\\fldinst HYPERLINK \"http://a.example/\"}{\\fldrslt click {\\b here}}}.}",
       {{u"http://a.example/", u"click here"}}},
      // Switches: a location alone, an address with a location, a screen tip
      // and a target frame (which are no part of the target).
      {"{\\rtf1{\\field{\\*\\fldinst HYPERLINK \\\\l \"_Toc1\"}{\\fldrslt One}}"
       "{\\field{\\*\\fldinst HYPERLINK \"http://b/\" \\\\l \"sec\" \\\\o \"tip\"}{\\fldrslt Two}}"
       "{\\field{\\*\\fldinst  hyperlink  \\\\o \"tip\" \\\\t \"_blank\" http://c/ }{\\fldrslt Three}}}",
       {{u"_Toc1", u"One"}, {u"http://b/#sec", u"Two"}, {u"http://c/", u"Three"}}},
      // A backslash in a quoted argument takes the next character; the RTF
      // escapes and Unicode escapes are decoded first.
      {"{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"C:\\\\\\\\dir\\\\\\\\a\\\\\"b\\\\\".doc\"}{\\fldrslt caf\\'e9 \\u8212 "
       "?}}}",
       {{u"C:\\dir\\a\"b\".doc", u"caf\u00e9 \u2014"}}},
      // The instruction spread over groups, with Word's data field in it; the
      // result with a line break and a field of its own.
      {"{\\rtf1{\\field{\\*\\fldinst {\\rtlch HYPERLINK }{\"http://d/\"}{{\\*\\datafield 00d0c9ea79f9}}}"
       "{\\fldrslt {\\ul a\\par b }{\\field{\\*\\fldinst PAGE}{\\fldrslt 7}}}}}",
       {{u"http://d/", u"a b 7"}}},
      // A link in a footnote: its text is no part of the plain text, but it
      // is the link's.
      {"{\\rtf1 a{\\footnote {\\field{\\*\\fldinst HYPERLINK \"http://f/\"}{\\fldrslt foot {\\i note}}}}}",
       {{u"http://f/", u"foot note"}}},
      // Other fields, and a link without a result.
      {"{\\rtf1{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}} {\\field{\\*\\fldinst HYPERLINK \"mailto:x@y\"}}}",
       {{u"mailto:x@y", u""}}},
      {"", {}},
      {"plain text without any field", {}},
      {"{\\rtf1 HYPERLINK \"http://not-a-field/\"}", {}},
      // \bin is a word like any other to the reader: what follows it is read
      // as RTF, a field included.
      {"{\\rtf1 \\bin3 {\\field{\\*\\fldinst HYPERLINK \"http://g/\"}{\\fldrslt g}}}", {{u"http://g/", u"g"}}},
      {"{\\rtf1 {\\pict\\bin9 }{\\field{\\*\\fldinst HYPERLINK \"http://h/\"}{\\fldrslt h}}}", {{u"http://h/", u"h"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(c.links, Links(c.rtf));
  }
}

// A link nested in the result of another is a link of its own; the outer
// one shows the inner one's text as part of its own.
TEST(RTFExtractHyperlinks, TakesNestedLinksInDocumentOrder) {
  const char* rtf =
      "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"outer\"}{\\fldrslt x {\\field{\\*\\fldinst HYPERLINK \"inner\"}"
      "{\\fldrslt y}} z}}}";
  std::vector<Link> expected = {{u"outer", u"x y z"}, {u"inner", u"y"}};
  EXPECT_EQ(expected, Links(rtf));
}

// The real documents: their .links files list each link as target, tab,
// text (UTF-8).
TEST(RTFExtractHyperlinks, FindsTheLinksOfRealDocuments) {
  namespace fs = std::filesystem;
  int nDocuments = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(QUARN_TEST_DATA_DIR) / "rtf")) {
    if (entry.path().extension() != ".rtf") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string got;
    for (const Link& link : Links(ss.str())) got += Utf8(link.first) + "\t" + Utf8(link.second) + "\n";
    fs::path linksPath = entry.path();
    linksPath.replace_extension(".links");
    std::string expected;
    if (fs::exists(linksPath)) {
      std::ifstream lin(linksPath, std::ios::binary);
      std::stringstream ls;
      ls << lin.rdbuf();
      expected = ls.str();
      ++nDocuments;
    }
    EXPECT_EQ(expected, got);
  }
  EXPECT_GT(nDocuments, 0);
}

}  // namespace
