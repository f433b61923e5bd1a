// The atomic operations of the console build. ARMv4T has no instruction that reads, changes and
// writes memory as one step (swp aside, which cannot compare), so GCC turns every atomic operation
// into a call of a __sync_* function. The cross compiler's libgcc supplies them as ARMv5TE code
// (blx, clz, strd), which the console's ARM920T cannot run. These are the same functions as ARMv4T
// code, on the kernel's user helpers, which every ARM Linux kernel maps at fixed addresses of each
// process: a compare-and-swap (kernel 2.6.12 and later) and a memory barrier (2.6.15 and later),
// each as the processor it runs on needs it. The build links this file into the program as an
// object, so the linker never looks for these functions in libgcc.
//
// Each function is a full barrier, as GCC documents the __sync_* functions. A byte or half-word
// is changed through the aligned word around it, and only its own bits change. The 8-byte forms
// are left out: they would need the kernel's 64-bit compare-and-swap (kernel 3.1 and later), and
// nothing uses them. A use would link libgcc's, labelled ARMv5TE, which scripts/check-armv4t.sh
// reports.
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the console is little-endian");

namespace {

using Word = std::uint32_t;
// The word around a byte or half-word, read and written under another type than the object's.
using SharedWord = Word __attribute__((may_alias));

// The kernel's user helpers. The compare-and-swap returns 0 when *word held expected and now holds
// desired, and non-zero when *word held something else.
using KernelCompareAndSwap = int (*)(Word expected, Word desired, volatile SharedWord* word);
using KernelMemoryBarrier = void (*)();
constexpr std::uintptr_t kKernelCompareAndSwapAddress = 0xffff0fc0;
constexpr std::uintptr_t kKernelMemoryBarrierAddress = 0xffff0fa0;

bool SwapWord(volatile SharedWord* word, Word expected, Word desired) {
  return reinterpret_cast<KernelCompareAndSwap>(kKernelCompareAndSwapAddress)(expected, desired,
                                                                              word) == 0;
}
void MemoryBarrier() { reinterpret_cast<KernelMemoryBarrier>(kKernelMemoryBarrierAddress)(); }

// Where a value of type T lies: its aligned word, its bit offset and its bits there.
template <class T>
struct Place {
  volatile SharedWord* word;
  unsigned shift;
  Word mask;

  explicit Place(volatile void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    word = reinterpret_cast<volatile SharedWord*>(at & ~std::uintptr_t{sizeof(Word) - 1});
    // A word is its own aligned word: no shifting and masking on the common path.
    shift = sizeof(T) == sizeof(Word) ? 0 : static_cast<unsigned>(at & (sizeof(Word) - 1)) * 8;
    mask = Word{static_cast<T>(~T{0})} << shift;
  }
  T Get(Word w) const { return static_cast<T>((w & mask) >> shift); }
  Word Put(Word w, T value) const { return (w & ~mask) | ((Word{value} << shift) & mask); }
};

enum class Operation { kAdd, kSub, kOr, kAnd, kXor, kNand, kStore };
template <Operation op, class T>
T Combine(T value, T operand) {
  switch (op) {
    case Operation::kAdd: return static_cast<T>(value + operand);
    case Operation::kSub: return static_cast<T>(value - operand);
    case Operation::kOr: return static_cast<T>(value | operand);
    case Operation::kAnd: return static_cast<T>(value & operand);
    case Operation::kXor: return static_cast<T>(value ^ operand);
    case Operation::kNand: return static_cast<T>(~(value & operand));
    case Operation::kStore: return operand;
  }
  return operand;
}

// Replaces the value at address by Combine(value, operand); returns the value before or after.
enum class Result { kBefore, kAfter };
template <class T, Operation op, Result result>
T Modify(volatile void* address, T operand) {
  const Place<T> place(address);
  for (;;) {
    const Word seen = *place.word;
    const T before = place.Get(seen);
    const T after = Combine<op>(before, operand);
    if (SwapWord(place.word, seen, place.Put(seen, after))) {
      return result == Result::kBefore ? before : after;
    }
  }
}

template <class T>
T CompareAndSwap(volatile void* address, T expected, T desired) {
  const Place<T> place(address);
  for (;;) {
    const Word seen = *place.word;
    const T current = place.Get(seen);
    if (current != expected) {
      // A failed exchange reads, and is still a full barrier.
      MemoryBarrier();
      return current;
    }
    // A change of the word's other bits in between fails the swap; look again.
    if (SwapWord(place.word, seen, place.Put(seen, desired))) return expected;
  }
}

template <class T>
void Release(volatile void* address) {
  MemoryBarrier();
  *static_cast<volatile T*>(address) = 0;
}

}  // namespace

// The functions under the names GCC calls, declared under names of our own: in C++ the __sync_*
// names are the compiler's built-ins. GCC passes a byte or half-word operand in a register whose
// upper bits it leaves as they happen to be, so the operands are taken as words and cut here.
#define QB_SYNC_MODIFY(NAME, SYMBOL, OP, RESULT, T, SIZE)                                   \
  T Sync##NAME##SIZE(volatile void* address, Word operand) __asm__("__sync_" SYMBOL #SIZE); \
  T Sync##NAME##SIZE(volatile void* address, Word operand) {                                \
    return Modify<T, Operation::OP, Result::RESULT>(address, static_cast<T>(operand));      \
  }
#define QB_SYNC_SIZE(T, SIZE)                                                                     \
  QB_SYNC_MODIFY(FetchAndAdd, "fetch_and_add_", kAdd, kBefore, T, SIZE)                           \
  QB_SYNC_MODIFY(FetchAndSub, "fetch_and_sub_", kSub, kBefore, T, SIZE)                           \
  QB_SYNC_MODIFY(FetchAndOr, "fetch_and_or_", kOr, kBefore, T, SIZE)                              \
  QB_SYNC_MODIFY(FetchAndAnd, "fetch_and_and_", kAnd, kBefore, T, SIZE)                           \
  QB_SYNC_MODIFY(FetchAndXor, "fetch_and_xor_", kXor, kBefore, T, SIZE)                           \
  QB_SYNC_MODIFY(FetchAndNand, "fetch_and_nand_", kNand, kBefore, T, SIZE)                        \
  QB_SYNC_MODIFY(AddAndFetch, "add_and_fetch_", kAdd, kAfter, T, SIZE)                            \
  QB_SYNC_MODIFY(SubAndFetch, "sub_and_fetch_", kSub, kAfter, T, SIZE)                            \
  QB_SYNC_MODIFY(OrAndFetch, "or_and_fetch_", kOr, kAfter, T, SIZE)                               \
  QB_SYNC_MODIFY(AndAndFetch, "and_and_fetch_", kAnd, kAfter, T, SIZE)                            \
  QB_SYNC_MODIFY(XorAndFetch, "xor_and_fetch_", kXor, kAfter, T, SIZE)                            \
  QB_SYNC_MODIFY(NandAndFetch, "nand_and_fetch_", kNand, kAfter, T, SIZE)                         \
  QB_SYNC_MODIFY(LockTestAndSet, "lock_test_and_set_", kStore, kBefore, T, SIZE)                  \
  T SyncValCompareAndSwap##SIZE(volatile void* address, Word expected,                            \
                                Word desired) __asm__("__sync_val_compare_and_swap_" #SIZE);      \
  T SyncValCompareAndSwap##SIZE(volatile void* address, Word expected, Word desired) {            \
    return CompareAndSwap<T>(address, static_cast<T>(expected), static_cast<T>(desired));         \
  }                                                                                               \
  bool SyncBoolCompareAndSwap##SIZE(volatile void* address, Word expected,                        \
                                    Word desired) __asm__("__sync_bool_compare_and_swap_" #SIZE); \
  bool SyncBoolCompareAndSwap##SIZE(volatile void* address, Word expected, Word desired) {        \
    const auto want = static_cast<T>(expected);                                                   \
    return CompareAndSwap<T>(address, want, static_cast<T>(desired)) == want;                     \
  }                                                                                               \
  void SyncLockRelease##SIZE(volatile void* address) __asm__("__sync_lock_release_" #SIZE);       \
  void SyncLockRelease##SIZE(volatile void* address) { Release<T>(address); }

QB_SYNC_SIZE(std::uint8_t, 1)
QB_SYNC_SIZE(std::uint16_t, 2)
QB_SYNC_SIZE(std::uint32_t, 4)

void SyncSynchronize() __asm__("__sync_synchronize");
void SyncSynchronize() { MemoryBarrier(); }
