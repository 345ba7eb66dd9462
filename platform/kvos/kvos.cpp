// Host stand-in for the chip's OS layer: physical memory arenas below 4 GiB
// seen through a cached and an uncached view, the register window, interrupt
// lines with settable results, delays and mutexes.
#include "kvos.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kPage = 4096;

// An OS-layer mutex: obtained with a time limit, released by any thread.
struct OsMutex {
  std::mutex m;
  std::condition_variable cv;
  // A flag, because a std::mutex may only be unlocked by the thread that locked it, while this one
  // can be released from another thread.
  bool held = false;
};

struct Allocation {
  uint32_t off;   // offset of the first byte inside the arena
  uint32_t size;  // bytes handed out
};

// One memory file mapped twice, so a write through either view shows in the other. Allocation only
// moves next forward; single allocations are not given back.
struct Arena {
  uint32_t pa = 0;
  uint32_t size = 0;
  int fd = -1;
  uint8_t *cached = nullptr;
  uint8_t *uncached = nullptr;
  uint32_t next = 0;  // bump offset
  std::vector<Allocation> allocs;
};

// Process-wide state. lock guards the allocation lists, call results and counts, interrupt maps
// and the mutex table; the two atomic counters are raised without it.
struct State {
  State();
  std::mutex lock;
  Arena arena[2];
  uint8_t *window = nullptr;
  const kvos_mmio_ops *mmio = nullptr;
  int results[KVOS_CALL_COUNT] = {1, 1, 1, 1};
  int counts[KVOS_CALL_COUNT] = {};
  std::map<int, void (*)(int)> handlers;
  std::map<int, bool> enabled;
  std::atomic<uint64_t> flushes{0};
  std::atomic<uint64_t> delay_us{0};
  // Shared ownership keeps a mutex alive for a thread still waiting on it when its id is deleted.
  std::map<int, std::shared_ptr<OsMutex>> mutexes;
  int next_mutex = 1;
};

State &state();

void die(const char *what) {
  std::fprintf(stderr, "kvos: %s\n", what);
  std::abort();
}

// Arena addresses must fit the block's 32-bit address registers. On a 64-bit
// host the mapping is asked for below 4 GiB; on a 32-bit target every address
// is, and there is no MAP_32BIT.
void *map32(size_t size, int prot, int flags, int fd) {
#ifdef MAP_32BIT
  flags |= MAP_32BIT;
#endif
  void *p = mmap(nullptr, size, prot, flags, fd, 0);
  if (p == MAP_FAILED) die("cannot map memory below 4 GiB");
  // Needed where MAP_32BIT does not exist on a 64-bit host. The sum is formed in 64 bits so that
  // it cannot wrap on a 32-bit target.
  if (uint64_t(reinterpret_cast<uintptr_t>(p)) + size > 0xFFFFFFFFull) die("mapping above 4 GiB");
  return p;
}

void setup_arena(Arena &a, uint32_t pa, uint32_t size) {
  a.pa = pa;
  a.size = size;
  a.fd = memfd_create("kvos-arena", MFD_CLOEXEC);
  // A new memory file is empty; it must be given its size before the mappings can be touched.
  if (a.fd < 0 || ftruncate(a.fd, size) != 0) die("cannot create arena");
  a.cached = static_cast<uint8_t *>(map32(size, PROT_READ | PROT_WRITE, MAP_SHARED, a.fd));
  a.uncached = static_cast<uint8_t *>(map32(size, PROT_READ | PROT_WRITE, MAP_SHARED, a.fd));
}

State::State() {
  setup_arena(arena[0], KVOS_ARENA0_PA, 96u << 20);
  setup_arena(arena[1], KVOS_ARENA1_PA, 32u << 20);
  window = static_cast<uint8_t *>(
      map32(KVOS_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1));
}

State &state() {
  static State s;  // set up once, on first use
  return s;
}

// Looks only at arena bounds, not at allocations. Arena 0 is 96 MiB, so 0x15FFFFFF belongs to it
// and 0x16000000 gives null.
Arena *arena_of_pa(State &s, uint32_t pa) {
  for (Arena &a : s.arena)
    if (pa >= a.pa && pa - a.pa < a.size) return &a;
  return nullptr;
}

uint8_t *window_slot(State &s, uint32_t addr, uint32_t width) {
  uintptr_t base = reinterpret_cast<uintptr_t>(s.window);
  // The width must be a power of two for the alignment mask. Subtracting it from the window size
  // keeps the last access whole: the highest 32-bit offset is 0x2FFFC.
  if (addr < base || addr - base > KVOS_WINDOW_SIZE - width || (addr & (width - 1)))
    die("register access outside the register window");
  return s.window + (addr - base);
}

}  // namespace

extern "C" {

int KDrv_MMIO_GetBASE(uint32_t *base, uint32_t *size, uint32_t module) {
  State &s = state();
  // For another module the outputs are left untouched.
  if (module != KVOS_MODULE_RIU) return 0;
  if (base) *base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.window));
  if (size) *size = KVOS_WINDOW_SIZE;
  return 1;
}

uint32_t KvOS_PA2KSEG0(uint32_t pa) {
  State &s = state();
  Arena *a = arena_of_pa(s, pa);
  // An address in neither arena gives 0. One that is in an arena but not allocated is still
  // translated.
  return a ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a->cached + (pa - a->pa))) : 0;
}

uint32_t KvOS_PA2KSEG1(uint32_t pa) {
  State &s = state();
  Arena *a = arena_of_pa(s, pa);
  return a ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a->uncached + (pa - a->pa))) : 0;
}

void KvOS_Dcache_Flush(uint32_t, uint32_t) {
  // Both views share the same pages, so writing back is a memory barrier
  // (the sequentially consistent increment).
  state().flushes++;
}

void KvOS_FlushMemory(void) {
  static std::atomic<uint32_t> barrier{0};
  barrier.fetch_add(1);
}

void KvOS_DelayTaskUs(uint32_t us) {
  // Busy wait: sleeping would overshoot short delays many times over.
  auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  while (std::chrono::steady_clock::now() < end) {
  }
  // Adds the time asked for, not the time that passed, so the total is exact for tests.
  state().delay_us += us;
}

// One interrupt call: counted, answered with the result the test set, and
// carried out on the state only when that result is 1 (success).
extern "C++" {
// A template cannot have C linkage, hence the C++ block inside the extern "C" one.
template <class Apply>
static int interrupt_call(int call, Apply apply) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.counts[call]++;
  int r = s.results[call];
  if (r == 1) apply(s);
  return r;
}
}

int KvOS_AttachInterrupt(int irq, void (*handler)(int)) {
  // Attaching does not unmask the line; delivery also needs KvOS_EnableInterrupt.
  return interrupt_call(KVOS_CALL_ATTACH, [&](State &s) { s.handlers[irq] = handler; });
}

int KvOS_DetachInterrupt(int irq) {
  // The mask state stays as it was, so a handler attached later finds the line enabled if it was
  // enabled before.
  return interrupt_call(KVOS_CALL_DETACH, [&](State &s) { s.handlers.erase(irq); });
}

int KvOS_EnableInterrupt(int irq) {
  return interrupt_call(KVOS_CALL_ENABLE, [&](State &s) { s.enabled[irq] = true; });
}

int KvOS_DisableInterrupt(int irq) {
  return interrupt_call(KVOS_CALL_DISABLE, [&](State &s) { s.enabled[irq] = false; });
}

// The arguments are ignored: two calls with the same name create two separate mutexes. Ids start
// at 1, which keeps them apart from the 0 that the other mutex calls return on failure.
int KvOS_CreateMutex(int, const char *, int) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  int id = s.next_mutex++;
  s.mutexes[id] = std::make_shared<OsMutex>();
  return id;
}

// Returns its own reference so that the state lock is free again before the caller waits. Waiting
// with it held would block KvOS_ReleaseMutex, which needs the same lock to look up the id.
static std::shared_ptr<OsMutex> find_mutex(int id) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.mutexes.find(id);
  return it == s.mutexes.end() ? nullptr : it->second;
}

int KvOS_ObtainMutex(int id, uint32_t wait_ms) {
  std::shared_ptr<OsMutex> m = find_mutex(id);
  if (!m) return 0;
  std::unique_lock<std::mutex> l(m->m);
  // The flag is tested before any waiting, so wait_ms 0 is a plain try. Ownership is not recorded:
  // a second obtain by the holder waits too and returns 0 when the time runs out.
  if (!m->cv.wait_for(l, std::chrono::milliseconds(wait_ms), [&] { return !m->held; })) return 0;
  m->held = true;
  return 1;
}

int KvOS_ReleaseMutex(int id) {
  std::shared_ptr<OsMutex> m = find_mutex(id);
  if (!m) return 0;
  {
    std::lock_guard<std::mutex> l(m->m);
    if (!m->held) return 0;
    m->held = false;
  }
  m->cv.notify_one();
  return 1;
}

int KvOS_DeleteMutex(int id) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Only the table entry goes. Threads already waiting keep the object, but a later release by
  // this id finds nothing and returns 0.
  return s.mutexes.erase(id) ? 1 : 0;
}

// The handler installed over the window range holding addr, with addr's
// offset into that range; null where the plain window memory answers.
static const kvos_mmio_ops *mmio_at(const State &s, uint32_t addr, uint32_t *off) {
  const kvos_mmio_ops *m = s.mmio;
  // Unsigned subtraction: an address below the window wraps to a large offset and so fails the
  // range test for a range inside the window.
  uint32_t w = addr - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.window));
  if (!m || w < m->first || w - m->first >= m->size) return nullptr;
  *off = w - m->first;
  return m;
}

uint32_t KvOS_ReadReg32(uint32_t addr) {
  State &s = state();
  uint32_t off;
  // The model is called without the state lock, so it can use kvos_pa_span, which takes it.
  // Alignment is not checked on this path; window_slot does that for plain memory only.
  if (const kvos_mmio_ops *m = mmio_at(s, addr, &off)) return m->read32(m->ctx, off);
  uint32_t v;
  std::memcpy(&v, window_slot(s, addr, 4), 4);
  return v;
}

void KvOS_WriteReg32(uint32_t addr, uint32_t value) {
  State &s = state();
  uint32_t off;
  if (const kvos_mmio_ops *m = mmio_at(s, addr, &off)) {
    m->write32(m->ctx, off, value);
    return;
  }
  std::memcpy(window_slot(s, addr, 4), &value, 4);
}

uint16_t KvOS_ReadReg16(uint32_t addr) {
  State &s = state();
  uint32_t off;
  if (const kvos_mmio_ops *m = mmio_at(s, addr, &off)) return m->read16(m->ctx, off);
  uint16_t v;
  std::memcpy(&v, window_slot(s, addr, 2), 2);
  return v;
}

// Places the data at the end of its pages, against the guard page. For size 100 at next = 0: one
// data page, rounded = 128, off = 4096 - 128 = 3968, guard = 4096, and next becomes 8192. An
// overrun faults from byte 128 on; bytes 100 to 127 are slack.
void *kvos_alloc(uint32_t size, int arena, uint32_t *pa) {
  if (arena < 0 || arena > 1) return nullptr;
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  Arena &a = s.arena[arena];
  // A request for 0 bytes is served as 1, so it still gets an address of its own.
  uint64_t want = size ? size : 1;
  uint64_t pages = (want + kPage - 1) / kPage;
  uint64_t span = (pages + 1) * kPage;  // data pages plus one guard page
  if (a.next + span > a.size) return nullptr;
  uint64_t rounded = (want + 63) & ~uint64_t(63);
  uint32_t off = static_cast<uint32_t>(a.next + pages * kPage - rounded);
  uint32_t guard = static_cast<uint32_t>(a.next + pages * kPage);
  // Both views need the guard, since protection belongs to a mapping and not to the shared pages.
  if (mprotect(a.cached + guard, kPage, PROT_NONE) != 0 ||
      mprotect(a.uncached + guard, kPage, PROT_NONE) != 0)
    die("cannot protect guard page");
  a.next += static_cast<uint32_t>(span);
  // The rounded size is recorded, so kvos_pa_span accepts ranges that reach up to the guard page.
  a.allocs.push_back({off, static_cast<uint32_t>(rounded)});
  if (pa) *pa = a.pa + off;
  return a.cached + off;
}

void kvos_free_all(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  for (Arena &a : s.arena) {
    if (a.next) {
      // The guard pages lie inside the used part and must be opened again, because new allocations
      // start over at offset 0 with other boundaries. The memset fallback below also writes across
      // them.
      mprotect(a.cached, a.next, PROT_READ | PROT_WRITE);
      mprotect(a.uncached, a.next, PROT_READ | PROT_WRITE);
      // Punching a hole drops the pages for both views, so the memory reads as zero afterwards
      // without being written.
      if (fallocate(a.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, a.next) != 0)
        std::memset(a.cached, 0, a.next);
    }
    a.next = 0;
    a.allocs.clear();
  }
}

void *kvos_pa_span(uint32_t pa, uint32_t len, uint32_t *avail) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  Arena *a = arena_of_pa(s, pa);
  if (!a) return nullptr;
  uint32_t off = pa - a->pa;
  for (const Allocation &al : a->allocs) {
    if (off >= al.off && off - al.off < al.size) {
      // Bytes from pa to the end of its allocation. At 100 bytes into one of 128, left is 28: a
      // len of 28 passes and 29 gives null. avail is written only on success.
      uint32_t left = al.size - (off - al.off);
      if (len > left) return nullptr;
      if (avail) *avail = left;
      return a->cached + off;
    }
  }
  return nullptr;
}

uint32_t kvos_window_base(void) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(state().window));
}

void kvos_set_result(enum kvos_call call, int result) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Unknown call numbers are ignored. A result other than 1 makes the matching interrupt call
  // return it and change nothing.
  if (call >= 0 && call < KVOS_CALL_COUNT) s.results[call] = result;
}

int kvos_call_count(enum kvos_call call) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return (call >= 0 && call < KVOS_CALL_COUNT) ? s.counts[call] : 0;
}

int kvos_raise_interrupt(int irq) {
  State &s = state();
  void (*h)(int) = nullptr;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.handlers.find(irq);
    // An unattached or masked interrupt is dropped, not kept for later.
    if (it == s.handlers.end() || !s.enabled[irq]) return 0;
    h = it->second;
    s.enabled[irq] = false;  // the line is masked while its handler runs
  }
  // Called after the lock is released, because a handler that enables its line again takes the
  // same lock. Until someone does so, further interrupts on this line are not delivered.
  h(irq);
  return 1;
}

int kvos_interrupt_enabled(int irq) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.enabled[irq] ? 1 : 0;
}

uint64_t kvos_flush_count(void) { return state().flushes.load(); }
uint64_t kvos_delay_total_us(void) { return state().delay_us.load(); }

// Mutexes and the installed device model are kept as well.
void kvos_reset(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  for (int i = 0; i < KVOS_CALL_COUNT; i++) {
    s.results[i] = 1;
    s.counts[i] = 0;
  }
  s.handlers.clear();
  // With the map empty, all lines count as masked.
  s.enabled.clear();
  s.flushes = 0;
  s.delay_us = 0;
}

void kvos_set_mmio(const struct kvos_mmio_ops *ops) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Only the pointer is stored, so the structure must stay valid until it is replaced or removed
  // with NULL.
  s.mmio = ops;
}

}  // extern "C"
