// Test support: an iterator over counted elements that owns them, so that
// sequences over it need no container kept alive beside them.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "quarn/quarn.h"

namespace quarn_test {

class VectorIterator final : public quarn::IteratorT<quarn::CoPtr<::IUnknown>> {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  using Element = quarn::CoPtr<::IUnknown>;
  using Data = std::shared_ptr<const std::vector<Element>>;
  VectorIterator(Data pData, std::size_t nIndex) : m_pData(std::move(pData)), m_nIndex(nIndex) {}
  bool IsEnd() const override { return m_nIndex >= m_pData->size(); }
  bool IsLast() const override { return m_nIndex + 1 == m_pData->size(); }
  Element Get() const override { return (*m_pData)[m_nIndex]; }
  quarn::RefPtr<quarn::IteratorT<Element>> Clone() const override {
    return quarn::RefPtr<quarn::IteratorT<Element>>(new VectorIterator(m_pData, m_nIndex), false);
  }
  void Next() override { ++m_nIndex; }
  void Reset() override { m_nIndex = 0; }

 private:
  ~VectorIterator() override = default;
  Data m_pData;
  std::size_t m_nIndex;
};

}  // namespace quarn_test
