/*
 * Pins down binary keys: components written one after another to a stream so that plain byte
 * comparison of two keys orders them as their values. The tests fix the exact bytes, then check
 * the order with random values, first for single components and then for a string followed by a
 * double. Strings end with a zero byte and numbers have a fixed width, and that is all a reader
 * has to find component borders. The component comparer relies on this as it walks two keys in
 * parallel with one cursor in each. It must be told the kinds of components in the order they were
 * written, since keys carry no type tags.
 */
#include "quarn/binarykeys.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;

namespace {

constexpr const char* kModule = "source\\quarn_binarykeys";

template <class F>
void ExpectAssert(F f, const char* expression) {
  quarn_test::ExpectAssert(f, expression, kModule);
}

BinaryKey KeyOf(const std::string& bytes) {
  // The length is passed explicitly, so zero bytes inside the text become part of the key.
  return BinaryKey(StringT<char>(bytes.data(), static_cast<int>(bytes.size())));
}

std::string BytesOf(const BinaryKey& key) { return std::string(key.GetBytes(), static_cast<size_t>(key.GetLength())); }

std::string Hex(const BinaryKey& key) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // The bytes are read as unsigned char so that the shift gives 0 to 15. A negative char such as
  // 0xA9 would give an index outside the digits.
  for (unsigned char c : BytesOf(key)) {
    if (!s.empty()) s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

template <class T>
BinaryKey KeyOfValue(const T& value) {
  BinaryKeyWriteStream w;
  if constexpr (std::is_same_v<T, double>) {
    // With true the most significant byte comes first, which byte comparison needs in order to
    // follow the numeric order.
    w.Put(value, true);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.Put(LightStringT<char>(value.data(), static_cast<int>(value.size())));
  } else {
    w.Put(value);
  }
  return w.GetBinaryKey();
}

// CompareStrings can return a byte difference, so order tests reduce results to -1, 0 or 1 before
// comparing them.
int Sign(int n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// The stored format, byte for byte.

TEST(BinaryKeys, EncodingsAreTheStoredFormat) {
  // Keys stored by hosts are compared with keys built today: these bytes
  // must never change.
  EXPECT_EQ("42 02 A0 5F 20 00 00 00", Hex(KeyOfValue(0.0)));
  // A double is stored as the bits of value + 1e10, so 0.0 gives the bits of 1e10 itself. At that
  // size one unit in the last place is 2^-19, so adding 1.0 raises the bits by 2^19 = 0x80000, the
  // 08 in the sixth byte.
  EXPECT_EQ("42 02 A0 5F 20 08 00 00", Hex(KeyOfValue(1.0)));
  {
    BinaryKeyWriteStream w;
    w.Put(0.0, false);
    // The same eight bytes as for 0.0 above, in reverse; such a component does not sort by value.
    EXPECT_EQ("00 00 00 20 5F A0 02 42", Hex(w.GetBinaryKey()));
  }
  EXPECT_EQ("61 62 00", Hex(KeyOfValue("ab")));
  EXPECT_EQ("00", Hex(KeyOfValue("")));
  // A null pointer is written like an empty string, as the terminator alone.
  EXPECT_EQ("00", Hex(KeyOfValue(static_cast<const char*>(nullptr))));
  // Wide text is stored as UTF-8: one byte for A, two for U+00E9 and three for U+20AC. The lone
  // surrogate D83D is not rejected or replaced but gets three bytes of its own.
  EXPECT_EQ("41 C3 A9 E2 82 AC ED A0 BD 00", Hex(KeyOfValue(L"A\u00E9\u20AC\xD83D")));
  EXPECT_EQ("00", Hex(KeyOfValue(L"")));
  EXPECT_EQ("80 00 00 00", Hex(KeyOfValue(0)));
  // Signed integers are stored high byte first with the sign bit flipped: 0 becomes 80 00 00 00
  // and -1 becomes 7F FF FF FF. Negative values therefore sort below the others as unsigned bytes.
  EXPECT_EQ("7F FF FF FF", Hex(KeyOfValue(-1)));
  EXPECT_EQ("00 00 00 00", Hex(KeyOfValue(INT_MIN)));
  // Unsigned values need no flip: 42 is just 0x2A in four bytes.
  EXPECT_EQ("00 00 00 2A", Hex(KeyOfValue(42u)));
  EXPECT_EQ("80 00 00 00 00 00 00 01", Hex(KeyOfValue(std::int64_t(1))));
  EXPECT_EQ("FF FF FF FF FF FF FF FF", Hex(KeyOfValue(std::numeric_limits<std::uint64_t>::max())));
  // long long and std::int64_t are different types on some platforms; both
  // go to the 64-bit encoding.
  EXPECT_EQ("7F FF FF FF FF FF FF FF", Hex(KeyOfValue(-1LL)));
}

TEST(BinaryKeys, LongStringsAreEncodedWhole) {
  // Longer than the writer's chunks, with the chunk edge inside a character.
  const std::string narrow(300, 'n');
  EXPECT_EQ(narrow + std::string(1, '\0'), BytesOf(KeyOfValue(narrow)));
  // The single leading byte shifts the three-byte characters to offsets 1, 4, 7 and so on. The key
  // has 1 + 300 + 1 = 302 bytes.
  std::wstring wide(1, L'a');
  for (int i = 0; i < 100; ++i) wide += L'\u20AC';
  std::string expected = "a";
  for (int i = 0; i < 100; ++i) expected += "\xE2\x82\xAC";
  expected += '\0';
  EXPECT_EQ(expected, BytesOf(KeyOfValue(StringT<wchar_t>(wide.data(), static_cast<int>(wide.size())))));
}

TEST(BinaryKeys, ComponentsAreConcatenatedWithoutTags) {
  BinaryKeyWriteStream w;
  w.Put("a");
  BinaryKey first = w.GetBinaryKey();
  w.Put(std::uint32_t(7));
  w.Put(L"b");
  // Two bytes for "a", four for the number and two for "b" make 8. The literal is split after \x07
  // because the b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(std::string("a\0\0\0\0\x07"
                        "b\0",
                        8),
            BytesOf(w.GetBinaryKey()));
  EXPECT_EQ(8, w.GetLength());
  // Each GetBinaryKey is an independent copy.
  EXPECT_EQ(std::string("a\0", 2), BytesOf(first));
}

TEST(BinaryKeys, StringWithAZeroInsideIsAnErrorAndPutsNothing) {
  BinaryKeyWriteStream w;
  w.Put("x");
  // A zero inside a string would look like its terminator, and the rest would be taken for the
  // next component. That is why Put refuses it for narrow and wide text.
  EXPECT_THROW(w.Put(LightStringT<char>("a\0b", 3)), Exception);
  EXPECT_THROW(w.Put(StringT<wchar_t>(L"a\0b", 3)), Exception);
  try {
    w.Put(LightStringT<char>("ab\0", 3));
  } catch (const Exception& e) {
    // Positions count from 0, and a zero at the very end is refused too: in "ab\0" with length 3
    // it stands at 2.
    EXPECT_NE(std::string::npos, e.GetMessage().find("position 2")) << e.GetMessage();
  }
  // The text is checked before anything is written: the failed calls leave no "a" or "ab" behind
  // the first component.
  EXPECT_EQ(std::string("x\0", 2), BytesOf(w.GetBinaryKey()));
}

// ---------------------------------------------------------------------------
// Comparison.

TEST(BinaryKeys, CompareIsUnsignedByteOrderWithShorterFirst) {
  // The rows cover a common prefix, empty keys, bytes from 0x80 up, which must sort above 0x7F,
  // and a zero byte, which must not end the comparison as it would for C strings.
  struct {
    std::string a, b;
    int expected;
  } cases[] = {
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"ab", "ab", 0},
      {"", "", 0},
      {"", std::string(1, '\0'), -1},
      {"\x7F", "\x80", -1},
      {"\xFF", "\x01", 1},
      {std::string("a\0b", 3), "a", 1},
  };
  for (const auto& c : cases) {
    BinaryKey a = KeyOf(c.a), b = KeyOf(c.b);
    EXPECT_EQ(c.expected, a.Compare(b)) << c.a << " / " << c.b;
    // The interface slot answers the same.
    const ICompareBinaryKey& ia = a;
    EXPECT_EQ(c.expected, ia.CompareBinaryKey(b));
  }
  // The raw bits of -1.0 have the sign bit set and would sort above those of 1.0. Adding 1e10
  // makes both positive before they are stored.
  EXPECT_LT(KeyOfValue(-1.0).Compare(KeyOfValue(1.0)), 0);
}

TEST(BinaryKeys, KeyIsAPlainCountedObject) {
  BinaryKey* pKey = new BinaryKey(StringT<char>("k"));
  // A new key starts with a count of 1, and false lets p take over that reference.
  RefPtr<BinaryKey> p(pKey, false);
  EXPECT_EQ(1, pKey->GetRefCount_());
  {
    RefPtr<BinaryKey> q = p;
    EXPECT_EQ(2, pKey->GetRefCount_());
  }
  EXPECT_EQ(1, pKey->GetRefCount_());
  // The last Release stores 0xFFFF before the destructor runs.
  struct Probe : BinaryKey {
    LONG* m_pSeen;
    explicit Probe(LONG* pSeen) : m_pSeen(pSeen) {}
    // The count goes out through a pointer because the object no longer exists when Release
    // returns. A derived destructor runs before the base one, so the count can still be read here.
    ~Probe() override { *m_pSeen = GetRefCount_(); }
  };
  LONG nSeen = 0;
  EXPECT_EQ(0, (new Probe(&nSeen))->Release());
  EXPECT_EQ(0xFFFF, nSeen);
  // A copy starts a count of its own.
  BinaryKey copy(*pKey);
  EXPECT_EQ(1, copy.GetRefCount_());
  EXPECT_EQ(0, copy.Compare(*pKey));
}

// For random values of each component type, byte order of the keys is the
// order of the values.
class BinaryKeysProperty : public ::testing::Test {
 protected:
  // The seed is fixed and every test gets a new fixture, so a failing pair number can be
  // reproduced.
  std::mt19937_64 m_Random{20240611};
};

template <class T, class Gen, class Less>
void ExpectOrderPreserved(Gen gen, Less less, int nPairs = 4000) {
  for (int i = 0; i < nPairs; ++i) {
    const T a = gen(), b = gen();
    // The expected sign comes from the values alone; if neither is less, the keys have to be equal
    // byte for byte.
    const int expected = less(a, b) ? -1 : less(b, a) ? 1 : 0;
    ASSERT_EQ(expected, Sign(KeyOfValue(a).Compare(KeyOfValue(b)))) << "pair " << i;
  }
}

TEST_F(BinaryKeysProperty, IntegersOrderAsTheirValues) {
  auto& r = m_Random;
  // Half of the values near 0 and the extremes, where sign handling breaks.
  auto pick = [&r](auto full, auto small) { return (r() & 1) != 0 ? full : small; };
  std::uniform_int_distribution<int> near(-3, 3);
  ExpectOrderPreserved<std::int32_t>(
      [&] { return pick(static_cast<std::int32_t>(r()), static_cast<std::int32_t>(near(r))); }, std::less<>());
  // Adding 3 maps -3..3 to 0..6, so the small unsigned values stay near 0 and do not wrap around.
  ExpectOrderPreserved<std::uint32_t>(
      [&] { return pick(static_cast<std::uint32_t>(r()), static_cast<std::uint32_t>(near(r) + 3)); }, std::less<>());
  ExpectOrderPreserved<std::int64_t>(
      [&] { return pick(static_cast<std::int64_t>(r()), static_cast<std::int64_t>(near(r))); }, std::less<>());
  ExpectOrderPreserved<std::uint64_t>([&] { return pick(r(), static_cast<std::uint64_t>(near(r) + 3)); },
                                      std::less<>());
  for (std::int64_t v : {INT64_MIN, INT64_MIN + 1, std::int64_t(-1), std::int64_t(0), INT64_MAX}) {
    // Each value must sort strictly below its successor. INT64_MAX has none, since v + 1 would
    // overflow, so it is compared with itself and the 0 has to be below 1.
    EXPECT_LT(KeyOfValue(v).Compare(KeyOfValue(v == INT64_MAX ? v : v + 1)), v == INT64_MAX ? 1 : 0);
  }
}

TEST_F(BinaryKeysProperty, StringsOrderAsTheirUnits) {
  auto& r = m_Random;
  // Short strings over a small alphabet give many common prefixes.
  auto narrow = [&r] {
    std::string s(r() % 6, ' ');
    // Both branches leave out 0, which Put would refuse: the first gives 1 to 255, the second one
    // of a, b and c.
    for (char& c : s) c = static_cast<char>((r() & 1) != 0 ? 1 + r() % 255 : 'a' + r() % 3);
    return s;
  };
  ExpectOrderPreserved<std::string>(narrow, [](const std::string& a, const std::string& b) {
    // The library's own string comparison sets the expected order, so keys and in-memory strings
    // must agree.
    return strings_internal::StrCompare_(a.data(), int(a.size()), b.data(), int(b.size())) < 0;
  });
  auto wide = [&r] {
    StringT<wchar_t> s;
    std::wstring w(r() % 6, L' ');
    for (wchar_t& c : w) {
      // The first three cases match the three encoded lengths: 1..7F takes one byte, 80..7FF two
      // and 800..FFFF three. Mixing them tests that a longer encoding still sorts above a shorter
      // one.
      switch (r() % 4) {
        case 0:
          c = static_cast<wchar_t>(1 + r() % 0x7F);
          break;
        case 1:
          c = static_cast<wchar_t>(0x80 + r() % 0x780);
          break;
        case 2:
          // This range includes surrogates, which may even form pairs by chance. The order has to
          // hold for them as plain units.
          c = static_cast<wchar_t>(0x800 + r() % 0xF800);
          break;
        default:
          c = static_cast<wchar_t>(L'a' + r() % 3);
          break;
      }
    }
    return StringT<wchar_t>(w.data(), static_cast<int>(w.size()));
  };
  ExpectOrderPreserved<StringT<wchar_t>>(wide, [](const StringT<wchar_t>& a, const StringT<wchar_t>& b) {
    return strings_internal::StrCompare_(a.GetBuffer(), a.GetLength(), b.GetBuffer(), b.GetLength()) < 0;
  });
}

TEST_F(BinaryKeysProperty, DoublesAboveMinusTenBillionOrderAsTheirValues) {
  auto& r = m_Random;
  // The lower bound keeps value + 1e10 positive. Sums below zero would sort backwards, because the
  // bits of negative doubles grow with their magnitude.
  std::uniform_real_distribution<double> wide(-9.999e9, 1e15);
  std::uniform_real_distribution<double> moderate(-1000.0, 1000.0);
  std::uniform_int_distribution<int> exponent(-300, 19);
  auto gen = [&]() -> double {
    switch (r() % 4) {
      case 0:
        return wide(r);
      case 1:
        return moderate(r);
      case 2:
        // The largest magnitude is 1000 * 2^19, about 5.2e8, so even negative results stay well
        // above -1e10.
        return std::ldexp(moderate(r), exponent(r));  // tiny and large magnitudes
      default:
        // Whole numbers from -3 to 3 make equal pairs frequent, so equality is tested as well.
        return static_cast<double>(static_cast<int>(r() % 7) - 3);
    }
  };
  for (int i = 0; i < 4000; ++i) {
    const double a = gen(), b = gen();
    // The key orders a + 1e10: equal keys are allowed for values closer
    // than the addition keeps apart, a wrong order never.
    const double va = a + 1e10, vb = b + 1e10;
    const int expected = va < vb ? -1 : va > vb ? 1 : 0;
    const int actual = Sign(KeyOfValue(a).Compare(KeyOfValue(b)));
    ASSERT_EQ(expected, actual) << a << " / " << b;
    // For the original values only a reversed order is an error: 1e-300 and 2e-300 both add up to
    // 1e10 and get the same key.
    if (a < b) {
      ASSERT_LE(actual, 0) << a << " / " << b;
    }
  }
}

TEST(BinaryKeys, StringThenDoubleKeysOrderAsTuples) {
  std::mt19937 r(7);
  auto make = [](const std::string& s, double d) {
    BinaryKeyWriteStream w;
    w.Put(LightStringT<char>(s.data(), static_cast<int>(s.size())));
    w.Put(d, true);
    return w.GetBinaryKey();
  };
  for (int i = 0; i < 2000; ++i) {
    // Lengths 0 to 2 over two letters make ties and prefixes common, so the double often decides.
    std::string a(r() % 3, 'a'), b(r() % 3, 'a');
    for (char& c : a) c = static_cast<char>('a' + r() % 2);
    for (char& c : b) c = static_cast<char>('a' + r() % 2);
    const double x = static_cast<int>(r() % 5) - 2.0, y = static_cast<int>(r() % 5) - 2.0;
    // The number counts only when the strings are equal. For "a" against "ab" the terminator of
    // "a" meets the b and decides before any byte of the number is reached.
    const int expected = a < b ? -1 : b < a ? 1 : x < y ? -1 : y < x ? 1 : 0;
    ASSERT_EQ(expected, Sign(make(a, x).Compare(make(b, y))));
  }
}

// ---------------------------------------------------------------------------
// Printing.

TEST(BinaryKeys, ToBitStringWritesEightDigitsAndASpacePerByte) {
  // The space after the last byte is part of the result, so n bytes give 9n characters.
  EXPECT_STREQ("01000001 00000001 ", KeyOf("\x41\x01").ToBitString().GetBuffer());
  EXPECT_EQ(0, KeyOf("").ToBitString().GetLength());
  EXPECT_STREQ("10000000 11111111 ", KeyOf("\x80\xFF").ToBitString().GetBuffer());
}

TEST(BinaryKeys, DebugFormWritesControlBytesAsSignedNumbers) {
  // Each control byte gets quotes of its own, so 7F 1F becomes '127''31' and neighbouring numbers
  // cannot run together.
  struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {std::string("A\0B", 3), "BinaryKey(A'0'B)"},
      {"\x07", "BinaryKey('7')"},
      {"", "BinaryKey()"},
      {"\x7F\x1F", "BinaryKey('127''31')"},
      // Not a control character for narrow text: the byte itself.
      {"\xE9", "BinaryKey(\xE9)"},
      // A line end is a control byte too, so the text holds no line break.
      {"a\r\nb", "BinaryKey(a'13''10'b)"},
  };
  for (const auto& c : cases) {
    CoPtr<DynamicMemTextWriteStreamT<char>> out = DynamicMemTextWriteStreamT<char>::Create();
    KeyOf(c.bytes).dbg_WriteTo(CoPtr<TextWriteStreamT<char>>(out));
    EXPECT_STREQ(c.text, out->GetText().GetBuffer());
  }
}

// ---------------------------------------------------------------------------
// The component comparer.

TEST(BinaryKeys, CompareStringsStopsOnTheDifferingBytes) {
  BinaryKey a = KeyOf(std::string("a\0b\0", 4)), c = KeyOf(std::string("a\0c\0", 4));
  BinaryKeyComponentComparer cmp(a, c);
  // The first strings match and both cursors step over their terminators to offset 2. There b
  // meets c, which gives -1, and the cursors stay on these bytes.
  EXPECT_EQ(-1, cmp.CompareStrings(2));
  EXPECT_EQ(2, cmp.GetOffset1(a));
  EXPECT_EQ(2, cmp.GetOffset2(c));

  BinaryKey a2 = KeyOf(std::string("a\0b\0", 4));
  BinaryKeyComponentComparer same(a, a2);
  EXPECT_EQ(0, same.CompareStrings(2));
  // When all strings match, the cursors end behind the last terminator, ready for the next
  // component.
  EXPECT_EQ(4, same.GetOffset1(a));
  EXPECT_EQ(4, same.GetOffset2(a2));

  // The second string ends first: the cursors stay on the terminator and
  // the byte that faces it.
  BinaryKey ab = KeyOf(std::string("ab\0", 3)), a0 = KeyOf(std::string("a\0", 2));
  BinaryKeyComponentComparer shorter(ab, a0);
  // A string that ends first gives 1 or -1 and not the byte difference, which would be 98 for b
  // against the zero.
  EXPECT_EQ(1, shorter.CompareStrings(1));
  EXPECT_EQ(1, shorter.GetOffset1(ab));
  EXPECT_EQ(1, shorter.GetOffset2(a0));
  BinaryKeyComponentComparer longer(a0, ab);
  EXPECT_EQ(-1, longer.CompareStrings(1));

  // The difference of the bytes as unsigned values.
  BinaryKey hi = KeyOf(std::string("\xF0\0", 2)), lo = KeyOf(std::string("\x10\0", 2));
  // The result is 240 - 16 = 224; as signed chars the bytes would give -16 - 16 = -32 and the
  // wrong sign.
  EXPECT_EQ(0xF0 - 0x10, BinaryKeyComponentComparer(hi, lo).CompareStrings(1));
}

TEST(BinaryKeys, ComparerWalksMixedComponents) {
  // name, number, name: compare the two names and step over the number.
  auto make = [](const char* first, std::int32_t n, const wchar_t* second) {
    BinaryKeyWriteStream w;
    w.Put(first);
    w.Put(n);
    w.Put(second);
    return w.GetBinaryKey();
  };
  BinaryKey k1 = make("same", 1, L"\u00E9t\u00E9"), k2 = make("same", 2, L"\u00E9te");
  BinaryKeyComponentComparer cmp(k1, k2);
  EXPECT_EQ(0, cmp.CompareStrings(1));
  // The number takes four bytes in both keys. Stepping over it means that the difference between 1
  // and 2 has no influence on the result.
  cmp.Skip(4);
  // The names agree up to the t; then the first byte of U+00E9, C3, meets the e, 65, so the first
  // key is greater.
  EXPECT_GT(cmp.CompareStrings(1), 0);

  // The last comparison stopped inside the second names, so the cursors are set back to 5, just
  // behind "same" and its terminator. From there four bytes lead to 9, where the second names
  // start.
  cmp.SetPositions(k1, 5, k2, 5);
  cmp.Skip(4);
  EXPECT_EQ(9, cmp.GetOffset1(k1));
  cmp.SkipStrings(1);
  EXPECT_EQ(k1.GetLength(), cmp.GetOffset1(k1));
  EXPECT_EQ(k2.GetLength(), cmp.GetOffset2(k2));
}

TEST(BinaryKeys, SkipStringsMovesPastTheTerminators) {
  BinaryKey a = KeyOf(std::string("ab\0c\0", 5)), b = KeyOf(std::string("\0xyz\0", 5));
  BinaryKeyComponentComparer cmp(a, b);
  cmp.SkipStrings(1);
  // Each cursor moves by the length of its own string: "ab" with its zero takes 3 bytes, the empty
  // string just 1.
  EXPECT_EQ(3, cmp.GetOffset1(a));
  EXPECT_EQ(1, cmp.GetOffset2(b));
  cmp.SkipStrings(1);
  EXPECT_EQ(5, cmp.GetOffset1(a));
  EXPECT_EQ(5, cmp.GetOffset2(b));
}

TEST(BinaryKeys, ComparerChecksItsArgumentsAndTheKeyEnds) {
  BinaryKeyComponentComparer empty;
  // Zero repetitions do nothing, even with null cursors.
  EXPECT_EQ(0, empty.CompareStrings(0));
  empty.SkipStrings(0);
  // The repeat count is checked before the cursors, since these calls report the count although
  // both cursors are null.
  ExpectAssert([&] { empty.CompareStrings(-1); }, "nRepeatTimes >= 0");
  ExpectAssert([&] { empty.SkipStrings(-1); }, "nRepeatTimes >= 0");
  ExpectAssert([&] { empty.CompareStrings(1); }, "m_ptr1 != NULL");
  ExpectAssert([&] { empty.SkipStrings(1); }, "m_ptr1 != NULL");

  BinaryKey k = KeyOf(std::string("a\0", 2));
  BinaryKeyComponentComparer half;
  // Only the second cursor is null now; with both null the first one is reported.
  half.Reset(k.GetBytes(), k.GetLength(), nullptr, 0);
  ExpectAssert([&] { half.CompareStrings(1); }, "m_ptr2 != NULL");
  ExpectAssert([&] { half.SkipStrings(1); }, "m_ptr2 != NULL");

  // A string component without its zero byte inside the key.
  BinaryKey open = KeyOf("ab"), closed = KeyOf(std::string("ab\0", 3));
  // Both bytes match, and then the cursor in the open key stands at its end. The check comes
  // before the next read, so no byte outside the key is compared.
  ExpectAssert([&] { BinaryKeyComponentComparer(open, closed).CompareStrings(1); }, "m_ptr1 < m_endPtr1");
  ExpectAssert([&] { BinaryKeyComponentComparer(closed, open).CompareStrings(1); }, "m_ptr2 < m_endPtr2");
  // SkipStrings checks where it would land: behind a terminator at 3, while the open key ends at
  // 2.
  ExpectAssert([&] { BinaryKeyComponentComparer(open, closed).SkipStrings(1); }, "newPtr1 <= m_endPtr1");
  ExpectAssert([&] { BinaryKeyComponentComparer(closed, open).SkipStrings(1); }, "newPtr2 <= m_endPtr2");
  // Past the last component.
  ExpectAssert([&] { BinaryKeyComponentComparer(closed, closed).CompareStrings(2); }, "m_ptr1 < m_endPtr1");

  BinaryKeyComponentComparer cmp(closed, closed);
  // Skip is checked against the bytes left: the key has 3, so 4 are too many.
  ExpectAssert([&] { cmp.Skip(4); }, "nBytes1 <= m_endPtr1 - m_ptr1");
  // An offset equal to the length is allowed and puts the cursor at the end; 4 is beyond the
  // length of 3.
  ExpectAssert([&] { cmp.SetPositions(closed, 4, closed, 0); }, "nOffset1 >= 0 && nOffset1 <= key1.GetLength()");
}
