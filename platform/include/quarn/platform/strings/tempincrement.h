// TempIncrement: a scoped increment of an integer (a re-entrancy depth).
#pragma once

namespace quarn {

namespace tolm {

// Increments an integer for the lifetime of the object (re-entrancy depth).
template <class T>
class TempIncrement {
 public:
  explicit TempIncrement(T& value) noexcept : m_rValue(value) { ++m_rValue; }
  ~TempIncrement() { --m_rValue; }
  TempIncrement(const TempIncrement&) = delete;
  TempIncrement& operator=(const TempIncrement&) = delete;

 private:
  T& m_rValue;
};

}  // namespace tolm

}  // namespace quarn
