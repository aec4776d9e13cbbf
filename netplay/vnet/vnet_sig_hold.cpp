/*
 * Keeps copies of early signals in a fixed table, one bucket per peer key, until the caller reads
 * them back by index and drops the key. A bucket's items pointer doubles as its open flag: a key's
 * first push allocates the array, and drop, clear and expire free it and zero the record for
 * reuse. Reading removes nothing, and no call here takes a lock.
 */
#include "netplay/vnet/vnet_sig_hold.h"

#include <cstring>
#include <new>

namespace {

VNetSigHoldBucket* find(VNetSigHold* hold, const char* key) {
    // Free buckets are skipped by their null items, so whatever their key holds cannot match.
    for (VNetSigHoldBucket& b : hold->buckets)
        if (b.items && vnet_sig_hold_key_equal(b.key, key)) return &b;
    return nullptr;
}

const VNetSigHoldBucket* find(const VNetSigHold* hold, const char* key) {
    return find(const_cast<VNetSigHold*>(hold), key);
}

void free_bucket(VNetSigHoldBucket* b) {
    delete[] b->items;
    *b = VNetSigHoldBucket{};
}

}  // namespace

int vnet_sig_hold_key_equal(const char* stored, const char* key) {
    if (!stored || !key) return 0;
    // Compares at most 63 characters, so two long keys that differ only from the 64th on share one
    // bucket.
    return std::strncmp(stored, key, VNET_SIG_HOLD_KEY_TEXT - 1) == 0 ? 1 : 0;
}

int vnet_sig_hold_push(VNetSigHold* hold, const char* key, int seat, const VNetIceSignal* signal,
                       uint64_t now_ms) {
    if (!hold || !key || !key[0] || !signal) return -1;
    VNetSigHoldBucket* b = find(hold, key);
    if (!b) {
        for (VNetSigHoldBucket& free_one : hold->buckets) {
            if (free_one.items) continue;
            free_one.items = new (std::nothrow) VNetSigHoldItem[VNET_SIG_HOLD_ITEMS];
            // A failed allocation leaves the bucket free and b null, so the signal is counted as
            // dropped below.
            if (!free_one.items) break;
            const size_t n = strnlen(key, VNET_SIG_HOLD_KEY_TEXT - 1);
            std::memcpy(free_one.key, key, n);
            free_one.key[n] = '\0';
            free_one.count = 0;
            free_one.opened_ms = now_ms;
            b = &free_one;
            break;
        }
    }
    if (!b || b->count >= VNET_SIG_HOLD_ITEMS) {
        hold->dropped++;
        return -1;
    }
    VNetSigHoldItem& item = b->items[b->count++];
    item.signal = *signal;
    // Guarantees a terminated text even if the caller filled the whole array.
    item.signal.text[VNET_ICE_SIGNAL_TEXT - 1] = '\0';
    item.seat = seat;
    return 0;
}

int vnet_sig_hold_count(const VNetSigHold* hold, const char* key) {
    if (!hold || !key) return 0;
    const VNetSigHoldBucket* b = find(hold, key);
    return b ? b->count : 0;
}

const VNetSigHoldItem* vnet_sig_hold_get(const VNetSigHold* hold, const char* key, int index) {
    if (!hold || !key) return nullptr;
    const VNetSigHoldBucket* b = find(hold, key);
    if (!b || index < 0 || index >= b->count) return nullptr;
    return &b->items[index];
}

void vnet_sig_hold_drop(VNetSigHold* hold, const char* key) {
    if (!hold || !key) return;
    if (VNetSigHoldBucket* b = find(hold, key)) free_bucket(b);
}

void vnet_sig_hold_clear(VNetSigHold* hold) {
    if (!hold) return;
    for (VNetSigHoldBucket& b : hold->buckets)
        if (b.items) free_bucket(&b);
}

void vnet_sig_hold_expire(VNetSigHold* hold, uint64_t now_ms, uint64_t age_ms) {
    if (!hold) return;
    // The first comparison keeps the unsigned subtraction from wrapping when a bucket was opened
    // after now_ms. With age_ms 500, a bucket opened at 1000 survives 1500 and goes at 1501.
    for (VNetSigHoldBucket& b : hold->buckets)
        if (b.items && b.opened_ms <= now_ms && now_ms - b.opened_ms > age_ms) free_bucket(&b);
}
