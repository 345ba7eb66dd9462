// Tagged heap blocks and fixed-size block pools.
#include "uoip_mem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dbg_printf.h"
#include "uoip_status.h"

// Offers single heap blocks with a header in front, and pools that lend equal blocks from a stack
// of free pointers. uoip_allocate_memory returns the address just past the header, and
// uoip_free_memory steps back over it to check the tag and find the base. A pool is filled by
// uoipmm_init, lends and takes back blocks under its mutex and is released by uoipmm_destroy.
// After initialisation, a total_blks of 0 marks a pool without blocks or mutex, and the other pool
// calls test it before locking.
int uoip_allocate_memory(size_t size, void **result) {
  if (size == 0 || !result) return UOIP_STATUS_INVALID_PARAMETERS;
  *result = nullptr;
  size_t total = size + sizeof(uoip_mem_header);
  // The sum can wrap: SIZE_MAX plus the header gives one less than the header size, which is below
  // size and is refused.
  if (total < size) return UOIP_STATUS_NO_MEMORY;
  void *base = malloc(total);
  if (!base) return UOIP_STATUS_NO_MEMORY;
  uoip_mem_header *h = static_cast<uoip_mem_header *>(base);
  h->tag = UOIP_MEM_TAG;
  h->base = base;
  h->total_size = total;
  h->size = size;
  *result = h + 1;
  return STATUS_SUCCESS;
}

// The block must come from uoip_allocate_memory, because the bytes just before it are read as the
// header.
int uoip_free_memory(void *block) {
  if (!block) return UOIP_STATUS_INVALID_PARAMETERS;
  uoip_mem_header *h = static_cast<uoip_mem_header *>(block) - 1;
  if (h->tag != UOIP_MEM_TAG) return UOIP_STATUS_INVALID_PARAMETERS;
  h->tag = 0;  // a second free of the same block is refused
  free(h->base);
  return STATUS_SUCCESS;
}

int uoip_fill_memory(void *block, size_t length, int value) {
  if (!block || length == 0) return UOIP_STATUS_INVALID_PARAMETERS;
  memset(block, value, length);
  return STATUS_SUCCESS;
}

int uoipmm_init(uoipmm_pool *pool, uint32_t blk_size, uint32_t count) {
  if (!pool) return -1;
  memset(pool, 0, sizeof *pool);
  int status = 0;
  if (count < 1 || count > UOIPMM_MAX_BLKS - 1) {
    status = -1;
  } else {
    for (uint32_t i = 0; i < count; i++) {
      // malloc(0) may return null, which would look like a failure, so a zero size asks for one
      // byte.
      void *b = malloc(blk_size ? blk_size : 1);
      if (!b) {
        fprintf(stderr, "uoipmm_init failed %d \n", (int)i);
        for (uint32_t j = 0; j < i; j++) free(pool->blks[j]);
        // Leaves total_blks at 0, so uoipmm_destroy neither frees these blocks again nor touches a
        // mutex that was never initialised.
        memset(pool, 0, sizeof *pool);
        status = -1;
        break;
      }
      pool->blks[i] = b;
      pool->free_stack[pool->free_count++] = b;
      pool->total_blks++;
    }
    if (status == 0) {
      pthread_mutex_init(&pool->mutex, nullptr);
      pool->blk_size = blk_size;
    }
  }
  dbg_printf(3, UOIP_DBG_UTIL, "%s -- total_blks %d blk_size %d status: %d \n", __func__,
             (int)pool->total_blks, (int)pool->blk_size, status);
  return status;
}

int uoipmm_destroy(uoipmm_pool *pool) {
  if (!pool) return 0;
  if (pool->free_count != pool->total_blks)
    fprintf(stderr, "Warning: %s total_blks %d total_free %d \n", "uoipmm_destroy",
            (int)pool->total_blks, (int)pool->free_count);
  if (pool->total_blks) pthread_mutex_destroy(&pool->mutex);
  for (uint32_t i = 0; i < pool->total_blks; i++) free(pool->blks[i]);
  memset(pool, 0, sizeof *pool);
  dbg_printf(3, UOIP_DBG_UTIL, "%s status: %d \n", __func__, 0);
  return 0;
}

// Gives all n blocks or none: with 3 free, a request for 4 returns -1 and takes nothing.
int uoipmm_alloc_blks(uoipmm_pool *pool, uoipmm_blk *blks, uint32_t n) {
  if (!pool || !blks || pool->total_blks == 0) return -1;
  int status = -1;
  pthread_mutex_lock(&pool->mutex);
  if (n <= pool->free_count) {
    for (uint32_t i = 0; i < n; i++) {
      blks[i].iov_base = pool->free_stack[--pool->free_count];
      blks[i].iov_len = pool->blk_size;
    }
    status = 0;
  }
  pthread_mutex_unlock(&pool->mutex);
  return status;
}

// Only the number of blocks is checked, so the caller must hand back blocks taken from this same
// pool.
int uoipmm_free_blk_array(uoipmm_pool *pool, const uoipmm_blk *blks, uint32_t n) {
  if (!pool || !blks || pool->total_blks == 0) return -1;
  int status = -1;
  pthread_mutex_lock(&pool->mutex);
  // More returns than the pool has blocks out would overrun the free stack.
  if (n <= pool->total_blks - pool->free_count) {
    for (uint32_t i = 0; i < n; i++) pool->free_stack[pool->free_count++] = blks[i].iov_base;
    status = 0;
  }
  pthread_mutex_unlock(&pool->mutex);
  if (status != 0)
    dbg_printf(1, UOIP_DBG_UTIL, "%s: pool overfilled, %u blocks refused\n", __func__, n);
  return status;
}

int uoipmm_free_blk(uoipmm_pool *pool, const uoipmm_blk *blk) {
  return uoipmm_free_blk_array(pool, blk, 1);
}
