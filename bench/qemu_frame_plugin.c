/* A qemu-user plugin that counts the guest instructions executed inside the game's loop passes,
 * per translated block, for bench/arm_frame_cost.sh. Built for the host, loaded by qemu-arm:
 *   qemu-arm -plugin qemu_frame_plugin.so,addresses=FILE,out=FILE PROGRAM
 *
 * FILE of addresses, one per line, "KIND 0xADDRESS" with KIND one of:
 *   on      the first block of a loop pass (the pass function's entry): counting starts
 *   off     where the pass function returns to: the pass is complete and its counts are kept
 *   pause   the entry of a function whose work is not counted (the console stand-in's seam)
 *   resume  where such a function returns to in counted code: counting goes on
 * Counting follows the thread that started the pass only. A pass that never returns (the one that
 * ends the program) is dropped. The output: "passes N", then "ADDRESS INSTRUCTIONS EXECUTIONS" for
 * every block executed in a complete pass.
 *
 * qemu's Debian package ships no plugin header; the declarations below are those of its plugin
 * interface, version 1 (QEMU 7). */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

#define EXPORT __attribute__((visibility("default")))
EXPORT int qemu_plugin_version = 1;

enum { kOn = 1, kOff = 2, kPause = 4, kResume = 8 };

struct Block {
  uint64_t address;
  uint64_t instructions;
  uint64_t kept;    /* executions in complete passes */
  uint64_t pending; /* executions in the pass under way */
  int kinds;
  int touched; /* listed in touchedBlocks for the pass under way */
  struct Block* next;
};

#define kBuckets 65536
static struct Block* buckets[kBuckets];
static struct Block** touchedBlocks;
static size_t touchedCount, touchedCapacity;

struct Mark {
  uint64_t address;
  int kind;
};
static struct Mark* marks;
static size_t markCount;

static int countingThread = -1; /* the vCPU (guest thread) whose pass is under way */
static int paused;
static uint64_t passes;
static char outPath[4096];

static int KindsAt(uint64_t address) {
  int kinds = 0;
  for (size_t i = 0; i < markCount; ++i)
    if (marks[i].address == address) kinds |= marks[i].kind;
  return kinds;
}

static struct Block* FindBlock(uint64_t address, uint64_t instructions) {
  const size_t b = (size_t)((address >> 2) % kBuckets);
  for (struct Block* p = buckets[b]; p != NULL; p = p->next)
    if (p->address == address && p->instructions == instructions) return p;
  struct Block* p = calloc(1, sizeof *p);
  p->address = address;
  p->instructions = instructions;
  p->kinds = KindsAt(address);
  p->next = buckets[b];
  buckets[b] = p;
  return p;
}

static void EndPass(int keep) {
  for (size_t i = 0; i < touchedCount; ++i) {
    if (keep) touchedBlocks[i]->kept += touchedBlocks[i]->pending;
    touchedBlocks[i]->pending = 0;
    touchedBlocks[i]->touched = 0;
  }
  touchedCount = 0;
  if (keep) ++passes;
}

static void Executed(unsigned int vcpu, void* userdata) {
  struct Block* b = userdata;
  if (b->kinds & kOn) {
    if (countingThread >= 0) EndPass(0);
    countingThread = (int)vcpu;
    paused = 0;
  }
  if (countingThread != (int)vcpu) return;
  if (b->kinds & kOff) {
    EndPass(1);
    countingThread = -1;
    return;
  }
  if (b->kinds & kResume) paused = 0;
  if (b->kinds & kPause) paused = 1;
  if (paused) return;
  b->pending += 1;
  if (!b->touched) {
    b->touched = 1;
    if (touchedCount == touchedCapacity) {
      touchedCapacity = touchedCapacity ? 2 * touchedCapacity : 4096;
      touchedBlocks = realloc(touchedBlocks, touchedCapacity * sizeof *touchedBlocks);
    }
    touchedBlocks[touchedCount++] = b;
  }
}

static void Translated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  struct Block* b = FindBlock(qemu_plugin_tb_vaddr(tb), qemu_plugin_tb_n_insns(tb));
  qemu_plugin_register_vcpu_tb_exec_cb(tb, Executed, QEMU_PLUGIN_CB_NO_REGS, b);
}

static void Finished(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  FILE* out = fopen(outPath, "w");
  if (out == NULL) return;
  fprintf(out, "passes %" PRIu64 "\n", passes);
  for (size_t i = 0; i < kBuckets; ++i) {
    for (struct Block* p = buckets[i]; p != NULL; p = p->next) {
      if (p->kept > 0)
        fprintf(out, "0x%" PRIx64 " %" PRIu64 " %" PRIu64 "\n", p->address, p->instructions,
                p->kept);
    }
  }
  fclose(out);
}

static int ReadMarks(const char* path) {
  FILE* in = fopen(path, "r");
  if (in == NULL) return 0;
  char kind[16];
  uint64_t address;
  size_t capacity = 0;
  while (fscanf(in, "%15s %" SCNx64, kind, &address) == 2) {
    int k = strcmp(kind, "on") == 0       ? kOn
            : strcmp(kind, "off") == 0    ? kOff
            : strcmp(kind, "pause") == 0  ? kPause
            : strcmp(kind, "resume") == 0 ? kResume
                                          : 0;
    if (k == 0) continue;
    if (markCount == capacity) {
      capacity = capacity ? 2 * capacity : 256;
      marks = realloc(marks, capacity * sizeof *marks);
    }
    marks[markCount].address = address;
    marks[markCount].kind = k;
    ++markCount;
  }
  fclose(in);
  return 1;
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const void* info, int argc, char** argv) {
  (void)info;
  const char* addresses = NULL;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "addresses=", 10) == 0) addresses = argv[i] + 10;
    if (strncmp(argv[i], "out=", 4) == 0) snprintf(outPath, sizeof outPath, "%s", argv[i] + 4);
  }
  if (addresses == NULL || outPath[0] == '\0' || !ReadMarks(addresses)) {
    fprintf(stderr, "qemu_frame_plugin: needs addresses=FILE and out=FILE\n");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, Translated);
  qemu_plugin_register_atexit_cb(id, Finished, NULL);
  return 0;
}
