// Whole blobs (mod packages) to or from one peer over an ICE agent of the channel's own, with
// signalling of its own through the lobby. "VNETXF1" datagrams, little-endian, no padding:
//   DATA: magic, 1, blob id u32, total i64, offset u64, length u16 (at most 1,024), the bytes
//   ACK:  magic, 2, blob id u32, bytes received in order u64
//   FAIL: magic, 3, text length u8 (at most 80), the text without terminator
// One blob is in flight at a time, with at most 16 KiB unacknowledged; the receiver answers
// each chunk with a cumulative ACK and the sender goes back to the acknowledged offset when
// nothing moved for 200 ms. Failures are sticky and carry a short text for the lobby screens.
// Blob buffers are the C library's: queued ones are freed with free(), taken ones the caller
// frees with free().
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/vnet/vnet_ice_agent.h"

#define VNET_ICE_XFER_MAGIC "VNETXF1"
static constexpr int VNET_ICE_XFER_CHUNK = 1024;
static constexpr uint64_t VNET_ICE_XFER_WINDOW = 16384;
static constexpr int VNET_ICE_XFER_QUEUE = 16;
static constexpr int VNET_ICE_XFER_COMPLETED = 4;
static constexpr int VNET_ICE_XFER_FAIL_TEXT = 80;
// The package installer refuses archives above this size, so no incoming blob may be larger.
static constexpr int64_t VNET_ICE_XFER_MAX_TOTAL = 268435456;

struct VNetIceXfer;

// ---- vnet_ice_xfer.cpp ------------------------------------------------------------------
// Creates the channel and its agent and starts gathering. 0, or -1 with *out null.
int vnet_ice_xfer_open(VNetIceXfer** out, const VNetIceConfig* config, VNetIceEmitFn emit, void* user);
// Frees every queued, incoming and completed blob and clears the pointer.
void vnet_ice_xfer_close(VNetIceXfer** channel);
void vnet_ice_xfer_push_signal(VNetIceXfer* channel, const VNetIceSignal* signal);
// One step of the lobby loop; never waits. A step completes at most one incoming blob, so that
// the caller takes it (and sets the limit of the next) before the next one is read.
void vnet_ice_xfer_pump(VNetIceXfer* channel);
// Takes `data` (malloc'd) in every case: 0 when queued, -1 when refused (failed channel, null
// data, an empty blob, 16 already queued) and freed.
int vnet_ice_xfer_queue_blob(VNetIceXfer* channel, void* data, size_t size);
// Nothing queued to send (true for a null channel).
bool vnet_ice_xfer_send_idle(const VNetIceXfer* channel);
// The oldest completed blob, now the caller's; false when none waits.
bool vnet_ice_xfer_take_blob(VNetIceXfer* channel, void** data, size_t* size);
// 0..100 while receiving or sending, -2 once failed, -1 when nothing goes on (or null).
int32_t vnet_ice_xfer_progress(const VNetIceXfer* channel);
// From now on an incoming blob larger than `max_total` bytes (the one being received included)
// fails the channel with `text` ("blob too large" when null or empty): for a receiver that was
// told how much is coming. Never above VNET_ICE_XFER_MAX_TOTAL.
void vnet_ice_xfer_limit_incoming(VNetIceXfer* channel, uint64_t max_total, const char* text);
// True with the failure text once failed.
bool vnet_ice_xfer_failed(const VNetIceXfer* channel, char* text, size_t size);
// Fails the channel ("transfer failed" for a null or empty text) and tells the peer.
void vnet_ice_xfer_fail(VNetIceXfer* channel, const char* text);
// The selected path's kind, "unknown" when none.
void vnet_ice_xfer_path(VNetIceXfer* channel, char* text, size_t size);
uint32_t vnet_ice_xfer_state(const VNetIceXfer* channel);
