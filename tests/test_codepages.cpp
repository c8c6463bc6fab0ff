#include "quarn/platform/strings.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Wide text from UTF-16 literals, so that surrogate pairs are explicit.
std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

std::wstring ToWide(unsigned cp, const std::string& s) {
  StringW w;
  w.CopyCP(cp, s.data(), static_cast<int>(s.size()));
  EXPECT_EQ(StrLenCP(cp, s.data(), static_cast<int>(s.size())), w.GetLength());
  return std::wstring(w.GetBuffer(), static_cast<size_t>(w.GetLength()));
}

std::string ToNarrow(unsigned cp, const std::wstring& s) {
  StringA a;
  a.CopyCP(cp, s.data(), static_cast<int>(s.size()));
  EXPECT_EQ(StrLenCP(cp, s.data(), static_cast<int>(s.size())), a.GetLength());
  return std::string(a.GetBuffer(), static_cast<size_t>(a.GetLength()));
}

// Restores the default ANSI code page after a test changes it.
class DefaultCodePage : public ::testing::Test {
 protected:
  void TearDown() override { SetDefaultAnsiCodePage(1252); }
};

TEST(CodePages, Windows1252HighControlRangeAsWindowsMapsIt) {
  const char16_t expected[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string bytes;
  for (int b = 0x80; b <= 0x9F; ++b) bytes += static_cast<char>(b);
  std::wstring w = ToWide(1252, bytes);
  ASSERT_EQ(w.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<char16_t>(w[i]), expected[i]) << "byte " << 0x80 + i;
  EXPECT_EQ(ToNarrow(1252, w), bytes);  // and back, the undefined five included
  // Every byte survives the round trip.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(ToNarrow(1252, ToWide(1252, all)), all);
}

TEST(CodePages, UnrepresentableCharactersBecomeQuestionMarks) {
  struct Case {
    unsigned cp;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {1252, u"A\u0100B", "A?B"},             // no best fit
      {1252, u"a\u200Bb", "a?b"},             // unassigned default-ignorable is not dropped
      {1252, u"x\u00E9\u20AC", "x\xE9\x80"},  // representable ones convert
      {1252, u"\U0001F600", "??"},            // one per UTF-16 unit, as Windows
      {1252, u"x\xD800y", "x?y"},             // lone surrogate
      {1251, u"\u0416\u00E9", "\xC6?"},
      {28591, u"\u20AC", "?"},
      {28605, u"\u20AC", "\xA4"},
      {936, u"\u4E2D\u0E01", "\xD6\xD0?"},
      {932, u"\U0001F600", "??"},
      {932, u"\uF86F", "?"},  // ICU would give 87 82
      {949, u"\u03B1\u0100", "\xA5\xE1?"},
      {874, u"\u0E01\u0416", "\xA1?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToNarrow(c.cp, W(c.text)), c.bytes) << "code page " << c.cp;
  }
}

TEST(CodePages, Cp932RoundTripsAndWindowsControlCodes) {
  // Kanji, half-width katakana, full-width forms, NEC row 13, IBM extensions.
  std::u16string text = u"\u65E5\u672C\u8A9E \uFF76\uFF80\uFF76\uFF85 \u30A2\uFF5E\uFF0D\u2460\u2252\u7E8A";
  std::string sjis = ToNarrow(932, W(text));
  EXPECT_EQ(sjis.substr(0, 6), "\x93\xFA\x96\x7B\x8C\xEA");
  EXPECT_EQ(sjis.substr(6, 5), " \xB6\xC0\xB6\xC5");
  EXPECT_EQ(ToWide(932, sjis), W(text));
  // Windows keeps 1A, 1C and 7F as they are (ICU's table swaps them).
  EXPECT_EQ(ToWide(932, std::string("\x1A\x1C\x7F", 3)), W(u"\u001A\u001C\u007F"));
  EXPECT_EQ(ToNarrow(932, W(u"\u001A\u001C\u007F")), std::string("\x1A\x1C\x7F", 3));
  EXPECT_EQ(ToWide(932, std::string("\x83\x41\x1A", 3)), W(u"\u30A2\u001A"));
  // The lone bytes Windows maps to U+0080 and private use, and back.
  std::string lone("\x80\xA0\xFD\xFE\xFF", 5);
  EXPECT_EQ(ToWide(932, lone), W(u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"));
  EXPECT_EQ(ToNarrow(932, ToWide(932, lone)), lone);
  // A lead byte at the end has no character.
  EXPECT_EQ(ToWide(932, "a\x93"), W(u"a\uFFFD"));
  // Every assigned double-byte code converts back to itself.
  int nChecked = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      std::wstring w = ToWide(932, pair);
      ASSERT_EQ(w.size(), 1u);
      if (w[0] == 0xFFFD) continue;
      std::string back = ToNarrow(932, w);
      // Codes with two forms (NEC and IBM rows) come back in Windows' form,
      // which decodes to the same character.
      if (back != pair) {
        EXPECT_EQ(ToWide(932, back), w) << std::hex << lead << " " << trail;
      }
      ++nChecked;
    }
  }
  EXPECT_GT(nChecked, 7000);
}

TEST(CodePages, Utf8WithSurrogatesAndMalformedInput) {
  std::u16string text = u"a\u00E9\u20AC\U0001F600z";
  std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(ToNarrow(65001, W(text)), utf8);
  std::wstring w = ToWide(65001, utf8);
  EXPECT_EQ(w, W(text));
  EXPECT_EQ(w.size(), 6u);  // the emoji is a surrogate pair
  EXPECT_EQ(static_cast<int>(w[3]), 0xD83D);
  EXPECT_EQ(static_cast<int>(w[4]), 0xDE00);
  // A lone surrogate encodes as U+FFFD.
  EXPECT_EQ(ToNarrow(65001, W(u"x\xDC00y")), "x\xEF\xBF\xBDy");
  struct Case {
    std::string bytes;
    std::u16string text;
  } malformed[] = {
      {"\xC0\x80", u"\uFFFD\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},
      {"\xE2\x82"
       "A",
       u"\uFFFDA"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x80", u"\uFFFD"},
      {"\xFF", u"\uFFFD"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xEF\xBB\xBFx", u"\uFEFFx"},
  };
  for (const Case& c : malformed) EXPECT_EQ(ToWide(65001, c.bytes), W(c.text)) << c.bytes;
}

// Well-formed UTF-8 and UTF-16 convert without the converter until the
// first element that needs it. The converter's result for a text is known
// by putting before it an element that it alone handles (a lone surrogate,
// a byte that never begins UTF-8): the rest must come out the same.
TEST(CodePages, Utf8ConvertsAsTheConverterDoesFromAnyPoint) {
  const std::vector<std::string> pieces = {
      "a",          "Z ",          "\xC3\xA9",      "\xDF\xBF",   "\xE2\x82\xAC", "\xEF\xBF\xBF", "\xED\x9F\xBF",
      "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBF", "\xC0\x80",  "\xC1\xBF",   "\xE0\x9F\xBF",
      "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80",    "\x80",        "\xBF",        "\xE2\x82",
      "\xF0\x9F\x98", "\xFE",        "\xFF",        std::string(1, '\0')};
  const std::vector<std::u16string> units = {u"a",     u"\u00E9",       u"\u07FF",        u"\u0800",  u"\uD7FF", u"\uE000",
                                             u"\uFFFF", u"\U0001F600",  u"\U0010FFFF",   u"\xD800",  u"\xDFFF", u"\xDBFF",
                                             u"\uFEFF", std::u16string(1, u'\0'), u"\xDC00\xD800"};
  std::mt19937 rng(5);
  for (int iter = 0; iter < 3000; ++iter) {
    std::string bytes;
    std::wstring wide;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      bytes += pieces[rng() % pieces.size()];
      wide += W(units[rng() % units.size()]);
    }
    if (rng() % 4 == 0) wide += static_cast<wchar_t>(0x110000 + rng() % 16);
    const std::wstring fromConverter = ToWide(65001, "\xFF" + bytes);
    ASSERT_EQ(fromConverter.substr(0, 1), L"\uFFFD");
    ASSERT_EQ(ToWide(65001, bytes), fromConverter.substr(1)) << iter;
    const std::string toConverter = ToNarrow(65001, std::wstring(1, static_cast<wchar_t>(0xDC00)) + wide);
    ASSERT_EQ(toConverter.substr(0, 3), "\xEF\xBF\xBD");
    ASSERT_EQ(ToNarrow(65001, wide), toConverter.substr(3)) << iter;
  }
  // Long texts, walked in blocks: ASCII runs of every length between the
  // pieces, and the first element for the converter anywhere.
  for (int iter = 0; iter < 1500; ++iter) {
    std::string bytes;
    std::wstring wide;
    const int n = 1 + static_cast<int>(rng() % 100);
    for (int i = 0; i < n; ++i) {
      const size_t nRun = rng() % 3 == 0 ? rng() % 70 : 0;
      bytes += std::string(nRun, static_cast<char>('a' + rng() % 26));
      wide += std::wstring(nRun, static_cast<wchar_t>(L'A' + rng() % 26));
      if (rng() % 4 != 0) {
        bytes += pieces[rng() % pieces.size()];
        wide += W(units[rng() % units.size()]);
      } else {
        bytes += pieces[rng() % 11];  // well formed
        wide += W(units[rng() % 9]);
      }
    }
    const std::wstring fromConverter = ToWide(65001, "\xFF" + bytes);
    ASSERT_EQ(ToWide(65001, bytes), fromConverter.substr(1)) << iter;
    const std::string toConverter = ToNarrow(65001, std::wstring(1, static_cast<wchar_t>(0xDC00)) + wide);
    ASSERT_EQ(ToNarrow(65001, wide), toConverter.substr(3)) << iter;
  }
}

// Double-byte text converts piece by piece: pieces that each begin and end
// a character convert the same alone as within a long text, whatever long
// ASCII runs (copied without the converter) stand between them.
TEST(CodePages, DoubleBytePagesConvertTheSameAcrossAsciiRuns) {
  const std::vector<std::string> pieces932 = {
      "\x93\xFA", "\x82\xA0", "\x83\x5C", "\x84\x40", "\xB1",    "\xDF",     "\x81" "A", "\x81\x7F", "\x80", "\xA0",
      "\xFD",     "\xFE",     "\xFF",     "\x1A",     "\x1C",    "\x7F",     "\x85\x40", "\xEF\x40", "\xF0\x40", "a"};
  const std::vector<std::string> pieces936 = {"\xC4\xE3", "\x81\x40", "\xFE\xFE", "\x80", "\xFF", "\x81" "A", "\xA1\x7F", "b"};
  const struct {
    unsigned nCodePage;
    const std::vector<std::string>& pieces;
  } pages[] = {{932, pieces932}, {936, pieces936}, {949, pieces936}, {950, pieces936}};
  std::mt19937 rng(8);
  for (const auto& page : pages) {
    for (int iter = 0; iter < 1500; ++iter) {
      std::string bytes;
      std::wstring expected;
      const int n = 1 + static_cast<int>(rng() % 20);
      for (int i = 0; i < n; ++i) {
        std::string piece;
        if (rng() % 3 == 0) {
          piece = std::string(1 + rng() % 40, static_cast<char>('a' + rng() % 26));
        } else {
          piece = page.pieces[rng() % page.pieces.size()];
        }
        bytes += piece;
        expected += ToWide(page.nCodePage, piece);
      }
      if (rng() % 5 == 0) {  // a lead byte cut off by the end
        bytes += "\x93";
        expected += ToWide(page.nCodePage, "\x93");
      }
      ASSERT_EQ(expected, ToWide(page.nCodePage, bytes)) << page.nCodePage << " " << iter;
    }
  }
}

// The converter itself with the corrections the conversion makes, to hold
// the double-byte pages' own tables against: '?' for each UTF-16 unit of a
// character the page cannot represent (never dropped), U+FFFD for bytes it
// cannot decode, and 932's control codes, lone bytes and U+F86F as Windows
// has them.
class ReferenceConverter {
 public:
  ReferenceConverter(const char* pName, bool b932) : m_b932(b932) {
    UErrorCode err = U_ZERO_ERROR;
    m_pConverter = ucnv_open(pName, &err);
    ucnv_setToUCallBack(m_pConverter, ToUnicode, this, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(m_pConverter, FromUnicode, this, nullptr, nullptr, &err);
    EXPECT_TRUE(U_SUCCESS(err)) << pName;
  }
  ~ReferenceConverter() { ucnv_close(m_pConverter); }
  ReferenceConverter(const ReferenceConverter&) = delete;
  ReferenceConverter& operator=(const ReferenceConverter&) = delete;

  std::wstring Decode(const std::string& bytes) const {
    std::u16string units(bytes.size() + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetToUnicode(m_pConverter);
    const int32_t n = ucnv_toUChars(m_pConverter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &err);
    EXPECT_TRUE(U_SUCCESS(err));
    std::wstring w;
    for (int32_t i = 0; i < n; ++i) {
      char16_t u = units[static_cast<size_t>(i)];
      if (m_b932) u = u == 0x1C ? 0x1A : u == 0x7F ? 0x1C : u == 0x1A ? 0x7F : u;
      w += static_cast<wchar_t>(u);
    }
    return w;
  }

  std::string Encode(const std::wstring& w) const {
    std::u16string units;
    for (wchar_t c : w) {
      auto u = static_cast<std::uint32_t>(c);
      if (u > 0xFFFF) u = 0xFFFD;
      if (m_b932) u = u == 0x1A ? 0x1C : u == 0x1C ? 0x7F : u == 0x7F ? 0x1A : u == 0xF86F ? u'?' : u;
      units += static_cast<char16_t>(u);
    }
    std::string bytes(units.size() * 2 + 1, '\0');
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(m_pConverter);
    const int32_t n = ucnv_fromUChars(m_pConverter, bytes.data(), static_cast<int32_t>(bytes.size()), units.data(),
                                      static_cast<int32_t>(units.size()), &err);
    EXPECT_TRUE(U_SUCCESS(err));
    bytes.resize(static_cast<size_t>(n));
    return bytes;
  }

 private:
  static void U_CALLCONV ToUnicode(const void* pContext, UConverterToUnicodeArgs* pArgs, const char* pBytes,
                                   int32_t nBytes, UConverterCallbackReason reason, UErrorCode* pErr) {
    if (reason > UCNV_IRREGULAR) return;
    *pErr = U_ZERO_ERROR;
    UChar c = 0xFFFD;
    if (static_cast<const ReferenceConverter*>(pContext)->m_b932 && nBytes == 1) {
      const auto b = static_cast<unsigned char>(pBytes[0]);
      if (b == 0x80) c = 0x80;
      if (b == 0xA0) c = 0xF8F0;
      if (b >= 0xFD) c = static_cast<UChar>(0xF8F1 + (b - 0xFD));
    }
    ucnv_cbToUWriteUChars(pArgs, &c, 1, 0, pErr);
  }
  static void U_CALLCONV FromUnicode(const void* pContext, UConverterFromUnicodeArgs* pArgs, const UChar*,
                                     int32_t nUnits, UChar32 cp, UConverterCallbackReason reason, UErrorCode* pErr) {
    if (reason > UCNV_IRREGULAR) return;
    *pErr = U_ZERO_ERROR;
    std::string out(static_cast<size_t>(nUnits), '?');
    if (static_cast<const ReferenceConverter*>(pContext)->m_b932) {
      if (cp == 0x80) out = "\x80";
      if (cp == 0xF8F0) out = "\xA0";
      if (cp >= 0xF8F1 && cp <= 0xF8F3) out = std::string(1, static_cast<char>(0xFD + (cp - 0xF8F1)));
    }
    ucnv_cbFromUWriteBytes(pArgs, out.data(), static_cast<int32_t>(out.size()), 0, pErr);
  }

  bool m_b932;
  UConverter* m_pConverter = nullptr;
};

// Every byte, every byte pair and every BMP unit converts as the converter
// converts it, and so do long random texts, where the tables are walked in
// blocks: ASCII runs of every length around lead bytes, trail bytes that
// begin the next character, lone and cut-off bytes, surrogates.
TEST(CodePages, DoubleBytePagesConvertAsTheConverterDoes) {
  const struct {
    unsigned nCodePage;
    const char* pName;
  } pages[] = {{932, "windows-932"}, {936, "windows-936-2000"}, {949, "windows-949-2000"}, {950, "windows-950-2000"}};
  std::mt19937 rng(13);
  for (const auto& page : pages) {
    const ReferenceConverter reference(page.pName, page.nCodePage == 932);
    // A page converts through its own tables once it has converted enough.
    EXPECT_EQ(ToWide(page.nCodePage, std::string(1 << 18, 'a')), std::wstring(1 << 18, L'a'));
    EXPECT_EQ(ToNarrow(page.nCodePage, std::wstring(1 << 18, L'a')), std::string(1 << 18, 'a'));
    for (int b1 = 0; b1 < 256; ++b1) {
      const std::string one(1, static_cast<char>(b1));
      ASSERT_EQ(ToWide(page.nCodePage, one), reference.Decode(one)) << page.nCodePage << " " << b1;
      for (int b2 = 0; b2 < 256; ++b2) {
        const std::string pair{static_cast<char>(b1), static_cast<char>(b2)};
        ASSERT_EQ(ToWide(page.nCodePage, pair), reference.Decode(pair)) << page.nCodePage << " " << b1 << " " << b2;
      }
    }
    for (std::uint32_t u = 0; u < 0x10000; ++u) {
      const std::wstring w(1, static_cast<wchar_t>(u));
      ASSERT_EQ(ToNarrow(page.nCodePage, w), reference.Encode(w)) << page.nCodePage << " U+" << std::hex << u;
    }
    // Characters of the page, as bytes and as units, strung together.
    std::vector<std::string> characters;
    std::vector<std::wstring> units;
    for (int k = 0; k < 400; ++k) {
      const std::string pair{static_cast<char>(0x81 + rng() % 0x7E), static_cast<char>(0x40 + rng() % 0xBF)};
      characters.push_back(pair);
      units.push_back(reference.Decode(pair));
    }
    for (int iter = 0; iter < 1500; ++iter) {
      std::string bytes;
      std::wstring wide;
      const int nPieces = 1 + static_cast<int>(rng() % 120);
      for (int k = 0; k < nPieces; ++k) {
        switch (rng() % 6) {
          case 0:
            bytes += std::string(rng() % 40, static_cast<char>('a' + rng() % 26));
            wide += std::wstring(rng() % 40, static_cast<wchar_t>(L'A' + rng() % 26));
            break;
          case 1:
            bytes += static_cast<char>(rng() % 256);
            wide += static_cast<wchar_t>(rng() % 0x10000);
            break;
          case 2:
            bytes += static_cast<char>(0x80 + rng() % 0x80);
            wide += static_cast<wchar_t>(rng() % 3 == 0 ? 0xD800 + rng() % 0x800 : 0x80 + rng() % 0x200);
            break;
          case 3:
            if (rng() % 8 == 0) wide += static_cast<wchar_t>(0x110000 + rng() % 16);
            [[fallthrough]];
          default: {
            const size_t c = rng() % characters.size();
            bytes += characters[c];
            wide += units[c];
            break;
          }
        }
      }
      ASSERT_EQ(ToWide(page.nCodePage, bytes), reference.Decode(bytes)) << page.nCodePage << " " << iter;
      ASSERT_EQ(ToNarrow(page.nCodePage, wide), reference.Encode(wide)) << page.nCodePage << " " << iter;
    }
  }
}

TEST(CodePages, LongTextCrossesTheConverterChunks) {
  // Surrogate pairs and DBCS characters at every chunk boundary.
  std::wstring text;
  for (int i = 0; i < 3000; ++i) text += (i % 3 == 0) ? W(u"\U00010348") : (i % 3 == 1) ? W(u"\u00E9") : L"k";
  std::string utf8 = ToNarrow(65001, text);
  EXPECT_EQ(static_cast<int>(utf8.size()), 1000 * 4 + 1000 * 2 + 1000);
  EXPECT_EQ(ToWide(65001, utf8), text);
  std::wstring kanji;
  for (int i = 0; i < 2500; ++i) kanji += (i % 2) ? L'\u65E5' : L'a';
  std::string sjis = ToNarrow(932, kanji);
  EXPECT_EQ(sjis.size(), 1250u * 3);
  EXPECT_EQ(ToWide(932, sjis), kanji);
}

TEST(CodePages, OtherPagesDecode) {
  EXPECT_EQ(ToWide(1251, "\xCF\xF0\xE8\xE2\xE5\xF2"), W(u"\u041F\u0440\u0438\u0432\u0435\u0442"));
  EXPECT_EQ(ToWide(1253, "\xC1\xE2"), W(u"\u0391\u03B2"));
  EXPECT_EQ(ToWide(1255, "\xF9\xEC"), W(u"\u05E9\u05DC"));
  EXPECT_EQ(ToWide(1258, "\xD2"), W(u"\u0309"));
  EXPECT_EQ(ToWide(874, "\xA1"), W(u"\u0E01"));
  EXPECT_EQ(ToWide(28595, "\xB0"), W(u"\u0410"));
  EXPECT_EQ(ToWide(936, "\xD6\xD0\xCE\xC4"), W(u"\u4E2D\u6587"));
  EXPECT_EQ(ToWide(949, "\xC7\xD1"), W(u"\uD55C"));
  EXPECT_EQ(ToWide(950, "\xA4\xA4"), W(u"\u4E2D"));
  EXPECT_EQ(ToWide(1257, "\xE0"), W(u"\u0105"));
  for (unsigned cp :
       {874u,  932u,   936u,   949u,   950u,   1250u,  1251u,  1252u,  1253u,  1254u,  1255u,  1256u,  1257u,
        1258u, 28591u, 28592u, 28593u, 28594u, 28595u, 28596u, 28597u, 28598u, 28599u, 28603u, 28605u, 65001u}) {
    EXPECT_TRUE(IsSupportedCodePage(cp)) << cp;
    EXPECT_EQ(ToWide(cp, "plain ascii"), L"plain ascii") << cp;
    EXPECT_EQ(ToNarrow(cp, L"plain ascii"), "plain ascii") << cp;
  }
}

TEST(CodePages, UnknownCodePagesThrow) {
  StringW w;
  EXPECT_THROW(w.CopyCP(12345, "abc", 3), Exception);
  EXPECT_THROW(w.CopyCP(28602, "abc", 3), Exception);
  EXPECT_THROW((void)StrLenCP(1, L"abc", 3), Exception);
  EXPECT_FALSE(IsSupportedCodePage(737));
  try {
    w.CopyCP(737, "a", 1);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.GetMessage().c_str(), "Code page 737 is not supported");
  }
}

TEST_F(DefaultCodePage, CodePageZeroFollowsTheHostsChoice) {
  EXPECT_EQ(GetDefaultAnsiCodePage(), 1252u);
  StringW w;
  w.Copy("\x80", 1);  // Copy<D> goes through code page 0
  EXPECT_EQ(static_cast<int>(w[0]), 0x20AC);
  SetDefaultAnsiCodePage(1251);
  EXPECT_EQ(GetDefaultAnsiCodePage(), 1251u);
  w.Copy("\xC6", 1);
  EXPECT_EQ(static_cast<int>(w[0]), 0x0416);
  StringA a;
  a.CopyCP(0, L"\u0416", 1);
  EXPECT_EQ(a.GetBuffer()[0], '\xC6');
  SetDefaultAnsiCodePage(65001);
  a.Copy(L"\u00E9", 1);
  EXPECT_EQ(std::string(a.GetBuffer()), "\xC3\xA9");
  EXPECT_THROW(SetDefaultAnsiCodePage(4242), Exception);
  EXPECT_THROW(SetDefaultAnsiCodePage(0), Exception);
  EXPECT_EQ(GetDefaultAnsiCodePage(), 65001u);
}

TEST(CodePages, CopyFormsAndBufferConversion) {
  StringW w;
  w.Copy("zero terminated");
  EXPECT_EQ(w.GetLength(), 15);
  w.Copy_("abc", 3, 100);
  EXPECT_EQ(w.GetLength(), 3);
  EXPECT_TRUE(w.HasCapacityFor(103));
  StringA a;
  a.Copy(w.GetBuffer(), w.GetLength());
  EXPECT_EQ(std::string(a.GetBuffer()), "abc");
  // Converting a string's own text into itself.
  StringW self(L"\u00E9\u00E8");
  StringA bytes;
  bytes.CopyCP(1252, self.GetBuffer(), self.GetLength());
  self.CopyCP(1252, bytes.GetBuffer(), bytes.GetLength());
  EXPECT_EQ(std::wstring(self.GetBuffer()), L"\u00E9\u00E8");

  wchar_t buffer[16];
  EXPECT_EQ((ConvMemCopyT<wchar_t, char>::Copy(buffer, "\x93\xFA\x96\x7Bx", 5, 932)), 3);
  EXPECT_EQ(std::wstring(buffer, 3), L"\u65E5\u672Cx");
  EXPECT_EQ((ConvMemCopyT<wchar_t, char>::Copy(buffer, "\x80", 1, 0)), 1);
  EXPECT_EQ(static_cast<int>(buffer[0]), 0x20AC);
  char out[16];
  int nMax = ConvMemCopyT<char, wchar_t>::MaxLength(2, 65001);
  EXPECT_GE(nMax, 6);
  EXPECT_EQ((ConvMemCopyT<char, wchar_t>::Copy(out, L"\u65E5\u672C", 2, 65001)), 6);
  EXPECT_EQ(StrLenCP(65001, W(u"\U0001F600").c_str(), 2), 4);
  EXPECT_EQ(StrLenCP(65001, "\xF0\x9F\x98\x80", 4), 2);
  EXPECT_EQ(StrLenCP(932, L"a\u65E5", 2), 3);
  EXPECT_EQ(StrLenCP(932, L"a\u65E5", -1), 3);  // up to the zero
}

// Converts in its destructor, which runs when its thread ends.
struct ConvertsAtThreadEnd {
  std::wstring* m_pResult = nullptr;
  ~ConvertsAtThreadEnd() {
    if (m_pResult == nullptr) return;
    StringW w;
    w.CopyCP(932, "\x83\x41", 2);
    StringA a;
    a.CopyCP(65001, L"\u00E9", 1);
    m_pResult->assign(w.GetBuffer(), static_cast<size_t>(w.GetLength()));
    if (std::string(a.GetBuffer()) != "\xC3\xA9") m_pResult->append(L" (wrong UTF-8)");
  }
};
thread_local ConvertsAtThreadEnd t_ConvertsAtThreadEnd;

TEST(CodePages, ConversionsStillWorkAfterTheThreadsConvertersAreGone) {
  // The same order as a global object converting in its destructor after
  // main has converted: the thread's converters are destroyed first. Used
  // the closed converters before (heap-use-after-free).
  std::wstring result;
  std::thread([&] {
    t_ConvertsAtThreadEnd.m_pResult = &result;  // constructed first, so destroyed last
    EXPECT_EQ(ToWide(932, "\x83\x41"), L"\u30A2");
    EXPECT_EQ(ToNarrow(65001, L"\u00E9"), "\xC3\xA9");
  }).join();
  EXPECT_EQ(result, L"\u30A2");
}

TEST(CodePages, ConversionsOnManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  const unsigned pages[] = {932, 1252, 65001, 936, 1251, 949};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      unsigned cp = pages[t];
      std::wstring text = cp == 1251 ? L"\u041F\u0440\u0438" : cp == 1252 ? L"caf\u00E9" : L"\u4E2D\u6587x";
      for (int i = 0; i < 500; ++i) {
        StringA a;
        a.CopyCP(cp, text.data(), static_cast<int>(text.size()));
        StringW w;
        w.CopyCP(cp, a.GetBuffer(), a.GetLength());
        if (std::wstring(w.GetBuffer(), static_cast<size_t>(w.GetLength())) != text) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
