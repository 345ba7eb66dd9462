// Tagged heap blocks and fixed-size block pools.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#define UOIP_MEM_TAG 0x0050414Cu

// Header in front of every block of uoip_allocate_memory.
typedef struct uoip_mem_header {
  uint32_t tag;
  void *base;         // the allocation itself
  size_t total_size;  // requested size + sizeof(header)
  size_t size;        // requested size
} uoip_mem_header;

int uoip_allocate_memory(size_t size, void **result);
int uoip_free_memory(void *block);
int uoip_fill_memory(void *block, size_t length, int value);

#define UOIPMM_MAX_BLKS 64  // slots; at most UOIPMM_MAX_BLKS - 1 used

// Block descriptors are scatter-gather entries: {address, length}.
typedef struct iovec uoipmm_blk;

typedef struct uoipmm_pool {
  uint32_t blk_size;
  uint32_t total_blks;
  void *blks[UOIPMM_MAX_BLKS];
  uint32_t free_count;
  void *free_stack[UOIPMM_MAX_BLKS];
  pthread_mutex_t mutex;
} uoipmm_pool;

int uoipmm_init(uoipmm_pool *pool, uint32_t blk_size, uint32_t count);
int uoipmm_destroy(uoipmm_pool *pool);
int uoipmm_alloc_blks(uoipmm_pool *pool, uoipmm_blk *blks, uint32_t n);
// Returning more blocks than the pool owns is refused (-1), nothing changes.
int uoipmm_free_blk(uoipmm_pool *pool, const uoipmm_blk *blk);
int uoipmm_free_blk_array(uoipmm_pool *pool, const uoipmm_blk *blks, uint32_t n);
