// Machine snapshots ("SLTR"), their identity envelope, rollback snapshots with the "RBRS"
// residue, execution-state records, numbered slots and the audio producer cursor.
//
// Every load stages: before the machine stream touches anything, the live machine and the
// game's extra state are saved to an undo image, and a load that fails part-way loads that
// image back, so a refused or failed load leaves the machine exactly as it was.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "core/snapshot_stream.h"
#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "hw/cart/cart.h"
#include "hw/cart/cx4.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/checksum.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_internal.h"
#include "runtime/cpu.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/snapshot_guard.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"

// ---- the residue layout ---------------------------------------------------------------------

static constexpr uint32_t RB_MAGIC = 0;
static constexpr uint32_t RB_VERSION = 4;
static constexpr uint32_t RB_CPU = 8;
static constexpr uint32_t RB_APU_SCHED = 64;
static constexpr uint32_t RB_MACHINE_CLOCK = 16504;
static constexpr uint32_t RB_PACE_ESTIMATE = 16512;
static constexpr uint32_t RB_LAST_SYNC_CYCLES = 16520;
static constexpr uint32_t RB_LAST_SYNC_MASTER = 16528;
static constexpr uint32_t RB_FRAME_START_MASTER = 16536;
static constexpr uint32_t RB_MAIN_CPU_ESTIMATE = 16544;
static constexpr uint32_t RB_FRAME_COUNTER = 16552;
static constexpr uint32_t RB_FRAME_TIME_VALID = 16556;
static constexpr uint32_t RB_BRIDGE = 16560;
static constexpr uint32_t RB_BRIDGE_AREA = 1024;
// The frame driver's resume state "FDRS", in the bridge area's spare bytes after its block.
static constexpr uint32_t RB_DRIVER = 17144;
static constexpr uint32_t RB_MEMSEL = 17584;
static constexpr uint32_t RB_LAST_HDMAEN = 17585;
static constexpr uint32_t RB_APU_DRIVING = 17586;
static constexpr uint32_t RB_REFRESH_PHASE = 17592;
static constexpr uint32_t RB_REFRESH_CHARGED = 17600;
static constexpr uint32_t RB_HDMA_PENDING = 17608;
static constexpr uint32_t RB_PPU = 17616;
static constexpr uint32_t RB_FRAME_CLOCK = 18536;

// CpuState inside the residue, from RB_CPU.
static constexpr uint32_t CS_A = 0;
static constexpr uint32_t CS_X = 2;
static constexpr uint32_t CS_Y = 4;
static constexpr uint32_t CS_SP = 6;
static constexpr uint32_t CS_DP = 8;
static constexpr uint32_t CS_DB = 10;
static constexpr uint32_t CS_PB = 11;
static constexpr uint32_t CS_RETURN_FRAME = 12;
static constexpr uint32_t CS_P = 13;
static constexpr uint32_t CS_FLAGS = 14;  // mf xf e n v z c i d, one byte each
static constexpr uint32_t CS_OPEN_BUS = 23;
static constexpr uint32_t CS_RAM = 24;
static constexpr uint32_t CS_RESERVED0 = 32;
static constexpr uint32_t CS_CLOCK = 40;
static constexpr uint32_t CS_RESERVED1 = 48;
static constexpr uint32_t CS_SIZE = 56;

// The frame driver's record inside the residue, from RB_DRIVER. Residues written before it
// existed hold zeros there.
static constexpr uint32_t FD_MAGIC = 0;
static constexpr uint32_t FD_RESUME_PC = 4;
static constexpr uint32_t FD_WAI_HALTED = 8;
static constexpr uint32_t FD_BOOTED = 9;
static constexpr uint32_t FD_DRIVER = 10;
static constexpr uint32_t FD_SIZE = 11;
static constexpr uint8_t FD_DRIVER_BEAM = 1;
static constexpr uint8_t FD_DRIVER_GENERIC = 2;

// PpuRbResidue inside the residue, from RB_PPU.
static constexpr uint32_t PR_OAM_ADDR = 0;
static constexpr uint32_t PR_OAM_HIGH = 1;
static constexpr uint32_t PR_OAM_SECOND = 2;
static constexpr uint32_t PR_OAM_LATCH = 3;
static constexpr uint32_t PR_HISTORY_LINE = 4;
static constexpr uint32_t PR_PREV_X = 6;
static constexpr uint32_t PR_PREV_ATTR = 264;
static constexpr uint32_t PR_SEEN = 776;
static constexpr uint32_t PR_GLIDE = 792;
static constexpr uint32_t PR_SIZE = 920;

static_assert(RB_CPU + CS_SIZE == RB_APU_SCHED, "CpuState fills residue bytes 8-63");
static_assert(RB_APU_SCHED + sizeof(ApuPortSched) == RB_MACHINE_CLOCK, "port queue ends at 16,504");
static_assert(INTERP_BRIDGE_RB_STATE_SIZE <= RB_BRIDGE_AREA && RB_BRIDGE + RB_BRIDGE_AREA == RB_MEMSEL,
              "the bridge block fits its 1,024 bytes");
static_assert(RB_DRIVER == RB_BRIDGE + INTERP_BRIDGE_RB_STATE_SIZE && RB_DRIVER + FD_SIZE <= RB_MEMSEL,
              "the driver record follows the bridge block inside its area");
static_assert(sizeof(PpuRbResidue) == PR_SIZE && RB_PPU + PR_SIZE == RB_FRAME_CLOCK,
              "PPU block ends at 18,536");
static_assert(RB_FRAME_CLOCK == RTL_RB_RESIDUE_V6_SIZE && RB_FRAME_CLOCK + 32 == RTL_RB_RESIDUE_SIZE,
              "version 6 stops before the frame clock");
static_assert(sizeof(CpuState) == CS_SIZE, "CpuState is 56 bytes");

static const uint8_t RB_MAGIC_BYTES[4] = {'R', 'B', 'R', 'S'};
static const uint8_t SLTR_MAGIC[4] = {'S', 'L', 'T', 'R'};
static const uint8_t FD_MAGIC_BYTES[4] = {'F', 'D', 'R', 'S'};
static const uint8_t CHECK_MAGIC[8] = {'S', 'L', 'T', 'R', 'C', 'H', 'K', 0x01};

static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
static void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
static uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
static uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
static uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

static Cx4* machine_cx4() {
    return g_snes && g_snes->cart ? g_snes->cart->cx4 : nullptr;
}

// ---- residue capture and apply ----------------------------------------------------------------

static void cpu_state_put(uint8_t* p, const CpuState* s) {
    put16(p + CS_A, s->a);
    put16(p + CS_X, s->x);
    put16(p + CS_Y, s->y);
    put16(p + CS_SP, s->sp);
    put16(p + CS_DP, s->dp);
    p[CS_DB] = s->db;
    p[CS_PB] = s->pb;
    p[CS_RETURN_FRAME] = s->return_frame;
    p[CS_P] = s->p;
    const uint8_t flags[9] = {s->mf, s->xf, s->e, s->n, s->v, s->z, s->c, s->i, s->d};
    std::memcpy(p + CS_FLAGS, flags, sizeof flags);
    p[CS_OPEN_BUS] = s->open_bus;
    put64(p + CS_RAM, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s->ram)));
    std::memcpy(p + CS_RESERVED0, s->reserved0, sizeof s->reserved0);
    put64(p + CS_CLOCK, s->clock);
    std::memcpy(p + CS_RESERVED1, s->reserved1, sizeof s->reserved1);
}

// The stored work-RAM pointer is never taken: the live one stays.
static void cpu_state_get(const uint8_t* p, CpuState* s) {
    s->a = get16(p + CS_A);
    s->x = get16(p + CS_X);
    s->y = get16(p + CS_Y);
    s->sp = get16(p + CS_SP);
    s->dp = get16(p + CS_DP);
    s->db = p[CS_DB];
    s->pb = p[CS_PB];
    s->return_frame = p[CS_RETURN_FRAME];
    s->p = p[CS_P];
    uint8_t* const flags[9] = {&s->mf, &s->xf, &s->e, &s->n, &s->v, &s->z, &s->c, &s->i, &s->d};
    for (int i = 0; i < 9; i++) *flags[i] = p[CS_FLAGS + i] ? 1 : 0;
    s->open_bus = p[CS_OPEN_BUS];
    std::memcpy(s->reserved0, p + CS_RESERVED0, sizeof s->reserved0);
    s->clock = get64(p + CS_CLOCK);
    std::memcpy(s->reserved1, p + CS_RESERVED1, sizeof s->reserved1);
}

static void ppu_residue_put(uint8_t* p, const PpuRbResidue* r) {
    p[PR_OAM_ADDR] = r->oam_addr;
    p[PR_OAM_HIGH] = r->oam_high;
    p[PR_OAM_SECOND] = r->oam_second;
    p[PR_OAM_LATCH] = r->oam_latch;
    put16(p + PR_HISTORY_LINE, static_cast<uint16_t>(r->oam_history_line));
    for (int i = 0; i < 128; i++) put16(p + PR_PREV_X + 2 * i, static_cast<uint16_t>(r->oam_prev_x[i]));
    for (int i = 0; i < 128; i++) put32(p + PR_PREV_ATTR + 4 * i, r->oam_prev_attr[i]);
    std::memcpy(p + PR_SEEN, r->oam_seen, sizeof r->oam_seen);
    std::memcpy(p + PR_GLIDE, r->oam_glide, sizeof r->oam_glide);
}

static void ppu_residue_get(const uint8_t* p, PpuRbResidue* r) {
    std::memset(r, 0, sizeof *r);
    r->oam_addr = p[PR_OAM_ADDR];
    r->oam_high = p[PR_OAM_HIGH];
    r->oam_second = p[PR_OAM_SECOND];
    r->oam_latch = p[PR_OAM_LATCH];
    r->oam_history_line = static_cast<int16_t>(get16(p + PR_HISTORY_LINE));
    for (int i = 0; i < 128; i++) r->oam_prev_x[i] = static_cast<int16_t>(get16(p + PR_PREV_X + 2 * i));
    for (int i = 0; i < 128; i++) r->oam_prev_attr[i] = get32(p + PR_PREV_ATTR + 4 * i);
    std::memcpy(r->oam_seen, p + PR_SEEN, sizeof r->oam_seen);
    std::memcpy(r->oam_glide, p + PR_GLIDE, sizeof r->oam_glide);
}

// The registered frame driver's resume state; nothing (zeros) when no frame driver runs the game.
static void driver_state_put(uint8_t* p) {
    const RtlGameInfo* info = g_rtl_game_info;
    uint32_t pc;
    uint8_t wai = 0, driver;
    if (snes_beam_frame_driver_runs(info)) {
        driver = FD_DRIVER_BEAM;
        pc = snes_beam_frame_driver_resume_pc();
        wai = snes_beam_frame_driver_wai_halted() ? 1 : 0;
    } else if (snes_generic_frame_driver_runs(info)) {
        driver = FD_DRIVER_GENERIC;
        pc = snes_generic_frame_driver_resume_pc();
    } else {
        return;
    }
    std::memcpy(p + FD_MAGIC, FD_MAGIC_BYTES, 4);
    put32(p + FD_RESUME_PC, pc & 0xFFFFFF);
    p[FD_WAI_HALTED] = wai;
    p[FD_BOOTED] = pc != 0 ? 1 : 0;
    p[FD_DRIVER] = driver;
}

// Without the tag, or with values no driver could have written, the live state stays.
static void driver_state_get(const uint8_t* p) {
    if (std::memcmp(p + FD_MAGIC, FD_MAGIC_BYTES, 4) != 0) return;
    const uint32_t pc = get32(p + FD_RESUME_PC) & 0xFFFFFF;
    const uint8_t wai = p[FD_WAI_HALTED];
    const uint8_t booted = p[FD_BOOTED];
    if (wai > 1 || booted > 1 || booted != (pc != 0 ? 1 : 0)) return;
    if (p[FD_DRIVER] == FD_DRIVER_BEAM) {
        snes_beam_frame_driver_set_resume_state(pc, wai != 0);
    } else if (p[FD_DRIVER] == FD_DRIVER_GENERIC && wai == 0) {
        snes_generic_frame_driver_set_resume_pc(pc);
    }
}

void rtl_rb_residue_capture(RtlRollbackResidue* out) {
    if (!out) return;
    uint8_t* b = out->bytes;
    std::memset(b, 0, sizeof out->bytes);
    std::memcpy(b + RB_MAGIC, RB_MAGIC_BYTES, 4);
    put32(b + RB_VERSION, RTL_RB_RESIDUE_VERSION);
    cpu_state_put(b + RB_CPU, &g_cpu);
    if (g_snes && g_snes->apu) {
        // ApuPortSched is already the little-endian image of the queue.
        apu_port_sched_save(g_snes->apu, reinterpret_cast<ApuPortSched*>(b + RB_APU_SCHED));
    }
    put64(b + RB_MACHINE_CLOCK, g_snes ? g_snes->clock : 0);
    put64(b + RB_PACE_ESTIMATE, g_apu_pace_cycles_estimate);
    put64(b + RB_LAST_SYNC_CYCLES, g_apu_last_sync_cycles);
    put64(b + RB_LAST_SYNC_MASTER, g_apu_last_sync_master);
    put64(b + RB_FRAME_START_MASTER, g_apu_frame_start_master);
    put64(b + RB_MAIN_CPU_ESTIMATE, g_main_cpu_cycles_estimate);
    put32(b + RB_FRAME_COUNTER, static_cast<uint32_t>(snes_frame_counter));
    b[RB_FRAME_TIME_VALID] = g_apu_frame_time_valid ? 1 : 0;
    interp_bridge_rb_state_save(b + RB_BRIDGE);
    driver_state_put(b + RB_DRIVER);
    b[RB_MEMSEL] = g_memsel;
    b[RB_LAST_HDMAEN] = g_pellory_last_hdmaen;
    b[RB_APU_DRIVING] = g_interp_apu_driving ? 1 : 0;
    uint64_t phase = 0, charged = 0;
    snes_refresh_state_get(&phase, &charged);
    put64(b + RB_REFRESH_PHASE, phase);
    put64(b + RB_REFRESH_CHARGED, charged);
    b[RB_HDMA_PENDING] = g_snes && g_snes->dma ? dma_hdma_pending_init_get(g_snes->dma) : 0;
    if (g_snes && g_snes->ppu) {
        PpuRbResidue ppu;
        ppu_rb_residue_get(g_snes->ppu, &ppu);
        ppu_residue_put(b + RB_PPU, &ppu);
    }
    for (int i = 0; i < 4; i++) put64(b + RB_FRAME_CLOCK + 8 * i, g_apu_frame_clock[i]);
}

void rtl_rb_residue_apply(const RtlRollbackResidue* in) {
    if (!in) return;
    const uint8_t* b = in->bytes;
    cpu_state_get(b + RB_CPU, &g_cpu);
    if (g_snes && g_snes->apu) {
        apu_port_sched_restore(g_snes->apu, reinterpret_cast<const ApuPortSched*>(b + RB_APU_SCHED));
    }
    if (g_snes) g_snes->clock = get64(b + RB_MACHINE_CLOCK);
    g_apu_pace_cycles_estimate = get64(b + RB_PACE_ESTIMATE);
    g_apu_last_sync_cycles = get64(b + RB_LAST_SYNC_CYCLES);
    g_apu_last_sync_master = get64(b + RB_LAST_SYNC_MASTER);
    g_apu_frame_start_master = get64(b + RB_FRAME_START_MASTER);
    g_main_cpu_cycles_estimate = get64(b + RB_MAIN_CPU_ESTIMATE);
    snes_frame_counter = static_cast<int>(get32(b + RB_FRAME_COUNTER));
    g_apu_frame_time_valid = b[RB_FRAME_TIME_VALID] ? 1 : 0;
    interp_bridge_rb_state_load(b + RB_BRIDGE);
    driver_state_get(b + RB_DRIVER);
    g_memsel = b[RB_MEMSEL] ? 1 : 0;
    g_pellory_last_hdmaen = b[RB_LAST_HDMAEN];
    g_interp_apu_driving = b[RB_APU_DRIVING] ? 1 : 0;
    snes_refresh_state_set(get64(b + RB_REFRESH_PHASE), get64(b + RB_REFRESH_CHARGED));
    if (g_snes && g_snes->dma) dma_hdma_pending_init_set(g_snes->dma, b[RB_HDMA_PENDING]);
    if (g_snes && g_snes->ppu) {
        PpuRbResidue ppu;
        ppu_residue_get(b + RB_PPU, &ppu);
        ppu_rb_residue_set(g_snes->ppu, &ppu);
    }
    for (int i = 0; i < 4; i++) g_apu_frame_clock[i] = get64(b + RB_FRAME_CLOCK + 8 * i);
}

static bool residue_header_is(const uint8_t* b, uint32_t version) {
    return std::memcmp(b + RB_MAGIC, RB_MAGIC_BYTES, 4) == 0 && get32(b + RB_VERSION) == version;
}

// ---- the game's hooks ---------------------------------------------------------------------------

static const RtlGameInfo* game() {
    return g_rtl_game_info;
}

static bool precheck_passes() {
    return !game() || !game()->snapshot_precheck || game()->snapshot_precheck();
}

// The game's identity text, or null when it has none.
static const char* game_identity() {
    return game() && game()->snapshot_identity ? game()->snapshot_identity() : nullptr;
}

// The identity save-state files carry: the game's, else the one the program gives its files
// (RtlSetSaveIdentity), else none.
static const char* file_identity() {
    const char* identity = game_identity();
    return identity ? identity : RtlSaveIdentity();
}

// ---- the execution-state record -------------------------------------------------------------------

static RtlRollbackResidue s_loaded_execution;
static bool s_loaded_execution_valid = false;
static bool s_loaded_execution_keeps_clock = false;

void RtlSaveExecutionState(SnapshotStream* stream) {
    if (!stream) return;
    RtlRollbackResidue record;
    RtlApuLock();
    rtl_rb_residue_capture(&record);
    RtlApuUnlock();
    std::memset(record.bytes + RB_CPU + CS_RAM, 0, 8);
    uint32_t length = RTL_RB_RESIDUE_SIZE;
    snapshot_stream_u32(stream, &length);
    snapshot_stream_bytes(stream, record.bytes, sizeof record.bytes);
    cx4_saveload_clock(machine_cx4(), stream);
}

bool RtlLoadExecutionState(SnapshotStream* stream) {
    s_loaded_execution_valid = false;
    if (!stream || snapshot_stream_saving(stream)) return false;
    uint32_t length = 0;
    snapshot_stream_u32(stream, &length);
    if (snapshot_stream_failed(stream)) return false;
    if (length != RTL_RB_RESIDUE_SIZE && length != RTL_RB_RESIDUE_V6_SIZE) return false;
    std::memset(s_loaded_execution.bytes, 0, sizeof s_loaded_execution.bytes);
    snapshot_stream_bytes(stream, s_loaded_execution.bytes, length);
    cx4_saveload_clock(machine_cx4(), stream);
    if (snapshot_stream_failed(stream)) return false;
    s_loaded_execution_keeps_clock = length == RTL_RB_RESIDUE_V6_SIZE;
    s_loaded_execution_valid = residue_header_is(s_loaded_execution.bytes,
                                                 s_loaded_execution_keeps_clock ? 6 : RTL_RB_RESIDUE_VERSION);
    return s_loaded_execution_valid;
}

void RtlApplyExecutionState(void) {
    if (s_loaded_execution_valid) {
        if (s_loaded_execution_keeps_clock) {
            for (int i = 0; i < 4; i++)
                put64(s_loaded_execution.bytes + RB_FRAME_CLOCK + 8 * i, g_apu_frame_clock[i]);
        }
        rtl_rb_residue_apply(&s_loaded_execution);
    }
    s_loaded_execution_valid = false;
}

void rtl_execution_state_load_extra(SnapshotStream* stream, uint32_t) {
    if (!RtlLoadExecutionState(stream)) RtlStateStreamFail(stream);
}

void rtl_execution_state_after_load(uint32_t) {
    RtlApplyExecutionState();
}

// ---- the undo image ---------------------------------------------------------------------------------

// The live machine stream at version 10 and the game's extra state, taken before every load.
// Grown once to the machine's size and then reused, so loads allocate nothing after the first.
static std::vector<uint8_t> s_undo;
static uint64_t s_undo_size = 0;
static uint32_t s_undo_version = RTL_SNAPSHOT_VERSION;
// The pending execution state as it stood before the load.
static RtlRollbackResidue s_undo_execution;
static bool s_undo_execution_valid = false;
static bool s_undo_execution_keeps_clock = false;

// Machine stream and the game's extra state at version 10 into the stream; the lock is held.
static void stream_machine_and_extra(SnapshotStream* s) {
    snes_saveload_set_version(RTL_SNAPSHOT_VERSION);
    snes_saveload(g_snes, s);
    if (game() && game()->save_extra) game()->save_extra(s);
}

// The lock is held. False only when memory for the image cannot be had.
static bool undo_take() {
    s_undo_version = snes_saveload_get_version();
    s_undo_execution_valid = s_loaded_execution_valid;
    s_undo_execution_keeps_clock = s_loaded_execution_keeps_clock;
    if (s_loaded_execution_valid) s_undo_execution = s_loaded_execution;
    for (int attempt = 0; attempt < 2; attempt++) {
        if (!s_undo.empty()) {
            SnapshotMemoryStream ms;
            snapshot_memory_stream_init_save(&ms, s_undo.data(), s_undo.size());
            stream_machine_and_extra(&ms.hdr);
            if (!snapshot_stream_failed(&ms.hdr)) {
                s_undo_size = ms.cursor;
                return true;
            }
        }
        SnapshotMemoryStream count;
        snapshot_memory_stream_init_save(&count, nullptr, 0);
        stream_machine_and_extra(&count.hdr);
        if (snapshot_stream_failed(&count.hdr)) return false;
        // Some slack, so that a game extra that grows a little does not cost a second pass.
        s_undo.assign(static_cast<size_t>(count.cursor + 4096), 0);
    }
    return false;
}

// Loads the undo image back; the lock is held.
static void undo_restore() {
    snes_saveload_set_version(RTL_SNAPSHOT_VERSION);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, s_undo.data(), s_undo_size);
    snes_saveload(g_snes, &ms.hdr);
    if (game() && game()->load_extra && !snapshot_stream_failed(&ms.hdr) &&
        RtlStateBytesRemaining(&ms.hdr) > 0)
        game()->load_extra(&ms.hdr, RTL_SNAPSHOT_VERSION);
    if (snapshot_stream_failed(&ms.hdr))
        platform_diag(nullptr, "[snapshot] the machine could not be put back\n");
    snes_saveload_set_version(s_undo_version);
    s_loaded_execution_valid = s_undo_execution_valid;
    s_loaded_execution_keeps_clock = s_undo_execution_keeps_clock;
    if (s_undo_execution_valid) s_loaded_execution = s_undo_execution;
}

// ---- loading ----------------------------------------------------------------------------------------

enum LoadResult {
    LOAD_OK,
    LOAD_REFUSED,        // refused before anything was touched
    LOAD_STREAM_FAILED,  // failed part-way; the machine was put back
    LOAD_DAMAGED,        // damage found (a check block or an envelope whose length or CRC does
                         // not match, bytes after the state); the machine is as it was
    LOAD_FOREIGN,        // a whole envelope of another identity; refused before anything was touched
};

// ---- the check block of plain snapshot files ----------------------------------------------------

// Appends the check block to the L image bytes at the start of `bytes`.
static void check_block_append(std::vector<uint8_t>* bytes) {
    const uint64_t length = bytes->size();
    uint8_t block[RTL_SNAPSHOT_CHECK_BYTES];
    put64(block, length);
    bytes->insert(bytes->end(), block, block + 8);
    put32(block + 8, crc32_compute(bytes->data(), bytes->size()));
    std::memcpy(block + 12, CHECK_MAGIC, sizeof CHECK_MAGIC);
    bytes->insert(bytes->end(), block + 8, block + RTL_SNAPSHOT_CHECK_BYTES);
}

// The image inside `data`: without a check block the whole of it; with one, the bytes before
// it when its length and CRC match. False for a check block that does not match. `checked`
// tells whether a whole, valid block vouched for the image.
static bool check_block_open(const uint8_t* data, uint64_t size, uint64_t* image_size, bool* checked) {
    *image_size = size;
    *checked = false;
    if (size < RTL_SNAPSHOT_CHECK_BYTES ||
        std::memcmp(data + size - sizeof CHECK_MAGIC, CHECK_MAGIC, sizeof CHECK_MAGIC) != 0)
        return true;
    const uint64_t length = get64(data + size - RTL_SNAPSHOT_CHECK_BYTES);
    if (length != size - RTL_SNAPSHOT_CHECK_BYTES) return false;
    if (crc32_compute(data, static_cast<size_t>(length + 8)) != get32(data + length + 8)) return false;
    *image_size = length;
    *checked = true;
    return true;
}

// A check block that is not at the end but somewhere before it, its length naming its own
// place: a file that was written whole and then had bytes appended.
static bool check_block_buried(const uint8_t* data, uint64_t size) {
    if (size < RTL_SNAPSHOT_CHECK_BYTES) return false;
    const uint8_t* end = data + size;
    for (const uint8_t* at = data + 12; at < end; at++) {
        at = std::search(at, end, CHECK_MAGIC, CHECK_MAGIC + sizeof CHECK_MAGIC);
        if (at == end) break;
        if (get64(at - 12) == static_cast<uint64_t>(at - 12 - data)) return true;
    }
    return false;
}

// Everything that can be checked without touching the machine: precheck, envelope, magic,
// version, the game's minimum version and its verifier. Outputs the unwrapped image, and
// whether a check (the envelope's CRC or a check block) vouched for it.
static LoadResult image_acceptable(const uint8_t* data, uint64_t size, const uint8_t** image,
                                   uint64_t* image_size, uint32_t* version, bool* checked) {
    *checked = true;
    if (!data || !g_snes) return LOAD_REFUSED;
    if (!precheck_passes()) return LOAD_REFUSED;
    const bool guarded = snes_snapshot_guard_present(data, size);
    // A game without an identity of its own still knows the one its program gives the files it
    // writes; a plain image needs none.
    const char* identity = game_identity();
    if (!identity && guarded) identity = RtlSaveIdentity();
    // The envelope carries its own CRC; only plain images have the check block.
    if (!identity && !guarded && !check_block_open(data, size, &size, checked)) return LOAD_DAMAGED;
    if (!snes_snapshot_guard_open(data, size, identity, image, image_size)) {
        // A whole envelope names the game it came from; one whose length or CRC does not match
        // (bytes appended or cut, a byte changed) is damaged, whoever wrote it.
        char other[SNAPSHOT_GUARD_IDENTITY_BYTES];
        if (snes_snapshot_guard_identity(data, size, other)) return LOAD_FOREIGN;
        return guarded ? LOAD_DAMAGED : LOAD_REFUSED;
    }
    if (*image_size < RTL_SNAPSHOT_HEADER_BYTES || std::memcmp(*image, SLTR_MAGIC, 4) != 0)
        return LOAD_REFUSED;
    *version = get32(*image + 4);
    if (*version < RTL_SNAPSHOT_OLDEST_VERSION || *version > RTL_SNAPSHOT_VERSION) return LOAD_REFUSED;
    if (game() && *version < game()->min_snapshot_version) return LOAD_REFUSED;
    if (game() && game()->snapshot_verify && !game()->snapshot_verify(*image, *image_size))
        return LOAD_REFUSED;
    return LOAD_OK;
}

// Bytes after the machine stream belong to the game's extra state; a game that keeps none
// never wrote any, so there they are damage (a file with something appended). An image that no
// check vouched for (a file from before the check block, or one whose block is damaged past
// recognition) is taken only when its stream ends exactly where it does.
static bool stream_end_expected(SnapshotStream* stream, bool checked) {
    const RtlGameInfo* g = game();
    if (checked && g && (g->save_extra || g->load_extra)) return true;
    return RtlStateBytesRemaining(stream) == 0;
}

static void finish_load(uint32_t version) {
    g_snes->clock = g_cpu.clock;
    rtl_mod_audio_stop_all();
    PpuResetWidescreenOamHistory(g_snes->ppu);
    if (game() && game()->after_load) game()->after_load(version);
    rtl_state_generation_raise();
}

// Loads an image that passed image_acceptable. The undo image stays available afterwards.
static LoadResult load_accepted_image(const uint8_t* image, uint64_t size, uint32_t version, bool checked) {
    RtlApuLock();
    if (!undo_take()) {
        RtlApuUnlock();
        platform_diag(nullptr, "[snapshot] no memory to stage the load; machine left as it was\n");
        return LOAD_REFUSED;
    }
    snes_saveload_set_version(version);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, image, size, RTL_SNAPSHOT_HEADER_BYTES);
    snes_saveload(g_snes, &ms.hdr);
    if (game() && game()->load_extra && !snapshot_stream_failed(&ms.hdr) &&
        RtlStateBytesRemaining(&ms.hdr) > 0)
        game()->load_extra(&ms.hdr, version);
    const bool streamed = !snapshot_stream_failed(&ms.hdr);
    const bool ok = streamed && stream_end_expected(&ms.hdr, checked);
    if (ok) {
        rtl_audio_output_restart_locked();
    } else {
        undo_restore();
    }
    RtlApuUnlock();
    if (!ok) return streamed ? LOAD_DAMAGED : LOAD_STREAM_FAILED;
    finish_load(version);
    return LOAD_OK;
}

bool RtlLoadSnapshotFromMemory(const void* data, size_t size) {
    const uint8_t* image;
    uint64_t image_size;
    uint32_t version;
    bool checked;
    if (image_acceptable(static_cast<const uint8_t*>(data), size, &image, &image_size, &version, &checked) !=
        LOAD_OK)
        return false;
    return load_accepted_image(image, image_size, version, checked) == LOAD_OK;
}

// The whole file, refusing anything above the cap and anything but a regular file; false when
// it cannot be read in full.
static bool read_snapshot_file(const char* path, std::vector<uint8_t>* out) {
    if (platform_read_regular_file(path, RTL_SNAPSHOT_FILE_CAP, out)) return true;
    if (errno == EFBIG) {
        platform_diag(nullptr, "[snapshot] %s is larger than %llu bytes; refused\n", path,
                      static_cast<unsigned long long>(RTL_SNAPSHOT_FILE_CAP));
    }
    return false;
}

bool RtlLoadSnapshot(const char* path) {
    if (!path || !g_snes || !precheck_passes()) return false;
    std::vector<uint8_t> bytes;
    if (!read_snapshot_file(path, &bytes) || bytes.empty()) return false;
    const bool plain = !snes_snapshot_guard_present(bytes.data(), bytes.size()) && !game_identity() &&
                       !(game() && game()->snapshot_verify);
    const uint8_t* image;
    uint64_t image_size;
    uint32_t version;
    bool checked;
    LoadResult r = image_acceptable(bytes.data(), bytes.size(), &image, &image_size, &version, &checked);
    if (r == LOAD_OK && !game_identity() && image_size == bytes.size() &&
        check_block_buried(bytes.data(), bytes.size()))
        r = LOAD_DAMAGED;
    if (r == LOAD_REFUSED && plain) {
        if (bytes.size() >= 4 && std::memcmp(bytes.data(), SLTR_MAGIC, 4) == 0)
            std::printf("Save file %s: bad magic/version (legacy StateRecorder format no longer supported)\n",
                        path);
        else
            std::printf("Save file %s is not a save state; it was not loaded\n", path);
    }
    if (r == LOAD_OK) r = load_accepted_image(image, image_size, version, checked);
    if (r == LOAD_DAMAGED) std::printf("Save file %s is damaged; it was not loaded\n", path);
    if (r == LOAD_FOREIGN)
        std::printf("Save file %s was written for another game; it was not loaded\n", path);
    if (r == LOAD_STREAM_FAILED && plain) std::printf("Save read error: %s\n", path);
    return r == LOAD_OK;
}

// ---- saving -----------------------------------------------------------------------------------------

// A snapshot image into the buffer, in the envelope of `identity` when that is not null.
static size_t save_image(void* buffer, size_t capacity, const char* identity) {
    if (!g_snes || !precheck_passes()) return 0;
    uint64_t start = 0;
    if (identity) {
        if (!snes_snapshot_identity_valid(identity)) return 0;
        if (buffer && capacity < SNAPSHOT_GUARD_HEADER_BYTES) return 0;
        start = SNAPSHOT_GUARD_HEADER_BYTES;
    }
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, buffer, capacity, start);
    uint8_t magic[4];
    std::memcpy(magic, SLTR_MAGIC, 4);
    uint32_t version = RTL_SNAPSHOT_VERSION;
    snapshot_stream_bytes(&ms.hdr, magic, 4);
    snapshot_stream_u32(&ms.hdr, &version);
    if (!snapshot_stream_failed(&ms.hdr)) {
        RtlApuLock();
        stream_machine_and_extra(&ms.hdr);
        RtlApuUnlock();
    }
    if (snapshot_stream_failed(&ms.hdr)) return 0;
    if (!identity) return static_cast<size_t>(ms.cursor);
    return static_cast<size_t>(
        snes_snapshot_guard_finish(static_cast<uint8_t*>(buffer), capacity, ms.cursor - start, identity));
}

size_t RtlSaveSnapshotToMemory(void* buffer, size_t capacity) {
    return save_image(buffer, capacity, game_identity());
}

// Written through the shared writer: a temporary of its own, synced and renamed over the file (or
// over the file a link at the path leads to, so the link stays): a failed or interrupted save
// never costs the slot it replaces, and two programs saving one slot never mix their bytes. A
// failure says the system's reason after the path.
static bool write_file_replacing(const char* path, const uint8_t* bytes, size_t size) {
    PlatformReplacement out;
    FILE* f = out.begin(path, 0666, PLATFORM_REPLACE_SYNC | PLATFORM_REPLACE_THROUGH_LINK);
    if (!f) {
        std::printf("Failed fopen for save: %s (%s)\n", path, std::strerror(errno));
        return false;
    }
    if (std::fwrite(bytes, 1, size, f) != size || !out.publish()) {
        std::printf("Save write error: %s (%s)\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

bool RtlSaveSnapshot(const char* path) {
    if (!path || !g_snes || !precheck_passes()) return false;
    const char* identity = file_identity();
    const size_t need = save_image(nullptr, 0, identity);
    if (need == 0) return false;
    std::vector<uint8_t> bytes(need);
    const size_t used = save_image(bytes.data(), bytes.size(), identity);
    if (used == 0) return false;
    bytes.resize(used);
    if (!identity) check_block_append(&bytes);
    return write_file_replacing(path, bytes.data(), bytes.size());
}

uint64_t RtlSnapshotGuestSize(uint32_t* version_out) {
    if (version_out) *version_out = RTL_SNAPSHOT_VERSION;
    if (!g_snes) return 0;
    RtlApuLock();
    const uint32_t version = snes_saveload_get_version();
    const uint8_t e = g_snes->cpu->e;
    snes_saveload_set_version(RTL_SNAPSHOT_VERSION);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, nullptr, 0, RTL_SNAPSHOT_HEADER_BYTES);
    snes_saveload(g_snes, &ms.hdr);
    snes_saveload_set_version(version);
    g_snes->cpu->e = e;
    RtlApuUnlock();
    return snapshot_stream_failed(&ms.hdr) ? 0 : ms.cursor;
}

// ---- rollback snapshots -------------------------------------------------------------------------------

size_t RtlRollbackSnapshotBound(void) {
    uint64_t bound = RTL_ROLLBACK_BOUND;
    if (game() && game()->rollback_extra_bound) bound += game()->rollback_extra_bound();
    return static_cast<size_t>(bound);
}

static constexpr uint64_t RB_TRAILER = 4 + RTL_RB_RESIDUE_SIZE;

size_t RtlRollbackSaveToMemory(void* buffer, size_t capacity) {
    if (!buffer || !g_snes) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint64_t s = RtlSaveSnapshotToMemory(buffer, capacity);
    if (s == 0 || capacity - s < RB_TRAILER) return 0;
    uint64_t n = 0;
    if (game() && game()->rollback_extra_save) {
        const uint64_t room = capacity - s - RB_TRAILER;
        n = game()->rollback_extra_save(out + s, room);
        if (n == 0 || n > room || n > UINT32_MAX) return 0;
    }
    put32(out + s + n, static_cast<uint32_t>(n));
    RtlApuLock();
    rtl_rb_residue_capture(reinterpret_cast<RtlRollbackResidue*>(out + s + n + 4));
    RtlApuUnlock();
    return static_cast<size_t>(s + n + RB_TRAILER);
}

// The live output ring, kept across a rollback load; and its stand-in for ring-blanked saves.
static DspOutputRing s_kept_ring;
static DspOutputRing s_blank_ring_saved;
static const DspOutputRing s_zero_ring = {};
// The game's rollback extra before a rollback load, put back when that load fails.
static std::vector<uint8_t> s_extra_undo;

bool RtlRollbackLoadFromMemory(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || !g_snes || size <= RB_TRAILER) return false;
    const RtlRollbackResidue* residue =
        reinterpret_cast<const RtlRollbackResidue*>(bytes + size - RTL_RB_RESIDUE_SIZE);
    if (!residue_header_is(residue->bytes, RTL_RB_RESIDUE_VERSION)) return false;
    const uint64_t n = get32(bytes + size - RB_TRAILER);
    if (n > size - RB_TRAILER) return false;
    const uint64_t image_bytes = size - RB_TRAILER - n;
    const RtlGameInfo* g = game();
    if (n > 0 && !(g && g->rollback_extra_load)) return false;

    const uint8_t* image;
    uint64_t image_size;
    uint32_t version;
    bool checked;
    if (image_acceptable(bytes, image_bytes, &image, &image_size, &version, &checked) != LOAD_OK)
        return false;

    // What a failure after the machine loaded must put back besides the machine itself.
    RtlRollbackResidue before;
    uint64_t extra_before = 0;
    if (n > 0) {
        if (g->rollback_extra_save && g->rollback_extra_bound) {
            const uint64_t bound = g->rollback_extra_bound();
            if (s_extra_undo.size() < bound) s_extra_undo.resize(static_cast<size_t>(bound));
            extra_before = bound ? g->rollback_extra_save(s_extra_undo.data(), bound) : 0;
            if (extra_before > bound) extra_before = 0;
        }
    }

    const uint64_t generation = RtlStateGeneration();
    Dsp* dsp = rtl_current_dsp();
    RtlApuLock();
    dsp_output_ring_save(dsp, &s_kept_ring);
    if (n > 0) rtl_rb_residue_capture(&before);
    RtlApuUnlock();

    const LoadResult r = load_accepted_image(image, image_size, version, checked);
    rtl_state_generation_set(generation);
    bool ok = r == LOAD_OK;
    if (ok && n > 0 && !g->rollback_extra_load(bytes + image_bytes, n)) {
        // The game refused its extra: the whole machine goes back to where it stood.
        ok = false;
        RtlApuLock();
        undo_restore();
        rtl_rb_residue_apply(&before);
        RtlApuUnlock();
        if (extra_before > 0) g->rollback_extra_load(s_extra_undo.data(), extra_before);
    }
    RtlApuLock();
    dsp_output_ring_restore(dsp, &s_kept_ring);
    if (ok) rtl_rb_residue_apply(residue);
    RtlApuUnlock();
    return ok;
}

// ---- ring-blanked snapshots ---------------------------------------------------------------------------

static void blank_ring_begin() {
    RtlApuLock();
    dsp_output_ring_save(rtl_current_dsp(), &s_blank_ring_saved);
    dsp_output_ring_restore(rtl_current_dsp(), &s_zero_ring);
    RtlApuUnlock();
}

static void blank_ring_end() {
    RtlApuLock();
    dsp_output_ring_restore(rtl_current_dsp(), &s_blank_ring_saved);
    RtlApuUnlock();
}

size_t RtlNetplaySnapshotToMemory(void* buffer, size_t capacity) {
    if (!g_snes) return 0;
    blank_ring_begin();
    const size_t size = RtlRollbackSaveToMemory(buffer, capacity);
    blank_ring_end();
    return size;
}

size_t RtlNetplaySnapshotHashedBytes(size_t size) {
    return size < RTL_RB_RESIDUE_SIZE ? 0 : size - RTL_RB_RESIDUE_SIZE;
}

bool RtlSaveSnapshotRingBlanked(const char* path) {
    if (!g_snes) return false;
    blank_ring_begin();
    const bool ok = RtlSaveSnapshot(path);
    blank_ring_end();
    return ok;
}

// ---- slots and the producer cursor ------------------------------------------------------------------

static constexpr size_t SLOT_PATH_BYTES = 128;

int RtlSaveLoad(int operation, uint32_t slot) {
    RtlEnsureSaveDir();
    char path[SLOT_PATH_BYTES];
    if (RtlSaveSlotPath(static_cast<int32_t>(slot), path, sizeof path) < 0) return 0;
    const bool save = operation == 1;
    std::printf("*** %s slot %d: %s\n", save ? "Saving" : "Loading", static_cast<int32_t>(slot), path);
    host_report_breadcrumb("savestate %s: %s", save ? "save" : "load", path);
    return save ? RtlSaveSnapshot(path) : RtlLoadSnapshot(path);
}

uint32_t RtlAudioProducerCursor(void) {
    Dsp* dsp = rtl_current_dsp();
    if (!dsp) return 0;
    RtlApuLock();
    const uint32_t counter = dsp_output_ring_write(dsp);
    RtlApuUnlock();
    return counter;
}

void RtlAudioRewindProducer(uint32_t counter) {
    Dsp* dsp = rtl_current_dsp();
    if (!dsp) return;
    RtlApuLock();
    dsp_output_ring_set_write(dsp, counter);
    RtlApuUnlock();
}
