// The console build's atomic operations (platform/console_atomics.cpp) on an ARMv4T processor.
// Debian's C library is ARMv5TE code, so this program goes without it: it starts at _start, talks
// to the kernel through system calls and links only the atomics and libgcc. scripts/test-arm.sh
// runs it under qemu-arm's ARMv4T model (-cpu ti925t); a helper with an instruction that ARMv4T
// lacks ends it there with SIGILL. Each operation runs at every width and at every place of its
// value in two words, whose other bytes must keep their values; then four threads, released
// together, change neighbouring bytes and half-words of the same words at once, and no change may be
// lost. It prints its failures and ends with status 1 when there are any.
// tests/scripts/console_atomics_faults_test.sh shows that it fails atomics with planted faults.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace console_atomics_check {
namespace {

enum class Op {
  kFetchAndAdd,
  kFetchAndSub,
  kFetchAndOr,
  kFetchAndAnd,
  kFetchAndXor,
  kFetchAndNand,
  kAddAndFetch,
  kSubAndFetch,
  kOrAndFetch,
  kAndAndFetch,
  kXorAndFetch,
  kNandAndFetch,
  kLockTestAndSet,
  kValCompareAndSwap,
  kBoolCompareAndSwap,
  kLockRelease,
};

// A case at every width: the values are cut to the width, so that the same rows carry and borrow
// at the top of a byte, a half-word and a word. 'operand' is the compare-and-swaps' expected value.
struct Case {
  const char* name;
  Op op;
  std::uint32_t before;
  std::uint32_t operand;
  std::uint32_t desired;   // the compare-and-swaps' new value
  std::uint32_t after;     // the value in memory afterwards
  std::uint32_t returned;  // the result (1 or 0 for the bool compare-and-swap)
};
constexpr std::uint32_t kOnes = 0xffffffff;
constexpr Case kCases[] = {
    {"fetch_and_add (carry out of the top)", Op::kFetchAndAdd, kOnes, 2, 0, 1, kOnes},
    {"fetch_and_add", Op::kFetchAndAdd, 0x7e, 0x05, 0, 0x83, 0x7e},
    {"fetch_and_sub (borrow at the top)", Op::kFetchAndSub, 0, 1, 0, kOnes, 0},
    {"fetch_and_or", Op::kFetchAndOr, 0x12345678, 0x81818181, 0, 0x93b5d7f9, 0x12345678},
    {"fetch_and_and", Op::kFetchAndAnd, 0x12345678, 0x0ff00ff0, 0, 0x02300670, 0x12345678},
    {"fetch_and_xor", Op::kFetchAndXor, 0x12345678, kOnes, 0, 0xedcba987, 0x12345678},
    {"fetch_and_nand", Op::kFetchAndNand, 0x12345678, 0x0ff00ff0, 0, 0xfdcff98f, 0x12345678},
    {"add_and_fetch (carry out of the top)", Op::kAddAndFetch, kOnes, 2, 0, 1, 1},
    {"sub_and_fetch (borrow at the top)", Op::kSubAndFetch, 1, 3, 0, 0xfffffffe, 0xfffffffe},
    {"or_and_fetch", Op::kOrAndFetch, 0x12345678, 0x81818181, 0, 0x93b5d7f9, 0x93b5d7f9},
    {"and_and_fetch", Op::kAndAndFetch, 0x12345678, 0x0ff00ff0, 0, 0x02300670, 0x02300670},
    {"xor_and_fetch", Op::kXorAndFetch, 0x12345678, kOnes, 0, 0xedcba987, 0xedcba987},
    {"nand_and_fetch", Op::kNandAndFetch, 0x12345678, 0x0ff00ff0, 0, 0xfdcff98f, 0xfdcff98f},
    {"lock_test_and_set", Op::kLockTestAndSet, 0x12345678, 0xcafef00d, 0, 0xcafef00d, 0x12345678},
    {"val_compare_and_swap (equal)", Op::kValCompareAndSwap, 0x80818283, 0x80818283, 0x7f7e7d7c,
     0x7f7e7d7c, 0x80818283},
    {"val_compare_and_swap (different)", Op::kValCompareAndSwap, 0x80818283, 0x80818282, 0x7f7e7d7c,
     0x80818283, 0x80818283},
    {"bool_compare_and_swap (equal)", Op::kBoolCompareAndSwap, kOnes, kOnes, 0x01020304, 0x01020304,
     1},
    {"bool_compare_and_swap (different)", Op::kBoolCompareAndSwap, kOnes, 0, 0x01020304, kOnes, 0},
    {"lock_release", Op::kLockRelease, 0xa5a5a5a5, 0, 0, 0, 0},
};

// --- the kernel, without the C library
void Write(const char* text, std::size_t length) {
  constexpr int kWrite = 4;
  register int fd asm("r0") = 1;
  register const char* data asm("r1") = text;
  register std::size_t size asm("r2") = length;
  register int number asm("r7") = kWrite;
  asm volatile("swi 0" : "+r"(fd) : "r"(data), "r"(size), "r"(number) : "memory");
}
[[noreturn]] void Exit(int status) {
  constexpr int kExitGroup = 248;
  register int code asm("r0") = status;
  register int number asm("r7") = kExitGroup;
  asm volatile("swi 0" : : "r"(code), "r"(number) : "memory");
  __builtin_unreachable();
}
void Print(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  Write(text, length);
}
void PrintNumber(std::uint32_t value) {
  char digits[10];
  std::size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Write(digits + sizeof digits - count, count);
}

int failures = 0;
int passed = 0;
void Expect(bool ok, const char* what, const char* name, unsigned width, unsigned offset) {
  if (ok) {
    ++passed;
    return;
  }
  ++failures;
  Print("FAIL: ");
  Print(name);
  Print(", ");
  PrintNumber(width);
  Print(" bytes at offset ");
  PrintNumber(offset);
  Print(": ");
  Print(what);
  Print("\n");
}

// Each call below is a call of the __sync_* function of T's width: ARMv4T has no atomic instruction.
template <class T>
T Apply(Op op, T* at, T operand, T desired) {
  switch (op) {
    case Op::kFetchAndAdd: return __sync_fetch_and_add(at, operand);
    case Op::kFetchAndSub: return __sync_fetch_and_sub(at, operand);
    case Op::kFetchAndOr: return __sync_fetch_and_or(at, operand);
    case Op::kFetchAndAnd: return __sync_fetch_and_and(at, operand);
    case Op::kFetchAndXor: return __sync_fetch_and_xor(at, operand);
    case Op::kFetchAndNand: return __sync_fetch_and_nand(at, operand);
    case Op::kAddAndFetch: return __sync_add_and_fetch(at, operand);
    case Op::kSubAndFetch: return __sync_sub_and_fetch(at, operand);
    case Op::kOrAndFetch: return __sync_or_and_fetch(at, operand);
    case Op::kAndAndFetch: return __sync_and_and_fetch(at, operand);
    case Op::kXorAndFetch: return __sync_xor_and_fetch(at, operand);
    case Op::kNandAndFetch: return __sync_nand_and_fetch(at, operand);
    case Op::kLockTestAndSet: return __sync_lock_test_and_set(at, operand);
    case Op::kValCompareAndSwap: return __sync_val_compare_and_swap(at, operand, desired);
    case Op::kBoolCompareAndSwap: return __sync_bool_compare_and_swap(at, operand, desired);
    case Op::kLockRelease: __sync_lock_release(at); return 0;
  }
  return 0;
}

// Two words of distinct bytes around the value under test.
constexpr std::size_t kBufferBytes = 8;
constexpr std::uint8_t kFill = 0x3c;

template <class T>
void CheckWidth() {
  constexpr unsigned width = sizeof(T);
  for (const Case& c : kCases) {
    for (unsigned offset = 0; offset < kBufferBytes; offset += width) {
      alignas(std::uint32_t) T slots[kBufferBytes / width];
      auto* bytes = reinterpret_cast<volatile std::uint8_t*>(slots);
      for (std::size_t i = 0; i < kBufferBytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(kFill + i);
      T* at = &slots[offset / width];
      *at = static_cast<T>(c.before);
      const T returned = Apply<T>(c.op, at, static_cast<T>(c.operand), static_cast<T>(c.desired));
      Expect(returned == static_cast<T>(c.returned), "returned value", c.name, width, offset);
      Expect(*at == static_cast<T>(c.after), "value in memory", c.name, width, offset);
      bool neighboursKept = true;
      for (std::size_t i = 0; i < kBufferBytes; ++i) {
        if ((i < offset || i >= offset + width) &&
            bytes[i] != static_cast<std::uint8_t>(kFill + i)) {
          neighboursKept = false;
        }
      }
      Expect(neighboursKept, "the other bytes of the words changed", c.name, width, offset);
    }
  }
}

// What the engine's code does: std::atomic, which the compiler turns into the same calls.
void CheckStdAtomic() {
  std::atomic<int> socket{7};
  Expect(socket.exchange(-1) == 7 && socket.load() == -1, "exchange", "std::atomic<int>", 4, 0);
  int expected = -1;
  Expect(socket.compare_exchange_strong(expected, 9) && socket.load() == 9, "compare_exchange",
         "std::atomic<int>", 4, 0);
  Expect(!socket.compare_exchange_strong(expected, 3) && expected == 9 && socket.load() == 9,
         "failed compare_exchange", "std::atomic<int>", 4, 0);
  Expect(socket.fetch_add(1) == 9 && socket.fetch_sub(10) == 10 && socket.load() == 0,
         "fetch_add and fetch_sub", "std::atomic<int>", 4, 0);
  std::atomic<bool> done{false};
  Expect(!done.exchange(true) && done.load(), "exchange", "std::atomic<bool>", 1, 0);
  std::atomic<std::uint16_t> count{0xffff};
  Expect(count.fetch_add(1) == 0xffff && count.load() == 0, "fetch_add", "std::atomic<uint16_t>", 2,
         0);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// --- threads, without the C library: contention, so that the retries after a lost swap run
// Starts fn(argument) on a thread of its own, on the stack below stackTop; the thread ends when fn
// returns. Returns the thread's id, or a negative error number.
extern "C" int StartCheckThread(void (*fn)(void*), void* argument, void* stackTop);
asm(R"(
    .text
    .align 2
    .type StartCheckThread, %function
StartCheckThread:
    push {r4, r5, r6, r7, lr}
    mov r5, r0
    mov r6, r1
    mov r1, r2                  @ the new stack
    ldr r0, =0x50f00            @ CLONE_VM | FS | FILES | SIGHAND | THREAD | SYSVSEM
    mov r2, #0
    mov r3, #0
    mov r4, #0
    mov r7, #120                @ clone
    swi 0
    cmp r0, #0
    beq 1f
    pop {r4, r5, r6, r7, lr}
    bx lr
1:  mov r0, r6                  @ the new thread: the parent's registers, its own stack
    mov lr, pc
    bx r5
    mov r0, #0
    mov r7, #1                  @ exit: this thread alone
    swi 0
    .ltorg
)");
void Yield() {
  constexpr int kSchedYield = 158;
  register int number asm("r7") = kSchedYield;
  register int result asm("r0");
  asm volatile("swi 0" : "=r"(result) : "r"(number) : "memory");
}

constexpr int kThreads = 4;
// Enough rounds that atomics which are not atomic (a swap that compares, then stores) lose changes
// in every run on two cores, in about a second under qemu-arm.
constexpr int kRounds = 200000;
constexpr std::size_t kStackBytes = 16 * 1024;
alignas(8) std::uint8_t stacks[kThreads][kStackBytes];

// Each thread adds to its own byte and, with another thread, to a half-word of the same words, so
// that every swap competes with the neighbours' changes; the word counts every thread's rounds.
struct Contended {
  alignas(4) std::uint8_t bytes[kThreads];
  alignas(4) std::uint8_t swappedBytes[kThreads];  // incremented by compare-and-swap loops
  alignas(4) std::uint16_t halves[2];
  std::uint32_t word;
};
Contended contended;
// The threads start their rounds together, released at once when every one is ready, so that they
// overlap from the first round to the last instead of one finishing before the next has started.
// Each thread says that it is ready and that it has finished in a word of its own, with plain loads
// and stores: the operations under test cannot be trusted to count, and under qemu-arm a
// compare-and-swap stops every other thread while it runs.
volatile std::uint32_t ready[kThreads];
volatile std::uint32_t started;
volatile std::uint32_t finished[kThreads];

void Hammer(void* argument) {
  const int index = *static_cast<int*>(argument);
  ready[index] = 1;
  while (started == 0) {
  }
  __sync_synchronize();
  for (int round = 0; round < kRounds; ++round) {
    __sync_fetch_and_add(&contended.bytes[index], 1);
    std::uint8_t seen = contended.swappedBytes[index];
    while (!__sync_bool_compare_and_swap(&contended.swappedBytes[index], seen, seen + 1)) {
      seen = contended.swappedBytes[index];
    }
    __sync_add_and_fetch(&contended.halves[index % 2], 1);
    std::uint32_t before = contended.word;
    for (;;) {
      const std::uint32_t now = __sync_val_compare_and_swap(&contended.word, before, before + 1);
      if (now == before) break;
      before = now;
    }
  }
  __sync_synchronize();
  finished[index] = 1;
}

// Waits until every thread's flag is set.
void AwaitAll(volatile std::uint32_t (&flags)[kThreads]) {
  for (int i = 0; i < kThreads; ++i) {
    while (flags[i] == 0) Yield();
  }
  __sync_synchronize();
}

void CheckContention() {
  static int indices[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    indices[i] = i;
    if (StartCheckThread(Hammer, &indices[i], stacks[i] + kStackBytes) < 0) {
      Expect(false, "a thread could not start", "contention", 0, 0);
      return;
    }
  }
  AwaitAll(ready);
  started = 1;
  AwaitAll(finished);
  for (int i = 0; i < kThreads; ++i) {
    Expect(contended.bytes[i] == static_cast<std::uint8_t>(kRounds), "lost additions",
           "fetch_and_add under contention", 1, i);
    Expect(contended.swappedBytes[i] == static_cast<std::uint8_t>(kRounds), "lost swaps",
           "bool_compare_and_swap under contention", 1, 4 + i);
  }
  for (int i = 0; i < 2; ++i) {
    Expect(contended.halves[i] == static_cast<std::uint16_t>(kRounds * kThreads / 2),
           "lost additions", "add_and_fetch under contention", 2, 2 * i);
  }
  Expect(contended.word == kRounds * kThreads, "lost swaps",
         "val_compare_and_swap under contention", 4, 0);
}

}  // namespace
}  // namespace console_atomics_check

extern "C" [[noreturn]] void _start() {
  using namespace console_atomics_check;
  CheckWidth<std::uint8_t>();
  CheckWidth<std::uint16_t>();
  CheckWidth<std::uint32_t>();
  CheckStdAtomic();
  CheckContention();
  Print("console atomics: ");
  PrintNumber(static_cast<std::uint32_t>(passed));
  Print(" checks passed, ");
  PrintNumber(static_cast<std::uint32_t>(failures));
  Print(" failed\n");
  Exit(failures == 0 ? 0 : 1);
}
