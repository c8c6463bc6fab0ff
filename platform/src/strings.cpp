// Hashes, number formatting and the locale to code page table.
#include "quarn/platform/strings.h"

#include <charconv>

namespace quarn {

namespace {

// The hash works on the code unit values, four at a time packed into 64
// bits, so that narrow and wide text of the same units hash alike.
template <class C>
int HashUnits(const C* p, int n) noexcept {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0x243F6A8885A308D3ull ^ (static_cast<std::uint64_t>(n) * kMul);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t w = static_cast<std::uint64_t>(strings_internal::Unit_(p[i])) |
                      (static_cast<std::uint64_t>(strings_internal::Unit_(p[i + 1])) << 16) |
                      (static_cast<std::uint64_t>(strings_internal::Unit_(p[i + 2])) << 32) |
                      (static_cast<std::uint64_t>(strings_internal::Unit_(p[i + 3])) << 48);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (i < n) {
    std::uint64_t w = 0;
    for (int k = 0; i + k < n; ++k) w |= static_cast<std::uint64_t>(strings_internal::Unit_(p[i + k])) << (16 * k);
    h = (h ^ w ^ 0xFFFF000000000000ull) * kMul;
    h ^= h >> 29;
  }
  // Final avalanche (the 64-bit finaliser of MurmurHash3).
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<int>(h & 0x7FFFFFFFu);
}

}  // namespace

int _HashValue(const char* p, int n) noexcept { return HashUnits(p, n); }
int _HashValue(const wchar_t* p, int n) noexcept { return HashUnits(p, n); }

namespace strings_internal {

int FormatDouble_(double v, char* pBuffer) {
  auto r = std::to_chars(pBuffer, pBuffer + 32, v);
  return static_cast<int>(r.ptr - pBuffer);
}

int FormatFloat_(float v, char* pBuffer) {
  auto r = std::to_chars(pBuffer, pBuffer + 32, v);
  return static_cast<int>(r.ptr - pBuffer);
}

}  // namespace strings_internal

// Windows' default ANSI code pages by primary language; 0 marks languages
// that Windows writes in Unicode only. Languages whose sublanguages use
// different scripts are decided in the function.
namespace {

struct LanguageCodePage {
  unsigned short m_nLanguage;
  unsigned short m_nCodePage;
};

constexpr LanguageCodePage kLanguageCodePages[] = {
    {0x01, 1256}, {0x02, 1251}, {0x03, 1252}, {0x05, 1250}, {0x06, 1252}, {0x07, 1252}, {0x08, 1253}, {0x09, 1252},
    {0x0A, 1252}, {0x0B, 1252}, {0x0C, 1252}, {0x0D, 1255}, {0x0E, 1250}, {0x0F, 1252}, {0x10, 1252}, {0x11, 932},
    {0x12, 949},  {0x13, 1252}, {0x14, 1252}, {0x15, 1250}, {0x16, 1252}, {0x17, 1252}, {0x18, 1250}, {0x19, 1251},
    {0x1B, 1250}, {0x1C, 1250}, {0x1D, 1252}, {0x1E, 874},  {0x1F, 1254}, {0x20, 1256}, {0x21, 1252}, {0x22, 1251},
    {0x23, 1251}, {0x24, 1250}, {0x25, 1257}, {0x26, 1257}, {0x27, 1257}, {0x28, 1251}, {0x29, 1256}, {0x2A, 1258},
    {0x2B, 0},    {0x2D, 1252}, {0x2E, 1252}, {0x2F, 1251}, {0x32, 1252}, {0x34, 1252}, {0x35, 1252}, {0x36, 1252},
    {0x37, 0},    {0x38, 1252}, {0x39, 0},    {0x3A, 0},    {0x3B, 1252}, {0x3C, 1252}, {0x3E, 1252}, {0x3F, 1251},
    {0x40, 1251}, {0x41, 1252}, {0x42, 1250}, {0x44, 1251}, {0x45, 0},    {0x46, 0},    {0x47, 0},    {0x48, 0},
    {0x49, 0},    {0x4A, 0},    {0x4B, 0},    {0x4C, 0},    {0x4D, 0},    {0x4E, 0},    {0x4F, 0},    {0x51, 0},
    {0x52, 1252}, {0x53, 0},    {0x54, 0},    {0x56, 1252}, {0x57, 0},    {0x5A, 0},    {0x5B, 0},    {0x5E, 0},
    {0x5F, 1252}, {0x61, 0},    {0x62, 1252}, {0x63, 0},    {0x64, 1252}, {0x65, 0},    {0x68, 1252}, {0x6A, 1252},
    {0x6B, 1252}, {0x6C, 1252}, {0x6D, 1251}, {0x6E, 1252}, {0x6F, 1252}, {0x70, 1252}, {0x78, 0},    {0x7A, 1252},
    {0x7C, 1252}, {0x7E, 1252}, {0x7F, 1252}, {0x80, 1256}, {0x81, 0},    {0x82, 1252}, {0x83, 1252}, {0x84, 1252},
    {0x85, 1251}, {0x86, 1252}, {0x87, 1252}, {0x88, 1252}, {0x8C, 1256}, {0x91, 1252}, {0x92, 1256},
};

int CodePageOfLanguage(unsigned nLcid) {
  unsigned nPrimary = nLcid & 0x3FF;
  unsigned nSub = (nLcid >> 10) & 0x3F;
  switch (nPrimary) {
    case 0x00:
      // 0x0000 neutral, 0x0400 user default, 0x0800 system default.
      return nSub <= 2 ? static_cast<int>(GetDefaultAnsiCodePage()) : -1;
    case 0x04:  // Chinese: Taiwan, Hong Kong, Macao and Traditional use 950
      return (nSub == 0x01 || nSub == 0x03 || nSub == 0x05 || nSub == 0x1F) ? 950 : 936;
    case 0x1A:  // Croatian, Serbian, Bosnian: the Cyrillic forms use 1251
      return (nSub == 0x03 || nSub == 0x07 || nSub == 0x08 || nSub == 0x0A || nSub == 0x0C || nSub == 0x19 ||
              nSub == 0x1B)
                 ? 1251
                 : 1250;
    case 0x2C:  // Azerbaijani: Cyrillic 1251, Latin 1254
      return (nSub == 0x02 || nSub == 0x1D) ? 1251 : 1254;
    case 0x43:  // Uzbek: Cyrillic 1251, Latin 1254
      return (nSub == 0x02 || nSub == 0x1E) ? 1251 : 1254;
    case 0x50:  // Mongolian: Cyrillic, the traditional script is Unicode only
      return nSub == 0x02 ? 0 : 1251;
    case 0x5D:  // Inuktitut: Latin 1252, syllabics Unicode only
      return nSub == 0x02 ? 1252 : 0;
    default:
      break;
  }
  for (const LanguageCodePage& e : kLanguageCodePages)
    if (e.m_nLanguage == nPrimary) return e.m_nCodePage;
  return -1;
}

}  // namespace

bool GetDefaultAnsiCodePageForLocale(unsigned long lcid, int& nCodePage) {
  if (lcid > 0xFFFFFFFFul) return false;
  int n = CodePageOfLanguage(static_cast<unsigned>(lcid) & 0xFFFF);
  if (n <= 0) return false;
  nCodePage = n;
  return true;
}

}  // namespace quarn
