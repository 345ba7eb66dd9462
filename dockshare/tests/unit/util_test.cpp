// Logging, work queue, tagged blocks and block pools.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dbg_printf.h"
#include "os_workqueue.h"
#include "test_support.h"
#include "uoip_mem.h"
#include "uoip_time.h"

namespace {

// One row of the table: what is passed to dbg_printf, and whether and how long the line reaches
// the callback.
struct DbgCase {
  uint32_t level;
  uint32_t mask;
  size_t length;  // characters of the text
  bool delivered;
  size_t delivered_length;
};

class DbgPrintf : public ::testing::TestWithParam<DbgCase> {};

TEST_P(DbgPrintf, LevelMaskAndLength) {
  const DbgCase& c = GetParam();
  LogCapture log;
  // Level and flags are process-wide, so they are put back to the defaults that the table's
  // expectations assume.
  __atomic_store_n(&g_dbg_trace_level, UOIP_DBG_DEFAULT_LEVEL, __ATOMIC_RELAXED);
  __atomic_store_n(&g_dbg_trace_flags, UOIP_DBG_DEFAULT_FLAGS, __ATOMIC_RELAXED);
  std::string text(c.length, 'x');
  testing::internal::CaptureStderr();
  dbg_printf(c.level, c.mask, "%s", text.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  auto lines = log.lines();
  if (c.delivered) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), c.delivered_length);
    // A delivered line must leave stderr untouched, even when it was cut.
    EXPECT_TRUE(err.empty());
  } else {
    EXPECT_TRUE(lines.empty());
  }
  // Separates the two ways a line can go missing. A filtered one, such as level 4, may vanish
  // quietly; one that passes the filter but has length 0 or 1025 must report an error on stderr.
  bool filtered = c.level > UOIP_DBG_DEFAULT_LEVEL || (c.mask & UOIP_DBG_DEFAULT_FLAGS) == 0;
  if (!filtered && !c.delivered) {
    EXPECT_NE(err.find("dbg_printf error"), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DbgPrintf,
    ::testing::Values(DbgCase{3, 0x20, 10, true, 10},        // progress of any module passes
                      DbgCase{4, 0x20, 10, false, 0},        // detail dropped by default
                      DbgCase{1, 0x1, 10, true, 10},         // failures pass
                      DbgCase{3, 0x400, 10, false, 0},       // module not in the flags
                      DbgCase{3, 0x80000000, 5, true, 5},    // protocol traces are in the flags
                      DbgCase{3, 0x40, 5, true, 5},          // set in the flags, used by nobody
                      DbgCase{3, 0x2, 1023, true, 1023},     // fits whole
                      DbgCase{3, 0x2, 1024, true, 1023},     // cut to 1023
                      DbgCase{3, 0x2, 0, false, 0},          // empty text is an error
                      DbgCase{3, 0x2, 1025, false, 0},       // needs more room: error
                      DbgCase{3, 0x2, 5000, false, 0}));

TEST(DbgPrintfTest, NoCallbackDropsLine) {
  g_LoggingFunc = nullptr;
  // The return value is the length of the formatted text, 5 for "line\n", even though nobody
  // receives it.
  EXPECT_EQ(dbg_printf(1, 0x1, "line\n"), 5);
}

// Four threads write 100 lines each, and 400 must arrive. The threads are joined before the count,
// and the order between them is left open.
TEST(DbgPrintfTest, ConcurrentCallers) {
  LogCapture log;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([t] {
      for (int i = 0; i < 100; i++) dbg_printf(3, 0x2, "t%d %d\n", t, i);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(log.lines().size(), 400u);
}

// Work queue.
struct Item {
  // Has to stay the first member: record casts the os_work_item pointer straight back to Item.
  os_work_item head;
  int id;
  std::vector<int>* order;
  os_workqueue* q;
  Item* child;
};

// Runs on the queue's worker, so order needs no lock as long as the test reads it after
// os_workqueue_stop. Queuing the child from here exercises an enqueue made by the worker itself.
void record(os_work_item* it) {
  Item* i = reinterpret_cast<Item*>(it);
  i->order->push_back(i->id);
  if (i->child) os_workqueue_enqueue(i->q, &i->child->head);
}

TEST(WorkQueue, RunsInOrderAndItemsQueuedByItemsRunAfter) {
  os_workqueue q;
  ASSERT_EQ(os_workqueue_start(&q), 0);
  std::vector<int> order;
  Item child{{nullptr, nullptr, record}, 99, &order, &q, nullptr};
  std::vector<Item> items(5);
  // Item 1 carries the child. When it runs, 2, 3 and 4 are already waiting, so 99 lands behind
  // them and the expected order is 0, 1, 2, 3, 4, 99.
  for (int i = 0; i < 5; i++) items[i] = Item{{nullptr, nullptr, record}, i, &order, &q, i == 1 ? &child : nullptr};
  // The worker is held by a first item until everything is queued, so the
  // child is queued after items 2 to 4.
  static std::atomic<int> gate;
  // Set again on each run, since a static keeps the value 1 from an earlier repetition in the same
  // process.
  gate = 0;
  os_work_item hold{nullptr, nullptr, [](os_work_item*) {
                      while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }};
  ASSERT_EQ(os_workqueue_enqueue(&q, &hold), 0);
  for (auto& i : items) ASSERT_EQ(os_workqueue_enqueue(&q, &i.head), 0);
  // The clock starts before the gate opens, so the measured time covers waking the worker, running
  // all items and stopping.
  auto t0 = std::chrono::steady_clock::now();
  gate = 1;
  // The items and order live on this stack, so the stop must have finished before order is read or
  // the function returns.
  ASSERT_EQ(os_workqueue_stop(&q), 0);  // drains everything, the child too
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
  EXPECT_LT(took, std::chrono::milliseconds(900));  // no 1-second wake-up needed
}

// Null arguments give -1 from start, stop and enqueue alike. A stopped queue still accepts another
// stop but refuses new items, so a caller must check the enqueue result before waiting for an item
// to run.
TEST(WorkQueue, RefusesNullAndStoppedQueues) {
  os_workqueue q;
  os_work_item it{nullptr, nullptr, record};
  EXPECT_EQ(os_workqueue_start(nullptr), -1);
  EXPECT_EQ(os_workqueue_stop(nullptr), -1);
  EXPECT_EQ(os_workqueue_enqueue(nullptr, &it), -1);
  ASSERT_EQ(os_workqueue_start(&q), 0);
  EXPECT_EQ(os_workqueue_enqueue(&q, nullptr), -1);
  EXPECT_EQ(os_workqueue_stop(&q), 0);
  EXPECT_EQ(os_workqueue_enqueue(&q, &it), -1);  // worker not running
  EXPECT_EQ(os_workqueue_stop(&q), 0);           // a second stop is harmless
}

struct WorkerCheck {
  os_work_item head;
  os_workqueue* q;
  // Starts at -1, which is neither answer of os_workqueue_on_worker, so an item that did not run
  // can't pass for a 0 or a 1.
  std::atomic<int> on_worker{-1};
};

TEST(WorkQueue, KnowsItsWorker) {
  os_workqueue q;
  ASSERT_EQ(os_workqueue_start(&q), 0);
  WorkerCheck w;
  w.head = {nullptr, nullptr, [](os_work_item* it) {
              WorkerCheck* c = reinterpret_cast<WorkerCheck*>(it);
              c->on_worker = os_workqueue_on_worker(c->q);
            }};
  w.q = &q;
  // Asked from the test thread while the worker is running, the answer has to be 0; the item asks
  // the same question from the worker and expects 1.
  EXPECT_EQ(os_workqueue_on_worker(&q), 0);
  ASSERT_EQ(os_workqueue_enqueue(&q, &w.head), 0);
  // Stopping drains the queue, so the item has stored its answer by the next line.
  os_workqueue_stop(&q);
  EXPECT_EQ(w.on_worker.load(), 1);
}

TEST(WorkQueue, ConcurrentProducers) {
  os_workqueue q;
  ASSERT_EQ(os_workqueue_start(&q), 0);
  std::atomic<int> runs{0};
  struct Counted {
    os_work_item head;
    std::atomic<int>* runs;
  };
  // Sized once and not grown afterwards, because the queue keeps pointers into the elements.
  std::vector<Counted> items(400);
  for (auto& c : items) c = Counted{{nullptr, nullptr, [](os_work_item* it) {
                                       ++*reinterpret_cast<Counted*>(it)->runs;
                                     }},
                                    &runs};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&, t] {
      // Each thread has its own block of 100 items, so no item is queued twice: thread 2 at i = 5
      // queues items[205].
      for (int i = 0; i < 100; i++) os_workqueue_enqueue(&q, &items[t * 100 + i].head);
    });
  for (auto& t : ts) t.join();
  os_workqueue_stop(&q);
  EXPECT_EQ(runs.load(), 400);
}

// Times and deadlines.
struct TimeCase {
  const char* name;
  int64_t start_s, start_ns, add_ns;
  int64_t end_s, end_ns;
};

// For the several-seconds case, 900000000 + 2200000000 is 3100000000 ns: 3 s carry over and
// 100000000 ns stay, so 5 s becomes 8 s. Going back, 5 s less 2.5 s gives 2 s and 500000000 ns.
TEST(Time, AddStaysNormalisedAndDiffUndoesIt) {
  const TimeCase cases[] = {
      {"within the second", 5, 100, 200, 5, 300},
      {"carry into the seconds", 5, 999999999, 1, 6, 0},
      {"several seconds and a carry", 5, 900000000, 2200000000LL, 8, 100000000},
      {"back within the second", 5, 300, -200, 5, 100},
      {"borrow from the seconds", 5, 100, -200, 4, 999999900},
      {"several seconds back", 5, 0, -2500000000LL, 2, 500000000},
      {"nothing", 7, 42, 0, 7, 42},
  };
  for (const TimeCase& c : cases) {
    struct timespec t = {time_t(c.start_s), long(c.start_ns)};
    // The add changes t in place, so the start is kept for the difference, which must give back
    // add_ns in one direction and its negative in the other.
    const struct timespec start = t;
    uoip_timespec_add_ns(&t, c.add_ns);
    EXPECT_EQ(int64_t(t.tv_sec), c.end_s) << c.name;
    EXPECT_EQ(int64_t(t.tv_nsec), c.end_ns) << c.name;
    EXPECT_EQ(uoip_timespec_diff_ns(&t, &start), c.add_ns) << c.name;
    EXPECT_EQ(uoip_timespec_diff_ns(&start, &t), -c.add_ns) << c.name;
  }
}

TEST(Time, DeadlinesOnEitherClock) {
  for (clockid_t clock : {CLOCK_MONOTONIC, CLOCK_REALTIME}) {
    struct timespec now, t;
    // Read before the deadline is set, so the distance can't come out below 60000 ms, however long
    // the thread is paused in between.
    clock_gettime(clock, &now);
    uoip_deadline_in(&t, clock, 60000);
    EXPECT_GE(uoip_timespec_diff_ns(&t, &now), 60000 * UOIP_NSEC_PER_MS);
    EXPECT_LT(t.tv_nsec, UOIP_NSEC_PER_SEC);
    EXPECT_FALSE(uoip_deadline_passed(&t, clock));
    // A deadline of 0 ms must count as passed at once, even if the clock still reads the same
    // instant; a negative one lies in the past.
    uoip_deadline_in(&t, clock, 0);
    EXPECT_TRUE(uoip_deadline_passed(&t, clock));
    uoip_deadline_in(&t, clock, -1);
    EXPECT_TRUE(uoip_deadline_passed(&t, clock));
  }
}

// Tagged blocks.
TEST(TaggedMemory, AllocateFillFree) {
  // A non-null marker, so that a refused call which wrote null to the output would show.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(uoip_allocate_memory(0, &p), 3);
  EXPECT_EQ(p, reinterpret_cast<void*>(1));  // nothing written
  EXPECT_EQ(uoip_allocate_memory(10, nullptr), 3);
  ASSERT_EQ(uoip_allocate_memory(100, &p), 0);
  // The header sits directly in front of the pointer handed out, so stepping back by one header
  // reaches it. size is what was asked for, and total_size adds the header.
  const uoip_mem_header* h = static_cast<const uoip_mem_header*>(p) - 1;
  EXPECT_EQ(h->tag, UOIP_MEM_TAG);
  EXPECT_EQ(h->size, 100u);
  EXPECT_EQ(h->total_size, 100u + sizeof(uoip_mem_header));
  EXPECT_EQ(uoip_fill_memory(p, 100, 0xAB), 0);
  // Index 99 is the last of the 100 bytes, which shows the fill reached the end of the block.
  EXPECT_EQ(static_cast<unsigned char*>(p)[99], 0xAB);
  EXPECT_EQ(uoip_fill_memory(p, 0, 1), 3);
  EXPECT_EQ(uoip_fill_memory(nullptr, 5, 1), 3);
  EXPECT_EQ(uoip_free_memory(p), 0);
  EXPECT_EQ(uoip_free_memory(nullptr), 3);
}

TEST(TaggedMemory, ForeignBlockIsRefused) {
  // Zeroed and large enough that looking for a header in front of raw + 32 still reads inside the
  // allocation. The refused free leaves the block alone, so the test releases it itself.
  char* raw = static_cast<char*>(calloc(1, 64));
  EXPECT_EQ(uoip_free_memory(raw + 32), 3);  // the word 16 bytes before is no tag
  free(raw);
}

// Block pools.
struct PoolInit {
  uint32_t count;
  int result;
};

class PoolInitTable : public ::testing::TestWithParam<PoolInit> {};

TEST_P(PoolInitTable, BlockCounts) {
  uoipmm_pool pool;
  EXPECT_EQ(uoipmm_init(&pool, 256, GetParam().count), GetParam().result);
  if (GetParam().result == 0) {
    EXPECT_EQ(pool.total_blks, GetParam().count);
    EXPECT_EQ(pool.free_count, GetParam().count);
  } else {
    // A refused init leaves total_blks at 0, and the destroy below runs on that pool too.
    EXPECT_EQ(pool.total_blks, 0u);
  }
  uoipmm_destroy(&pool);
}

INSTANTIATE_TEST_SUITE_P(Table, PoolInitTable,
                         ::testing::Values(PoolInit{0, -1}, PoolInit{1, 0}, PoolInit{3, 0}, PoolInit{63, 0},
                                           PoolInit{64, -1}, PoolInit{1000, -1}));

TEST(Pool, AllOrNothingAndLifo) {
  uoipmm_pool pool;
  ASSERT_EQ(uoipmm_init(&pool, 128, 3), 0);
  uoipmm_blk d[4] = {};
  EXPECT_EQ(uoipmm_alloc_blks(&pool, d, 4), -1);  // 3 free, 4 asked: none taken
  EXPECT_EQ(pool.free_count, 3u);
  EXPECT_EQ(d[0].iov_base, nullptr);
  uoipmm_blk a, b;
  ASSERT_EQ(uoipmm_alloc_blks(&pool, &a, 1), 0);
  ASSERT_EQ(uoipmm_alloc_blks(&pool, &b, 1), 0);
  EXPECT_EQ(a.iov_len, 128u);
  EXPECT_NE(a.iov_base, b.iov_base);
  // Returned in the order a, b, so b ends up on top of the stack.
  uoipmm_blk back[2] = {a, b};
  ASSERT_EQ(uoipmm_free_blk_array(&pool, back, 2), 0);
  uoipmm_blk next;
  ASSERT_EQ(uoipmm_alloc_blks(&pool, &next, 1), 0);
  EXPECT_EQ(next.iov_base, b.iov_base);  // the last returned comes out first
  // Puts b back on top, so the stack is again b over a for the two-block request that follows.
  uoipmm_free_blk(&pool, &next);
  // Top of the stack is descriptor 0.
  uoipmm_blk two[2];
  ASSERT_EQ(uoipmm_alloc_blks(&pool, two, 2), 0);
  EXPECT_EQ(two[0].iov_base, b.iov_base);
  EXPECT_EQ(two[1].iov_base, a.iov_base);
  uoipmm_free_blk_array(&pool, two, 2);
  EXPECT_EQ(uoipmm_destroy(&pool), 0);
}

TEST(Pool, OverfillingFreeIsRefused) {
  uoipmm_pool pool;
  ASSERT_EQ(uoipmm_init(&pool, 64, 2), 0);
  uoipmm_blk a;
  ASSERT_EQ(uoipmm_alloc_blks(&pool, &a, 1), 0);
  // The same block twice: with 1 free and 2 coming back the pool would hold 3 of its 2 blocks. The
  // whole array is refused, so free_count stays at 1.
  uoipmm_blk twice[2] = {a, a};
  EXPECT_EQ(uoipmm_free_blk_array(&pool, twice, 2), -1);  // only one is out
  EXPECT_EQ(pool.free_count, 1u);
  EXPECT_EQ(uoipmm_free_blk(&pool, &a), 0);
  EXPECT_EQ(uoipmm_free_blk(&pool, &a), -1);  // nothing is out any more
  EXPECT_EQ(pool.free_count, 2u);
  testing::internal::CaptureStderr();
  uoipmm_destroy(&pool);
  // Both blocks are home again, so the destroy has nothing to warn about.
  EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
}

TEST(Pool, DestroyWarnsWhenBlocksAreOut) {
  uoipmm_pool pool;
  ASSERT_EQ(uoipmm_init(&pool, 64, 2), 0);
  uoipmm_blk a;
  ASSERT_EQ(uoipmm_alloc_blks(&pool, &a, 1), 0);
  testing::internal::CaptureStderr();
  // Block a is deliberately still out, which gives the 2 total and 1 free in the warning.
  uoipmm_destroy(&pool);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: uoipmm_destroy total_blks 2 total_free 1"),
            std::string::npos);
}

TEST(Pool, ConcurrentTakeAndReturn) {
  uoipmm_pool pool;
  ASSERT_EQ(uoipmm_init(&pool, 64, 8), 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 1000; i++) {
        uoipmm_blk b[2];
        // Each thread holds at most 2 blocks, so four threads can just use up the 8. Only a
        // successful take is returned, and the count of 8 at the end shows that none was lost or
        // returned twice.
        if (uoipmm_alloc_blks(&pool, b, 2) == 0) uoipmm_free_blk_array(&pool, b, 2);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(pool.free_count, 8u);
  uoipmm_destroy(&pool);
}

}  // namespace
