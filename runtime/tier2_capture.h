// Tier-2 coverage capture: records every distinct place where compiled code fell back to the
// interpreter as a tuple (site, target, entry mode, site kind) with counters per outcome, notes
// routines that run from work RAM, samples the cost of interpreted instructions, and exports it
// all as a JSON-lines journal (a line per new tuple and per first outcome) and a JSON manifest
// checkpoint rewritten atomically every few seconds.
//
// Capture is off unless a setting turns it on. Precedence, highest first: the launch option,
// PELLORY_TIER2_CAPTURE (or PELLORY_TIER2), PELLORY_TIER2_JOURNAL, the configuration, then the
// mod selection or the game's default (either turns it on).
//
// Entry mode byte: bit 2 e, bit 1 m, bit 0 x.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Outcomes of a fallback tuple.
enum : int {
    TIER2_OUTCOME_BAIL = 0,
    TIER2_OUTCOME_COMPLETED = 1,
    TIER2_OUTCOME_OBSERVED = 2,
    TIER2_OUTCOME_YIELDED = 3,
};
// `pending` argument of tier2_discover that counts a pending hit.
constexpr int TIER2_PENDING_HIT = -1;

constexpr int TIER2_TUPLE_LIMIT = 65536;
constexpr int TIER2_RAM_ROUTINE_LIMIT = 64;
constexpr int TIER2_RAM_ROUTINE_BYTES = 512;
constexpr uint32_t TIER2_COST_SLOTS = 131072;
constexpr int TIER2_COST_PROBES = 32;
// Longest path text, terminator excluded.
constexpr int TIER2_PATH_MAX = 1023;

typedef void (*Tier2CheckpointHook)(void);
// The reason an exact compiled entry was not available for the target in that entry mode.
// The text must stay valid for as long as capture runs: tuples keep the pointer.
typedef const char* (*Tier2EntryProbe)(uint32_t target24, uint8_t mode);

// Nonzero while capture is active; read by the interpreter bridge's run core and the SA-1.
extern int g_tier2_capture_active;

// ---- tier2_capture.cpp: settings -----------------------------------------------------------
// The registered game's default (its record's tier2_default).
void tier2_capture_set_default_enabled(bool on);
// Nonzero `exposed` makes the coverage package of the mod runtime visible and editable; the
// two values are -1 (unset), 0 or 1.
void tier2_capture_configure(int exposed, int config_value, int launch_value);
// The mod runtime's selection of its built-in coverage feature.
void tier2_capture_set_selection(bool on);
// The active flag, settling the settings on first use.
int tier2_capture_enabled(void);
bool tier2_capture_exposed(void);
// "default", "mod", "config", "environment", "journal environment" or "launch".
const char* tier2_capture_setting_source(void);
void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook fn);
void tier2_capture_set_entry_probe(Tier2EntryProbe fn);
// The probe's text, or "exact_entry_unavailable" without a probe.
const char* tier2_capture_entry_reason(uint32_t target24, uint8_t mode);

// ---- tier2_capture.cpp: identity -----------------------------------------------------------
// Closes the journal and starts new paths and a new cost table. A null module id gives "main".
void tier2_capture_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                                const char* mapper);
// Null or empty clears it.
void tier2_capture_set_build_digest(const char* text);
int tier2_capture_has_identity(void);

// ---- tier2_capture.cpp: files ---------------------------------------------------------------
// Both settle the paths first (named after `title`); empty when they could not be made.
const char* tier2_capture_manifest_path(const char* title);
const char* tier2_capture_journal_path(const char* title);
// The record header every journal line and manifest begins with; `discovery` selects the
// journal's schema.
void tier2_capture_write_header(FILE* file, const char* title, int discovery);
// The open journal, or null (capture off, no path, failed before).
FILE* tier2_capture_journal(const char* title);
void tier2_capture_flush(void);
void tier2_capture_close(void);

// ---- tier2_capture.cpp: recording -----------------------------------------------------------
// The tuple's index, or -1 (capture off, tables full). TIER2_PENDING_HIT counts a pending hit
// and writes the discovery line the first time.
int tier2_discover(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int pending);
void tier2_record(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int outcome);
// 0 when the line was written.
int tier2_journal_row(int tuple);

// ---- tier2_capture.cpp: instruction costs -----------------------------------------------------
// One interpreted instruction; processor 0 the main CPU, 1 the SA-1; mx = m << 1 | x.
void tier2_capture_cpu_instruction(int processor, uint32_t pc, uint8_t mx, uint8_t emulation,
                                   uint32_t cycles);
void tier2_capture_instruction(uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles);
uint64_t tier2_capture_dropped_costs(void);
void tier2_capture_write_costs(FILE* file);
// 1 when written or when capture is off; 0 on failure.
int tier2_capture_write_cost_checkpoint(const char* title);

// ---- tier2_capture.cpp: other --------------------------------------------------------------
// 1 when capture is off or the row was written; 0 otherwise. hits > 0 observed, 0 bail,
// < 0 pending.
int tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target,
                                   const char* entry_mx_text, const char* site_kind_text, int hits,
                                   int first_frame);
uint64_t tier2_capture_next_sequence(void);
int tier2_capture_journal_failed(void);

// ---- tier2_capture.cpp: checkpoints and reports ------------------------------------------------
// Periodic checkpoint, once per frame from RtlRunFrame and every 16,384 sampled instructions:
// the journal is flushed at most once a second, the manifest written every 4 seconds.
void Tier2CoverageTick(void);
// Replaces the file at the path whole (a temporary of its own, renamed over it); a failure keeps
// the previous manifest.
void Tier2CoverageWriteManifest(const char* path, const char* title);
void Tier2CoverageWriteDefaultManifest(const char* title);
void Tier2CoverageReset(void);
// The "tier2_coverage" member of a larger JSON report.
void Tier2CoverageDumpJson(FILE* file);
void interp_tier2_stats(int* count_out, uint64_t* completed_out, uint64_t* bail_out);

// ---- tier2_capture.cpp: test seam -------------------------------------------------------------
// Back to the state at process start: settings, identity, paths, journal, tables and counters.
void tier2_capture_forget_everything(void);

}  // extern "C"
