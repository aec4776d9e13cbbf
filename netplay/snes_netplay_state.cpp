/*
 * Keeps save slots, SRAM and state loads in step between the host, seat 0, and its guests. Slot
 * helpers read, check and write the files and pack a slot with its picture into one blob. A load
 * is agreed in steps: the host probes with size and hash, transfers the file if a guest lacks it,
 * asks whether all are ready, and then resyncs. That logic reaches the session only through a
 * table of functions, filled in near the end. The pump drives it and has to be called regularly,
 * since probes, transfers and timeouts advance only there.
 */
#include "netplay/snes_netplay_state.h"

#include <cstdio>
#include <cstring>

#include "host/savestate_menu.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_end_reason.h"
#include "netplay/snes_netplay_internal.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

// Slot paths: 128 bytes for reading and writing slot files, 256 for the picture's.
static constexpr size_t SLOT_PATH_BYTES = 128;
static constexpr size_t THUMB_PATH_BYTES = 256;

// Null selects the platform clock; a replacement lets a caller control the cooldown and the
// waiting limit.
static uint32_t (*s_clock)(void) = nullptr;

uint32_t snes_netplay_state_now_ms(void) {
    // Cut to 32 bits, the time wraps after about 49.7 days; the deadline tests below work on
    // differences for that reason.
    return s_clock ? s_clock() : static_cast<uint32_t>(platform_ticks_ms());
}

void snes_netplay_state_set_clock(uint32_t (*now_ms)(void)) {
    s_clock = now_ms;
}

SnesNetplayTransferRoute snes_netplay_transfer_route(uint8_t kind, bool menu_episode) {
    // A pause goes to the menu in any case, a save or load only during a menu episode. The same
    // save kind therefore routes to the menu or to the slot file depending on that flag.
    if (kind == NP_KIND_PAUSE || (menu_episode && (kind == NP_KIND_SAVE || kind == NP_KIND_LOAD)))
        return NP_ROUTE_MENU;
    if (kind == NP_KIND_SRAM) return NP_ROUTE_SRAM;
    // What is left over is treated as a load, including a kind that matches none of the tests.
    return kind == NP_KIND_SAVE ? NP_ROUTE_SAVE : NP_ROUTE_LOAD;
}

static uint32_t get_u32le(const uint8_t* p) {
    // Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a
    // signed int after 24 places. The bytes 78 56 34 12 give 0x12345678 on a machine of either
    // byte order.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static void put_u32le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

int32_t snes_netplay_slot_clamp(int32_t slot) {
    // Slot -3 becomes 0 and slot NP_SLOT_COUNT becomes the last one, so the result is fit to be
    // used as a slot number.
    if (slot < 0) return 0;
    return slot >= NP_SLOT_COUNT ? NP_SLOT_COUNT - 1 : slot;
}

// Checks the numbers of a probe before they are used. Saves and loads are held to the slot count
// of the menu or of the game, the other two kinds have only slot 0, and an unknown kind is
// refused. A size of zero passes.
bool snes_netplay_probe_valid(uint8_t kind, uint32_t slot, uint32_t size, bool in_menu) {
    if (size > NP_STATE_MAX_BYTES) return false;
    switch (kind) {
        case NP_KIND_SAVE:
        case NP_KIND_LOAD: return slot < static_cast<uint32_t>(in_menu ? NP_MENU_SLOT_COUNT : NP_SLOT_COUNT);
        case NP_KIND_SRAM:
        case NP_KIND_PAUSE: return slot == 0;
        default: return false;
    }
}

bool snes_netplay_slot_path(int32_t slot, char* buf, size_t capacity) {
    if (slot < 0 || slot >= NP_SLOT_COUNT) {
        // A caller that ignores the result finds an empty string here, not stale text.
        if (buf && capacity) buf[0] = '\0';
        return false;
    }
    return RtlSaveSlotPath(slot, buf, capacity) >= 0;
}

bool snes_netplay_slot_thumb_path(int32_t slot, char* buf, size_t capacity) {
    char path[SLOT_PATH_BYTES + 64];
    if (!snes_netplay_slot_path(slot, path, sizeof path)) return false;
    const int n = std::snprintf(buf, capacity, "%s.thumb", path);
    // snprintf returns the length it needed, without the terminator, so a result equal to the
    // capacity was already cut. With 16 bytes, a 9-character path plus ".thumb" makes 15 and fits;
    // a 10-character one makes 16 and is refused.
    return n >= 0 && static_cast<size_t>(n) < capacity;
}

// The file whole when it is a regular file of 1..`limit` bytes.
static bool read_whole(const char* path, size_t limit, std::vector<uint8_t>* out) {
    uint64_t size = 0;
    // The limit is tested before the buffer is sized, so an oversized file costs no allocation.
    if (!platform_regular_file_size(path, &size) || size == 0 || size > limit) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out->resize(static_cast<size_t>(size));
    const size_t got = std::fread(out->data(), 1, out->size(), f);
    // A file that grew meanwhile is read no further than its size at the look-up.
    std::fclose(f);
    // A file that shrank since the look-up gives a short read, and the caller gets an empty
    // buffer, not part of a file.
    if (got != out->size()) {
        out->clear();
        return false;
    }
    return true;
}

bool snes_netplay_slot_read(int32_t slot, std::vector<uint8_t>* out) {
    out->clear();
    char path[SLOT_PATH_BYTES];
    return snes_netplay_slot_path(slot, path, sizeof path) && read_whole(path, NP_SLOT_FILE_MAX, out);
}

bool snes_netplay_slot_probe_fields(int32_t slot, uint32_t* size, uint32_t* hash) {
    std::vector<uint8_t> bytes;
    // The outputs are written only when the slot was read, so on failure they keep what the caller
    // put there.
    if (!snes_netplay_slot_read(slot, &bytes)) return false;
    *size = static_cast<uint32_t>(bytes.size());
    *hash = vnet_checksum(bytes.data(), static_cast<int>(bytes.size()));
    return true;
}

bool snes_netplay_slot_write(int32_t slot, const uint8_t* data, size_t size) {
    char path[SLOT_PATH_BYTES];
    if (!snes_netplay_slot_path(slot, path, sizeof path)) {
        platform_diag(nullptr, "snes_netplay: failed to write slot %d (no path)\n", static_cast<int>(slot));
        return false;
    }
    RtlEnsureSaveDir();
    // The file is replaced atomically, so a failed write does not leave a half-written slot
    // behind.
    if (!platform_write_file_atomic(path, data, size)) {
        platform_diag(nullptr, "snes_netplay: failed to write %s\n", path);
        return false;
    }
    platform_diag(nullptr, "snes_netplay: wrote synced save %s (%zu bytes)\n", path, size);
    return true;
}

// Loads the local file straight into the running machine; it tells no peer and does not touch the
// load agreement.
bool snes_netplay_slot_apply(int32_t slot) {
    std::vector<uint8_t> bytes;
    if (!snes_netplay_slot_read(slot, &bytes)) {
        platform_diag(nullptr, "snes_netplay: load slot=%d — local file missing\n", static_cast<int>(slot));
        return false;
    }
    if (!RtlLoadSnapshotFromMemory(bytes.data(), bytes.size())) {
        platform_diag(nullptr, "snes_netplay: load slot=%d — apply failed (%zu bytes)\n",
                      static_cast<int>(slot), bytes.size());
        return false;
    }
    return true;
}

bool snes_netplay_slot_blob_build(int32_t slot, std::vector<uint8_t>* out) {
    out->clear();
    std::vector<uint8_t> bytes;
    if (!snes_netplay_slot_read(slot, &bytes)) return false;
    std::vector<uint8_t> thumb;
    char thumb_path[THUMB_PATH_BYTES];
    // A picture that cannot be read whole is left out: the blob ends after the slot bytes.
    if (snes_netplay_slot_thumb_path(slot, thumb_path, sizeof thumb_path)) {
        read_whole(thumb_path, SLOT_THUMB_FILE_BYTES, &thumb);
    }
    // Layout: magic in bytes 0 to 3, slot size in bytes 4 to 7, then the slot bytes from the
    // header's end, then the picture. The picture has no size field; a reader takes what remains.
    out->resize(NP_SLOT_BLOB_HEADER + bytes.size() + thumb.size());
    put_u32le(out->data(), NP_SLOT_BLOB_MAGIC);
    put_u32le(out->data() + 4, static_cast<uint32_t>(bytes.size()));
    std::memcpy(out->data() + NP_SLOT_BLOB_HEADER, bytes.data(), bytes.size());
    if (!thumb.empty())
        std::memcpy(out->data() + NP_SLOT_BLOB_HEADER + bytes.size(), thumb.data(), thumb.size());
    return true;
}

// The result points into the caller's buffer and copies nothing, so that buffer has to outlive it.
// On refusal the output is left blank.
bool snes_netplay_slot_blob_parse(const uint8_t* data, size_t size, SnesNetplaySlotBlob* out) {
    *out = SnesNetplaySlotBlob{};
    if (!data || size < NP_SLOT_BLOB_HEADER) return false;
    if (get_u32le(data) != NP_SLOT_BLOB_MAGIC) return false;
    const uint32_t n = get_u32le(data + 4);
    // Subtracting the header cannot wrap, because the length was tested above, and comparing with
    // the remainder avoids an overflowing sum. With 10 bytes after the header, a slot size of 12
    // is refused, while 7 leaves a tail of 3.
    if (n == 0 || n > NP_SLOT_FILE_MAX || n > size - NP_SLOT_BLOB_HEADER) return false;
    out->slot_bytes = data + NP_SLOT_BLOB_HEADER;
    out->slot_size = n;
    const size_t tail = size - NP_SLOT_BLOB_HEADER - n;
    if (tail) {
        out->thumb_bytes = out->slot_bytes + n;
        out->thumb_size = tail;
    }
    return true;
}

// The tail is taken only as a whole picture file of the one size the menu draws.
static bool thumb_file_valid(const uint8_t* data, size_t size) {
    // Receives the decoded pixels, which are thrown away; only the verdict counts. Being static it
    // stays off the stack, but two threads must not run this at once.
    static uint32_t s_scratch[static_cast<size_t>(SLOT_THUMB_W) * SLOT_THUMB_H];
    return size == SLOT_THUMB_FILE_BYTES && snes_slot_thumbnail_parse(data, size, s_scratch);
}

bool snes_netplay_slot_blob_store(int32_t slot, const uint8_t* data, size_t size) {
    SnesNetplaySlotBlob blob;
    if (!snes_netplay_slot_blob_parse(data, size, &blob)) {
        platform_diag(nullptr, "snes_netplay: slot blob refused (%zu bytes)\n", size);
        return false;
    }
    char thumb_path[THUMB_PATH_BYTES];
    // The picture's path is worked out before anything is written, so a failure here leaves the
    // stored slot as it was.
    if (!snes_netplay_slot_thumb_path(slot, thumb_path, sizeof thumb_path)) return false;
    if (!snes_netplay_slot_write(slot, blob.slot_bytes, blob.slot_size)) return false;
    // A blob without a picture is complete; a picture file already there is not touched.
    if (!blob.thumb_bytes) return true;
    if (!thumb_file_valid(blob.thumb_bytes, blob.thumb_size)) {
        platform_diag(nullptr, "snes_netplay: slot %d picture refused (%zu bytes); the old one stays\n",
                      static_cast<int>(slot), blob.thumb_size);
        return true;
    }
    // A picture that cannot be written leaves the slot stored all the same.
    if (!platform_write_file_atomic(thumb_path, blob.thumb_bytes, blob.thumb_size)) {
        platform_diag(nullptr, "snes_netplay: failed to write %s\n", thumb_path);
    }
    return true;
}

// Makes the whole SRAM depend on the received data alone: excess input is cut, and a short input
// is padded with zeros so no old bytes survive. With 2,048 bytes of SRAM and 1,000 received, the
// last 1,048 are cleared.
void snes_netplay_sram_copy(uint8_t* sram, size_t sram_size, const uint8_t* data, size_t size) {
    if (!sram || !sram_size) return;
    const size_t n = size < sram_size ? size : sram_size;
    if (n) std::memcpy(sram, data, n);
    if (n < sram_size) std::memset(sram + n, 0, sram_size - n);
}

bool snes_netplay_sram_probe_match(const uint8_t* sram, size_t sram_size, uint32_t size, uint32_t hash) {
    // Different sizes settle the question without computing a checksum.
    if (!sram || !sram_size || sram_size != size) return false;
    return vnet_checksum(sram, static_cast<int>(sram_size)) == hash;
}

int snes_netplay_load_cooldown_ok(SnesNetplayLoad* load, uint32_t now) {
    // Zero means that no cooldown is running.
    if (!load->cooldown_deadline) return 1;
    // The signed difference works across the clock's wrap. With a deadline of 0x10 and a time of
    // 0xFFFFFFF0 the result is -32, so the cooldown still holds.
    if (static_cast<int32_t>(now - load->cooldown_deadline) < 0) return 0;
    load->cooldown_deadline = 0;
    return 1;
}

void snes_netplay_load_committed(SnesNetplayLoad* load, uint32_t now) {
    load->phase = NP_LOAD_NONE;
    load->applied = 0;
    load->waiting_ready = 0;
    load->ready_since = 0;
    const uint32_t deadline = now + NP_LOAD_COOLDOWN_MS;
    // A sum that wraps to exactly 0 would read as no cooldown, so it is stored as 1, one
    // millisecond late.
    load->cooldown_deadline = deadline ? deadline : 1;
}

void snes_netplay_load_wait_ready(SnesNetplayLoad* load, uint32_t now) {
    load->waiting_ready = 1;
    load->ready_since = now;
}

bool snes_netplay_load_wait_expired(const SnesNetplayLoad* load, uint32_t now) {
    // The unsigned difference gives the elapsed time even if the clock wrapped since the wait
    // began.
    return load->phase == NP_LOAD_READY && load->waiting_ready &&
           now - load->ready_since >= NP_LOAD_WAIT_LIMIT_MS;
}

// ---- the load agreement -----------------------------------------------------------------------

static void load_abandon(SnesNetplayLoad* load) {
    // Ends the agreement without a resync. Unlike a commit it starts no cooldown, so the host may
    // ask again at once.
    load->phase = NP_LOAD_NONE;
    load->applied = 0;
    load->waiting_ready = 0;
}

static void load_commit(SnesNetplayLoad* load, const SnesNetplayStateLink* L, uint32_t now) {
    // The resync comes first, and only then does the load state return to idle with its cooldown
    // started.
    L->resync(L->user);
    snes_netplay_load_committed(load, now);
    platform_diag(nullptr, "snes_netplay: load sync committed (hard_resync)\n");
}

// The host applied the slot: every peer is asked whether it is ready too.
static void host_ready(SnesNetplayLoad* load, const SnesNetplayStateLink* L, uint32_t now) {
    load->phase = NP_LOAD_READY;
    load->applied = 1;
    // A size of zero together with the ready hash marks this probe as the ready question; a probe
    // for a file carries its real size.
    if (!L->probe(L->user, NP_KIND_LOAD, static_cast<uint8_t>(load->slot), 0, NP_LOAD_READY_HASH)) {
        platform_diag(nullptr, "snes_netplay: load ready probe failed — forcing resync\n");
        // When the question cannot be sent there is no answer to wait for, so the host commits at
        // once.
        load_commit(load, L, now);
        return;
    }
    snes_netplay_load_wait_ready(load, now);
    platform_diag(nullptr, "snes_netplay: load slot=%d — waiting mutual ready\n",
                  static_cast<int>(load->slot));
}

// Host side, first step. It returns 1 on refusal as well as on success, so the result means that
// the request was dealt with, not that a load has begun.
int snes_netplay_load_request(SnesNetplayLoad* load, const SnesNetplayStateLink* L, int32_t slot, bool busy,
                              uint32_t now) {
    if (busy || load->phase != NP_LOAD_NONE) {
        platform_diag(nullptr, "snes_netplay: load busy\n");
        return 1;
    }
    if (!snes_netplay_load_cooldown_ok(load, now)) {
        platform_diag(nullptr, "snes_netplay: load cooldown\n");
        return 1;
    }
    // Clamped before the narrowing to 8 bits below, which would otherwise turn slot 256 into slot
    // 0.
    slot = snes_netplay_slot_clamp(slot);
    uint32_t size = 0, hash = 0;
    if (!snes_netplay_slot_probe_fields(slot, &size, &hash)) {
        platform_diag(nullptr, "snes_netplay: no save in slot %d\n", static_cast<int>(slot));
        return 1;
    }
    // Only size and hash go out at first, so a file that the guests already have need not be sent.
    if (!L->probe(L->user, NP_KIND_LOAD, static_cast<uint8_t>(slot), size, hash)) {
        platform_diag(nullptr, "snes_netplay: load probe failed\n");
        return 1;
    }
    // The phase changes only after the probe has gone out; the refusals above leave the load idle.
    load->phase = NP_LOAD_PROBING;
    load->slot = slot;
    load->applied = 0;
    load->waiting_ready = 0;
    platform_diag(nullptr, "snes_netplay: host load slot=%d — hash probe (%u bytes)\n",
                  static_cast<int>(slot), size);
    return 1;
}

// Advances the host from probing to either ready or transferring, and from ready to the commit.
// Nothing happens here while a transfer runs: snes_netplay_load_transfer_done takes the load on
// from there.
void snes_netplay_load_host_step(SnesNetplayLoad* load, const SnesNetplayStateLink* L, uint32_t now) {
    uint32_t asked = 0, matched = 0;
    if (load->phase == NP_LOAD_PROBING) {
        if (!L->probe_answered(L->user, &asked, &matched)) return;
        std::vector<uint8_t> bytes;
        if (!snes_netplay_slot_read(load->slot, &bytes)) {
            platform_diag(nullptr, "snes_netplay: load slot=%d — local file missing\n",
                          static_cast<int>(load->slot));
            load_abandon(load);
            return;
        }
        // Both are seat masks. If seats 1 and 2 were asked (binary 110) and only seat 1 matched
        // (010), they differ and the file is sent.
        if (matched == asked) {
            platform_diag(nullptr, "snes_netplay: host load slot=%d — hashes match, skip transfer\n",
                          static_cast<int>(load->slot));
            // The host applies its own state only once the guests have answered. After a transfer
            // the same happens in snes_netplay_load_transfer_done.
            if (!L->load_snapshot(L->user, bytes.data(), bytes.size())) {
                platform_diag(nullptr, "snes_netplay: load slot=%d — apply failed (%zu bytes)\n",
                              static_cast<int>(load->slot), bytes.size());
                load_abandon(load);
                return;
            }
            host_ready(load, L, now);
            return;
        }
        if (!L->send(L->user, NP_KIND_LOAD, static_cast<uint8_t>(load->slot), bytes.data(),
                     static_cast<uint32_t>(bytes.size()))) {
            platform_diag(nullptr, "snes_netplay: state_begin(load) failed\n");
            load_abandon(load);
            return;
        }
        load->phase = NP_LOAD_TRANSFERRING;
        platform_diag(nullptr, "snes_netplay: host load slot=%d — transferring %zu bytes\n",
                      static_cast<int>(load->slot), bytes.size());
        return;
    }
    if (load->phase == NP_LOAD_READY && load->waiting_ready) {
        if (L->probe_answered(L->user, &asked, &matched)) {
            load_commit(load, L, now);
            return;
        }
        if (snes_netplay_load_wait_expired(load, now)) {
            platform_diag(nullptr,
                          "snes_netplay: load slot=%d — no ready answer in %u ms; ending the match\n",
                          static_cast<int>(load->slot), NP_LOAD_WAIT_LIMIT_MS);
            // The load is cleared before the match is ended, so ending the match finds no
            // agreement still open.
            load_abandon(load);
            L->end_match(L->user, SNES_NETPLAY_END_LOAD_TIMEOUT);
        }
    }
}

// Guest side. It answers 1 when its own file matches and could be applied, or 0 to ask for the
// transfer. A return of 0 means that no answer was given.
int snes_netplay_load_guest_probe(SnesNetplayLoad* load, const SnesNetplayStateLink* L, uint8_t slot,
                                  uint32_t size, uint32_t hash, uint32_t now) {
    if (size == 0) {
        if (hash != NP_LOAD_READY_HASH) {
            L->answer(L->user, 1);
            return 1;
        }
        // The ready question gets no answer until this guest has applied the state; a yes would
        // let the host resync while the guest still runs its old state.
        if (load->phase != NP_LOAD_READY || !load->applied) return 0;
        L->answer(L->user, 1);
        load_commit(load, L, now);
        return 1;
    }
    if (!snes_netplay_probe_valid(NP_KIND_LOAD, slot, size, false)) {
        L->answer(L->user, 0);
        return 1;
    }
    // The slot has already been applied in this agreement, so the answer is yes without loading it
    // a second time.
    if (load->phase == NP_LOAD_READY && load->applied && load->slot == slot) {
        L->answer(L->user, 1);
        return 1;
    }
    std::vector<uint8_t> bytes;
    // The cheap size comparison comes before the checksum, and a slot that cannot be read counts
    // as different.
    const bool same = snes_netplay_slot_read(slot, &bytes) && bytes.size() == size &&
                      vnet_checksum(bytes.data(), static_cast<int>(bytes.size())) == hash;
    load->slot = slot;
    load->waiting_ready = 0;
    if (same) {
        if (L->load_snapshot(L->user, bytes.data(), bytes.size())) {
            load->phase = NP_LOAD_READY;
            load->applied = 1;
            platform_diag(nullptr,
                          "snes_netplay: guest load slot=%u — hashes match, applied (skip transfer)\n",
                          static_cast<unsigned>(slot));
            L->answer(L->user, 1);
            return 1;
        }
        platform_diag(
            nullptr,
            "snes_netplay: guest load slot=%u — hash matched but apply failed; requesting transfer\n",
            static_cast<unsigned>(slot));
    } else {
        platform_diag(nullptr, "snes_netplay: guest load slot=%u — hash miss, waiting transfer\n",
                      static_cast<unsigned>(slot));
    }
    // Reached when the file differs and also when it matched but did not load; in both cases the
    // host's copy is awaited.
    load->phase = NP_LOAD_TRANSFERRING;
    load->applied = 0;
    L->answer(L->user, 0);
    return 1;
}

// Ends the transfer on either side. The host then asks whether everyone is ready, while a guest
// waits in the ready phase for that question.
void snes_netplay_load_transfer_done(SnesNetplayLoad* load, const SnesNetplayStateLink* L, bool host,
                                     uint8_t slot, const uint8_t* data, size_t size, uint32_t now) {
    // The file goes to all receivers, so a guest whose own copy matched gets it too and must not
    // load it again.
    if (load->applied) {
        platform_diag(nullptr, "snes_netplay: load slot=%u transfer done (already applied)\n",
                      static_cast<unsigned>(slot));
    } else if (!data || size == 0 || size > NP_SLOT_FILE_MAX || slot >= NP_SLOT_COUNT ||
               !L->load_snapshot(L->user, data, size)) {
        platform_diag(nullptr, "snes_netplay: load snapshot failed (%zu bytes)\n", size);
        load_abandon(load);
        return;
    } else {
        platform_diag(nullptr, "snes_netplay: applied synced load slot=%u (%zu bytes)\n",
                      static_cast<unsigned>(slot), size);
        // A guest keeps the received file, so a later probe for this slot can match. The host read
        // the data from its own slot and has nothing to write.
        if (!host) snes_netplay_slot_write(slot, data, size);
        load->slot = slot;
        load->applied = 1;
    }
    if (host) {
        host_ready(load, L, now);
    } else {
        load->phase = NP_LOAD_READY;
    }
}

// ---- the session side -------------------------------------------------------------------------
// The agreed load and the pushes above over the running session of the game glue.

static bool (*s_snapshot_loader)(const void*, size_t) = nullptr;
// The one agreement of this process; the pump resets it when the session generation changes.
static SnesNetplayLoad s_load;
static uint32_t s_generation;

void snes_netplay_state_set_snapshot_loader(bool (*load)(const void* data, size_t size)) {
    s_snapshot_loader = load;
}

static SnesNetplayGlue& glue(void) {
    return g_snes_netplay;
}

int snes_netplay_session_probe(void*, uint8_t kind, uint8_t slot, uint32_t size, uint32_t hash) {
    // The session call reports success as 0, which is turned into 1 here for the link table.
    return glue().session && vnet_session_state_probe(glue().session, kind, slot, size, hash) == 0 ? 1 : 0;
}

int snes_netplay_session_probe_answered(void*, uint32_t* asked, uint32_t* matched) {
    uint32_t a = 0, answered = 0, m = 0;
    if (!glue().session || !vnet_session_state_probe_replies(glue().session, &a, &answered, &m)) return 0;
    // True only when each seat asked has answered. Asked 110 and answered 010 means still waiting,
    // and the outputs are not written.
    if ((answered & a) != a) return 0;
    *asked = a;
    *matched = m & a;
    // Closes the probe once its masks have been copied out, which is why a caller has to use the
    // result of this one call.
    vnet_session_state_probe_finish(glue().session);
    return 1;
}

void snes_netplay_session_answer(void*, int match) {
    if (glue().session) vnet_session_state_probe_reply(glue().session, match);
}

int snes_netplay_session_send_to(void*, uint8_t kind, uint8_t slot, const uint8_t* data, uint32_t size,
                                 uint32_t receivers) {
    VNetSession* s = glue().session;
    return s && vnet_session_state_begin_to(s, kind, slot, data, size, receivers) == 0 ? 1 : 0;
}

// Starts input handling afresh after a resync: local counters and published words are cleared,
// then the input delay is filled with neutral rows so that no pad state from before the resync is
// played.
void snes_netplay_session_new_epoch(void) {
    SnesNetplayGlue& G = glue();
    if (!G.session) return;
    G.admitted = 0;
    G.staged_for_tick = 0;
    G.staged = 0;
    std::memset(G.published, 0, sizeof G.published);
    // With nothing staged the local sample is the neutral row: pad 0 and the sync bytes.
    VNetInputRow row;
    snes_netplay_host_sample_local(vnet_session_sim_tick(G.session), &row, nullptr);
    vnet_session_prime_delay_inputs(G.session, row.payload, row.payload_length);
    RtlNetplayAudioReset();
}

static int l_send(void* user, uint8_t kind, uint8_t slot, const uint8_t* data, uint32_t size) {
    // All receiver bits are set, so the transfer is not limited to the guests whose hash differed.
    return snes_netplay_session_send_to(user, kind, slot, data, size, ~0u);
}

static int l_load_snapshot(void*, const uint8_t* data, size_t size) {
    if (s_snapshot_loader) return s_snapshot_loader(data, size) ? 1 : 0;
    return RtlLoadSnapshotFromMemory(data, size) ? 1 : 0;
}

static void l_resync(void*) {
    if (!glue().session) return;
    // The hard resync has to run first, because the new epoch reads the session's tick and primes
    // its delay inputs.
    vnet_session_hard_resync(glue().session);
    snes_netplay_session_new_epoch();
}

static void l_end_match(void*, const char* reason) {
    snes_netplay_refuse(reason);
}

// Filled by position, so the entries have to follow the member order of SnesNetplayStateLink. The
// user pointer is null because these functions find the session through the glue.
static const SnesNetplayStateLink kLink = {
    nullptr,
    snes_netplay_session_probe,
    snes_netplay_session_probe_answered,
    snes_netplay_session_answer,
    l_send,
    l_load_snapshot,
    l_resync,
    l_end_match,
};

static bool running(void) {
    return snes_netplay_is_running();
}

// Covers the three users of state transfer: a menu episode, an agreed load and a transfer in the
// session itself.
static bool state_busy(void) {
    return snes_netplay_menu_glue_episode() || s_load.phase != NP_LOAD_NONE ||
           vnet_session_state_busy(glue().session);
}

// Copies the load state into the glue; the agreement works on s_load, so writing to the copies
// does not steer it.
static void mirror_load(void) {
    SnesNetplayGlue& G = glue();
    G.load_phase = s_load.phase;
    G.load_slot = s_load.slot;
    G.load_applied = s_load.applied;
    G.load_cooldown_ms = s_load.cooldown_deadline;
}

// Returns 0 only when no match is running. A 1 means that the request was handled here, even if it
// was ignored or failed.
int snes_netplay_request_save(int32_t slot) {
    if (!running()) return 0;
    if (glue().local_seat != 0) {
        platform_diag(nullptr, "snes_netplay: ignore save (guest; host-only)\n");
        return 1;
    }
    if (state_busy()) {
        platform_diag(nullptr, "snes_netplay: save busy\n");
        return 1;
    }
    slot = snes_netplay_slot_clamp(slot);
    RtlSaveLoad(1, static_cast<uint32_t>(slot));
    RtlWriteSram();
    // The slot file as written, check block and all, so the guest's copy is the same file.
    std::vector<uint8_t> bytes;
    if (!snes_netplay_slot_read(slot, &bytes)) {
        platform_diag(nullptr, "snes_netplay: snapshot serialize failed\n");
        return 1;
    }
    if (!l_send(nullptr, NP_KIND_SAVE, static_cast<uint8_t>(slot), bytes.data(),
                static_cast<uint32_t>(bytes.size()))) {
        // By now the host's own slot file is written, so a transfer that cannot start leaves the
        // save in place on the host alone.
        platform_diag(nullptr, "snes_netplay: state_begin(save) failed\n");
        return 1;
    }
    platform_diag(nullptr, "snes_netplay: host saved; async sync slot=%d (%zu bytes)\n",
                  static_cast<int>(slot), bytes.size());
    return 1;
}

int snes_netplay_request_load(int32_t slot) {
    if (!running()) return 0;
    if (glue().local_seat != 0) {
        platform_diag(nullptr, "snes_netplay: ignore load (guest; host-only)\n");
        return 1;
    }
    // The load phase is left out of this test because snes_netplay_load_request checks it itself.
    const bool busy = snes_netplay_menu_glue_episode() || vnet_session_state_busy(glue().session);
    snes_netplay_load_request(&s_load, &kLink, slot, busy, snes_netplay_state_now_ms());
    mirror_load();
    return 1;
}

// Guest: the host's probe that is not the menu's.
static void guest_probe(uint8_t kind, uint8_t slot, uint32_t size, uint32_t hash, uint32_t now) {
    SnesNetplayGlue& G = glue();
    if (kind == NP_KIND_SRAM) {
        const bool match =
            size <= NP_STATE_MAX_BYTES &&
            snes_netplay_sram_probe_match(g_sram, g_sram ? static_cast<size_t>(g_sram_size) : 0, size, hash);
        // A matching SRAM needs no transfer, so the guest counts as synced from here on.
        if (match) G.sram_synced = 1;
        snes_netplay_session_answer(nullptr, match);
        return;
    }
    if (kind == NP_KIND_LOAD) {
        snes_netplay_load_guest_probe(&s_load, &kLink, slot, size, hash, now);
        return;
    }
    if (kind == NP_KIND_SAVE && snes_netplay_probe_valid(kind, slot, size, false)) {
        uint32_t mine_size = 0, mine_hash = 0;
        // Nothing is written here. A 0 says that this guest's file is absent or different.
        const bool match = snes_netplay_slot_probe_fields(slot, &mine_size, &mine_hash) &&
                           mine_size == size && mine_hash == hash;
        snes_netplay_session_answer(nullptr, match);
        return;
    }
    // Probes that cannot be used are still answered, because the host's probe completes only when
    // each seat asked has replied.
    snes_netplay_session_answer(nullptr, 0);
}

static void sram_done(bool host, const uint8_t* data, size_t size) {
    SnesNetplayGlue& G = glue();
    // Only a guest overwrites its SRAM; the host sent its own. The flags below are set on both
    // sides.
    if (!host && data && g_sram && g_sram_size > 0) {
        snes_netplay_sram_copy(g_sram, static_cast<size_t>(g_sram_size), data, size);
        RtlWriteSram();
        platform_diag(nullptr, "snes_netplay: applied synced SRAM (%zu bytes)\n", size);
    }
    G.sram_synced = 1;
    G.sram_sending = 0;
    G.admitted = 0;
}

static void take_transfer(bool host, uint32_t now) {
    VNetSession* s = glue().session;
    uint8_t kind = 0, slot = 0;
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    if (!vnet_session_state_take_ready(s, &kind, &slot, &blob, &size)) return;
    // The bytes are the session's until the transfer is finished, and a path below may start the
    // next transfer: finish first, work on a copy.
    std::vector<uint8_t> bytes;
    if (blob && size) bytes.assign(blob, blob + size);
    vnet_session_state_finish(s, 0);
    // An empty transfer is dropped, but only after it has been finished in the session.
    if (bytes.empty()) return;
    switch (snes_netplay_transfer_route(kind, snes_netplay_menu_glue_episode())) {
        case NP_ROUTE_MENU:
            snes_netplay_menu_glue_transfer(kind, slot, bytes.data(), bytes.size(), now);
            break;
        case NP_ROUTE_SRAM: sram_done(host, bytes.data(), bytes.size()); break;
        case NP_ROUTE_SAVE:
            // The slot and size come from the other side and are checked before a file is written.
            // The host skips this, as it already has the file.
            if (!host && slot < NP_SLOT_COUNT && bytes.size() <= NP_SLOT_FILE_MAX)
                snes_netplay_slot_write(slot, bytes.data(), bytes.size());
            break;
        case NP_ROUTE_LOAD:
            snes_netplay_load_transfer_done(&s_load, &kLink, host, slot, bytes.data(), bytes.size(), now);
            break;
    }
}

// Host: the start-of-match SRAM push, once per session.
static void host_sram_sync(void) {
    SnesNetplayGlue& G = glue();
    // Either flag ends the attempts for good, whereas a busy state only puts the push off to a
    // later pump.
    if (G.sram_sync_started || G.sram_synced || state_busy()) return;
    // A game without SRAM has nothing to send and counts as synced straight away.
    if (!g_sram || g_sram_size <= 0) {
        G.sram_synced = 1;
        return;
    }
    // Set before the transfer begins and taken back if it cannot start.
    G.sram_sending = 1;
    if (vnet_session_state_begin(G.session, NP_KIND_SRAM, 0, g_sram, static_cast<uint32_t>(g_sram_size)) !=
        0) {
        platform_diag(nullptr, "snes_netplay: state_begin(SRAM) failed\n");
        G.sram_sending = 0;
        G.sram_synced = 1;
        return;
    }
    G.sram_sync_started = 1;
    platform_diag(nullptr, "snes_netplay: syncing host SRAM (%d bytes)\n", static_cast<int>(g_sram_size));
}

// One round of state work: reset on a new session, answer a probe as guest, take a finished
// transfer, and then advance the host's steps.
void snes_netplay_state_pump(void) {
    SnesNetplayGlue& G = glue();
    if (!G.session) return;
    // A new generation means another session, so an agreement left from the previous one is
    // dropped before anything acts on it.
    if (s_generation != G.generation) {
        s_generation = G.generation;
        s_load = SnesNetplayLoad{};
    }
    snes_netplay_menu_glue_sync(G.generation);
    if (!vnet_session_is_running(G.session)) return;
    const bool host = G.local_seat == 0;
    const uint32_t now = snes_netplay_state_now_ms();
    uint8_t kind = 0, slot = 0;
    uint32_t size = 0, hash = 0;
    // The menu sees the probe first, and a negative result means that it is not the menu's. Only
    // then is it answered here, so it is not handled twice.
    if (!host && vnet_session_state_probe_pending(G.session, &kind, &slot, &size, &hash) &&
        snes_netplay_menu_glue_probe(kind, slot, size, hash, now) < 0)
        guest_probe(kind, slot, size, hash, now);
    // Taken before the host step, so a load whose transfer has just completed is already in its
    // ready phase when that step looks at it.
    take_transfer(host, now);
    if (host) {
        snes_netplay_menu_glue_step(now);
        snes_netplay_load_host_step(&s_load, &kLink, now);
        // Tested again because the load step above can end the match when its wait runs out.
        if (G.session) host_sram_sync();
    }
    mirror_load();
}
