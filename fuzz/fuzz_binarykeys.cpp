// Binary keys over fuzzed pairs of values: two keys built from the same
// component types compare byte by byte exactly as their values compare,
// component by component, and the component comparer agrees on every
// string component it reaches. Ordered doubles compare as value + 1e10 in
// double precision: keys of different values may be equal only when the
// addition rounds them together, never in the wrong order. Unordered doubles
// give equal bytes exactly for equal sums. A string holding a zero fails and
// leaves the key as it was.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quarn/quarn.h"

using namespace quarn;

namespace {

enum Type { kNarrow, kWide, kUInt32, kUInt64, kInt32, kInt64, kDoubleOrdered, kDoubleUnordered, kTypeCount };

struct Value {
  std::string narrow;
  std::wstring wide;
  std::uint64_t u = 0;  // every integer type, in its own width
  double d = 0;
};

int Sign(long long x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }

std::uint64_t Bits(std::uint8_t* raw) {
  std::uint64_t u;
  std::memcpy(&u, raw, sizeof u);
  return u;
}

// The sum as the key format forms it.
double Biased(double d) {
  volatile double v = d + 1e10;
  return v;
}

class Reader {
 public:
  explicit Reader(quarn_fuzz::Input& in) : m_in(in) {}

  std::uint64_t U64() {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = u << 8 | m_in.Byte();
    return u;
  }

  // Strings short, from a small alphabet so that equal prefixes are common;
  // zeros are kept, to be refused.
  std::string Narrow() {
    const int n = m_in.Byte() % 12;
    std::string s;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t c = m_in.Byte();
      s.push_back(static_cast<char>(c & 0x80 ? c : c % 4 + 'a' - (c & 0x40 ? 'a' : 0)));
    }
    return s;
  }

  std::wstring Wide() {
    // Units that cover each UTF-8 length of the encoding and the surrogates.
    static const std::uint32_t kBase[] = {0x0, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDBFF,
                                          0xDC00, 0xDFFF, 0xE000, 0xFFFE, 0xFFFF, 0x3000, 0x100};
    const int n = m_in.Byte() % 10;
    std::wstring s;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t c = m_in.Byte();
      std::uint32_t u;
      if (c & 0x80) {
        u = static_cast<std::uint32_t>(c) << 8 | m_in.Byte();
      } else {
        u = kBase[c % 16] + (c >> 4) % 3;
        if (u > 0xFFFF) u = 0xFFFF;
      }
      if (c == 0x40) u = 0;
      s.push_back(static_cast<wchar_t>(u));
    }
    return s;
  }

  // A double: a bit pattern, or a small or moderate number, or the first
  // value moved on by a few steps so that the rounding of the bias shows.
  double Double(const Value* pFirst) {
    const std::uint8_t how = m_in.Byte();
    double d;
    if (pFirst != nullptr && (how & 3) == 0) {
      d = pFirst->d;
      const int nSteps = m_in.Byte() % 64;
      const double toward = how & 4 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
      for (int i = 0; i < nSteps; ++i) d = std::nextafter(d, toward);
    } else if (pFirst != nullptr && (how & 3) == 1) {
      d = pFirst->d + static_cast<double>(static_cast<std::int8_t>(m_in.Byte())) * 1e-7;
    } else if ((how & 3) == 2) {
      d = static_cast<double>(static_cast<std::int16_t>(m_in.Byte() << 8 | m_in.Byte())) / (1 + (how >> 2));
    } else {
      std::uint8_t raw[8];
      for (auto& b : raw) b = m_in.Byte();
      const std::uint64_t u = Bits(raw);
      std::memcpy(&d, &u, sizeof d);
    }
    return d;
  }

 private:
  quarn_fuzz::Input& m_in;
};

// Puts v as type t; false when the put raised the zero-inside error, which
// must leave the key unchanged.
bool Put(BinaryKeyWriteStream& w, Type t, const Value& v) {
  const int nBefore = w.GetLength();
  try {
    switch (t) {
      case kNarrow:
        w.Put(LightStringT<char>(v.narrow.data(), static_cast<int>(v.narrow.size())));
        break;
      case kWide:
        w.Put(LightStringT<wchar_t>(v.wide.data(), static_cast<int>(v.wide.size())));
        break;
      case kUInt32:
        w.Put(static_cast<std::uint32_t>(v.u));
        break;
      case kUInt64:
        w.Put(v.u);
        break;
      case kInt32:
        w.Put(static_cast<std::int32_t>(static_cast<std::uint32_t>(v.u)));
        break;
      case kInt64:
        w.Put(static_cast<std::int64_t>(v.u));
        break;
      case kDoubleOrdered:
        w.Put(v.d, true);
        break;
      default:
        w.Put(v.d, false);
        break;
    }
  } catch (const Exception&) {
    QUARN_FUZZ_CHECK(w.GetLength() == nBefore);
    return false;
  }
  return true;
}

bool HasZero(Type t, const Value& v) {
  return (t == kNarrow && v.narrow.find('\0') != std::string::npos) ||
         (t == kWide && v.wide.find(L'\0') != std::wstring::npos);
}

int Width(Type t, const Value& v) {
  switch (t) {
    case kNarrow:
      return static_cast<int>(v.narrow.size()) + 1;
    case kWide: {
      int n = 1;
      for (wchar_t c : v.wide) {
        const auto u = static_cast<std::uint32_t>(c) & 0xFFFF;
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
      }
      return n;
    }
    case kUInt32:
    case kInt32:
      return 4;
    default:
      return 8;
  }
}

// The order of two values of type t: -1, 0, 1, or 2 for "different, no
// order" (unordered doubles).
int CompareValues(Type t, const Value& a, const Value& b) {
  switch (t) {
    case kNarrow: {
      const int c = std::memcmp(a.narrow.data(), b.narrow.data(), std::min(a.narrow.size(), b.narrow.size()));
      return c != 0 ? Sign(c) : Sign(static_cast<long long>(a.narrow.size()) - static_cast<long long>(b.narrow.size()));
    }
    case kWide: {
      for (size_t i = 0; i < a.wide.size() && i < b.wide.size(); ++i) {
        const auto x = static_cast<std::uint32_t>(a.wide[i]) & 0xFFFF, y = static_cast<std::uint32_t>(b.wide[i]) & 0xFFFF;
        if (x != y) return x < y ? -1 : 1;
      }
      return Sign(static_cast<long long>(a.wide.size()) - static_cast<long long>(b.wide.size()));
    }
    case kUInt32: {
      const auto x = static_cast<std::uint32_t>(a.u), y = static_cast<std::uint32_t>(b.u);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case kUInt64:
      return a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
    case kInt32: {
      const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.u));
      const auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(b.u));
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case kInt64: {
      const auto x = static_cast<std::int64_t>(a.u), y = static_cast<std::int64_t>(b.u);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case kDoubleOrdered: {
      const double x = Biased(a.d), y = Biased(b.d);
      const int c = x < y ? -1 : x > y ? 1 : 0;
      // The rounding may join values, never reverse them; joined values lie
      // within one step of the sum.
      if (a.d < b.d) QUARN_FUZZ_CHECK(c <= 0);
      if (a.d > b.d) QUARN_FUZZ_CHECK(c >= 0);
      if (c == 0 && a.d != b.d) QUARN_FUZZ_CHECK(std::fabs(a.d - b.d) <= std::nextafter(x, HUGE_VAL) - x);
      return c;
    }
    default: {
      const double x = Biased(a.d), y = Biased(b.d);
      std::uint64_t bx, by;
      std::memcpy(&bx, &x, sizeof bx);
      std::memcpy(&by, &y, sizeof by);
      return bx == by ? 0 : 2;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  quarn_fuzz::Input in(data, size);
  Reader reader(in);
  BinaryKeyWriteStream wa, wb;
  std::vector<Type> types;
  std::vector<Value> as, bs;
  const int nComponents = 1 + in.Byte() % 6;
  for (int i = 0; i < nComponents; ++i) {
    const Type t = static_cast<Type>(in.Byte() % kTypeCount);
    Value a, b;
    switch (t) {
      case kNarrow:
        a.narrow = reader.Narrow();
        b.narrow = in.Byte() & 1 ? a.narrow + reader.Narrow() : reader.Narrow();
        break;
      case kWide:
        a.wide = reader.Wide();
        b.wide = in.Byte() & 1 ? a.wide + reader.Wide() : reader.Wide();
        break;
      case kDoubleOrdered:
      case kDoubleUnordered:
        a.d = reader.Double(nullptr);
        b.d = reader.Double(&a);
        break;
      default:
        a.u = reader.U64();
        b.u = in.Byte() & 1 ? a.u + static_cast<std::uint64_t>(static_cast<std::int8_t>(in.Byte())) : reader.U64();
        break;
    }
    if (t == kDoubleOrdered) {
      // Ordered only above -1e10, and NaN has no order.
      for (Value* v : {&a, &b}) {
        if (std::isnan(v->d)) v->d = 0;
        if (v->d <= -1e10) v->d = -v->d;
      }
    }
    for (Value* v : {&a, &b}) {
      if (!HasZero(t, *v)) continue;
      // Refused on a key that holds something already, which stays as it was.
      BinaryKeyWriteStream scratch;
      scratch.Put(7u);
      QUARN_FUZZ_CHECK(!Put(scratch, t, *v));
      QUARN_FUZZ_CHECK(scratch.GetLength() == 4);
      if (t == kNarrow) {
        v->narrow = v->narrow.substr(0, v->narrow.find('\0'));
      } else {
        v->wide = v->wide.substr(0, v->wide.find(L'\0'));
      }
    }
    QUARN_FUZZ_CHECK(Put(wa, t, a) && Put(wb, t, b));
    types.push_back(t);
    as.push_back(a);
    bs.push_back(b);
  }

  // Expected: the first component that differs decides.
  int nExpected = 0;
  int nLengthA = 0, nLengthB = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    nLengthA += Width(types[i], as[i]);
    nLengthB += Width(types[i], bs[i]);
  }
  QUARN_FUZZ_CHECK(wa.GetLength() == nLengthA && wb.GetLength() == nLengthB);

  const BinaryKey ka = wa.GetBinaryKey(), kb = wb.GetBinaryKey();
  BinaryKeyComponentComparer comparer(ka, kb);
  for (size_t i = 0; i < types.size() && nExpected == 0; ++i) {
    nExpected = CompareValues(types[i], as[i], bs[i]);
    if (types[i] == kNarrow || types[i] == kWide) {
      QUARN_FUZZ_CHECK(Sign(comparer.CompareStrings(1)) == nExpected);
    } else if (nExpected == 0) {
      comparer.Skip(Width(types[i], as[i]));
    }
  }
  const int nGot = ka.Compare(kb);
  if (nExpected == 2) {
    QUARN_FUZZ_CHECK(nGot != 0);
  } else {
    QUARN_FUZZ_CHECK(nGot == nExpected);
    QUARN_FUZZ_CHECK(kb.Compare(ka) == -nExpected);
    QUARN_FUZZ_CHECK(ka.CompareBinaryKey(kb) == nExpected);
  }
  QUARN_FUZZ_CHECK(ka.Compare(ka) == 0);
  return 0;
}
