// Shared by the fuzz targets: splitting the input and failing loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace quarn_fuzz {

// What a target wants printed with a finding (the text it wrote, say),
// made only when there is one.
inline std::function<std::string()> g_Describe;

// A property that does not hold is a finding: print it and abort, so that
// libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  if (g_Describe) {
    const std::string s = g_Describe();
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

#define QUARN_FUZZ_CHECK(cond) ((cond) ? (void)0 : ::quarn_fuzz::Fail(#cond))

// Reads the input front to back: flag bytes, then pieces separated by a byte
// that rarely occurs in text (0xFF), so that the corpus stays readable.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : m_p(data), m_n(size) {}
  std::uint8_t Byte() {
    if (m_n == 0) return 0;
    --m_n;
    return *m_p++;
  }
  std::string Piece() {
    std::size_t i = 0;
    while (i < m_n && m_p[i] != 0xFF) ++i;
    std::string s(reinterpret_cast<const char*>(m_p), i);
    std::size_t taken = i < m_n ? i + 1 : i;
    m_p += taken;
    m_n -= taken;
    return s;
  }
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(m_p), m_n);
    m_p += m_n;
    m_n = 0;
    return s;
  }

 private:
  const std::uint8_t* m_p;
  std::size_t m_n;
};

// Wide text from bytes, two bytes a UTF-16 unit (lone surrogates included):
// the library must take any unit sequence.
inline std::wstring WideFromBytes(const std::string& s) {
  std::wstring w;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(s[i]) | static_cast<unsigned char>(s[i + 1]) << 8));
  return w;
}

// Wide text from bytes, one byte a unit below 0x80 and a few scripts above,
// so that short inputs reach letters that fold and compare linguistically.
inline std::wstring WideFromBytesMapped(const std::string& s) {
  static const wchar_t kHigh[] = L"\u00e9\u00c9\u00df\u0410\u0430\u0451\u03c3\u03c2\u03a3\u00ad\u200b\u0301\u3042";
  std::wstring w;
  for (unsigned char c : s) {
    if (c < 0x80)
      w.push_back(static_cast<wchar_t>(c));
    else
      w.push_back(kHigh[c % (sizeof kHigh / sizeof kHigh[0] - 1)]);
  }
  return w;
}

}  // namespace quarn_fuzz
