#include "runtime/allocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "runtime/engine_string.h"
#include "runtime/program.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/address_space.h"

namespace allocation_test {

namespace {

// The life cycle stands above the runtime; here a stand-in for its shutdown marks the end's start.
const bool kShutdownStandIn = [] {
  SetEngineShutdownHook([] { std::puts("shutdown"); });
  return true;
}();

// The body must end the program with error 7 through the end-of-program sequence, not die by a
// signal as an unhandled allocation failure does.
void ExpectStorageError(const std::function<void()>& body, const std::string& what) {
  const ChildResult r = RunInChild(body);
  EXPECT_EQ(r.signal, 0) << what;
  EXPECT_EQ(r.exitCode, 7) << what << "\n" << r.out;
  EXPECT_EQ(r.out.rfind("shutdown\n", 0), 0u) << what << "\n" << r.out;
  EXPECT_EQ(r.out.find("not ended"), std::string::npos) << what;
}

TEST(OutOfStorage, TextBeyondTheCapacityLimitIsError7) {
  ExpectStorageError(
      [] {
        EngineString s;
        s.WritableBuffer(0xFFFFFF00u);
        std::puts("not ended");
      },
      "reserve beyond the 32-bit capacity");
}

TEST(OutOfStorage, StorageBeyondTheAddressSpaceIsError7) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator reports the failure itself";
#else
  if (!test_support::AddressSpaceLimitHolds()) GTEST_SKIP() << test_support::kNoAddressSpaceLimit;
  const auto limited = [](const std::function<void()>& allocate) {
    return [allocate] {
      if (!test_support::LimitAddressSpace(64u << 20)) std::_Exit(99);
      allocate();
      std::puts("not ended");
    };
  };
  ExpectStorageError(limited([] { EngineString().WritableBuffer(1u << 30); }), "engine text");
  struct Large {
    char bytes[1u << 30];
  };
  ExpectStorageError(limited([] { delete NewObject<Large>(); }), "one object");
  ExpectStorageError(limited([] { delete[] NewArray<char>(size_t{1} << 30); }), "array");
#endif
}

// A count whose size in bytes passes what one array may span (the product wraps, or passes half
// the address space) is error 7 too, not an exception from new[].
TEST(OutOfStorage, ArrayCountsBeyondTheAddressSpaceAreError7) {
  struct Record {
    char bytes[48];
  };
  const size_t wraps = SIZE_MAX / sizeof(Record) + 1;
  const size_t pastHalf = static_cast<size_t>(PTRDIFF_MAX) / sizeof(Record) + 1;
  for (const size_t count : {wraps, pastHalf, SIZE_MAX}) {
    const std::string what = std::to_string(count) + " records";
    ExpectStorageError([count] { delete[] NewArray<Record>(count); }, "NewArray " + what);
    ExpectStorageError([count] { delete[] NewZeroedArray<Record>(count); },
                       "NewZeroedArray " + what);
  }
}

// The end sequence needs storage too; failing there again must not start the end once more.
TEST(OutOfStorage, FailureDuringTheEndLeavesWithError7) {
  const ChildResult r = RunInChild([] {
    SetEngineShutdownHook([] {
      std::puts("shutdown");
      OutOfStorage();
    });
    OutOfStorage();
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, "shutdown\n");
}

}  // namespace

}  // namespace allocation_test
