/*
 * Runs a small deterministic machine behind the rollback driver's callback table and records what
 * the driver did with it. A tick passes through publish, which stores the masked buttons, and then
 * run_tick, which mixes them into the machine and files the digest under the tick. Loading a
 * snapshot restores the machine, while the resim_begin and resim_end pair restores the audio
 * cursor. The order is init, then any change to capture_log, then the table, because init clears
 * that flag and the table reads it once. The table keeps the host's address, so the host must
 * outlive it.
 */
#include "rb_test_host.h"

#include <cstdlib>
#include <cstring>

#include "netplay/vnet/vnet_session.h"

namespace {

RbTestHost* of(void* user) {
    return static_cast<RbTestHost*>(user);
}

// The snapshot serializer copies the machine and the audio cursor as they are.
struct Image {
    RbToyMachine machine;
    uint64_t audio_cursor;
};

// Hands the caller a malloc'd Image through `buffer`. When the allocation fails it returns 0 and
// leaves both outputs untouched. Plain assignment is enough because the machine holds no pointers.
int save_image(void* user, uint32_t, void** buffer, uint64_t* size) {
    auto* image = static_cast<Image*>(std::malloc(sizeof(Image)));
    if (!image) return 0;
    image->machine = of(user)->machine;
    image->audio_cursor = of(user)->audio_cursor;
    *buffer = image;
    *size = sizeof(Image);
    return 1;
}

int load_image(void* user, uint32_t, const void* buffer, uint64_t size) {
    // Refuses a buffer of another size before the machine is touched.
    if (size != sizeof(Image)) return 0;
    // The saved audio cursor is deliberately not restored here: rewinding it is the job of
    // resim_end.
    of(user)->machine = static_cast<const Image*>(buffer)->machine;
    return 1;
}

RbeSnapSerializer serializer(RbTestHost* h) {
    return RbeSnapSerializer{h, save_image, load_image};
}

bool snap_save(void* user, uint32_t tick) {
    const RbeSnapSerializer s = serializer(of(user));
    return rbe_snap_ring_save(of(user)->ring, tick, &s) != 0;
}
bool snap_load(void* user, uint32_t tick) {
    const RbeSnapSerializer s = serializer(of(user));
    return rbe_snap_ring_load(of(user)->ring, tick, &s) != 0;
}
bool snap_has(void* user, uint32_t tick) {
    return rbe_snap_ring_has(of(user)->ring, tick) != 0;
}
bool snap_oldest(void* user, uint32_t* tick) {
    // An empty ring has no oldest tick, so this returns false and leaves *tick alone.
    if (rbe_snap_ring_count(of(user)->ring) == 0) return false;
    *tick = rbe_snap_ring_oldest_tick(of(user)->ring);
    return true;
}
void snap_drop_after(void* user, uint32_t tick) {
    rbe_snap_ring_drop_after(of(user)->ring, tick);
}
void publish(void* user, uint32_t tick, const VNetInputFrame* rows, int seats, int replay) {
    RbTestHost* h = of(user);
    // Seats from `seats` up are cleared, so buttons from an earlier publish with more seats cannot
    // leak into the next run.
    for (int seat = 0; seat < 8; seat++) h->buttons[seat] = seat < seats ? rows[seat].buttons & 0x0FFFu : 0;
    if (replay)
        h->replays++;
    else
        h->published_ticks.push_back(tick);
}
bool run_tick(void* user, uint32_t tick) {
    return rb_test_host_run(of(user), tick);
}
void resim_begin(void* user) {
    // Each run adds 800 to the cursor. Replaying three ticks from a cursor of 8000 takes it to
    // 10400, and resim_end puts it back to 8000.
    of(user)->audio_mark = of(user)->audio_cursor;
    of(user)->in_resim = true;
}
void resim_end(void* user) {
    of(user)->audio_cursor = of(user)->audio_mark;
    of(user)->in_resim = false;
}
uint32_t digest_master(void* user) {
    return rb_test_host_digest(of(user));
}
void digest_parts(void* user, uint32_t out[4]) {
    const RbToyMachine& m = of(user)->machine;
    // The same value as digest_master. The frame counter is covered by this entry alone, so a
    // difference in it leaves the three part digests equal.
    out[0] = rb_test_host_digest(of(user));
    out[1] = vnet_checksum(m.wram, sizeof m.wram);
    out[2] = vnet_checksum(m.apu, sizeof m.apu);
    out[3] = vnet_checksum(m.ppu, sizeof m.ppu);
}
void decode(void*, int, const VNetInputRow* row, VNetInputFrame* out) {
    // Low byte first, as rb_test_row writes it: payload 34 12 (hex) gives 0x1234, and the mask
    // leaves 0x234. A payload shorter than two bytes counts as no buttons.
    const uint16_t word =
        row->payload_length >= 2 ? static_cast<uint16_t>(row->payload[0] | row->payload[1] << 8) : 0;
    out->buttons = word & 0x0FFFu;
    out->stick_x = out->stick_y = 0;
    out->aux0 = out->aux1 = out->aux2 = 0;
}
void sanitize(void*, int, VNetInputFrame* frame) {
    // 0xFFFF means no buttons and has to be tested before masking, which would turn it into all
    // twelve pressed. Other words just lose their top four bits, so 0xF001 becomes 0x001.
    frame->buttons = frame->buttons == 0xFFFFu ? 0 : frame->buttons & 0x0FFFu;
    frame->stick_x = frame->stick_y = 0;
    frame->aux0 = frame->aux1 = frame->aux2 = 0;
}
void neutral(void*, int, VNetInputFrame* out) {
    out->buttons = 0;
    out->stick_x = out->stick_y = 0;
    out->aux0 = out->aux1 = out->aux2 = 0;
}
void admit_sample(void* user, int seat, uint32_t, const VNetInputRow*) {
    if (seat >= 0 && seat < 8) of(user)->samples[seat]++;
}
void boot_noted(void* user) {
    of(user)->boot_noted = true;
}
void return_to_lobby(void* user) {
    of(user)->returned_to_lobby = true;
}
void log_line(void* user, const char* text) {
    of(user)->log.emplace_back(text);
}
uint32_t now(void* user) {
    return of(user)->clock(of(user)->clock_user);
}

}  // namespace

void rb_test_host_init(RbTestHost* h, int seat_count, uint32_t depth, uint32_t (*clock)(void*),
                       void* clock_user) {
    // Only the plain parts can be cleared with memset; the containers in the host are cleared one
    // by one.
    std::memset(&h->machine, 0, sizeof h->machine);
    h->audio_cursor = h->audio_mark = 0;
    h->in_resim = false;
    h->seat_count = seat_count;
    std::memset(h->buttons, 0, sizeof h->buttons);
    // Overwrites the pointer, so a host that is used again needs rb_test_host_free first.
    h->ring = rbe_snap_ring_create(depth);
    h->fault_tick = -1;
    h->clock = clock;
    h->clock_user = clock_user;
    h->capture_log = false;
    h->log.clear();
    h->digests.clear();
    h->published_ticks.clear();
    h->runs = h->replays = 0;
    std::memset(h->samples, 0, sizeof h->samples);
    h->returned_to_lobby = h->boot_noted = false;
}

void rb_test_host_free(RbTestHost* h) {
    rbe_snap_ring_destroy(h->ring);
    h->ring = nullptr;
}

VNetRbHost rb_test_host_table(RbTestHost* h) {
    VNetRbHost t{};
    t.user = h;
    t.snap_save = snap_save;
    t.snap_load = snap_load;
    t.snap_has = snap_has;
    t.snap_oldest = snap_oldest;
    t.snap_drop_after = snap_drop_after;
    t.publish = publish;
    t.run_tick = run_tick;
    t.resim_begin = resim_begin;
    t.resim_end = resim_end;
    t.digest_master = digest_master;
    t.digest_parts = digest_parts;
    t.decode_sample = decode;
    t.sanitize = sanitize;
    t.neutral_row = neutral;
    t.admit_sample = admit_sample;
    t.boot_digest_noted = boot_noted;
    t.request_return_to_lobby = return_to_lobby;
    // Decided when the table is made; changing capture_log later does not affect a table already
    // handed out.
    t.log = h->capture_log ? log_line : nullptr;
    t.now_ms = now;
    return t;
}

bool rb_test_host_run(RbTestHost* h, uint32_t tick) {
    RbToyMachine& m = h->machine;
    // The input word the game glue hands the frame: seat 0, seat 1 above it, two flag bits.
    const uint32_t word =
        h->buttons[0] | (h->seat_count > 1 ? static_cast<uint32_t>(h->buttons[1]) << 12 : 0u) | 0xC0000000u;
    // With buttons 0x001 and 0x002 the word is 0xC0002001. The machine's own frame is mixed in,
    // not `tick`, so held buttons still change the state, and a replay from a restored snapshot
    // repeats the same values.
    uint32_t x = rb_test_mix(word ^ m.frame * 0x9E3779B9u);
    for (int i = 0; i < 16; i++) {
        x = rb_test_mix(x + static_cast<uint32_t>(i));
        // XOR builds on what is already there, so a tick run with wrong input goes on affecting
        // later digests.
        m.wram[x & 0xFFFFu] ^= static_cast<uint8_t>(x >> 16);
    }
    // Seats 2 to 7 do not fit in the word above, so they are mixed in here; with one or two seats
    // the loop does nothing.
    for (int seat = 2; seat < h->seat_count && seat < 8; seat++) {
        const uint32_t y = rb_test_mix(h->buttons[seat] ^ (static_cast<uint32_t>(seat) << 20) ^ m.frame);
        m.wram[y & 0xFFFFu] += static_cast<uint8_t>(y >> 24);
        m.ppu[y >> 8 & 0xFFu] ^= static_cast<uint8_t>(h->buttons[seat]);
    }
    // Slots are reused every 256 frames: frame 300 writes slot 44.
    m.apu[m.frame & 0xFFu] = static_cast<uint8_t>(x);
    m.ppu[x >> 24] += 1;
    m.frame++;
    h->audio_cursor += 800;
    // Compared as 64-bit so that -1 matches no tick, not even 0xFFFFFFFF. The flip comes before
    // the digest is taken, so it shows in this tick's entry, and it happens again when the tick is
    // replayed.
    if (static_cast<int64_t>(tick) == h->fault_tick) m.wram[0x1234] ^= 0x01;
    h->runs++;
    // A replay overwrites the entry, so the map ends up with the digest of the last run of each
    // tick.
    h->digests[tick] = rb_test_host_digest(h);
    return true;
}

uint32_t rb_test_host_digest(const RbTestHost* h) {
    // Reads the raw bytes. The arrays add up to 66048 bytes, so `frame` follows without padding; a
    // new field that brings in padding would put undefined bytes into the digest.
    return vnet_checksum(&h->machine, sizeof h->machine);
}

// Each step can be undone, so different inputs never give the same result; 0 maps to 0.
uint32_t rb_test_mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

uint16_t rb_test_script_buttons(uint32_t seed, int seat, uint32_t tick) {
    const uint32_t lane = rb_test_mix(seed ^ static_cast<uint32_t>(seat) * 0x85EBCA6Bu);
    // The low three bits of the lane set the hold. If they are 2, the hold is 3: ticks 0 to 2
    // share one word and ticks 3 to 5 the next. The result depends on the arguments alone, so two
    // peers with the same seed get the same script.
    const uint32_t hold = 1 + (lane & 7u);
    return static_cast<uint16_t>(rb_test_mix(lane ^ (tick / hold) * 0xC2B2AE35u) & 0x0FFFu);
}

void rb_test_row(uint16_t buttons, VNetInputRow* row) {
    // Sets the length and the first two payload bytes and leaves the rest of the row as it was.
    // The word is not masked here; decode does that.
    row->payload_length = 2;
    row->payload[0] = static_cast<uint8_t>(buttons);
    row->payload[1] = static_cast<uint8_t>(buttons >> 8);
}
