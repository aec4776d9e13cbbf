/*
 * Checks that a rollback snapshot captures enough state to replay deterministically. Every so many
 * frames it saves the machine, runs the same few frames from that snapshot up to three times with
 * one fixed input word, and compares state digests after each frame. The first pass is the
 * reference, the second shows whether a replay diverges, and the third tells a one-off difference
 * from one that grows with each replay. Results go out as diagnostics and two counters. A probe
 * that runs to its end restores the snapshot and rewinds the audio producer, so the game carries
 * on from the frame it had reached.
 */
#include "netplay/snes_rb_probe.h"

#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/rtl_services.h"
#include "netplay/snes_state_digest.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snes.h"

namespace {

constexpr int DEFAULT_DEPTH = 3;
// A probe runs up to three passes, so depth 16 costs as many as 48 extra frames within one game
// frame.
constexpr int MAX_DEPTH = 16;
// Bytes at the end of a rollback snapshot reported as the host's residue rather than the guest's.
constexpr size_t RESIDUE_TAIL_BYTES = 1200;

// The setting fields are rewritten whenever the environment is parsed again; the two counters are
// not reset and keep adding up across a change of setting.
struct ProbeState {
    uint32_t generation = 0;
    int period = 0;
    int depth = DEFAULT_DEPTH;
    bool running = false;
    int runs = 0;
    int failures = 0;
};
ProbeState s_probe;

// Parses "period" or "period:depth" when the environment is reported stale. "60" gives period 60
// and depth 3, "60:20" is held to depth 16, and "60:0" is raised to depth 1. A missing,
// non-numeric, zero or negative period leaves the period at 0, which means disarmed.
void read_setting() {
    if (!platform_env_stale(&s_probe.generation)) return;
    s_probe.period = 0;
    s_probe.depth = DEFAULT_DEPTH;
    const char* text = platform_env_get("PELLORY_RB_PROBE");
    if (!text || !*text) return;
    char* end = nullptr;
    const long period = std::strtol(text, &end, 10);
    if (period <= 0) return;
    s_probe.period = period > INT_MAX ? INT_MAX : static_cast<int>(period);
    if (end && *end == ':' && end[1]) {
        const long depth = std::strtol(end + 1, nullptr, 10);
        s_probe.depth = depth < 1 ? 1 : depth > MAX_DEPTH ? MAX_DEPTH : static_cast<int>(depth);
    }
    platform_diag("rb_probe", "rb_probe: armed — every %d frames, replay depth %d (PELLORY_RB_PROBE)\n",
                  s_probe.period, s_probe.depth);
}

// One rollback snapshot in a buffer of the runtime's bound; size 0 when the save failed.
struct Image {
    // Stays at the full bound after a save; the bytes past `size` are not part of the snapshot.
    std::vector<uint8_t> bytes;
    size_t size = 0;
};

void save(Image* image) {
    image->bytes.resize(RtlRollbackSnapshotBound());
    image->size = RtlRollbackSaveToMemory(image->bytes.data(), image->bytes.size());
}

bool restore(const Image& image) {
    return RtlRollbackLoadFromMemory(image.bytes.data(), image.size);
}

const char* partition_of(const SnesStateDigestSet& a, const SnesStateDigestSet& b) {
    if (a.wram != b.wram) return "wram";
    if (a.apu != b.apu) return "apu";
    if (a.ppu != b.ppu) return "ppu";
    return "other";
}

// A restore must give back every byte the save took, except those that change merely by saving.
void check_symmetry(int frame, const Image& s) {
    Image s2, s3;
    // Saved again with no frame run in between, so any byte that differs from `s` was changed by
    // saving alone and says nothing about restoring.
    save(&s2);
    if (restore(s)) save(&s3);
    std::vector<uint8_t> is_volatile(s.size, 0);
    size_t volatile_count = 0;
    // Offsets line up only between images of equal length; otherwise no byte is excluded as
    // volatile.
    if (s2.size == s.size) {
        for (size_t i = 0; i < s.size; i++) {
            if (s.bytes[i] != s2.bytes[i]) {
                is_volatile[i] = 1;
                volatile_count++;
            }
        }
    }
    // A refused restore ends up here too, with a re-save size of 0.
    if (s3.size != s.size) {
        platform_diag("rb_probe", "rb_probe: ASYMMETRIC frame=%d — re-save is %zu bytes, original %zu\n",
                      frame, s3.size, s.size);
        return;
    }
    size_t differing = 0;
    for (size_t i = 0; i < s.size; i++) {
        if (s.bytes[i] == s3.bytes[i] || is_volatile[i]) continue;
        if (differing++ == 0) {
            // Written as an addition so that an image shorter than the tail cannot underflow. With
            // 10000 bytes, offsets from 8800 on count as the tail.
            const char* region = i + RESIDUE_TAIL_BYTES >= s.size ? "host residue tail" : "guest blob";
            platform_diag(
                "rb_probe",
                "rb_probe: ASYMMETRIC frame=%d — byte +%zu of %zu differs after restore (%02X->%02X, %s) "
                "and is NOT volatile (%zu volatile bytes were excluded). A field is captured but not "
                "applied\n",
                frame, i, s.size, s.bytes[i], s3.bytes[i], region, volatile_count);
        }
    }
    if (differing == 0 && platform_env_is_set("PELLORY_RB_PROBE_VERBOSE")) {
        platform_diag("rb_probe", "rb_probe: symmetric frame=%d (%zu volatile bytes excluded)\n", frame,
                      volatile_count);
    }
}

// What one pass leaves after each of its frames.
struct Pass {
    std::vector<SnesStateDigestSet> sets;
    std::vector<std::vector<uint8_t>> wram;  // empty without a work-RAM pointer
    std::vector<SnesTiming> timing;
};

// Runs on from whatever state the machine is in, so the caller restores the snapshot before a
// replay. Memory copies are kept for the first pass alone, because later passes are compared
// through their digests or through live memory.
void run_pass(Pass* pass, int depth, uint32_t word, bool keep_memory) {
    for (int i = 0; i < depth; i++) {
        RtlRunFrame(word);
        SnesStateDigestSet set;
        snes_state_digest_parts(&set);
        pass->sets.push_back(set);
        if (!keep_memory) continue;
        if (g_cpu.ram) pass->wram.emplace_back(g_cpu.ram, g_cpu.ram + SNES_WRAM_SIZE);
        if (g_snes) pass->timing.push_back(g_snes->timing);
    }
}

// The CPU clock, pacing estimates and beam state that pass 3 charges.
struct Charge {
    uint64_t master, pace, blocks;
    double catchup;
    unsigned h_pos;
};

Charge charge_now() {
    Charge c{g_cpu.clock, g_apu_pace_cycles_estimate, g_main_cpu_cycles_estimate, 0.0, 0};
    if (g_snes) {
        c.catchup = g_snes->timing.apu_catchup;
        c.h_pos = g_snes->timing.h_pos;
    }
    return c;
}

// Live RAM holds the end of the last pass run, so it can be set against the first pass only at the
// final step. A divergence at step index 1 of depth 3 therefore asks for a re-run with depth 2,
// which makes that step the last.
void report_wram(const Pass& first, int step, int depth) {
    if (first.wram.empty() || !g_cpu.ram) return;
    if (step != depth - 1) {
        platform_diag("rb_probe", "rb_probe:   (re-run with depth=%d to dump the differing WRAM bytes)\n",
                      step + 1);
        return;
    }
    const uint8_t* run = first.wram[static_cast<size_t>(step)].data();
    const uint8_t* replay = g_cpu.ram;
    unsigned count = 0;
    uint32_t at = 0;
    for (uint32_t i = 0; i < SNES_WRAM_SIZE; i++) {
        if (run[i] != replay[i] && count++ == 0) at = i;
    }
    if (count == 0) return;
    // Offset 0x12345 prints as $7E:2345 (bank 1).
    platform_diag("rb_probe",
                  "rb_probe:   wram bytes differ=%u first=$7E:%04X (bank %u) run=%02X replay=%02X\n", count,
                  at & 0xFFFFu, at >> 16, run[at], replay[at]);
}

// Compares the timing block byte by byte with the live one, so it too is valid for the last step
// only. A count of 0 means the divergence lies outside this block.
void report_timing(const Pass& first, int step) {
    if (first.timing.empty() || !g_snes) return;
    const uint8_t* run = reinterpret_cast<const uint8_t*>(&first.timing[static_cast<size_t>(step)]);
    const uint8_t* replay = reinterpret_cast<const uint8_t*>(&g_snes->timing);
    unsigned count = 0;
    size_t at = 0;
    PlatformDiagLine offsets;
    offsets.add("rb_probe:   tail offsets:");
    for (size_t i = 0; i < sizeof(SnesTiming); i++) {
        if (run[i] == replay[i]) continue;
        if (count++ == 0) at = i;
        offsets.add(" +%zu(%02X/%02X)", i, run[i], replay[i]);
    }
    platform_diag(
        "rb_probe",
        "rb_probe:   Snes tail bytes differ=%u/%u first=+0x%zx (offsetof=0x%zx) run=%02X replay=%02X\n",
        count, static_cast<unsigned>(sizeof(SnesTiming)), at, offsetof(Snes, timing) + at,
        count ? run[at] : 0, count ? replay[at] : 0);
    platform_diag("rb_probe", "%s\n", offsets.text);
}

void probe(int frame, uint32_t word) {
    const int depth = s_probe.depth;
    Image s;
    save(&s);
    if (s.size == 0) {
        platform_diag("rb_probe", "rb_probe: FAIL frame=%d — snapshot save returned 0\n", frame);
        return;
    }
    if (!platform_env_is_set("PELLORY_RB_PROBE_NO_SYMMETRY")) check_symmetry(frame, s);

    SnesStateDigestSet saved, restored;
    snes_state_digest_parts(&saved);
    if (!restore(s)) {
        platform_diag("rb_probe", "rb_probe: FAIL frame=%d — round-trip restore refused\n", frame);
        return;
    }
    snes_state_digest_parts(&restored);
    if (saved.master != restored.master) {
        platform_diag(
            "rb_probe",
            "rb_probe: LOSSY SNAPSHOT frame=%d partition=%s saved=%08x restored=%08x (wram %08x/%08x apu "
            "%08x/%08x ppu %08x/%08x)\n",
            frame, partition_of(saved, restored), saved.master, restored.master, saved.wram, restored.wram,
            saved.apu, restored.apu, saved.ppu, restored.ppu);
    }

    // The probe's frames are not the game's: their sound is taken back at the end.
    const uint32_t audio_cursor = RtlAudioProducerCursor();
    Pass first, second, third;
    run_pass(&first, depth, word, true);
    if (!restore(s)) {
        platform_diag("rb_probe", "rb_probe: FAIL frame=%d — snapshot restore refused\n", frame);
        RtlAudioRewindProducer(audio_cursor);
        return;
    }
    run_pass(&second, depth, word, false);
    // Finds the earliest differing frame; later ones may differ merely because they build on it.
    int step = -1;
    for (int i = 0; i < depth && step < 0; i++) {
        if (first.sets[i].master != second.sets[i].master) step = i;
    }

    // If the second and third passes agree, the replay is repeatable and only the first pass stood
    // apart. If they differ, replaying itself changes something the snapshot does not bring back.
    const bool third_ran = restore(s);
    Charge before{}, after{};
    bool replays_agree = false;
    if (third_ran) {
        before = charge_now();
        run_pass(&third, depth, word, false);
        after = charge_now();
        replays_agree = true;
        for (int i = 0; i < depth; i++)
            replays_agree = replays_agree && third.sets[i].master == second.sets[i].master;
    }
    // Probes that returned early are not counted, and neither a lossy nor an asymmetric snapshot
    // adds to the failures; only a divergence between the first two passes does.
    s_probe.runs++;

    if (step >= 0) {
        s_probe.failures++;
        if (third_ran) {
            platform_diag(
                "rb_probe",
                "rb_probe:   pass3 charged: master+%llu pace+%llu blocks+%llu catchup %.3f->%.3f hPos "
                "%u->%u\n",
                static_cast<unsigned long long>(after.master - before.master),
                static_cast<unsigned long long>(after.pace - before.pace),
                static_cast<unsigned long long>(after.blocks - before.blocks), before.catchup, after.catchup,
                before.h_pos, after.h_pos);
            platform_diag("rb_probe", "rb_probe:   pass2==pass3: %s\n",
                          replays_agree ? "YES (carrier predates the probe)"
                                        : "NO (a replayed frame mutates unrestored host state)");
        }
        const SnesStateDigestSet& a = first.sets[step];
        const SnesStateDigestSet& b = second.sets[step];
        platform_diag(
            "rb_probe",
            "rb_probe: DIVERGED frame=%d step=%d/%d partition=%s first=%08x replay=%08x (fail %d of %d "
            "probes)\n",
            frame, step + 1, depth, partition_of(a, b), a.master, b.master, s_probe.failures, s_probe.runs);
        if (a.wram != b.wram) report_wram(first, step, depth);
        if (step == depth - 1) report_timing(first, step);
    }
    // Without this the game would continue from the end of the last replay, several frames ahead.
    restore(s);
    RtlAudioRewindProducer(audio_cursor);
}

}  // namespace

bool snes_rb_probe_armed(void) {
    read_setting();
    return s_probe.period > 0;
}

void snes_rb_probe_after_frame(uint32_t pads) {
    // The flag keeps a frame run by the probe from starting another probe should it reach this
    // hook.
    if (!snes_rb_probe_armed() || s_probe.running) return;
    const int frame = snes_frame_counter;
    // Frame 0 is a multiple of every period, so it is ruled out explicitly. Period 60 probes at
    // 60, 120, 180.
    if (frame < 1 || frame % s_probe.period != 0) return;
    s_probe.running = true;
    // Only the low 24 bits of the input word are replayed: 0x81001234 becomes 0x001234.
    probe(frame, pads & 0xFFFFFFu);
    s_probe.running = false;
}

void snes_rb_probe_install_core_hooks(void) {
    rtl_services_set_rb_probe(snes_rb_probe_armed, snes_rb_probe_after_frame);
}

int snes_rb_probe_period(void) {
    read_setting();
    return s_probe.period;
}

int snes_rb_probe_depth(void) {
    read_setting();
    return s_probe.depth;
}

int snes_rb_probe_runs(void) {
    return s_probe.runs;
}

int snes_rb_probe_failures(void) {
    return s_probe.failures;
}
