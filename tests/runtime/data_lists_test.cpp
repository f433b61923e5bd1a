/*
 * Tests DATA lists: a DataBlock holds DataItems with a read index. SelectDataBlock makes a list
 * current and restarts it at 0, then each ReadDataNumber or ReadDataText takes the next item.
 * Reading with no list selected, or past the last item, must end the program with error 20.
 */
#include "runtime/data_lists.h"

#include <gtest/gtest.h>

#include "tests/runtime/child_process.h"

namespace data_lists_test {

namespace {

// A null text marks a number item. Text items read as numbers by their numeric start, so "2x"
// gives 2, "abc" 0 and " -2.5e3xyz" -2500.
const DataItem kMixed[] = {
    {1.5, nullptr}, {0, "2x"}, {0, "abc"}, {0.5, nullptr}, {0, " -2.5e3xyz"}};

TEST(DataLists, ReadsNumbersAndTextsInOrder) {
  DataBlock list{kMixed, 5, 0};
  SelectDataBlock(list);
  double numbers[5];
  for (double& n : numbers) ReadDataNumber(n);
  EXPECT_EQ(numbers[0], 1.5);
  EXPECT_EQ(numbers[1], 2);
  EXPECT_EQ(numbers[2], 0);
  EXPECT_EQ(numbers[3], 0.5);
  EXPECT_EQ(numbers[4], -2500);
  EXPECT_EQ(list.index, 5);

  // Selecting the same list again sets its index back to 0.
  SelectDataBlock(list);  // starts over
  EngineString texts[5];
  for (EngineString& t : texts) ReadDataText(t);
  EXPECT_STREQ(texts[0].Text(), "1.5");
  EXPECT_STREQ(texts[1].Text(), "2x");
  EXPECT_STREQ(texts[2].Text(), "abc");
  // A number item read as text is formatted without a leading zero.
  EXPECT_STREQ(texts[3].Text(), ".5");
}

TEST(DataLists, EachListKeepsItsOwnPositionAndSelectionRestarts) {
  const DataItem other[] = {{7, nullptr}, {8, nullptr}};
  DataBlock first{kMixed, 5, 0};
  DataBlock second{other, 2, 0};
  double v = 0;
  SelectDataBlock(first);
  ReadDataNumber(v);
  ReadDataNumber(v);
  SelectDataBlock(second);
  ReadDataNumber(v);
  EXPECT_EQ(v, 7);
  SelectDataBlock(first);
  ReadDataNumber(v);
  // Returning to the first list restarts it, so the two earlier reads are forgotten.
  EXPECT_EQ(v, 1.5);
}

TEST(DataLists, ReadingPastTheEndOrWithoutAListIsError20) {
  struct Case {
    const char* what;
    bool select;
    int reads;
  };
  for (const Case c : {Case{"no list selected", false, 1}, Case{"past the end", true, 6}}) {
    const ChildResult r = RunInChild([&] {
      // The forked child inherits whatever list the earlier tests selected, so it is cleared here
      // for the no-list case.
      CurrentDataBlock = nullptr;
      DataBlock list{kMixed, 5, 0};
      if (c.select) SelectDataBlock(list);
      EngineString t;
      // Six reads from the five-item list take the run one item past the end.
      for (int i = 0; i < c.reads; ++i) ReadDataText(t);
      std::puts("not ended");
    });
    EXPECT_EQ(r.exitCode, 20) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find("not ended"), std::string::npos) << c.what;
  }
}

}  // namespace

}  // namespace data_lists_test
