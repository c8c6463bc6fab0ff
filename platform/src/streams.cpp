/*
 * Reads from and seeks in a block of memory bounded by m_pStart and m_pEnd, with m_pCur as the
 * position the methods share. Read delivers the full count or throws, while ReadSome settles for
 * what is left. Both advance m_pCur only after copying.
 */
#include "quarn/platform/streamcores.h"

namespace quarn {

void ErrReadBeyondEndOfStream(const char* where, int count) { throw ReadBeyondEndOfStreamException(where, count); }

namespace streams_internal {

// Seek64 passes offsets here, not addresses: 0 and the length. Both bounds are inclusive.
void CheckMemSeekTarget_(std::int64_t pNewPtr, std::int64_t m_pStart, std::int64_t m_pEnd) {
  QUARN_ASSERT_IN(streams_internal::kModule, pNewPtr >= m_pStart);
  QUARN_ASSERT_IN(streams_internal::kModule, pNewPtr <= m_pEnd);
}

}  // namespace streams_internal

void MemStreamCore::Read(void* pBytes, int nByteCount) {
  QUARN_ASSERT_IN(streams_internal::kModule, nByteCount >= 0);
  QUARN_ASSERT_IN(streams_internal::kModule, pBytes != NULL || nByteCount == 0);
  // A null pBytes is allowed with a zero count, so return before memcpy sees it.
  if (nByteCount == 0) return;
  int nLeft = static_cast<int>(m_pEnd - m_pCur);
  // Reports the shortfall: 5 bytes wanted with 3 left gives 2, and nothing is copied.
  if (nByteCount > nLeft) ErrReadBeyondEndOfStream("MemStreamCore::CheckCanReadBytes", nByteCount - nLeft);
  std::memcpy(pBytes, m_pCur, static_cast<std::size_t>(nByteCount));
  m_pCur += nByteCount;
}

int MemStreamCore::ReadSome(void* pBytes, int nByteCount) {
  QUARN_ASSERT_IN(streams_internal::kModule, nByteCount >= 0);
  QUARN_ASSERT_IN(streams_internal::kModule, pBytes != NULL || nByteCount == 0);
  if (nByteCount == 0) return 0;
  int nLeft = static_cast<int>(m_pEnd - m_pCur);
  // Throws at the end, so a result of 0 only ever means that 0 bytes were requested.
  if (nLeft <= 0) ErrReadBeyondEndOfStream("MemStreamCore::CheckCanSoftReadBytes", nByteCount);
  int n = nByteCount < nLeft ? nByteCount : nLeft;
  std::memcpy(pBytes, m_pCur, static_cast<std::size_t>(n));
  m_pCur += n;
  return n;
}

std::int64_t MemStreamCore::Seek64(std::int64_t nOffset, int Dir) {
  std::int64_t nTarget;
  if (Dir == dirBegin) {
    nTarget = nOffset;
  } else if (Dir == dirEnd) {
    nTarget = streams_internal::AddSeekOffset_(GetLength(), nOffset);
  } else {
    QUARN_ASSERT_IN(streams_internal::kModule, Dir == dirCur);
    nTarget = streams_internal::AddSeekOffset_(GetPosition(), nOffset);
  }
  // Checked as an offset first, because forming a pointer outside the block is undefined.
  streams_internal::CheckMemSeekTarget_(nTarget, 0, GetLength());
  m_pCur = m_pStart + nTarget;
  return nTarget;
}

}  // namespace quarn
