// Documents as word processors write them (tests/data/rtf): their plain
// text, their hyperlinks, and replacements inside them read back as text.
#include "quarn/rtf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/utf8.h"
#include "quarn/quarn.h"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

// Each document here is a file stem: the .rtf is the input, the .txt its expected plain text with
// LF breaks, and an optional .links its expected hyperlinks.
const fs::path kData = fs::path(QUARN_TEST_DATA_DIR) / "rtf";

// Binary mode keeps CR LF pairs and code-page bytes as they are on disk. A file that can't be
// opened gives an empty string, not an error, so a missing fixture shows up later as a failed
// comparison.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The length is passed explicitly, so a NUL byte in the document does not end the string early.
StringT<char> Narrow(const std::string& s) { return StringT<char>(s.data(), static_cast<int>(s.size())); }
StringT<wchar_t> Wide(const std::string& utf8) {
  std::wstring w = quarn_test::Utf8ToUtf16(utf8.data(), static_cast<int>(utf8.size()));
  return StringT<wchar_t>(w.data(), static_cast<int>(w.size()));
}
// UTF-8, so that failures print readably.
std::string Utf8(const StringT<wchar_t>& s) { return quarn_test::Utf16ToUtf8(s.GetBuffer(), s.GetLength()); }

// The search resumes behind the inserted text. For "a\nb" with "\n" becoming "\r\n", the match at
// 1 is replaced and the search goes on from 3, past the LF just written; starting again at 1 would
// find that LF for ever. The text to find must not be empty, or the loop never ends.
std::string Replaced(std::string s, const std::string& find, const std::string& by) {
  for (size_t i = s.find(find); i != std::string::npos; i = s.find(find, i + by.size())) s.replace(i, find.size(), by);
  return s;
}

std::vector<std::string> DocumentNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kData))
    if (e.path().extension() == ".rtf") names.push_back(e.path().stem().string());
  // Directory iteration has no specified order; sorting gives the tests the same order on every
  // machine.
  std::sort(names.begin(), names.end());
  return names;
}

StringT<char> Document(const std::string& name) { return Narrow(ReadFile(kData / (name + ".rtf"))); }

// A failed read is recorded without ending the test, so the caller's comparison still runs and
// shows what text came out.
std::string PlainOf(const StringT<char>& rtf, EolFormat eol = eolLF) {
  StringT<wchar_t> plain;
  EXPECT_TRUE(RTFToPlain(rtf, plain, eol));
  return Utf8(plain);
}

class RTFDocuments : public ::testing::TestWithParam<std::string> {};

// Only the LF form is stored. The other three are derived from it by substitution, so "a\nb" must
// read as "a b" with eolSpace.
TEST_P(RTFDocuments, GiveTheirPlainTextInEveryLineBreakFormat) {
  StringT<char> rtf = Document(GetParam());
  std::string expected = ReadFile(kData / (GetParam() + ".txt"));
  const struct {
    EolFormat eol;
    const char* text;
  } formats[] = {{eolLF, "\n"}, {eolCRLF, "\r\n"}, {eolCR, "\r"}, {eolSpace, " "}};
  for (const auto& f : formats) EXPECT_EQ(PlainOf(rtf, f.eol), Replaced(expected, "\n", f.text)) << f.eol;
}

TEST_P(RTFDocuments, AreNotEmpty) { EXPECT_FALSE(RTFIsEmpty(Document(GetParam()))); }

// A document without a .links file must give no links at all. As the links are joined into one
// string of target, tab, text and newline, a wrong order fails just like a wrong link.
TEST_P(RTFDocuments, GiveTheirHyperlinksInDocumentOrder) {
  fs::path linksFile = kData / (GetParam() + ".links");
  std::string expected = fs::exists(linksFile) ? ReadFile(linksFile) : std::string();
  std::string found;
  RTFExtractHyperlinks(Document(GetParam()), CreateFunctionInserter<const PairT<StringT<wchar_t>, StringT<wchar_t>>&>(
                                                 [&](const PairT<StringT<wchar_t>, StringT<wchar_t>>& link) {
                                                   found += Utf8(link.first) + "\t" + Utf8(link.second) + "\n";
                                                 }));
  EXPECT_EQ(found, expected);
}

// The file stem becomes the test's name, and GoogleTest accepts only letters, digits and
// underscores there, without duplicates. A new document has to be named accordingly.
INSTANTIATE_TEST_SUITE_P(Real, RTFDocuments, ::testing::ValuesIn(DocumentNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// --- Replacement ------------------------------------------------------------

// Groups open and close in pairs, never below the document's own.
bool IsBalanced(const StringT<char>& rtf) {
  int nDepth = 0;
  for (int i = 0; i < rtf.GetLength(); ++i) {
    char c = rtf[i];
    if (c == '\\') {
      // Stepping over it keeps \{ and \} out of the count, while in \\{ the two backslashes are
      // used up together and the brace counts.
      ++i;  // the escaped character, or the first letter of a word
    } else if (c == '{') {
      ++nDepth;
    } else if (c == '}') {
      // Without this early exit "}{" would pass, as its depth also ends at 0.
      if (--nDepth < 0) return false;
    }
  }
  return nDepth == 0;
}

// The formatting of a document: its control words with their parameters,
// in order, without the Unicode escapes and skip counts that written text
// brings along.
std::vector<std::string> FormattingWords(const StringT<char>& rtf) {
  std::vector<std::string> words;
  const char* p = rtf.GetBuffer();
  int n = rtf.GetLength();
  for (int i = 0; i < n; ++i) {
    if (p[i] != '\\' || i + 1 >= n) continue;
    int k = i + 1;
    // A control symbol is passed over as a pair. Otherwise the second backslash of an escaped one,
    // as in \\par, would start a word that the document doesn't have.
    if (!std::isalpha(static_cast<unsigned char>(p[k]))) {
      ++i;
      continue;
    }
    while (k < n && std::isalpha(static_cast<unsigned char>(p[k]))) ++k;
    std::string word(p + i + 1, static_cast<size_t>(k - i - 1));
    int nParam = k;
    if (k < n && (p[k] == '-' || std::isdigit(static_cast<unsigned char>(p[k])))) ++k;
    while (k < n && std::isdigit(static_cast<unsigned char>(p[k]))) ++k;
    if (word != "u" && word != "uc") words.push_back(word + std::string(p + nParam, static_cast<size_t>(k - nParam)));
    // The loop's own increment then lands on the first character after the word. In \b\i that is
    // the second backslash, which must be seen to start the next word.
    i = k - 1;
  }
  return words;
}

// The strings are UTF-8 and go through Wide before use. Line breaks in them are LF, matching the
// eolLF that the test reads and replaces with.
struct ReplaceCase {
  const char* document;
  const char* find;
  const char* replace;
  bool bIgnoreCase;
  bool bRegExp;
  // The found text includes a character made by a control word (a
  // paragraph break, a tab, a cell separator, \rquote ...), which the
  // replacement takes with it.
  bool bTakesControlWords;
};

class RTFDocumentReplacement : public ::testing::Test {
 protected:
  // SUCCEEDED also accepts S_FALSE, which COM returns when the thread is already initialised; that
  // success needs its CoUninitialize as well.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// The expected result is computed, not written down: the replacement is made once in the extracted
// plain text and once in the RTF, and the count and the text read back must agree.
TEST_F(RTFDocumentReplacement, ReadsBackAsThePlainTextWithTheSameReplacement) {
  const ReplaceCase cases[] = {
      // Across bold and back, in a script of \uN escapes, a surrogate pair,
      // a table cell, a hyperlink's text.
      {"lo_mixed", "quick", "slow", false, false, false},
      {"lo_mixed", "мягких", "свежих", false, false, false},
      {"lo_mixed", "😀", "🙂", false, false, false},
      {"lo_mixed", "äPFEL", "Birnen", true, false, false},
      {"lo_mixed", "example.org/quarn", "example.com/quarn", false, false, false},
      {"lo_mixed", "dog.\nDeutsch", "dog. Deutsch", false, false, true},
      {"lo_mixed", "[0-9]+,[0-9]+", "n", false, true, false},
      {"lo_mixed", "Header", "x", false, false, false},  // not in the text: no change
      // Code-page escapes and the special-character words.
      {"word_cp1252", "“quarterly”", "«annual»", false, false, false},
      {"word_cp1252", "CAFÉ NAÏVE", "Bistro", true, false, false},
      {"word_cp1252", "—", "--", false, false, true},  // \'97 and \emdash
      {"word_cp1252", "it’s here now", "it is here today", false, false, true},
      {"word_cp1252", "stop—never", "stop, never", false, false, true},
      {"cyrillic_cp1251", "царь", "король", false, false, false},
      {"cyrillic_cp1251", "Съешь", "Ешь", false, false, false},
      // Double-byte escapes, raw trail bytes, a trail byte that is a backslash.
      {"japanese_cp932", "テキスト", "文章", false, false, false},
      {"japanese_cp932", "表示", "ひょうじ", false, false, false},
      {"japanese_cp932", "あ€", "ア", false, false, false},
      {"lo_resaved_japanese_cp932", "ひらがな", "ヒラガナ", false, false, false},  // \uc2, two escapes each
      {"lo_resaved_japanese_cp932", "表示", "ひょうじ", false, false, false},
      {"charsets_wordpad", "Привет", "Пока", false, false, false},
      {"charsets_wordpad", "こんにちは", "今日は", false, false, false},
      {"textedit", "été", "summer", false, false, false},
      {"textedit", "😀", "🎉", false, false, false},
      {"textedit", "brûlée\nSecond", "brûlée. Second", false, false, true},
      {"textedit", "\\ and braces { }", "{and} \\", false, false, false},
      {"word_table", "Äpfel", "Pears", false, false, false},
      {"word_table", "Qty\tNote", "Count\tRemark", false, false, true},
      {"lo_resaved_word_table", "two\nlines", "one line", false, false, true},
      {"fields", "Example site", "Beispielseite", false, false, false},
      {"word_headers_notes", "note and", "note, and", false, false, false},
      {"pandoc_notes", "bold", "strong", false, false, false},
      {"pandoc_notes", "{x} \\ y", "{y} / x", false, false, false},
      {"lo_web", "Müller", "Schmidt", false, false, false},
      {"wordpad_lists", "·\tMilk", "·\tOat milk", false, false, true},
      {"upr", "Straße", "Street", false, false, true},  // both alternatives go
      {"mac_roman", "Café", "Bar", false, false, false},
      {"dos_pc", "Grüße", "Hallo", false, false, false},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(std::string(c.document) + ": " + c.find);
    StringT<char> original = Document(c.document);
    StringT<wchar_t> expected;
    // The expected text is built from this read, so a failure ends the whole test and the
    // remaining cases don't run.
    ASSERT_TRUE(RTFToPlain(original, expected, eolLF));
    int nExpected = c.bRegExp ? TextReplaceRegExp(expected, Wide(c.find), Wide(c.replace), c.bIgnoreCase)
                              : TextReplace<wchar_t>(expected, Wide(c.find), Wide(c.replace), c.bIgnoreCase);

    // The original stays unchanged for the comparisons of formatting and source below.
    StringT<char> rtf = original;
    int nCount = c.bRegExp ? RTFReplaceRegExp(rtf, Wide(c.find), Wide(c.replace), c.bIgnoreCase, eolLF)
                           : RTFReplace(rtf, Wide(c.find), Wide(c.replace), c.bIgnoreCase, eolLF);
    EXPECT_EQ(nCount, nExpected);
    EXPECT_EQ(PlainOf(rtf), Utf8(expected));
    EXPECT_TRUE(IsBalanced(rtf));
    if (!c.bTakesControlWords) {
      EXPECT_EQ(FormattingWords(rtf), FormattingWords(original));
    }
    if (nExpected == 0) {
      // Reading back the same text isn't enough when nothing matched: the RTF source must not have
      // been rewritten either.
      EXPECT_EQ(std::string(rtf.GetBuffer()), std::string(original.GetBuffer()));
    }
  }
}

TEST_P(RTFDocuments, TakeInsertionsAtTheStartAndAtTheEndOfTheirText) {
  const std::string& name = GetParam();
  // Several of them begin with the paragraph marks of headers, which must
  // not swallow what is inserted before them.
  std::string plain = PlainOf(Document(name));
  // Positions count UTF-16 units, not the UTF-8 bytes of plain: "é" is two bytes but one unit.
  int nLength = Wide(plain).GetLength();
  StringT<char> rtf = Document(name);
  // The end goes first. Inserting the seven characters of "«start»" before it would shift the text
  // and leave nLength seven short of the end.
  RTFReplace(rtf, nLength, 0, Wide("«end»"), eolLF);
  RTFReplace(rtf, 0, 0, Wide("«start»"), eolLF);
  EXPECT_EQ(PlainOf(rtf), "«start»" + plain + "«end»");
  EXPECT_TRUE(IsBalanced(rtf));
}

}  // namespace
