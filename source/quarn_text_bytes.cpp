// The byte tables of the narrow plain search.
#include <atomic>
#include <memory>
#include <mutex>

#include "quarn/platform/strings.h"
#include "quarn_text_internal.h"

namespace quarn::text_internal {

namespace {

bool IsSingleByteCodePage(unsigned nCodePage) noexcept {
  return nCodePage == 874 || (nCodePage >= 1250 && nCodePage <= 1258) || (nCodePage >= 28591 && nCodePage <= 28605);
}

std::mutex g_PagesMutex;

}  // namespace

const ByteDecoding& GetByteDecoding(unsigned nCodePage) {
  constexpr int kMaxPages = 16;
  static std::atomic<const ByteDecoding*> s_Pages[kMaxPages];
  for (auto& slot : s_Pages) {
    const ByteDecoding* p = slot.load(std::memory_order_acquire);
    // Slots fill from the front and are never cleared, so the first null ends the list.
    if (p == nullptr) break;
    if (p->m_nCodePage == nCodePage) return *p;
  }
  // Built before the lock is taken: two threads may both make a page's table, and the later one
  // drops its own when it finds the other's below.
  auto pNew = std::make_unique<ByteDecoding>();
  pNew->m_nCodePage = nCodePage;
  const bool bSingleByte = IsSingleByteCodePage(nCodePage);
  // UTF-8 qualifies because its ASCII bytes never occur inside a longer sequence.
  pNew->m_bTrailingAligned = bSingleByte || nCodePage == CP_UTF8;
  for (int b = 0; b < 256; ++b) {
    pNew->m_Unit[b] = ByteDecoding::kNotAlone;
    if (b >= 0x80 && !bSingleByte) continue;
    char c = static_cast<char>(b);
    wchar_t w[1];
    if (ConvMemCopyT<wchar_t, char>::Copy(w, &c, 1, static_cast<int>(nCodePage)) == 1)
      pNew->m_Unit[b] = static_cast<std::uint32_t>(w[0]);
  }
  std::lock_guard<std::mutex> lock(g_PagesMutex);
  for (auto& slot : s_Pages) {
    // Relaxed is enough here, since slots are stored only under this mutex.
    const ByteDecoding* p = slot.load(std::memory_order_relaxed);
    if (p != nullptr && p->m_nCodePage == nCodePage) return *p;
    if (p == nullptr) {
      // Kept for the life of the process, like the unit tables.
      slot.store(pNew.get(), std::memory_order_release);
      return *pNew.release();
    }
  }
  // More code pages than slots: this one is not kept.
  static thread_local std::unique_ptr<ByteDecoding> t_pLast;
  // This frees the thread's previous unkept table, so a reference from here lasts only until the
  // thread next gets here; NarrowUnits copies what it needs in its constructor.
  t_pLast = std::move(pNew);
  return *t_pLast;
}

}  // namespace quarn::text_internal
