// The runtime's entry layer: the game's registration record and the frame step, resets and
// pads; the APU port bridge that keeps CPU port traffic in step with the APU's own clock and
// the audio output the host's audio thread pulls; the save root and the SRAM file.
//
// Units: 357,368 master clocks and 17,088 APU cycles make one frame; the S-DSP output ring
// runs at a nominal 32,040 Hz.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnapshotStream;
struct CpuState;

extern "C" {

constexpr uint64_t RTL_FRAME_MASTER_CLOCKS = 357368;
constexpr uint64_t RTL_FRAME_APU_CYCLES = 17088;
constexpr int32_t RTL_APU_SYNC_BOUND = 1048576;
// Unread ring frames the audio output aims to keep queued.
constexpr uint32_t RTL_AUDIO_TARGET_FRAMES = 2136;
constexpr double RTL_AUDIO_SOURCE_RATE = 32040.0;
constexpr int RTL_APU_OBSERVER_CAP = 8;
// Text buffer of the save root, terminator included.
constexpr size_t RTL_SAVE_ROOT_BYTES = 96;
// Text buffer of the save files' identity, terminator included.
constexpr size_t RTL_SAVE_IDENTITY_BYTES = 32;

// The game's callback record: 18 pointer-sized slots in this order; any slot may be null.
// The game owns it (normally a constant); the runtime keeps only the pointer.
struct RtlGameInfo {
    const char* title;
    const void* reserved1;  // never read
    void (*run_frame)(void);
    void (*draw_ppu_frame)(void);  // called by the host, never by the frame step
    const void* reserved4;         // never read
    const char* save_prefix;       // slot file names
    void (*save_extra)(SnapshotStream* stream);
    void (*load_extra)(SnapshotStream* stream, uint32_t version);
    void (*after_load)(uint32_t version);
    void (*soft_reset)(void);
    void (*reset)(void);  // the last step of RtlReset
    uint32_t tier2_default;
    uint32_t min_snapshot_version;
    uint64_t (*rollback_extra_bound)(void);
    uint64_t (*rollback_extra_save)(uint8_t* dst, uint64_t capacity);
    int (*rollback_extra_load)(const uint8_t* src, uint64_t size);
    const char* (*snapshot_identity)(void);
    bool (*snapshot_verify)(const uint8_t* image, uint64_t size);
    bool (*snapshot_precheck)(void);
};
static_assert(sizeof(RtlGameInfo) == 18 * sizeof(void*), "RtlGameInfo is 18 pointer-sized slots");

// A write observer swallows the write when it returns nonzero; a read observer claims the byte
// (and may rewrite it) when it returns nonzero.
typedef int (*RtlApuPortObserver)(uint16_t addr, uint8_t value);
typedef int (*RtlApuPortReadObserver)(uint16_t addr, uint8_t* value);

extern const RtlGameInfo* g_rtl_game_info;
// Nonzero while the host runs hidden run-ahead frames.
extern uint8_t g_rtl_speculative_frame;

// APU frame pacing; the rollback residue saves all of it.
// Port writes are stamped on the current frame's timeline while this is set.
extern uint8_t g_apu_frame_time_valid;
extern uint64_t g_apu_frame_start_master;
// Extended frame timing: [0] master clock at frame start, [1] cycle base (the previous frame's
// APU target), [2] this frame's APU target, [3] cycles credited to the last finished frame.
extern uint64_t g_apu_frame_clock[4];
extern uint8_t g_extended_frame_timing;
// Estimated CPU time spent reading APU ports and all I/O, 256 per access (bus accessors).
extern uint64_t g_apu_pace_cycles_estimate;
extern uint64_t g_main_cpu_cycles_estimate;
// The part of the port-read estimate already turned into owed APU cycles, and the master clock
// of that conversion or the last pace sync.
extern uint64_t g_apu_last_sync_cycles;
extern uint64_t g_apu_last_sync_master;

// Audio output state shared with snapshot loads; touched only under the APU lock.
extern uint8_t g_audio_fast_forward;
extern int g_audio_recovery_frames;     // calls left that trim the ring after fast-forward
extern int g_audio_recovery_remaining;  // output frames left in the recovery ramp
extern int16_t g_audio_recovery_anchor_l;
extern int16_t g_audio_recovery_anchor_r;
extern int16_t g_audio_last_output_l;
extern int16_t g_audio_last_output_r;

// ---- common_rtl.cpp: registration and the frame step -------------------------------------
// Null unregisters. Also settles the tier-2 default and re-reads the MSU-1 setting.
void RtlRegisterGame(const RtlGameInfo* info);
// The registered title, or "unknown".
const char* rtl_game_title(void);
// Pad 1 in bits 0-11, pad 2 in bits 12-23, each with both bits of an up/down or left/right
// pair cleared; the record's run_frame must be set and the machine built. Returns 0.
int RtlRunFrame(uint32_t pads);
// Bit 0 of `flags` keeps the SRAM contents.
void RtlReset(uint32_t flags);
// The frame counter and APU pacing only; the machine is untouched.
void rtl_reset_host_pacing(void);
// Rises on every reset and successful snapshot load (not on rollback loads).
uint64_t RtlStateGeneration(void);
void RtlSetSpeculativeFrame(int flag);
int RtlSpeculativeFrame(void);
// Totals of the timed frame-boundary catch-ups (PELLORY_PHASE_MS).
void rtl_apu_perf_snapshot(uint64_t* ns_out, uint64_t* calls_out);

// ---- common_rtl.cpp: pads ------------------------------------------------------------------
// Keeps bits 0-11 with opposite directions cancelled.
void RtlSetPadState(int pad, uint32_t word);
uint16_t RtlGetPadState(int pad);
void RtlSetPadConnected(int pad, int flag);
int RtlGetPadConnected(int pad);
void RtlSetMultitap(int port, int flag);
int RtlGetMultitap(int port);
int RtlPlayerCount(void);

// ---- common_rtl.cpp: helpers for generated code ----------------------------------------------
void* MemCpy(void* dst, const void* src, int32_t len);
// Prints "Unreachable!", marks WRAM byte $7F:FFFF with 1 and returns 0.
int Unreachable(void);

// ---- common_rtl_setup.cpp -----------------------------------------------------------------------
// The game's start-up entry: builds the machine for the ROM image; 1 when it runs, 0 when the
// image cannot be loaded. Generated game code supplies the real one; the setup build's starts
// the machine with the interpreted program and the registered record (the beam frame driver's
// when none is), prints a one-line notice that the ROM plays in the interpreter, and keeps the
// ROM path given to cart_set_rom_path. Called once.
int SnesInit(const uint8_t* rom, uint32_t size);

// ---- common_rtl_audio.cpp: APU port observers ---------------------------------------------
// 0 for a null function or a full list; 1 when added or already present.
int RtlAddApuPortObserver(RtlApuPortObserver fn);
int RtlAddApuPortReadObserver(RtlApuPortReadObserver fn);
void RtlRemoveApuPortObserver(RtlApuPortObserver fn);
void RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn);
// The byte after the read observers (the first that claims it ends the chain).
uint8_t rtl_apu_port_observers_read(uint16_t addr, uint8_t value);
// Nonzero when any write observer claims the write; the write itself is not performed.
int rtl_apu_port_observers_filter(uint16_t addr, uint8_t value);

// ---- common_rtl_audio.cpp: APU pacing -------------------------------------------------------
// A CPU write to an APU port ($2140-$217F).
void RtlApuWrite(uint16_t addr, uint8_t value);
// Brings the APU up to the CPU's master clock; the caller holds the APU lock.
void rtl_sync_apu_to_cpu_locked(void);
// At most once per 1,024 master clocks, after the first frame: the sync above under the lock.
void rtl_apu_pace_check(void);
// Turns the port-read estimate into owed APU cycles. Returns nonzero, doing nothing, while the
// interpreter drives the APU.
int rtl_accumulate_apu_catchup(void);
// The APU guest cycle that the master clock maps to on the current frame timeline.
uint64_t rtl_apu_guest_cycle(uint64_t master);
void RtlEnableExtendedFrameTiming(void);
int rtl_apu_extended_frame_timing(void);
int rtl_apu_frame_timeline_active(void);
// Frame periods credited to the last frame under extended timing; 1.0 otherwise.
double RtlLastFramePeriods(void);
void rtl_apu_snapshot_pacing(uint64_t* master_out, uint8_t* flag_out);
void rtl_apu_restore_pacing(uint64_t master, uint8_t flag);

// ---- common_rtl_audio.cpp: SPC upload --------------------------------------------------------
// Copies the block stream whose 24-bit address sits at the direct page into audio RAM, in place
// of the game's own upload routine. 1 on success; 0 with the APU untouched when the stream is
// malformed (the caller then runs the port protocol), 0 when an APU handshake timed out.
int RtlUploadSpcImageFromDp(CpuState* cpu);
int RtlUploadSpcImageFromDpLive(CpuState* cpu);
int RtlHandleSpcUpload(CpuState* cpu);

// ---- common_rtl_audio.cpp: audio output ----------------------------------------------------
// 8,000-192,000 Hz; other values are ignored.
void RtlSetAudioOutputRate(uint32_t hz);
double RtlAudioOutputRate(void);
void RtlAudioSetFastForward(int flag);
// Fills `frames` interleaved stereo s16 frames from the S-DSP ring, resampled to the output
// rate, then mixes MSU-1 and mod voices. Takes the APU lock for the whole call.
void RtlRenderAudio(int16_t* out, int frames, int channels);
void RtlNetplayAudioReset(void);
// Unread frames in the machine's output ring, 0 without one: the host's back-pressure probe.
uint32_t rtl_audio_unread_frames(void);

// ---- common_rtl_saves.cpp: save root and SRAM -------------------------------------------------
// Null or empty restores the default root ("saves" unless set below); a root that does not fit
// 95 characters is refused. A game's title or prefix in a file name is reduced to safe characters
// (no separators, no "..").
void RtlSetSaveRoot(const char* folder);
const char* RtlSaveRoot(void);
// Sets the root that a null or empty one restores, and the root itself; null restores "saves".
void RtlSetDefaultSaveRoot(const char* folder);
// The identity save-state files carry when the game has none of its own (null or empty: none):
// files are then written in the identity envelope, and an envelope with another identity is
// refused. 1 to 31 characters.
void RtlSetSaveIdentity(const char* identity);
const char* RtlSaveIdentity(void);
// For a program that names no game and plays any ROM: keeps the saves of the ROM whose SHA-256
// is `sha256_hex` (64 hexadecimal digits; anything else changes nothing) apart from every other
// ROM's. The shared folder "saves" stays with the ROM named in "saves/rom.sha256". While no ROM
// is named there, this one takes it when no SRAM file is there, or when the SRAM files there
// can be its own (one is a whole save of its SRAM size), copies of them being kept first under
// names no run reads or writes over (RtlKeepSaveAside, label "unowned"), with a message naming
// them. Files whose size fits the ROM that ran last (RtlSetLastRomFinder) are that ROM's: when
// another ROM runs, that ROM is named there for them, once the same copies are kept. Any other
// ROM keeps its saves in "saves/"
// followed by the first 16 digits. That folder becomes the default root, and save-state files
// carry the identity "rom " followed by the first 27 digits. Needs the cartridge loaded (its
// SRAM size).
void RtlUseRomSaves(const char* sha256_hex);
// The ROM that ran last from this program's folder before it started, as the program knows it:
// its SHA-256 as 64 hexadecimal digits and the SRAM size of its cartridge; false when it is not
// known. Asked only while "saves" names no ROM and holds SRAM files; null: never known.
typedef bool (*RtlLastRomFinder)(char sha256_hex[65], int32_t* sram_size);
void RtlSetLastRomFinder(RtlLastRomFinder finder);
// The folder RtlUseRomSaves keeps those saves in, for a ROM whose cartridge has `sram_size` bytes
// of SRAM, written to `folder` ("saves", or "saves/" and 16 lower-case digits) without taking
// the shared folder: "saves" also while no ROM is named there and this one's run would take it.
// False, with an empty text, for a digest that is no 64 hexadecimal digits or a `capacity` below
// 23 bytes.
bool RtlRomSavesFolder(const char* sha256_hex, int32_t sram_size, char* folder, size_t capacity);
// The same, taking the shared folder for the ROM where the query gives it one that no ROM is
// named in yet, as the ROM's run does: for a save put there before that run.
bool RtlClaimRomSavesFolder(const char* sha256_hex, int32_t sram_size, char* folder, size_t capacity);
// The files a save was kept aside as: empty texts for none. `error`: why the keeping failed (an
// errno value), 0 when it did not.
constexpr size_t RTL_KEPT_PATH_BYTES = 640;
struct RtlKeptSave {
    char save[RTL_KEPT_PATH_BYTES];
    char backup[RTL_KEPT_PATH_BYTES];
    int error;
};
// Keeps the save file at `save_path` and its backup "<save_path>.bak" (those there, folders
// left out) aside beside them, as new files that no run reads or rotates over:
// "<stem>-<label>-N.srm" and "<stem>-<label>-N-backup.srm", the stem being the save's path
// without ".srm", N the smallest number for which neither name is taken. Nothing there is
// replaced. `move`: the files leave their names, so that no run finds them (a link is moved as
// it is: the file it leads to stays untouched); else regular files are copied and stay. True,
// with the kept names in `kept`, when all were kept (or nothing was there); false, with the
// reason in `kept->error`, when one could not be: the save and its backup are then as they were,
// nothing kept, unless a backup already moved could not go back to its name (something took the
// name meanwhile): `kept->backup` then names where it is.
bool RtlKeepSaveAside(const char* save_path, const char* label, bool move, RtlKeptSave* kept);
// 0 when the root folder was created now, -1 otherwise.
int RtlEnsureSaveDir(void);
// The formatted length, or -1 (with an empty text when there is room) when it does not fit.
int RtlSaveSlotPath(int32_t slot, char* buf, size_t capacity);
int RtlSramFilePath(char* buf, size_t capacity);
void RtlMigrateLegacySram(const char* title);
// The SRAM size of a cartridge that the caller does not know (a launcher before the ROM is read).
constexpr int32_t RTL_SRAM_SIZE_UNKNOWN = -1;
// The file a run loads SRAM from, of the save file at `save_path` and its backup
// "<save_path>.bak": the save when it is a whole save of a cartridge with `sram_size` bytes of
// SRAM (a regular file of exactly that size; a link is followed), else the backup when it is
// one. With RTL_SRAM_SIZE_UNKNOWN any regular file counts. Its path goes to `file`; false, with
// an empty text, when neither is one (a cartridge without SRAM loads none) or it does not fit.
bool RtlSramFileToLoad(const char* save_path, int32_t sram_size, char* file, size_t capacity);
// Loads SRAM from the file RtlSramFileToLoad names for save.srm and the cartridge's SRAM size
// (the backup too when the save cannot be read); a file of another size is never loaded.
void RtlReadSram(void);
// True on success or when there is no SRAM. The previous save.srm survives any failure or
// crash, and is kept as save.srm.bak, unless it is no whole save and the backup is one. A link at
// save.srm stays: the file it leads to is replaced.
bool RtlTryWriteSram(void);
bool RtlWriteSram(void);

// ---- common_rtl_snapshot.cpp: machine snapshots -----------------------------------------------
// Image "SLTR": the magic, the u32 version, the machine stream at that version, then the
// game's extra state. Version history of the machine stream (written: 10; read: 6 to 10):
//   6  the 96-byte timing block after the cartridge block
//   7  strobe and serial counters and latches
//   8  the joypad block; the DMA block gains its pending HDMA-init bits (222 bytes)
//   9  the SuperFX block inside the cartridge block
//   10 the RDNMI flag
constexpr uint32_t RTL_SNAPSHOT_VERSION = 10;
constexpr uint32_t RTL_SNAPSHOT_OLDEST_VERSION = 6;
constexpr uint32_t RTL_SNAPSHOT_HEADER_BYTES = 8;
// Snapshot files above this size are refused unread: they come from outside (downloaded slots,
// peers), and a machine image with the largest cartridge RAM and a game's extra is far smaller.
constexpr uint64_t RTL_SNAPSHOT_FILE_CAP = 16u << 20;
// Files of a game without an identity envelope end in a check block after the image: the
// image length L (u64), the CRC-32 of the image and that length (L + 8 bytes), and "SLTRCHK"
// with the byte 0x01. A file with a check block loads only when length and CRC match; a file
// without a whole, valid one (written before the block existed) loads as a plain image only when
// its machine stream and the game's extra state end exactly where the file does.
constexpr uint32_t RTL_SNAPSHOT_CHECK_BYTES = 20;
// Room a rollback snapshot keeps for the image itself.
constexpr uint64_t RTL_ROLLBACK_IMAGE_BOUND = 1048576;

// The rollback residue "RBRS" (version 7): execution state outside the chips, appended to
// rollback snapshots and carried in execution-state records. Offsets are the format.
constexpr uint32_t RTL_RB_RESIDUE_SIZE = 18568;
constexpr uint32_t RTL_RB_RESIDUE_V6_SIZE = 18536;  // version 6: without the frame clock
constexpr uint32_t RTL_RB_RESIDUE_VERSION = 7;
struct RtlRollbackResidue {
    uint8_t bytes[RTL_RB_RESIDUE_SIZE];
};
static_assert(sizeof(RtlRollbackResidue) == 18568, "the rollback residue is 18,568 bytes");
// Bound of a rollback snapshot without the game's extra: image, extra length, residue.
constexpr uint64_t RTL_ROLLBACK_BOUND = RTL_ROLLBACK_IMAGE_BOUND + 4 + RTL_RB_RESIDUE_SIZE;

// Header plus machine stream at version 10, counted; 0 when the count failed or there is no
// machine. Stores 10 into `version_out` when given.
uint64_t RtlSnapshotGuestSize(uint32_t* version_out);
// Bytes written (wrapped in "RSGUARD" when the game has an identity), or 0. A null buffer
// returns the size needed.
size_t RtlSaveSnapshotToMemory(void* buffer, size_t capacity);
// Written to a temporary beside `path` and renamed over it: an old file survives any failure.
// Without an identity envelope the image is followed by its check block.
bool RtlSaveSnapshot(const char* path);
// A refused or failed load leaves the machine and the game's extra state as they were. Both
// take an image with or without the check block; a damaged one is refused, and the file load
// says so.
bool RtlLoadSnapshotFromMemory(const void* data, size_t size);
bool RtlLoadSnapshot(const char* path);
size_t RtlRollbackSnapshotBound(void);
// Image, the game's rollback extra, its u32 length, the residue.
size_t RtlRollbackSaveToMemory(void* buffer, size_t capacity);
// Leaves the state generation and the S-DSP output ring as they were.
bool RtlRollbackLoadFromMemory(const void* data, size_t size);
// A rollback snapshot made with an all-zero output ring, so that peers serialise equal S-DSP
// output whatever they have played; 0 without a machine.
size_t RtlNetplaySnapshotToMemory(void* buffer, size_t capacity);
// Leading bytes that peers hash: all but the residue; 0 when `size` is below it.
size_t RtlNetplaySnapshotHashedBytes(size_t size);
bool RtlSaveSnapshotRingBlanked(const char* path);
// Execution-state record for the game's extra stream: u32 length 18,568, the residue with the
// work-RAM pointer zeroed, then the CX4 clock on CX4 boards.
void RtlSaveExecutionState(SnapshotStream* stream);
// Stages a record (18,568 bytes of version 7, or 18,536 of version 6); true when valid.
bool RtlLoadExecutionState(SnapshotStream* stream);
// Applies a staged record, if any; the caller holds the APU lock where the audio thread runs.
void RtlApplyExecutionState(void);
// The three above shaped as RtlGameInfo's save_extra, load_extra and after_load slots, for
// games (and the frame drivers' records) whose execution position lives outside the chips.
void rtl_execution_state_load_extra(SnapshotStream* stream, uint32_t version);
void rtl_execution_state_after_load(uint32_t version);
// Operation 1 saves numbered slot `slot`, anything else loads it.
int RtlSaveLoad(int operation, uint32_t slot);
// The output ring's write counter; run-ahead keeps it before hidden frames and rewinds to it.
uint32_t RtlAudioProducerCursor(void);
void RtlAudioRewindProducer(uint32_t counter);
// Also takes the registered frame driver's resume PC and WAI halt (record "FDRS" after the
// bridge's block); no record when no frame driver runs the game.
void rtl_rb_residue_capture(RtlRollbackResidue* out);
// Restores what capture took; keeps the live work-RAM pointer, and the frame driver's state when
// the residue has no valid driver record. The caller holds the APU lock.
void rtl_rb_residue_apply(const RtlRollbackResidue* in);

// ---- common_rtl.cpp: state shared with the snapshot functions --------------------------------
// Puts the state generation at `generation` (a rollback load leaves it where it was).
void rtl_state_generation_set(uint64_t generation);
void rtl_state_generation_raise(void);

// ---- common_rtl_audio.cpp: state shared with the snapshot functions --------------------------
// Resampling phase 0, priming on, occupancy average unset, starved, fade-in from 0, fade-out of
// 64 steps: the output starts over as after a reset. The caller holds the APU lock.
void rtl_audio_output_restart_locked(void);

// ---- common_rtl.cpp: test seams ----------------------------------------------------------------
// Takes the multitap setting and the traces up again at their next use (closing the trace
// files), restarts the frame-rate count and re-reads the touch scale; the wall-clock credit
// starts over as if the ring had never been looked at. Other switches follow
// platform_env_reset by themselves.
void rtl_forget_cached_settings(void);

// ---- common_rtl_saves.cpp: test seams ----------------------------------------------------------
// Called between the steps of the SRAM write (1 after the temporary is written and synced, 2
// after the previous file is kept as the backup); a nonzero result stops the write right there, as a
// crash would. Null removes it.
typedef int (*RtlSramWriteStepHook)(int step);
void rtl_set_sram_write_step_hook(RtlSramWriteStepHook hook);

}  // extern "C"
