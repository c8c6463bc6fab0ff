// The reference count of every counted object, COM or plain.
#pragma once

#include "quarn/platform/wintypes.h"

namespace quarn {

// A 32-bit count, 1 after construction. Changes go through the interlocked
// calls (full barriers), so the decrement that reaches 0 sees every write the
// other threads made before their own decrements; reads that only look are
// relaxed. The decrement that reaches 0 parks the count at kParked before
// the caller destroys the object, so that counting done by the destructor's
// own work cannot reach 0 a second time.
template <LONG kParked>
class RefCountT_ {
 public:
  RefCountT_() noexcept : m_nCount(1) {}
  // A copied object starts with a count of its own.
  RefCountT_(const RefCountT_&) noexcept : m_nCount(1) {}
  RefCountT_& operator=(const RefCountT_&) noexcept { return *this; }
  ~RefCountT_() = default;

  LONG Increment() noexcept { return InterlockedIncrement(&m_nCount); }
  // The new count; 0 means the caller must now destroy the object.
  LONG Decrement() noexcept {
    const LONG n = InterlockedDecrement(&m_nCount);
    if (n == 0) AtomicStoreRelease_(&m_nCount, kParked);
    return n;
  }
  LONG Decrement(bool& bDestroy) noexcept {
    const LONG n = Decrement();
    bDestroy = n == 0;
    return n;
  }
  // The current count, for tests and debugging output only.
  LONG Get() const noexcept { return AtomicLoadRelaxed_(&m_nCount); }

 private:
  LONG volatile m_nCount;
};

// COM objects park at 1; plain counted objects (iterators, inserters, binary
// keys) at 0xFFFF, which is what their count field holds once they are gone.
using ComRefCount_ = RefCountT_<1>;
using PlainRefCount_ = RefCountT_<0xFFFF>;

}  // namespace quarn
