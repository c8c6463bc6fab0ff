// The exported hash functions and the bucket sizing rule of the hash tables.
#include "quarn/hashtables.h"

namespace quarn {

int HashTraits<unsigned char>::HashValue(unsigned char value) { return detail::RotateHash_(value); }
int HashTraits<unsigned short>::HashValue(unsigned short value) { return detail::RotateHash_(value); }
int HashTraits<unsigned int>::HashValue(unsigned int value) { return detail::RotateHash_(value); }
int HashTraits<unsigned long long>::HashValue(unsigned long long value) { return detail::RotateHash_(value); }

namespace {

using BucketRow = PairT<int, int>;  // element count threshold, bucket count

struct ThresholdOrder {
  // Thresholds are small positive numbers: their difference cannot overflow.
  int Compare(const BucketRow& a, const BucketRow& b) const { return a.first - b.first; }
  // Against any count, so no subtraction here.
  int Compare(const BucketRow& row, int nCount) const { return row.first < nCount ? -1 : row.first > nCount ? 1 : 0; }
};

// Built on first use (the initialisation of a function-local static is
// thread-safe) and kept in ascending order of the threshold.
const ArrayT<BucketRow>& BucketSizes() {
  static const ArrayT<BucketRow> s_Rows = [] {
    static constexpr int kRows[][2] = {
        {5, 3},        {13, 5},       {21, 7},       {41, 11},      {51, 13},      {73, 17},      {84, 19},
        {108, 23},     {145, 29},     {432, 71},     {750, 113},    {1233, 173},   {1708, 229},   {2161, 281},
        {2769, 349},   {3322, 409},   {3826, 463},   {4560, 541},   {5145, 601},   {5710, 659},   {6431, 733},
        {7193, 809},   {7741, 863},   {8532, 941},   {9262, 1013},  {9830, 1069},  {10688, 1151}, {11447, 1223},
        {12164, 1291}, {13029, 1373}, {14484, 1511}, {16063, 1657}, {17748, 1811}, {19674, 1987}, {21227, 2129},
        {22975, 2287}, {24517, 2423}, {26718, 2617}, {28124, 2741}, {29962, 2903}, {31958, 3079},
    };
    ArrayT<BucketRow> rows;
    rows.PreAlloc(static_cast<int>(sizeof kRows / sizeof kRows[0]));
    for (const auto& row : kRows) rows.Add(BucketRow(row[0], row[1]));
    rows.Sort(ThresholdOrder());
    return rows;
  }();
  return s_Rows;
}

}  // namespace

bool AdjustNumberOfBuckets_(int nCount, int nBuckets, int& newNumberOfBuckets) {
  const ArrayT<BucketRow>& rows = BucketSizes();
  const int i = rows.BinarySearch(nCount, ThresholdOrder());
  if (i < rows.GetCount()) {
    const int nRowBuckets = rows[i].second;
    if (nRowBuckets > nBuckets) {
      newNumberOfBuckets = nRowBuckets;
      return true;
    }
    newNumberOfBuckets = nBuckets;
    return false;
  }
  // Beyond the table: about one bucket for every five elements.
  const int a = nCount / 10 - 1;
  if (a > nBuckets) {
    newNumberOfBuckets = 2 * a - 1;
    return true;
  }
  newNumberOfBuckets = nBuckets;
  return false;
}

}  // namespace quarn
