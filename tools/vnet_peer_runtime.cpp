/*
 * Adapts one emulated machine to the callback table a rollback driver calls through. The table's
 * user pointer is the RbRuntimeHost, and callbacks that need state recover it from there. For a
 * tick, publish stores the masked buttons, then run_tick feeds them to one frame and files a state
 * digest under that tick. Replayed ticks belong between resim_begin and resim_end, which keep them
 * out of the live audio drain. Work RAM and PPU memory are read through globals, not through the
 * host.
 */
#include "vnet_peer_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/rtl_services.h"
#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "hw/ppu/ppu.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

RbRuntimeHost* of(void* user) {
    return static_cast<RbRuntimeHost*>(user);
}

// Serializes into scratch first because the size is known only afterwards, then passes on a malloc
// copy of exactly that size. Nothing here frees the copy, so ownership goes with *buffer. On
// failure the outputs stay untouched.
int save_image(void* user, uint32_t, void** buffer, uint64_t* size) {
    RbRuntimeHost* h = of(user);
    const size_t written = RtlRollbackSaveToMemory(h->scratch.data(), h->scratch.size());
    if (written == 0) return 0;
    void* copy = std::malloc(written);
    if (!copy) return 0;
    std::memcpy(copy, h->scratch.data(), written);
    *buffer = copy;
    *size = written;
    return 1;
}

int load_image(void*, uint32_t, const void* buffer, uint64_t size) {
    return RtlRollbackLoadFromMemory(buffer, static_cast<size_t>(size)) ? 1 : 0;
}

// Callers hold the result in a local and pass its address, so it is valid only during that ring
// call.
RbeSnapSerializer serializer(RbRuntimeHost* h) {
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
    if (rbe_snap_ring_count(of(user)->ring) == 0) return false;
    *tick = rbe_snap_ring_oldest_tick(of(user)->ring);
    return true;
}
void snap_drop_after(void* user, uint32_t tick) {
    rbe_snap_ring_drop_after(of(user)->ring, tick);
}
void publish(void* user, uint32_t, const VNetInputFrame* rows, int seats, int) {
    RbRuntimeHost* h = of(user);
    // Seats past the published count are zeroed so that earlier buttons can't linger. The mask
    // keeps 12 bits, which the packing in rb_runtime_host_run relies on: 0xF003 is stored as
    // 0x003.
    for (int seat = 0; seat < 8; seat++) h->buttons[seat] = seat < seats ? rows[seat].buttons & 0x0FFFu : 0;
}
bool run_tick(void* user, uint32_t tick) {
    return rb_runtime_host_run(of(user), tick);
}
void resim_begin(void* user) {
    // There is one mark per host, so replays must not nest: a second begin would overwrite the
    // position resim_end returns to.
    of(user)->audio_mark = RtlAudioProducerCursor();
    of(user)->in_resim = true;
}
void resim_end(void* user) {
    RtlAudioRewindProducer(of(user)->audio_mark);
    of(user)->in_resim = false;
}
uint32_t digest_master(void* user) {
    return rb_runtime_host_digest(of(user));
}
// Work RAM, audio RAM, and the PPU's memories (VRAM, CGRAM, OAM).
void part_digests(const RbRuntimeHost* h, uint32_t out[3]) {
    out[0] = crc32_compute(g_ram, SNES_WRAM_SIZE);
    out[1] =
        h->machine && h->machine->apu ? crc32_compute(h->machine->apu->ram, sizeof h->machine->apu->ram) : 0;
    // One running CRC covers all four memories, inverted once at the end. Without a PPU the result
    // is ~0xFFFFFFFF, which is 0, like the audio fallback above.
    uint32_t ppu = 0xFFFFFFFFu;
    if (g_ppu) {
        ppu = crc32_update(ppu, g_ppu->vram, sizeof g_ppu->vram);
        ppu = crc32_update(ppu, g_ppu->cgram, sizeof g_ppu->cgram);
        ppu = crc32_update(ppu, g_ppu->oam, sizeof g_ppu->oam);
        ppu = crc32_update(ppu, g_ppu->oam_hi, sizeof g_ppu->oam_hi);
    }
    out[2] = ~ppu;
}
uint32_t master_of(const uint32_t parts[3]) {
    return ~crc32_update(0xFFFFFFFFu, parts, 3 * sizeof parts[0]);
}
// Slot 0 equals digest_master for the same state; slots 1 to 3 show which memory group differs.
void digest_parts(void* user, uint32_t out[4]) {
    part_digests(of(user), out + 1);
    out[0] = master_of(out + 1);
}
void decode(void*, int, const VNetInputRow* row, VNetInputFrame* out) {
    // The low byte comes first: bytes 0x34, 0x12 give 0x1234, masked to 0x234. A payload under two
    // bytes counts as no buttons.
    const uint16_t word =
        row->payload_length >= 2 ? static_cast<uint16_t>(row->payload[0] | row->payload[1] << 8) : 0;
    out->buttons = word & 0x0FFFu;
    out->stick_x = out->stick_y = 0;
    out->aux0 = out->aux1 = out->aux2 = 0;
}
void sanitize(void*, int, VNetInputFrame* frame) {
    // 0xFFFF is tested before masking, since the mask alone would turn it into all twelve buttons
    // held.
    frame->buttons = frame->buttons == 0xFFFFu ? 0 : frame->buttons & 0x0FFFu;
    frame->stick_x = frame->stick_y = 0;
    frame->aux0 = frame->aux1 = frame->aux2 = 0;
}
void neutral(void*, int, VNetInputFrame* out) {
    out->buttons = 0;
    out->stick_x = out->stick_y = 0;
    out->aux0 = out->aux1 = out->aux2 = 0;
}
void return_to_lobby(void* user) {
    of(user)->returned_to_lobby = true;
}
uint32_t now(void* user) {
    return of(user)->clock(nullptr);
}

}  // namespace

bool rb_runtime_host_start(RbRuntimeHost* h, const std::string& rom_path, int seat_count, uint32_t depth,
                           uint32_t (*clock)(void*), std::string* error) {
    FILE* f = std::fopen(rom_path.c_str(), "rb");
    if (!f) {
        *error = "cannot read " + rom_path;
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) h->rom.insert(h->rom.end(), chunk, chunk + n);
    std::fclose(f);
    // Static so that the pointer from title.c_str() stays valid after this function returns.
    static std::string title;
    const size_t slash = rom_path.find_last_of('/');
    title = slash == std::string::npos ? rom_path : rom_path.substr(slash + 1);
    RtlMachineStart start;
    // Taken after the last insert, since growing the vector can move its storage.
    start.rom = h->rom.data();
    start.rom_size = h->rom.size();
    start.rom_path = rom_path.c_str();
    start.game = snes_beam_frame_driver_game_info(title.c_str());
    start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
    RtlMachineFailure failure = RTL_MACHINE_OK;
    h->machine = rtl_machine_start(&start, &failure);
    if (!h->machine) {
        *error =
            failure == RTL_MACHINE_BAD_ROM ? "not a loadable ROM: " + rom_path : "cannot create the machine";
        return false;
    }
    h->scratch.resize(RtlRollbackSnapshotBound());
    h->audio.resize(2 * DSP_RING_FRAMES);
    h->ring = rbe_snap_ring_create(depth);
    h->seat_count = seat_count;
    h->clock = clock;
    return h->ring != nullptr;
}

void rb_runtime_host_stop(RbRuntimeHost* h) {
    rbe_snap_ring_destroy(h->ring);
    h->ring = nullptr;
    if (h->machine) rtl_machine_stop(h->machine);
    h->machine = nullptr;
}

VNetRbHost rb_runtime_host_table(RbRuntimeHost* h) {
    VNetRbHost t{};
    // The table holds a bare pointer, so the host must outlive it and stay at the same address.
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
    t.request_return_to_lobby = return_to_lobby;
    t.now_ms = now;
    return t;
}

bool rb_runtime_host_run(RbRuntimeHost* h, uint32_t tick) {
    // Seat 0 in bits 0-11, seat 1 in bits 12-23, both controllers present.
    const uint32_t word =
        h->buttons[0] | (h->seat_count > 1 ? static_cast<uint32_t>(h->buttons[1]) << 12 : 0u) | 0xC0000000u;
    // With two seats holding 0x001 and 0x002, the word is 0x001 | 0x2000 | 0xC0000000 =
    // 0xC0002001.
    RtlRunFrame(word);
    // Live output is taken as a device would; a replay's stays for the rewind to drop.
    Dsp* dsp = h->machine && h->machine->apu ? h->machine->apu->dsp : nullptr;
    if (dsp && !h->in_resim) {
        RtlApuLock();
        dsp_getSamples(dsp, h->audio.data(), static_cast<int32_t>(DSP_RING_FRAMES));
        RtlApuUnlock();
    }
    // Assigned by tick, so a replayed tick replaces the digest of its earlier run.
    h->digests[tick] = rb_runtime_host_digest(h);
    return true;
}

uint32_t rb_runtime_host_digest(const RbRuntimeHost* h) {
    uint32_t parts[3];
    part_digests(h, parts);
    return master_of(parts);
}
