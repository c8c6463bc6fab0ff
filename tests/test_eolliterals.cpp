/*
 * Checks for char and wchar_t that the CR LF, CR and LF literals have the right length and
 * characters and are the same objects on each call.
 */
#include "quarn/quarn.h"

#include <gtest/gtest.h>

using namespace quarn;

template <class C>
class EolLiterals : public ::testing::Test {};
using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(EolLiterals, CharTypes);

TYPED_TEST(EolLiterals, AreTheThreeBreakTextsOverConstantArrays) {
  using C = TypeParam;
  const LightStringT<C>& crlf = EolLiteralsT<C>::CrLf();
  // ASSERT rather than EXPECT, since the indexing below is only valid if the length is right.
  ASSERT_EQ(2, crlf.GetLength());
  EXPECT_EQ(C('\r'), crlf[0]);
  EXPECT_EQ(C('\n'), crlf[1]);
  ASSERT_EQ(1, EolLiteralsT<C>::Cr().GetLength());
  EXPECT_EQ(C('\r'), EolLiteralsT<C>::Cr()[0]);
  ASSERT_EQ(1, EolLiteralsT<C>::Lf().GetLength());
  EXPECT_EQ(C('\n'), EolLiteralsT<C>::Lf()[0]);
  // The same objects every time: views over the library's own arrays.
  EXPECT_EQ(&crlf, &EolLiteralsT<C>::CrLf());
  EXPECT_EQ(crlf.GetBuffer(), EolLiteralsT<C>::CrLf().GetBuffer());
}
