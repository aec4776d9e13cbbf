/*
 * Keeps a bounded set of state snapshots, each a heap buffer filed under its tick, so an earlier
 * tick can be loaded again. Saving has the serializer produce a buffer, which the ring then owns
 * and releases with free; loading finds the tick by linear scan and hands the bytes back to the
 * serializer. Slots are in no tick order, because drops leave holes that later stores reuse. There
 * is no locking here, so callers must not change a ring while another thread uses it.
 */
#include "netplay/vnet/rbe_snap_ring.h"

#include <cstdlib>

namespace {

struct Slot {
    int32_t used;
    uint32_t tick;
    void* buffer;  // owned
    uint64_t size;
};

}  // namespace

struct RbeSnapRing {
    Slot* slots;
    uint32_t depth;
    // Equals the number of used slots; store relies on this to know that a free slot exists.
    uint32_t count;
    uint32_t cursor;  // where the search for a free slot begins
};

namespace {

Slot* find(const RbeSnapRing* ring, uint32_t tick) {
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick == tick) return &ring->slots[i];
    return nullptr;
}

// Leaves the cursor alone, so the hole is found when a later search wraps round to it.
void release(RbeSnapRing* ring, Slot* s) {
    std::free(s->buffer);
    *s = Slot{};
    --ring->count;
}

// Neither frees the old buffer nor touches count; the caller must have done both.
void fill(Slot* s, uint32_t tick, void* buffer, uint64_t size) {
    s->used = 1;
    s->tick = tick;
    s->buffer = buffer;
    s->size = size;
}

}  // namespace

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
    if (depth == 0) depth = RBE_SNAP_RING_DEFAULT_DEPTH;
    if (depth > RBE_SNAP_RING_MAX_DEPTH) depth = RBE_SNAP_RING_MAX_DEPTH;
    auto* ring = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!ring) return nullptr;
    ring->slots = static_cast<Slot*>(std::calloc(depth, sizeof(Slot)));
    if (!ring->slots) {
        std::free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    std::free(ring->slots);
    std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        // Unused slots hold null, which free ignores.
        std::free(ring->slots[i].buffer);
        ring->slots[i] = Slot{};
    }
    ring->count = 0;
    ring->cursor = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) {
    return ring ? ring->depth : 0;
}
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) {
    return ring ? ring->count : 0;
}
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) {
    return ring && find(ring, tick);
}

// Takes ownership of the buffer once the argument checks pass; when they fail it returns 0 and the
// buffer stays with the caller.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, void* buffer, uint64_t size) {
    if (!ring || !buffer || size == 0) return 0;
    if (ring->depth == 0) {
        std::free(buffer);
        return 0;
    }
    // A tick stored again replaces its buffer in place, so no tick is held twice and count and
    // cursor stay put.
    if (Slot* s = find(ring, tick)) {
        std::free(s->buffer);
        s->buffer = buffer;
        s->size = size;
        return 1;
    }
    uint32_t at = ring->depth;
    if (ring->count < ring->depth) {
        for (uint32_t k = 0; k < ring->depth; ++k) {
            const uint32_t i = (ring->cursor + k) % ring->depth;
            if (!ring->slots[i].used) {
                at = i;
                break;
            }
        }
        ++ring->count;
    } else {
        // Full: the lowest tick goes; among equals, the one furthest along the array.
        at = 0;
        // With depth 3 holding 5, 6, 7, storing 8 overwrites 5 and count stays 3. A new tick older
        // than all the others still evicts the lowest.
        for (uint32_t i = 1; i < ring->depth; ++i)
            if (ring->slots[i].tick <= ring->slots[at].tick) at = i;
        std::free(ring->slots[at].buffer);
    }
    fill(&ring->slots[at], tick, buffer, size);
    ring->cursor = (at + 1) % ring->depth;
    return 1;
}

int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapSerializer* serializer) {
    if (!ring || !serializer || !serializer->save) return 0;
    void* buffer = nullptr;
    uint64_t size = 0;
    if (!serializer->save(serializer->user, tick, &buffer, &size)) return 0;
    if (!buffer || size == 0) {
        std::free(buffer);  // handed over with no bytes in it
        return 0;
    }
    return rbe_snap_ring_store(ring, tick, buffer, size);
}

int rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapSerializer* serializer) {
    if (!ring || !serializer || !serializer->load) return 0;
    const Slot* s = find(ring, tick);
    if (!s || !s->buffer) return 0;
    return serializer->load(serializer->user, tick, s->buffer, s->size) ? 1 : 0;
}

// The pointer is borrowed: it dies once that tick is stored again, evicted, dropped or cleared.
const void* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size_out) {
    const Slot* s = ring ? find(ring, tick) : nullptr;
    if (size_out) *size_out = s ? s->size : 0;
    return s ? s->buffer : nullptr;
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
    Slot* s = ring ? find(ring, tick) : nullptr;
    if (!s) return 0;
    release(ring, s);
    return 1;
}

// Keeps the given tick itself: with 10, 11, 12 held, dropping after 10 removes two.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        if (ring->slots[i].used && ring->slots[i].tick > tick) {
            release(ring, &ring->slots[i]);
            ++dropped;
        }
    }
    return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
    if (!ring) return 0;
    // Lets a stored tick 0 count as found. An empty ring also returns 0, so check count to tell
    // them apart.
    bool any = false;
    uint32_t t = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        const Slot& s = ring->slots[i];
        if (!s.used || (any && s.tick >= t)) continue;
        t = s.tick;
        any = true;
    }
    return t;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
    if (!ring) return 0;
    uint32_t t = 0;
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > t) t = ring->slots[i].tick;
    return t;
}
