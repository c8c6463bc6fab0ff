/*
 * Tests the owning strings StringA and StringW, their non-owning views, the number formatting and
 * parsing built on them, and a few character, COM and locale helpers. The largest theme is
 * copy-on-write: copies share one counted buffer that also caches a hash, so a change has to leave
 * other holders alone and drop the cached value. Mutators() supplies the changes, and two tests
 * run the whole list, once on shared and once on unshared strings. The later tests are mostly
 * tables of input and expected result, walked by a loop that names the failing row. Apart from
 * that list and the Str helpers, the tests keep their state local, so they can run in any order.
 */
#include "quarn/platform/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Copies by stored length, not up to the first zero, so a wrong length shows up as a difference in
// the compared text.
std::string Str(const StringA& s) { return std::string(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }
std::wstring Str(const StringW& s) { return std::wstring(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

// Every mutator, applied to one of two strings that share a buffer, must
// leave the other as it was.
struct Mutator {
  const char* m_pName;
  std::function<void(StringW&)> m_Apply;
};

// The entries assume a string that starts as "hello": SetAt(4) needs five units, and the trims
// look for its 'o' and 'h'. An entry added here is picked up by both tests that walk the list, so
// it must be valid on that text and leave the string usable for reading.
const std::vector<Mutator>& Mutators() {
  static const std::vector<Mutator> s = {
      {"Append", [](StringW& s) { s.Append(L"xy", 2); }},
      {"Append(C)", [](StringW& s) { s.Append(L'x'); }},
      {"+=String", [](StringW& s) { s += StringW(L"zz"); }},
      {"+=C", [](StringW& s) { s += L'!'; }},
      {"Insert", [](StringW& s) { s.Insert(1, L"ab", 2); }},
      {"Remove", [](StringW& s) { s.Remove(1, 2); }},
      {"Remove all", [](StringW& s) { s.Remove(0, s.GetLength()); }},
      {"Copy", [](StringW& s) { s.Copy(L"other", 5); }},
      {"Copy narrow", [](StringW& s) { s.Copy("narrow", 6); }},
      {"Copy_", [](StringW& s) { s.Copy_(L"q", 1, 10); }},
      {"CopyCP", [](StringW& s) { s.CopyCP(65001, "\xC3\xA9t\xC3\xA9", 5); }},
      {"FromInt_", [](StringW& s) { s.FromInt_(-42, 10, false); }},
      {"TrimRight", [](StringW& s) { s.TrimRight(tolm::MatchValueT<wchar_t>(L'o')); }},
      {"TrimLeft", [](StringW& s) { s.TrimLeft(tolm::MatchValueT<wchar_t>(L'h')); }},
      {"SetLength_ shorter", [](StringW& s) { s.SetLength_(2); }},
      {"SetLength_ longer", [](StringW& s) { s.SetLength_(9); }},
      {"ReAlloc", [](StringW& s) { s.ReAlloc(20); }},
      {"Alloc", [](StringW& s) { s.Alloc(30); }},
      {"PreAlloc+write",
       [](StringW& s) {
         s.PreAlloc(50);
         s.GetMutableBuffer()[0] = L'J';
       }},
      {"PreAlloc+write past the end+SetLengthUncleared_",
       [](StringW& s) {
         // The length is taken first because the write goes to the unit just past it. With
         // "hello", n is 5, room is made for 8, index 5 receives 'J', and the length becomes 6
         // without that unit being cleared.
         const int n = s.GetLength();
         s.PreAlloc(n + 3);
         s.GetMutableBuffer()[n] = L'J';
         s.SetLengthUncleared_(n + 1);
       }},
      {"GetMutableBuffer", [](StringW& s) { s.GetMutableBuffer()[0] = L'J'; }},
      {"SetAt", [](StringW& s) { s.SetAt(4, L'!'); }},
      {"Unshare+write",
       [](StringW& s) {
         // Unshare comes before the write, and the buffer pointer is fetched after it, since
         // unsharing a shared string has to move it to another buffer.
         s.Unshare(5);
         s.GetMutableBuffer()[1] = L'E';
       }},
      {"assign", [](StringW& s) { s = L"assigned"; }},
      {"assign view", [](StringW& s) { s = LightStringW(L"view", 4); }},
      {"Empty", [](StringW& s) { s.Empty(); }},
      {"move from", [](StringW& s) { StringW t(std::move(s)); }},
  };
  return s;
}

TEST(StringCopyOnWrite, AChangeOfOneCopyIsNotSeenByTheOther) {
  for (const Mutator& m : Mutators()) {
    SCOPED_TRACE(m.m_pName);
    // Both directions are run, because the first holder of a buffer must be protected from a
    // change just as a later copy is.
    for (bool bChangeCopy : {true, false}) {
      StringW a(L"hello");
      // Hashing before the copy fills the cache while the buffer has one holder, so both strings
      // start with a cached value that could go stale.
      int nHashBefore = a.GetHashValue();
      StringW b = a;
      // Without real sharing the rest of the loop would pass trivially, so it is asserted first.
      ASSERT_EQ(a.GetBuffer(), b.GetBuffer());
      ASSERT_TRUE(a.IsShared());
      StringW& changed = bChangeCopy ? b : a;
      StringW& kept = bChangeCopy ? a : b;
      m.m_Apply(changed);
      EXPECT_EQ(Str(kept), L"hello");
      EXPECT_EQ(kept.GetHashValue(), nHashBefore);
      // An append made in place would keep the length of the other string but overwrite the
      // terminator behind its five units. Comparing the text by length would miss that.
      EXPECT_EQ(kept.GetBuffer()[5], L'\0');
      // The changed string is terminated and its hash follows its content.
      EXPECT_EQ(changed.GetBuffer()[changed.GetLength()], L'\0');
      // _HashValue computes from the units directly, so a value left over from "hello" cannot
      // match by way of the cache.
      EXPECT_EQ(changed.GetHashValue(), _HashValue(changed.GetBuffer(), changed.GetLength()));
    }
  }
}

TEST(StringCopyOnWrite, HashCacheIsDroppedByEveryChange) {
  for (const Mutator& m : Mutators()) {
    SCOPED_TRACE(m.m_pName);
    // Here the string has its buffer to itself, so a change may be made in place. No new buffer
    // comes to hide a cached hash that was not dropped.
    StringW s(L"hello");
    (void)s.GetHashValue();
    m.m_Apply(s);
    EXPECT_EQ(s.GetHashValue(), _HashValue(s.GetBuffer(), s.GetLength()));
  }
}

TEST(StringCopyOnWrite, WritesThroughTheMutableBufferStayPrivate) {
  StringA a("abc");
  StringA b = a;
  char* p = b.GetMutableBuffer();
  // Asking for a writable pointer must already separate the two strings, because the class cannot
  // see the writes that follow.
  EXPECT_NE(p, a.GetBuffer());
  p[0] = 'X';
  // The copy is taken after a writable pointer was handed out and used, and must carry the written
  // 'X'.
  StringA c = b;  // shares b's buffer now
  EXPECT_EQ(Str(a), "abc");
  EXPECT_EQ(Str(c), "Xbc");
  // Once b has left for its own buffer, a is the last holder of the first one, whatever b and c
  // now share.
  EXPECT_FALSE(a.IsShared());
}

TEST(StringCopyOnWrite, CopiesMayLiveOnManyThreads) {
  StringW s(L"shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Capturing s by value gives each thread its own string object on the common buffer. The
    // threads therefore contend on the count and the cached hash, not on one string object.
    threads.emplace_back([s] {
      for (int i = 0; i < 2000; ++i) {
        StringW a = s;
        StringW b = a;
        // The append must move b to a buffer of its own while other threads are still reading the
        // shared one.
        b += L'x';
        ASSERT_EQ(a.GetLength() + 1, b.GetLength());
        ASSERT_EQ(a.GetHashValue(), s.GetHashValue());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Str(s), L"shared between threads");
}

// Shares added at once keep the buffer's count exact: whoever lets go last
// holds it alone, and freeing it then happens once (the sanitizers see a
// second free or a leak).
TEST(StringCopyOnWrite, SharesAddedAtOnceAreTakenAndReleasedOneByOne) {
  for (bool bOriginalFirst : {false, true}) {
    SCOPED_TRACE(bOriginalFirst ? "original released first" : "original kept");
    auto pOriginal = std::make_unique<StringW>(L"replacement");
    constexpr int kShares = 5;
    std::vector<StringW> copies(kShares);
    copies[2] = *pOriginal;  // already a copy: taking a share gives its own reference back
    // Worked count: the original and copies[2] make 2, adding five shares makes 7, and copies[2]
    // returns its old reference when it takes a share, leaving 6 for the original and five copies.
    // AddShares_ must come before the takes, which use up shares already counted.
    pOriginal->AddShares_(kShares);
    for (StringW& s : copies) s.TakeShare_(*pOriginal);
    for (const StringW& s : copies) {
      EXPECT_EQ(pOriginal->GetBuffer(), s.GetBuffer());
      EXPECT_EQ(Str(s), L"replacement");
    }
    // Releasing the original first leaves the five copies as the sole owners, so the last copy has
    // to free the buffer.
    if (bOriginalFirst) pOriginal.reset();
    // Stops at one copy, so each string checked inside the loop still has at least one other
    // holder.
    while (copies.size() > 1) {
      EXPECT_TRUE(copies.back().IsShared());
      copies.pop_back();
    }
    // The last copy is shared exactly when the original is still alive.
    EXPECT_EQ(!bOriginalFirst, copies.front().IsShared());
    copies.clear();
    if (!bOriginalFirst) {
      EXPECT_FALSE(pOriginal->IsShared());
    }
  }
  // The static empty buffer is not counted.
  StringW empty, taken(L"x");
  // Three shares are added but one is taken. That would leave a counted buffer with too many
  // references, but does no harm to the static one.
  empty.AddShares_(3);
  taken.TakeShare_(empty);
  EXPECT_TRUE(taken.IsEmpty());
  EXPECT_EQ(empty.GetBuffer(), taken.GetBuffer());
}

TEST(StringCopyOnWrite, SharesMayBeReleasedOnManyThreads) {
  constexpr int kThreads = 4, kPerThread = 500;
  StringW original(L"shared between threads");
  std::vector<std::vector<StringW>> shares(kThreads, std::vector<StringW>(kPerThread));
  original.AddShares_(kThreads * kPerThread);
  // All 2000 shares are taken on this thread before any worker starts, so the workers do nothing
  // but release.
  for (auto& list : shares)
    for (StringW& s : list) s.TakeShare_(original);
  std::vector<std::thread> threads;
  for (auto& list : shares) threads.emplace_back([&list] { list.clear(); });
  for (auto& t : threads) t.join();
  // The count must have dropped to the original alone. One lost decrement among the four threads
  // would leave it looking shared.
  EXPECT_FALSE(original.IsShared());
}

TEST(String, EmptyStringsHaveAZeroTerminatedBuffer) {
  StringA a;
  StringW w;
  StringA fromNull(static_cast<const char*>(nullptr));
  StringA moved("x");
  // The moved-from string is read on purpose below: this class promises that it is empty and still
  // has a valid terminated buffer.
  StringA target(std::move(moved));
  for (const StringA* s : {&a, &fromNull, &moved}) {
    ASSERT_NE(s->GetBuffer(), nullptr);
    EXPECT_EQ(s->GetBuffer()[0], '\0');
    EXPECT_EQ(s->GetLength(), 0);
    EXPECT_TRUE(s->IsEmpty());
  }
  EXPECT_EQ(w.GetBuffer()[0], L'\0');
  // An empty string and an empty view must hash alike, or a lookup by view would miss a stored
  // string.
  EXPECT_EQ(a.GetHashValue(), LightStringA("").GetHashValue());
  EXPECT_EQ(Str(target), "x");
}

TEST(String, ChangesThatReadTheirOwnBuffer) {
  StringA s("abcdef");
  // The source lies in the buffer that may have to grow, so the old units must stay readable until
  // they are copied.
  s.Append(s.GetBuffer(), 3);
  EXPECT_EQ(Str(s), "abcdefabc");
  // The source "abc" at index 6 lies behind the insertion point and would itself be shifted by
  // three. The result must use the units as they stood before the call: "a" + "abc" + "bcdefabc".
  s.Insert(1, s.GetBuffer() + 6, 3);
  EXPECT_EQ(Str(s), "aabcbcdefabc");
  // Source and target overlap within one buffer: indexes 2 to 5 of "aabcbcdefabc" are "bcbc".
  s.Copy(s.GetBuffer() + 2, 4);
  EXPECT_EQ(Str(s), "bcbc");
  // The assigned view points into the string being replaced, so the old text may not be dropped
  // before it is read.
  s = s.GetLightString().Mid(1, 2);
  EXPECT_EQ(Str(s), "cb");
  StringW w(L"xyz");
  w.CopyCP(0, reinterpret_cast<const char*>(L""), 0);  // empty conversion
  EXPECT_TRUE(w.IsEmpty());
}

TEST(String, StorageOperations) {
  StringW s(L"abc");
  // Alloc reserves room and discards the text, whereas PreAlloc below reserves room and keeps it.
  s.Alloc(40);
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_TRUE(s.HasCapacityFor(40));
  s = L"abc";
  s.PreAlloc(100);
  EXPECT_EQ(Str(s), L"abc");
  EXPECT_TRUE(s.HasCapacityFor(100));
  const wchar_t* p = s.GetBuffer();
  // 3 + 97 fills the reserved 100 exactly, so no append may reallocate and the pointer must stay
  // the same.
  for (int i = 0; i < 97; ++i) s += L'.';
  EXPECT_EQ(s.GetBuffer(), p);  // the reserved room was used
  // ReAlloc sets the length as well as the room: 5 cuts the text to "abc..", and 8 then lengthens
  // it with zero units.
  s.ReAlloc(5);
  EXPECT_EQ(Str(s), L"abc..");
  s.ReAlloc(8);
  EXPECT_EQ(s.GetLength(), 8);
  EXPECT_EQ(s[6], L'\0');
  EXPECT_EQ(s[7], L'\0');
  s.SetLength_(2);
  EXPECT_EQ(Str(s), L"ab");
  s.SetLength_(0);
  EXPECT_TRUE(s.IsEmpty());
  // Room filled through the buffer becomes text without being cleared,
  // and survives the buffer growing.
  s = L"ab";
  s.PreAlloc(4);
  s.GetMutableBuffer()[2] = L'c';
  s.SetLengthUncleared_(3);
  // The 'c' was counted into the length before this call. Growing keeps the text, so units beyond
  // the length could not be relied on afterwards.
  s.PreAlloc(1 << 20);
  EXPECT_EQ(Str(s), L"abc");
  s.GetMutableBuffer()[(1 << 20) - 1] = L'z';
  s.SetLengthUncleared_(1 << 20);
  EXPECT_EQ(s[2], L'c');
  EXPECT_EQ(s[(1 << 20) - 1], L'z');
  // Indexing at exactly the length is allowed on an owning string and yields the terminator.
  EXPECT_EQ(s[1 << 20], L'\0');
  StringW big;
  // Appending unit by unit forces many growth steps. The repeating alphabet makes the last unit
  // predictable: 99999 % 26 is 3, so 'd'.
  for (int i = 0; i < 100000; ++i) big += static_cast<wchar_t>(L'a' + i % 26);
  EXPECT_EQ(big.GetLength(), 100000);
  EXPECT_EQ(big[99999], static_cast<wchar_t>(L'a' + 99999 % 26));
}

TEST(String, InsertRemoveTrim) {
  StringA s("world");
  s.Insert(0, "hello ", 6);
  // The length itself is a valid insertion point and means append.
  s.Insert(s.GetLength(), "!!", 2);
  EXPECT_EQ(Str(s), "hello world!!");
  // Removes six units from index 5, the space and "world", which joins "hello" to "!!".
  s.Remove(5, 6);
  EXPECT_EQ(Str(s), "hello!!");
  s.TrimRight(tolm::MatchValueT<char>('!'));
  EXPECT_EQ(Str(s), "hello");
  StringA t(" \t x \r\n");
  t.TrimRight();
  t.TrimLeft();
  EXPECT_EQ(Str(t), "x");
  StringA all("!!!");
  // When every unit matches, trimming must stop at the start and leave an empty string.
  all.TrimRight(tolm::MatchValueT<char>('!'));
  EXPECT_TRUE(all.IsEmpty());
}

TEST(String, BrokenPreconditionsRaiseTheAssertion) {
  StringA s("abc");
  // Another exception type is not caught here, so it still fails the test, and a call that returns
  // normally is reported by ADD_FAILURE.
  auto expectAssert = [](const std::function<void()>& f) {
    try {
      f();
      ADD_FAILURE() << "no exception";
    } catch (const AssertException& e) {
      EXPECT_EQ(e.GetModule(), "platform\\strings");
    }
  };
  // The start is in range but the end is not: 2 + 2 exceeds the length 3.
  expectAssert([&] { s.Remove(2, 2); });
  expectAssert([&] { s.Remove(-1, 1); });
  expectAssert([&] { s.Insert(4, "x", 1); });
  expectAssert([&] { s.Append(nullptr, 3); });
  expectAssert([&] { s.ReAlloc(-1); });
  // Index 3 would still be the terminator, so 4 is the first index rejected.
  expectAssert([&] { (void)s[4]; });
  // A view need not be followed by a terminator, so unlike the owning string it already rejects an
  // index equal to its length.
  expectAssert([&] { (void)LightStringA("ab")[2]; });
  // Digits and letters give at most 36 digit values. The radix must be checked before the old text
  // is replaced, as the last check here shows.
  expectAssert([&] { s.FromInt_(1, 37, false); });
  EXPECT_EQ(Str(s), "abc");
}

TEST(String, ComparisonOperatorsAndQuoting) {
  StringA a("abc"), b("abd"), c("ab");
  EXPECT_TRUE(a == StringA("abc"));
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(c < a);
  EXPECT_FALSE(a < a);
  EXPECT_TRUE(a == "abc");
  // Code unit order: é (U+00E9) after z.
  EXPECT_TRUE(StringW(L"z") < StringW(L"\u00E9"));
  // Holds only if bytes are compared as unsigned: 0xE9 is above 'z' (0x7A), but negative as a
  // signed char.
  EXPECT_TRUE(StringA("z") < StringA("\xE9"));
  EXPECT_EQ(Str(StringA("name").SQuote()), "'name'");
  EXPECT_EQ(Str(StringW().SQuote()), L"''");
  EXPECT_EQ(Str(a + LightStringA("!")), "abc!");
  EXPECT_EQ(StringA("hello").Find(LightStringA("ll")), 2);
  EXPECT_EQ(StringA("hello").Find('z'), -1);
}

TEST(StringHash, ValuesAreStableNonNegativeAndSpread) {
  // Stored hashes must not change between builds.
  EXPECT_EQ(_HashValue("", 0), LightStringA("").GetHashValue());
  const int nAbc = _HashValue("abc", 3);
  // The hash depends on unit values and not on their width, so narrow and wide text with equal
  // units agree.
  EXPECT_EQ(nAbc, _HashValue(L"abc", 3));
  EXPECT_EQ(StringW(L"abc").GetHashValue(), nAbc);
  EXPECT_EQ(LightStringA("abc").GetHashValue(), nAbc);
  // Pinned results: a change to the algorithm fails here even if it spreads well, since stored
  // hashes would no longer match.
  EXPECT_EQ(nAbc, 1051196795);
  EXPECT_EQ(_HashValue("hello, world", 12), 1412361536);
  EXPECT_EQ(_HashValue(L"\u00E9t\u00E9", 3), 1468036666);

  std::set<int> seen;
  std::string s;
  for (int i = 0; i < 20000; ++i) {
    s = "key" + std::to_string(i);
    int h = _HashValue(s.data(), static_cast<int>(s.size()));
    ASSERT_GE(h, 0);
    seen.insert(h);
  }
  // Tolerates up to ten collisions among the 20000 keys.
  EXPECT_GE(seen.size(), 19990u);
  // Length and trailing zero units count.
  EXPECT_NE(_HashValue("a\0", 2), _HashValue("a", 1));
  EXPECT_NE(_HashValue("ab", 2), _HashValue("ba", 2));
}

TEST(StringHash, LightStringCachesItsHash) {
  char text[] = "abc";
  LightStringA v(text, 3);
  int h = v.GetHashValue();
  text[0] = 'x';  // the view was promised not to change; the cache shows it
  EXPECT_EQ(v.GetHashValue(), h);
  // A new view starts without a cached value and so hashes the changed text "xbc".
  EXPECT_NE(LightStringA(text, 3).GetHashValue(), h);
}

TEST(StringNumbers, FromIntAndInserter) {
  // LLONG_MIN is listed because its magnitude does not fit in a long long, so simply negating it
  // would overflow. In radix 2 it is a minus sign, a one and 63 zeros.
  struct Case {
    long long value;
    int radix;
    bool prefix;
    const char* text;
  } cases[] = {
      {0, 10, false, "0"},
      {-42, 10, false, "-42"},
      {255, 16, false, "ff"},
      {255, 16, true, "0xff"},
      {5, 2, true, "0b101"},
      {8, 8, true, "010"},
      {35, 36, false, "z"},
      {-255, 16, true, "-0xff"},
      {LLONG_MIN, 10, false, "-9223372036854775808"},
      {LLONG_MIN, 2, false, "-1000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    StringA s;
    s.FromInt_(c.value, c.radix, c.prefix);
    EXPECT_EQ(Str(s), c.text) << c.value << " radix " << c.radix;
    StringW w;
    w.FromInt_(c.value, c.radix, c.prefix);
    // The wide form is compared by length only; its text is not checked here.
    EXPECT_EQ(w.GetLength(), s.GetLength());
  }
  StringA s;
  StringInserterT<char> ins(s);
  ins.PutSInt(static_cast<short>(-32768)).PutChar(' ');
  ins.PutUInt(4294967295u).PutChar(' ');
  ins.PutUInt(18446744073709551615ull, 16).PutChar(' ');
  // PutRadix writes the prefix, not a setting: it puts "0x" and the digits "a" follow from
  // PutUInt, giving "0xa". For radix 10 it writes nothing.
  ins.PutRadix(16).PutUInt(10u, 16).PutChar(' ');
  ins.PutRadix(10).PutSInt(7).PutChar(' ');
  // Floats take the shortest form that reads back, so 0.1 stays "0.1", and negative zero keeps its
  // sign.
  ins.PutFloat(0.1).PutChar(' ').PutFloat(1.5f).PutChar(' ').PutFloat(1e20).PutChar(' ').PutFloat(-0.0);
  EXPECT_EQ(Str(s), "-32768 4294967295 ffffffffffffffff 0xa 7 0.1 1.5 1e+20 -0");
  EXPECT_EQ(ins.GetLength(), s.GetLength());

  wchar_t buffer[128];
  StringInserterT<wchar_t> fixed(buffer, 128);
  fixed.PutSInt(-12345, 10);
  // Building the string from the bare pointer also requires the inserter to have terminated the
  // fixed buffer.
  EXPECT_EQ(std::wstring(buffer), L"-12345");
  EXPECT_EQ(fixed.GetLength(), 6);
  wchar_t tiny[4];
  StringInserterT<wchar_t> small(tiny, 4);
  // Five digits cannot fit into four units, and this must raise the assertion before anything is
  // written past the array.
  EXPECT_THROW(small.PutSInt(12345), AssertException);
}

TEST(StringNumbers, IteratorReadsIntegers) {
  // A failed read leaves both the value and the position at zero, even when a sign or many digits
  // were already seen. A successful read stops at the first unit that is not a digit: "19" in
  // radix 8 gives 1 and position 1.
  struct Case {
    const char* text;
    int radix;
    bool ok;
    int value;
    int position;  // after the read
  } cases[] = {
      {"123", 10, true, 123, 3},
      {"-123x", 10, true, -123, 4},
      {"+7", 10, true, 7, 2},
      {"2147483647", 10, true, INT_MAX, 10},
      {"-2147483648", 10, true, INT_MIN, 11},
      {"2147483648", 10, false, 0, 0},
      {"-2147483649", 10, false, 0, 0},
      {"ff", 16, true, 255, 2},
      {"0x1F", 16, true, 31, 4},
      {"0xg", 16, true, 0, 1},  // the zero, then text
      {"0b101", 2, true, 5, 5},
      {"Zz", 36, true, 35 * 36 + 35, 2},
      {"-", 10, false, 0, 0},
      {"", 10, false, 0, 0},
      {"x1", 10, false, 0, 0},
      {"19", 8, true, 1, 1},
  };
  for (const Case& c : cases) {
    StringIteratorT<char> it(LightStringA(c.text));
    int v = 0;
    EXPECT_EQ(it._GetInt<int>(v, c.radix), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(it.GetPosition(), c.position) << c.text;
  }
  StringIteratorT<char> it(LightStringA("  \t42 -5"));
  int a = 0, b = 0;
  // The two spaces and the tab are skipped to position 3, and the number read does not skip spaces
  // by itself, hence the second SkipSpaces before -5.
  it.SkipSpaces();
  EXPECT_EQ(it.GetPosition(), 3);
  EXPECT_TRUE(it._GetInt<int>(a, 10));
  it.SkipSpaces();
  EXPECT_TRUE(it._GetInt<int>(b, 10));
  EXPECT_TRUE(it.IsEnd());
  EXPECT_EQ(a, 42);
  EXPECT_EQ(b, -5);
  unsigned u = 1;
  StringIteratorT<char> neg(LightStringA("-3"));
  // A negative number is refused for an unsigned target instead of wrapping, and the target keeps
  // its earlier value.
  EXPECT_FALSE(neg._GetInt<unsigned>(u, 10));
  EXPECT_EQ(u, 1u);
}

// The one integer parser behind the string iterator and the text streams:
// radix 0 is the streams' form (decimal, or hexadecimal after "0x").
TEST(StringNumbers, SharedIntegerParser) {
  struct Case {
    const char* text;
    int radix;
    int count;  // characters read, -1: failure
    int value;
  } cases[] = {
      {"0x1F", 0, 4, 31}, {"0X1f", 0, 4, 31}, {"-0x10", 0, 5, -16}, {"0b11", 0, 1, 0},  {"0x", 0, 1, 0},
      {"077", 0, 3, 77},  {"+9z", 0, 2, 9},   {"-128", 0, 4, -128}, {"-129", 0, -1, 7}, {"127", 0, 3, 127},
      {"128", 0, -1, 7},  {"0b11", 2, 4, 3},  {"0B2", 2, 1, 0},     {"", 0, -1, 7},     {"-", 10, -1, 7},
      {"Zz", 36, -1, 7},  {"z", 36, 1, 35},
  };
  for (const Case& c : cases) {
    const LightStringA text(c.text);
    const char* p = text.GetBuffer();
    // The narrow type brings overflow within reach of short inputs: 127 and -128 fit, 128 and -129
    // do not. The 7 shows that a failure leaves the target alone.
    signed char v = 7;
    // Units are fetched through a callback by index, which lets sources without a contiguous
    // buffer use the same parser. "0x" without a hex digit counts as a plain zero with one
    // character read.
    EXPECT_EQ(strings_internal::ParseInteger_<char>([p](int i) { return p[i]; }, text.GetLength(), c.radix, v), c.count)
        << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  const wchar_t* w = L"-0";
  unsigned u = 5;
  // A minus sign alone is no failure for an unsigned target, since "-0" is representable; "-1"
  // below is not, and leaves u at 0.
  EXPECT_EQ(strings_internal::ParseInteger_<wchar_t>([w](int i) { return w[i]; }, 2, 10, u), 2);
  EXPECT_EQ(u, 0u);
  w = L"-1";
  EXPECT_EQ(strings_internal::ParseInteger_<wchar_t>([w](int i) { return w[i]; }, 2, 10, u), -1);
  EXPECT_EQ(u, 0u);
}

TEST(StringClasses, WideElementsOutsideUtf16BecomeTheReplacementCharacter) {
  EXPECT_EQ(strings_internal::Utf16Unit_(L'A'), u'A');
  EXPECT_EQ(strings_internal::Utf16Unit_(static_cast<wchar_t>(0xFFFF)), u'\uFFFF');
  // Where wchar_t has 16 bits, the cast itself would cut the value to 0x41 before the function saw
  // it.
  if constexpr (sizeof(wchar_t) > 2) {
    // Not its low 16 bits, which would be 'A'.
    EXPECT_EQ(strings_internal::Utf16Unit_(static_cast<wchar_t>(0x10041)), u'\uFFFD');
  }
}

TEST(StringClasses, SpacesControlsRichText) {
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_TRUE(IsSpace(c)) << int(c);
  // Narrow text counts only the ASCII spaces, as the meaning of bytes from 0x80 up depends on the
  // code page. The wide forms of 0x85 and 0xA0 are spaces, as the next loop shows.
  for (char c : {'a', '\0', '\x85', '\xA0'}) EXPECT_FALSE(IsSpace(c)) << int(c);
  for (wchar_t c : {L'\u00A0', L'\u3000', L'\u2028', L'\u0085'}) EXPECT_TRUE(IsSpace(c)) << int(c);
  EXPECT_FALSE(IsSpace(L'\u200B'));
  EXPECT_TRUE(IsCntrl('\x1F'));
  EXPECT_TRUE(IsCntrl('\x7F'));
  EXPECT_FALSE(IsCntrl(' '));
  EXPECT_FALSE(IsCntrl('\x80'));
  EXPECT_TRUE(IsCntrl(L'\u0085'));

  EXPECT_TRUE(Contains(L"hello world", 11, L"o w", 3));
  // Empty text is contained in any text, and likewise counts as consisting only of spaces below.
  EXPECT_TRUE(Contains(L"abc", 3, L"", 0));
  EXPECT_FALSE(Contains(L"abc", 3, L"abcd", 4));
  EXPECT_FALSE(Contains(L"abc", 2, L"bc", 2));  // only the given length counts
  EXPECT_TRUE(ContainsOnlySpaces(L" \t\r\n\u00A0", 5));
  EXPECT_TRUE(ContainsOnlySpaces(L"", 0));
  EXPECT_FALSE(ContainsOnlySpaces(L" x ", 3));

  // Leading white space is skipped, then the text must begin with the five characters of "{\rtf"
  // in lower case; a digit after them is not required.
  struct Case {
    const char* text;
    bool rtf;
  } cases[] = {
      {"{\\rtf1\\ansi x}", true}, {" \r\n\t{\\rtf", true}, {"{\\rtf", true}, {"{\\rt", false},
      {"{\\RTF1", false},         {"x{\\rtf1", false},     {"", false},      {"  ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRichText(LightStringA(c.text)), c.rtf) << c.text;
    StringW w;
    w.Copy(c.text);
    EXPECT_EQ(IsRichText(LightStringW(w)), c.rtf) << c.text;
  }
}

TEST(StringMatch, Helpers) {
  tolm::MatchValueT<wchar_t> m(L'x');
  // Called through the base reference, so both Match and the call operator must reach the derived
  // matcher.
  const tolm::MatchMethodT<wchar_t>& method = m;
  EXPECT_TRUE(method.Match(L'x'));
  EXPECT_FALSE(method(L'y'));
  int depth = 0;
  {
    tolm::TempIncrement<int> a(depth);
    tolm::TempIncrement<int> b(depth);
    EXPECT_EQ(depth, 2);
  }
  // Each guard takes back its own increment when the block ends, so two on one counter nest.
  EXPECT_EQ(depth, 0);
  StringA s("path///");
  s.TrimRight(tolm::MatchAnyOfT<char>("/\\", 2));
  EXPECT_EQ(Str(s), "path");
}

TEST(StringObject, HoldsItsOwnCopyAndAnswersItsInterfaces) {
  CoPtr<LightStringObjectT<wchar_t>> p;
  {
    std::wstring source = L"text of the object";
    p = LightStringObjectT<wchar_t>::Create(LightStringW(source.c_str()));
    // Overwrites the source before its block ends, so an object that merely pointed at it would
    // show '#' or freed memory.
    source.assign(source.size(), L'#');
  }
  EXPECT_EQ(std::wstring(p->GetString().GetBuffer(), 18), L"text of the object");

  CoPtr<IUnknown> unk(p);
  CoPtr<LightStringObjectT<wchar_t>> back(unk);
  // Going through IUnknown and back must give the same object, not a wrapper or a copy.
  EXPECT_EQ(back.Get(), p.Get());
  CoPtr<ISupportAsLightStringW> light(unk);
  CoPtr<ISupportAsStringW> str(unk);
  CoPtr<IHashObject> hash(unk);
  EXPECT_EQ(light->GetLightStringW(), p->GetString());
  EXPECT_EQ(Str(str->GetStringW()), L"text of the object");
  EXPECT_EQ(hash->GetHashValue(), _HashValue(L"text of the object", 18));
  // Starts as a non-null value, so the null afterwards proves that a failed query clears the out
  // pointer, as COM requires.
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(unk->QueryInterface(MakeGUID("01234567-89AB-CDEF-0123-456789ABCDEF"), &pv), E_NOINTERFACE);
  EXPECT_EQ(pv, nullptr);
}

TEST(StringLocale, DefaultAnsiCodePageOfLocale) {
  // Some rows differ only in the sublanguage: 0x042C and 0x082C have the same low ten bits but
  // give 1254 and 1251. A lookup by primary language alone would therefore fail.
  struct Case {
    unsigned long lcid;
    int cp;
  } cases[] = {
      {1033, 1252},   {2057, 1252}, {1031, 1252},      {1036, 1252}, {1049, 1251},   {1058, 1251},   {1026, 1251},
      {1029, 1250},   {1045, 1250}, {1038, 1250},      {1050, 1250}, {0x081A, 1250}, {0x0C1A, 1251}, {0x281A, 1251},
      {0x241A, 1250}, {1032, 1253}, {1055, 1254},      {1037, 1255}, {1025, 1256},   {1065, 1256},   {1061, 1257},
      {1062, 1257},   {1063, 1257}, {1066, 1258},      {1054, 874},  {1041, 932},    {1042, 949},    {2052, 936},
      {4100, 936},    {1028, 950},  {3076, 950},       {5124, 950},  {0x042C, 1254}, {0x082C, 1251}, {0x0443, 1254},
      {0x0843, 1251}, {0x7F, 1252}, {0x00040411, 932},  // a sort identifier does not change the code page
  };
  for (const Case& c : cases) {
    int cp = -1;
    EXPECT_TRUE(GetDefaultAnsiCodePageForLocale(c.lcid, cp)) << c.lcid;
    EXPECT_EQ(cp, c.cp) << c.lcid;
  }
  // Unicode-only languages (Hindi, Georgian, Armenian) and unknown ones.
  for (unsigned long lcid : {1081ul, 1079ul, 1067ul, 0x03FFul}) {
    // The 77 shows that a locale without a code page leaves the caller's variable untouched.
    int cp = 77;
    EXPECT_FALSE(GetDefaultAnsiCodePageForLocale(lcid, cp)) << lcid;
    EXPECT_EQ(cp, 77);
  }
  int cp = 0;
  // The user default must resolve to the code page in force for the process, which is compared
  // rather than fixed as a number.
  EXPECT_TRUE(GetDefaultAnsiCodePageForLocale(LOCALE_USER_DEFAULT, cp));
  EXPECT_EQ(cp, static_cast<int>(GetDefaultAnsiCodePage()));
}

}  // namespace
