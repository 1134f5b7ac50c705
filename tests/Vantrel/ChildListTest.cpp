#include "Vantrel/dom/Vantrel.ChildList.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

// The same random edits on the list and on a vector leave the same items in
// the same order; owned items are each freed once (the sanitizer build
// reports a leak or a double free).
TEST(VantrelChildList, EditsMatchAVectorAndFreeEachItemOnce)
{
  std::mt19937 random(38);
  TVantrelChildList<std::unique_ptr<int>> list;
  std::vector<int> expected;
  for (int step = 0; step < 4000; ++step) {
    const int value = step;
    const size_t at = expected.empty() ? 0 : random() % (expected.size() + 1);
    switch (random() % 6) {
    case 0:
    case 1:
      list.push_back(std::make_unique<int>(value));
      expected.push_back(value);
      break;
    case 2:
      list.insert(list.begin() + at, std::make_unique<int>(value));
      expected.insert(expected.begin() + at, value);
      break;
    case 3:
      if (at < expected.size()) {
        const size_t last = at + random() % (expected.size() - at + 1);
        list.erase(list.begin() + at, list.begin() + last);
        expected.erase(expected.begin() + at, expected.begin() + last);
      }
      break;
    case 4:
      if (!expected.empty()) {
        list.pop_back();
        expected.pop_back();
      }
      break;
    default:
      if (step % 500 == 0) {
        TVantrelChildList<std::unique_ptr<int>> moved(std::move(list));
        EXPECT_TRUE(list.empty());
        list = std::move(moved);
      }
      break;
    }
    ASSERT_EQ(list.size(), expected.size());
    ASSERT_GE(list.capacity(), list.size());
  }
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(*list[i], expected[i]) << i;
  list.clear();
  EXPECT_TRUE(list.empty());
  list.push_back(std::make_unique<int>(1));
  EXPECT_EQ(*list.front(), 1);
}

// An empty list is one pointer and allocates nothing; iterating it, copying
// it and comparing it work as for a vector.
TEST(VantrelChildList, EmptyListsHoldNoBlockAndCompareAsVectors)
{
  static_assert(sizeof(TVantrelChildList<int*>) == sizeof(void*));
  TVantrelChildList<int*> list;
  EXPECT_EQ(list.capacity(), 0u);
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(list, std::vector<int*>{});
  int a = 0, b = 0;
  list.insert(list.end(), &b);
  list.insert(list.begin(), &a);
  EXPECT_EQ(list, (std::vector<int*>{&a, &b}));
  TVantrelChildList<int*> copy = list;
  EXPECT_EQ(copy, list);
  EXPECT_EQ(*copy.rbegin(), &b);
  EXPECT_THROW(copy.at(2), std::out_of_range);
  // An item of the list itself, inserted while the list grows, is read
  // before the move.
  list.push_back(list.front());
  list.push_back(list.front());
  EXPECT_EQ(list, (std::vector<int*>{&a, &b, &a, &a}));
}
