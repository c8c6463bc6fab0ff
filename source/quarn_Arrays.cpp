// The non-template part of ArrayT: sizing and allocating element blocks.
#include "quarn/arrays.h"

#include <climits>
#include <cstdlib>
#include <new>

namespace quarn::detail {

int ArrayCapacityFor_(long long nCount, int nElementSize) {
  // An element count whose byte count does not fit an int cannot be allocated.
  if (nCount < 0 || nElementSize <= 0 || nCount > INT_MAX / nElementSize) throw std::bad_alloc();
  const int nBytes = GetAlignedAllocByteCount(static_cast<int>(nCount) * nElementSize);
  return nBytes / nElementSize;
}

void* ArrayAllocZeroed_(int nCapacity, int nElementSize) {
  if (nCapacity <= 0) nCapacity = 1;
  void* p = std::calloc(static_cast<size_t>(nCapacity), static_cast<size_t>(nElementSize));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace quarn::detail
