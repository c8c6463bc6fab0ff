// Test support: checks that a call raises the library's assertion exception
// with the exact expression text and module name.
#pragma once

#include <gtest/gtest.h>

#include "quarn/quarn.h"

namespace quarn_test {

template <class F>
void ExpectAssert(F f, const char* expression, const char* module) {
  try {
    f();
    ADD_FAILURE() << "expected the assertion \"" << expression << "\" (" << module << ")";
  } catch (const quarn::AssertException& e) {
    EXPECT_EQ(expression, e.GetExpression());
    EXPECT_EQ(module, e.GetModule());
  }
}

}  // namespace quarn_test
