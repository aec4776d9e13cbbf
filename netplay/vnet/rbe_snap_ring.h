// The rollback host's snapshot ring: serialized game states keyed by simulation tick. The ring
// owns the buffers (heap, released with free) but not their meaning; the bytes come from and go
// back to the game through a serializer table given on every save and load. When full, a store
// evicts the lowest tick. Every operation is a linear scan over at most 512 slots. A null ring
// is accepted everywhere and gives 0, null or no effect.
#pragma once

#include <cstdint>

static constexpr uint32_t RBE_SNAP_RING_DEFAULT_DEPTH = 40;
static constexpr uint32_t RBE_SNAP_RING_MAX_DEPTH = 512;

struct RbeSnapRing;

struct RbeSnapSerializer {
    void* user;
    // A fresh heap buffer holding the state of `tick`; on success its ownership passes to the
    // ring.
    int (*save)(void* user, uint32_t tick, void** buffer_out, uint64_t* size_out);
    // Restores the state from the bytes; only reads them.
    int (*load)(void* user, uint32_t tick, const void* buffer, uint64_t size);
};

// ---- rbe_snap_ring.cpp ------------------------------------------------------------------
// Depth 0 means 40, above 512 means 512; null when an allocation fails.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
// Takes ownership of `buffer` on success, and also when the ring has no slots (it is freed).
// A null buffer or size 0 is refused and nothing is taken.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, void* buffer, uint64_t size);
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapSerializer* serializer);
int rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapSerializer* serializer);
// The stored bytes without copying; null and size 0 when the tick is not held.
const void* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size_out);
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
// Drops every snapshot of a tick after `tick`; the number dropped.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
// Lowest / highest tick held; 0 for an empty ring (test the count first).
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);
