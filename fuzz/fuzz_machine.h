// The console for the targets whose input lands in a running machine (snapshots, rollback
// images, SPC upload streams, translation tables): one powered-on machine per process on a
// chosen board, with a generated ROM, the beam frame driver's game record and a frame buffer
// bound, run for a few frames so that every chip holds more than its power-on state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct Snes;
struct RtlGameInfo;

// The boards a selector byte picks from (modulo their count).
uint8_t fuzz_machine_board(uint8_t selector);

// The machine on `board` (a CartType), started afresh when the board or the game record
// differs from the running one's; `game` null means the beam frame driver's record. The machine
// is then put back into its state just after start-up when a target marked it changed.
Snes* fuzz_machine(uint8_t board, const RtlGameInfo* game = nullptr);
// Marks the machine changed since start-up (an accepted load, a run).
void fuzz_machine_changed();

// SHA-256 of what the machine holds as a rollback snapshot (image, game extra, residue): equal
// digests, equal machines.
std::array<uint8_t, 32> fuzz_machine_digest();
// The machine's "SLTR" image (as RtlSaveSnapshotToMemory gives it) into `out`, whose capacity
// is kept between calls.
void fuzz_machine_image(std::vector<uint8_t>* out);
// The same for the rollback snapshot.
void fuzz_machine_rollback(std::vector<uint8_t>* out);

// The machine's image just after start-up ("SLTR", as RtlSaveSnapshotToMemory gives it) and the
// rollback snapshot of that moment.
const std::vector<uint8_t>& fuzz_machine_base_image();
const std::vector<uint8_t>& fuzz_machine_base_rollback();

// Runs `load` under a guard of `alloc_limit` bytes and holds it to the rule of every loader: a
// refused load leaves the machine exactly as it was and the state generation where it stood; an
// accepted one raises the generation by `raise` (1 for snapshot loads, 0 for rollback loads) and
// marks the machine changed. Whether it loaded.
bool fuzz_machine_load(const std::function<bool()>& load, size_t alloc_limit, int raise);
// What the machine holds saves to an image (the "SLTR" image, or the rollback snapshot) that
// loads back to itself.
void fuzz_machine_check_image_round_trip();
void fuzz_machine_check_rollback_round_trip();

// Runs the machine through a few scanlines, with drawing, and brings its APU up to date: a
// state a load accepted must run without reading or writing outside any chip's memory.
void fuzz_machine_run_lines(int lines);

// A base text with the input's edits applied, into `out`: an optional new length (u32, 0 keeps
// it), then records of offset (u32, modulo the length), count (u8) and that many bytes written
// there.
void fuzz_apply_edits(const std::vector<uint8_t>& base, const uint8_t* data, size_t size,
                      std::vector<uint8_t>* out);
