/*
 * Steps the GSU against the master clock and wraps the game-code extras around that loop. A sync
 * turns elapsed time into a cycle budget and spends it in single steps; a step may pass through a
 * PC hook before the core executes the instruction. Job start logs the job and may copy the chip
 * and its work RAM; job stop merely marks those copies as due, and the sync loop runs them
 * afterwards on their own record and RAM, so the live chip is untouched. The enhancement mode has
 * to be chosen before its replay or widescreen settings, which are refused in another mode.
 * Widescreen frames are drawn into back buffers and reach the reader by a swap.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/cart/superfx.h"
#include "hw/cart/superfx_internal.h"
#include "platform/platform_diag.h"

namespace {

// Steps one sync may run: bounds a runaway program (or a budget grown by a long gap) per call.
constexpr uint32_t SYNC_STEP_GUARD = 2000000;
// Steps a replay or the widescreen re-render may run.
constexpr uint32_t REPLAY_STEP_GUARD = 20000000;
// Cost of a step while GO is clear. The budget tests in superfx_sync rest on it: a pass needs at
// least 6 clocks, so the batched idle count there is never 0.
constexpr uint32_t IDLE_STEP_CLOCKS = 6;

}  // namespace

// The job log is one ring for the whole process; with two SuperFX instances their entries
// interleave and only the newest job's owner closes an entry.
static SuperFxJob s_jobs[SUPERFX_JOB_LOG_SIZE];
// Jobs started since the process began. It is not wrapped; the slot is taken by masking, so the
// newest entry sits at (head - 1) & 4095.
static uint64_t s_job_head;
// Compared with a record's address but not dereferenced, so it may be cleared or replaced freely.
static const SuperFx* s_job_owner;

// ---- stepping -------------------------------------------------------------------------------

// Measured on a plot, store and LOOP program at 21 MHz (Release, x86-64): about 7 ns a step,
// some 35 times faster than the chip, so one switch per instruction is left as it is.
static void step(SuperFx* fx) {
    // A stopped chip still has to tick, because the ROM and RAM buffers count down in
    // superfx_tick.
    if (!(fx->sfr & SUPERFX_SFR_GO)) {
        superfx_tick(fx, IDLE_STEP_CLOCKS);
        return;
    }
    // fetch_address is where the byte now in the pipeline came from, that is, the instruction
    // about to run. R15 is already past it and would match the wrong hook.
    if (fx->host.hook_count && fx->fetch_address != SUPERFX_FETCH_NONE) {
        for (uint32_t i = 0; i < fx->host.hook_count; i++) {
            if (fx->host.hooks[i].pc != fx->fetch_address) continue;
            // The hook may grow or shrink the list: nothing of the entry is used after the call.
            const SuperFxPcHookFn fn = fx->host.hooks[i].fn;
            // Cleared before the call so that a redirect requested outside a hook is not mistaken
            // for this hook's answer.
            fx->redirect = 0;
            if (fn) fn(fx, fx->fetch_address, fx->host.hooks[i].user, &fx->host.hooks[i]);
            if (fx->redirect) {
                fx->redirect = 0;
                const uint16_t pc = fx->redirect_pc;
                // The redirect refills the pipeline as if the chip had arrived there by itself:
                // for $8000 the pipeline holds the byte at $8000 and R15 is $8001. The hooked
                // instruction is neither executed, counted nor traced. Returning here lets the
                // next step look for hooks at the new address, so a redirect to the hook's own
                // address calls it again.
                fx->fetch_address = static_cast<uint32_t>(fx->pbr) << 16 | pc;
                fx->pipeline = superfx_fetch(fx, pc);
                fx->r[15].value = static_cast<uint16_t>(pc + 1);
                fx->r[15].modified = 0;
                return;
            }
            break;
        }
    }
    fx->instruction_count++;
    // The trace is a ring of 256: instruction 300 lands in entry 44 and overwrites number 44. It
    // is filled before execution, so it shows SFR and R15 as the instruction found them.
    SuperFxTraceEntry& t = fx->trace[fx->instruction_count & (SUPERFX_TRACE_SIZE - 1)];
    t.sequence = fx->instruction_count;
    t.sfr_pc = static_cast<uint32_t>(fx->sfr) << 16 | fx->r[15].value;
    t.pbr = fx->pbr;
    t.opcode = fx->pipeline;
    // Has to come before superfx_execute, which fetches the next byte and may change R15. With the
    // instruction from $8000 in the pipeline and R15 at $8001, the address recorded for the next
    // step is $8001.
    fx->fetch_address = static_cast<uint32_t>(fx->pbr) << 16 | fx->r[15].value;
    superfx_execute(fx);
}

// Steps an instance until STOP; false when the guard ran out first.
static bool run_to_stop(SuperFx* fx) {
    // The cycle budget is not consulted: a replay runs in one go, however many clocks it charges
    // to its own record, and the step guard is what bounds it.
    for (uint32_t i = 0; i < REPLAY_STEP_GUARD && (fx->sfr & SUPERFX_SFR_GO); i++) step(fx);
    // Judged by GO rather than by the step count, so a STOP on the very last permitted step still
    // counts as stopped.
    return !(fx->sfr & SUPERFX_SFR_GO);
}

// A copy of a running record must not share what the original owns: the copy is handed to game
// code, which may hook it, and freeing it must not free the original's buffers.
static void detach_copy(SuperFx* copy) {
    // The ROM and RAM pointers are left as copied. A caller must point host.ram at its own copy
    // before stepping, or the copy would write into the live work RAM.
    copy->host.hooks = nullptr;
    copy->host.hook_count = 0;
    copy->host.hook_capacity = 0;
    copy->host.replay = nullptr;
    copy->host.wide_back_colour = nullptr;
    copy->host.wide_back_coverage = nullptr;
    copy->host.wide_front_colour = nullptr;
    copy->host.wide_front_coverage = nullptr;
    copy->host.wide_scratch = nullptr;
    copy->host.wide_ram_copy = nullptr;
}

// Runs the instance that superfx_job_start prepared. Dropping the pending mark first makes it run
// once for an armed job, whatever the completion function does with the replay settings.
static void run_presentation_replay(SuperFx* fx) {
    SuperFxReplay* rp = fx->host.replay;
    rp->pending = 0;
    const bool stopped = run_to_stop(&rp->instance);
    if (rp->done) rp->done(rp->user, stopped ? &rp->instance : nullptr);
}

// Low byte first, whatever the host's byte order: 34 12 reads as $1234.
static inline uint16_t read_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

static inline void write_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Both bytes of the word must lie in work RAM. With 64 KiB, offset $FFFE fits and $FFFF does not;
// with no RAM nothing fits, so callers need no separate null test.
static inline bool word_fits(const SuperFx* fx, uint16_t offset) {
    return static_cast<uint32_t>(offset) + 1 < fx->host.ram_size;
}

// Runs the captured frame job again with the screen widened by `wide_extra` columns on each
// side, plotting into the back buffers. 1 when it reached STOP.
static int widescreen_rerender(SuperFx* fx) {
    if (fx->host.enhancement_mode != SUPERFX_MODE_WIDESCREEN || !fx->host.wide_scratch ||
        !fx->host.wide_ram_copy)
        return 0;
    // At least one byte is requested because malloc(0) may return null, which would look like
    // running out of memory.
    uint8_t* ram = static_cast<uint8_t*>(std::malloc(fx->host.ram_size ? fx->host.ram_size : 1));
    if (!ram) return 0;
    std::memcpy(ram, fx->host.wide_ram_copy, fx->host.ram_size);

    SuperFx local;
    std::memcpy(&local, fx->host.wide_scratch, sizeof local);
    // The copy loses the hooks as well, so game code hooked on the live chip is not called a
    // second time for the same frame.
    detach_copy(&local);
    local.host.ram = fx->host.ram_size ? ram : nullptr;
    local.wide_plot = 1;
    // Taken from the live record, since the column and line counts may have been set again after
    // the job started. The width and the two words are still those of the capture.
    local.wide_width = fx->wide_width;
    local.host.wide_extra = fx->host.wide_extra;
    local.wide_lines = fx->wide_lines;
    local.wide_first_value = fx->wide_first_value;
    local.wide_second_value = fx->wide_second_value;
    local.wide_captured = 0;
    // The back buffers are lent to the local record; they stay owned by fx, and nothing is freed
    // through the copy.
    local.host.wide_back_colour = fx->host.wide_back_colour;
    local.host.wide_back_coverage = fx->host.wide_back_coverage;

    // The listed words are cleared in the private RAM before the job runs, so it reads them as 0
    // while the live work RAM keeps its values.
    for (uint32_t i = 0; i < fx->wide_zero_count && i < SUPERFX_WIDE_MAX_ZERO_WORDS; i++) {
        const uint16_t offset = fx->wide_zero_offsets[i];
        if (word_fits(fx, offset)) write_u16(ram + offset, 0);
    }
    // Whatever the job had plotted but not yet written belongs to the picture read below.
    if (local.pixel_cache[1].mask) superfx_flush_pixel_cache(&local, 1);
    if (local.pixel_cache[0].mask) superfx_flush_pixel_cache(&local, 0);

    // The centre starts as the picture the job rendered at its start; columns that a changed
    // column count would push past the row are left out.
    const uint32_t width = fx->wide_width;
    for (uint32_t y = 0; y < fx->wide_lines; y++) {
        // The second word is the last column, hence the inclusive bound: 223 copies 224 columns,
        // which with 32 extra land at 32 to 255 of a 288-wide row. Colour alone is filled in here;
        // coverage stays 0 until something is plotted.
        for (uint32_t x = 0; x <= fx->wide_second_value; x++) {
            if (x + fx->host.wide_extra >= width) break;
            fx->host.wide_back_colour[x + y * width + fx->host.wide_extra] =
                superfx_peek_pixel(&local, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        }
    }
    if (word_fits(fx, fx->wide_first_offset)) {
        // The job now reads widened limits. With 32 extra columns, a first word of 112 becomes 144
        // and a second word of 223 becomes 287, the last column of the 288-wide row.
        write_u16(ram + fx->wide_first_offset,
                  static_cast<uint16_t>(fx->wide_first_value + fx->host.wide_extra));
    }
    if (word_fits(fx, fx->wide_second_offset)) {
        write_u16(ram + fx->wide_second_offset,
                  static_cast<uint16_t>(fx->wide_second_value + 2 * fx->host.wide_extra));
    }

    const bool stopped = run_to_stop(&local);
    std::free(ram);
    // A job cut off by the guard leaves a partial picture in the back buffers. Returning 0 keeps
    // it from being latched, and the front buffers still hold the previous frame.
    if (!stopped) {
        platform_diag(nullptr, "[superfx] widescreen replay exceeded guard\n");
        return 0;
    }
    return 1;
}

// Adds the time since the last call to the budget and steps until less than one idle step is left.
// An instruction may overshoot, which leaves the budget negative and shortens the next call: from
// -4, a gain of 9 gives 5, and nothing runs yet.
void superfx_sync(SuperFx* fx, uint64_t master_clock) {
    if (!fx) return;
    const uint64_t prev = fx->last_sync_time;
    fx->last_sync_time = master_clock;
    if (master_clock < prev) {  // the clock went back, as after loading a state
        fx->cycle_budget = 0;
        return;
    }
    const uint64_t gain = master_clock - prev;
    // Room is measured from a positive budget only; a negative one plus a gain of up to INT64_MAX
    // cannot overflow. A larger gain saturates.
    const int64_t room = INT64_MAX - (fx->cycle_budget > 0 ? fx->cycle_budget : 0);
    fx->cycle_budget =
        gain > static_cast<uint64_t>(room) ? INT64_MAX : fx->cycle_budget + static_cast<int64_t>(gain);
    if (fx->cycle_budget < 6) return;

    // Counts steps, idle ones included. When the guard ends the loop, the unspent budget stays for
    // the next sync.
    for (uint32_t i = 0; i < SYNC_STEP_GUARD;) {
        const bool replay_pending = fx->host.replay && fx->host.replay->pending;
        // Pending work takes the other branch, so it costs at most one step before it is run
        // below.
        if (!(fx->sfr & SUPERFX_SFR_GO) && !replay_pending && !fx->wide_render_pending) {
            // Idle steps cost 6 clocks each and change nothing else: charge them together.
            uint64_t idle = static_cast<uint64_t>(fx->cycle_budget) / IDLE_STEP_CLOCKS;
            if (idle > SYNC_STEP_GUARD - i) idle = SYNC_STEP_GUARD - i;
            // A budget of 100 gives 16 idle steps, charges 96 clocks and leaves 4, which ends the
            // loop.
            superfx_tick(fx, static_cast<uint32_t>(idle * IDLE_STEP_CLOCKS));
            i += static_cast<uint32_t>(idle);
        } else {
            step(fx);
            i++;
        }
        // STOP marks the replay from inside superfx_execute; it is run here, once that instruction
        // has finished. Its clocks go to the instance's budget, not to this one.
        if (fx->host.replay && fx->host.replay->pending) run_presentation_replay(fx);
        if (fx->wide_render_pending) {
            fx->wide_render_pending = 0;
            // Cleared before each render, since the last latch may have handed back an older
            // frame's buffers.
            if (fx->host.wide_back_colour)
                std::memset(fx->host.wide_back_colour, 0, SUPERFX_WIDE_BUFFER_SIZE);
            if (fx->host.wide_back_coverage)
                std::memset(fx->host.wide_back_coverage, 0, SUPERFX_WIDE_BUFFER_SIZE);
            fx->wide_frame_ready = static_cast<uint8_t>(widescreen_rerender(fx));
        }
        if (fx->cycle_budget <= 5) break;
    }
}

// ---- jobs -----------------------------------------------------------------------------------

void superfx_job_start(SuperFx* fx) {
    // GO is set before the record is copied below, because run_to_stop would return at once on a
    // copy that is not running.
    fx->sfr |= SUPERFX_SFR_GO;
    const uint16_t pc = fx->r[15].value;
    fx->last_job_pc = pc;
    // The start time is that of the last sync, so the caller should sync the chip up to the write
    // before starting a job. A stop time of 0 marks the entry as open.
    s_jobs[s_job_head & (SUPERFX_JOB_LOG_SIZE - 1)] = {fx->last_sync_time, 0,
                                                       static_cast<uint32_t>(fx->pbr) << 16 | pc, 0};
    s_job_head++;
    s_job_owner = fx;

    SuperFxReplay* rp = fx->host.replay;
    if (fx->host.enhancement_mode == SUPERFX_MODE_PRESENTATION_REPLAY && rp && rp->start &&
        fx->pbr == rp->start_bank && pc == rp->start_pc) {
        SuperFx* inst = &rp->instance;
        // Record and work RAM are both taken before the first instruction, so the replay begins
        // from exactly what the live job sees.
        std::memcpy(inst, fx, sizeof *inst);
        if (fx->host.ram_size) std::memcpy(rp->ram, fx->host.ram, fx->host.ram_size);
        detach_copy(inst);
        inst->host.ram = fx->host.ram_size ? rp->ram : nullptr;
        // With the mode off and the widescreen marks cleared, the instance's own STOP cannot queue
        // another replay or render.
        inst->host.enhancement_mode = SUPERFX_MODE_OFF;
        inst->wide_captured = 0;
        inst->wide_render_pending = 0;
        inst->wide_plot = 0;
        // The start function gets the RAM copy already filled and may change it before the replay
        // runs, which happens after the live job's STOP.
        rp->armed = rp->start(rp->user, fx, rp->ram) ? 1 : 0;
        rp->pending = 0;
    }

    if (fx->host.enhancement_mode == SUPERFX_MODE_WIDESCREEN && fx->host.wide_extra &&
        fx->pbr == fx->wide_start_bank && pc == fx->wide_start_pc && fx->host.wide_back_colour &&
        fx->host.wide_back_coverage && fx->host.wide_scratch && fx->host.wide_ram_copy) {
        // Offsets that do not fit the work RAM give no capture.
        if (!word_fits(fx, fx->wide_first_offset) || !word_fits(fx, fx->wide_second_offset)) return;
        const uint16_t first = read_u16(fx->host.ram + fx->wide_first_offset);
        const uint16_t second = read_u16(fx->host.ram + fx->wide_second_offset);
        if (second < first) return;
        // Columns run from 0 to the second word, so one is added: 32 extra and 223 give 64 + 223 +
        // 1 = 288. At the limit of 288 extra, 223 gives exactly 800, the widest row the buffers
        // hold.
        const uint32_t width = 2u * fx->host.wide_extra + second + 1;
        if (width > SUPERFX_WIDE_MAX_WIDTH) return;
        fx->wide_width = static_cast<uint16_t>(width);
        fx->wide_first_value = first;
        fx->wide_second_value = second;
        // Kept now because the job overwrites work RAM as it goes; the render after STOP starts
        // again from this point.
        std::memcpy(fx->host.wide_scratch, fx, sizeof *fx);
        std::memcpy(fx->host.wide_ram_copy, fx->host.ram, fx->host.ram_size);
        fx->wide_captured = 1;
    }
}

// Called while STOP executes, so it sets marks and leaves the running of copies to superfx_sync. A
// replay instance passes through here too, but it has no replay, no capture and does not own the
// log entry.
void superfx_job_stop(SuperFx* fx) {
    if (fx->host.replay && fx->host.replay->armed) {
        fx->host.replay->armed = 0;
        fx->host.replay->pending = 1;
    }
    if (fx->wide_captured) {
        fx->wide_captured = 0;
        if (fx->host.enhancement_mode == SUPERFX_MODE_WIDESCREEN) fx->wide_render_pending = 1;
    }
    if (s_job_head && s_job_owner == fx) {
        SuperFxJob& job = s_jobs[(s_job_head - 1) & (SUPERFX_JOB_LOG_SIZE - 1)];
        // last_sync_time is the time being run towards, so the clocks still unspent are taken off:
        // a target of 10,000 with 400 left logs 9,600. An entry already closed keeps its time.
        if (job.stop == 0)
            job.stop =
                fx->last_sync_time - static_cast<uint64_t>(fx->cycle_budget > 0 ? fx->cycle_budget : 0);
    }
}

// With 5,000 jobs started and room for 100, copying begins at job 4,900, slot 804 of the ring. A
// null or empty output gives 0.
int superfx_job_log(SuperFxJob* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    uint64_t count = s_job_head < SUPERFX_JOB_LOG_SIZE ? s_job_head : SUPERFX_JOB_LOG_SIZE;
    if (count > static_cast<uint64_t>(capacity)) count = static_cast<uint64_t>(capacity);
    for (uint64_t i = 0; i < count; i++)
        out[i] = s_jobs[(s_job_head - count + i) & (SUPERFX_JOB_LOG_SIZE - 1)];
    return static_cast<int>(count);
}

// ---- registers and memory for game code -------------------------------------------------

int superfx_is_running(const SuperFx* fx) {
    return fx && (fx->sfr & SUPERFX_SFR_GO) ? 1 : 0;
}

uint16_t superfx_reg(const SuperFx* fx, int n) {
    return fx ? fx->r[n & 15].value : 0;
}

// R14 is the ROM buffer's address, so setting it starts a fetch, as on the chip. The number wraps
// at 16, and the modified mark is not touched.
void superfx_set_reg(SuperFx* fx, int n, uint16_t value) {
    if (!fx) return;
    fx->r[n & 15].value = value;
    if ((n & 15) == 14) superfx_start_rom_buffer(fx);
}

uint8_t superfx_ram_peek(const SuperFx* fx, uint16_t addr) {
    if (!fx) return 0;
    // A byte still waiting in the buffer is newer than the one in memory, so it wins while the
    // countdown runs.
    if (fx->ram_buffer_countdown && fx->ram_buffer_addr == addr) return fx->ram_buffer_data;
    if (!fx->host.ram) return 0;
    // RAMBR supplies bit 16: bank 1 and $1234 give $11234, which a mask of $FFFF folds back to
    // $1234.
    return fx->host.ram[((static_cast<uint32_t>(fx->rambr & 1) << 16) | addr) & fx->host.ram_mask];
}

// ---- PC hooks -------------------------------------------------------------------------------

int superfx_set_pc_hook(SuperFx* fx, uint32_t pc24, SuperFxPcHookFn fn, void* user) {
    if (!fx) return 0;
    // Matches the form of fetch_address, bank in bits 16 to 23, so a stray top byte cannot make a
    // hook unreachable.
    pc24 &= 0xFFFFFF;
    for (uint32_t i = 0; i < fx->host.hook_count; i++) {
        if (fx->host.hooks[i].pc != pc24) continue;
        if (fn) {
            fx->host.hooks[i].fn = fn;
            fx->host.hooks[i].user = user;
        } else {
            // The last entry fills the gap, so list order is not kept. It does not matter here,
            // since an address occurs once at most.
            fx->host.hooks[i] = fx->host.hooks[fx->host.hook_count - 1];
            fx->host.hook_count--;
        }
        return 1;
    }
    if (!fn) return 1;
    if (fx->host.hook_count == fx->host.hook_capacity) {
        if (fx->host.hook_capacity == UINT16_MAX) return 0;
        // Capacity goes 8, 16 and so on up to 32,768, then to 65,535, the most the 16-bit count
        // can hold.
        const uint32_t grown = fx->host.hook_capacity ? fx->host.hook_capacity * 2u : 8u;
        const uint16_t capacity = static_cast<uint16_t>(grown > UINT16_MAX ? UINT16_MAX : grown);
        SuperFxPcHook* list =
            static_cast<SuperFxPcHook*>(std::realloc(fx->host.hooks, capacity * sizeof(SuperFxPcHook)));
        // When realloc fails the old block is still valid and still in place, so existing hooks go
        // on working.
        if (!list) return 0;
        fx->host.hooks = list;
        fx->host.hook_capacity = capacity;
    }
    fx->host.hooks[fx->host.hook_count++] = {pc24, 0, fn, user};
    return 1;
}

// Keeps the array for reuse, and may be called from inside a hook because step uses nothing of the
// list after the call.
void superfx_clear_pc_hooks(SuperFx* fx) {
    if (fx) fx->host.hook_count = 0;
}

void superfx_hook_redirect(SuperFx* fx, uint16_t pc) {
    if (!fx) return;
    fx->redirect = 1;
    fx->redirect_pc = pc;
}

// ---- enhancement modes ------------------------------------------------------------------

void superfx_set_enhancement_mode(SuperFx* fx, uint32_t mode) {
    if (!fx) return;
    if (mode > SUPERFX_MODE_PRESENTATION_REPLAY) mode = SUPERFX_MODE_OFF;
    // Setting the same mode again must not disturb a capture or replay under way.
    if (mode == fx->host.enhancement_mode) return;
    fx->host.enhancement_mode = mode;
    if (fx->host.replay) {
        fx->host.replay->armed = 0;
        fx->host.replay->pending = 0;
    }
    // Widescreen settings do not survive a mode change: superfx_set_widescreen has to be called
    // again after returning to the mode. The buffers stay allocated for that.
    fx->wide_zero_count = 0;
    fx->wide_width = 0;
    fx->host.wide_extra = 0;
    fx->wide_lines = 0;
    fx->wide_captured = 0;
    fx->wide_render_pending = 0;
    fx->wide_plot = 0;
    fx->wide_front_valid = 0;
    fx->wide_frame_ready = 0;
}

uint32_t superfx_get_enhancement_mode(const SuperFx* fx) {
    return fx ? fx->host.enhancement_mode : 0;
}

int superfx_set_presentation_replay(SuperFx* fx, uint8_t start_bank, uint16_t start_pc,
                                    SuperFxReplayStartFn start, SuperFxReplayDoneFn done, void* user) {
    if (!fx || fx->host.enhancement_mode != SUPERFX_MODE_PRESENTATION_REPLAY) return 0;
    if (!fx->host.replay) {
        SuperFxReplay* rp = static_cast<SuperFxReplay*>(std::calloc(1, sizeof(SuperFxReplay)));
        // The copy is sized by the work RAM bound at this moment; superfx_job_start later copies
        // ram_size bytes into it.
        uint8_t* ram = static_cast<uint8_t*>(std::calloc(fx->host.ram_size ? fx->host.ram_size : 1, 1));
        if (!rp || !ram) {
            std::free(rp);
            std::free(ram);
            return 0;
        }
        rp->ram = ram;
        fx->host.replay = rp;
    }
    SuperFxReplay* rp = fx->host.replay;
    // Repeating identical settings, for instance once a frame, leaves an armed replay alone. A
    // change cancels it, as its snapshot was taken for the old start point or callbacks.
    if (rp->start_bank != start_bank || rp->start_pc != start_pc || rp->start != start || rp->done != done ||
        rp->user != user) {
        rp->armed = 0;
        rp->pending = 0;
    }
    rp->start_bank = start_bank;
    rp->start_pc = start_pc;
    rp->start = start;
    rp->done = done;
    rp->user = user;
    return 1;
}

// Takes ownership of the hook list. The target's old contents are overwritten without being freed,
// so it must own nothing; afterwards it still points at ram_copy, which has to outlive its use.
static int replay_into(SuperFx* self, uint8_t* ram_copy, SuperFx* target, SuperFxPcHook* hooks,
                       uint16_t count) {
    std::memcpy(target, self, sizeof *target);
    detach_copy(target);
    target->host.ram = self->host.ram_size ? ram_copy : nullptr;
    target->host.enhancement_mode = SUPERFX_MODE_OFF;
    target->wide_plot = 0;
    target->wide_captured = 0;
    target->wide_render_pending = 0;
    target->redirect = 0;
    target->host.hooks = hooks;
    target->host.hook_count = count;
    target->host.hook_capacity = count;
    if (target->sfr & SUPERFX_SFR_GO) run_to_stop(target);
    // Freed through the record, not the parameter, because a hook that adds hooks may have moved
    // the list by realloc.
    std::free(target->host.hooks);
    target->host.hooks = nullptr;
    target->host.hook_count = 0;
    target->host.hook_capacity = 0;
    return (target->sfr & SUPERFX_SFR_GO) ? 0 : 1;
}

// The target must be another record and the RAM another block, or the run would alter the live
// chip.
static bool replay_allowed(const SuperFx* self, const uint8_t* ram_copy, const SuperFx* target) {
    return self && ram_copy && target && target != self && ram_copy != self->host.ram &&
           self->host.enhancement_mode == SUPERFX_MODE_PRESENTATION_REPLAY;
}

int superfx_replay_snapshot(SuperFx* self, uint8_t* ram_copy, SuperFx* target) {
    if (!replay_allowed(self, ram_copy, target)) return 0;
    return replay_into(self, ram_copy, target, nullptr, 0);
}

// The hooks are copied, so the caller's array is not changed and need not outlast the call. One
// entry without a function refuses the whole run. If two share an address, the first is the one
// called.
int superfx_replay_snapshot_with_hooks(SuperFx* self, uint8_t* ram_copy, SuperFx* target,
                                       const SuperFxPcHook* hooks, int count) {
    if (!replay_allowed(self, ram_copy, target)) return 0;
    if (count < 0 || count > UINT16_MAX || (!hooks && count)) return 0;
    for (int i = 0; i < count; i++) {
        if (!hooks[i].fn) return 0;
    }
    SuperFxPcHook* list = nullptr;
    if (count) {
        list = static_cast<SuperFxPcHook*>(std::malloc(static_cast<size_t>(count) * sizeof(SuperFxPcHook)));
        if (!list) return 0;
        for (int i = 0; i < count; i++) {
            list[i] = hooks[i];
            list[i].pc &= 0xFFFFFF;
        }
    }
    return replay_into(self, ram_copy, target, list, static_cast<uint16_t>(count));
}

static void free_widescreen_buffers(SuperFx* fx) {
    std::free(fx->host.wide_back_colour);
    std::free(fx->host.wide_back_coverage);
    std::free(fx->host.wide_front_colour);
    std::free(fx->host.wide_front_coverage);
    std::free(fx->host.wide_scratch);
    std::free(fx->host.wide_ram_copy);
    fx->host.wide_back_colour = nullptr;
    fx->host.wide_back_coverage = nullptr;
    fx->host.wide_front_colour = nullptr;
    fx->host.wide_front_coverage = nullptr;
    fx->host.wide_scratch = nullptr;
    fx->host.wide_ram_copy = nullptr;
}

void superfx_set_widescreen(SuperFx* fx, int extra, uint8_t start_bank, uint16_t start_pc,
                            uint16_t first_offset, uint16_t second_offset, int lines) {
    if (!fx) return;
    if (fx->host.enhancement_mode != SUPERFX_MODE_WIDESCREEN) {
        fx->host.wide_extra = 0;
        return;
    }
    if (lines < 0) lines = 0;
    if (lines > SUPERFX_WIDE_MAX_LINES) lines = SUPERFX_WIDE_MAX_LINES;
    if (extra < 0) extra = 0;
    if (extra > SUPERFX_WIDE_MAX_EXTRA) extra = SUPERFX_WIDE_MAX_EXTRA;
    fx->wide_start_bank = start_bank;
    fx->wide_start_pc = start_pc;
    fx->wide_first_offset = first_offset;
    fx->wide_second_offset = second_offset;
    // At most 192 after the clamp above, so it fits the byte.
    fx->wide_lines = static_cast<uint8_t>(lines);
    // Zero columns turns the feature off and withdraws the current frame, but keeps the buffers
    // for a later call.
    if (extra == 0) {
        fx->wide_frame_ready = 0;
        fx->wide_captured = 0;
        fx->wide_render_pending = 0;
        fx->wide_plot = 0;
        fx->wide_front_valid = 0;
        fx->host.wide_extra = 0;
        return;
    }
    // Frames drawn with another column count have a different layout, so they are withdrawn.
    if (extra != fx->host.wide_extra) {
        fx->wide_front_valid = 0;
        fx->wide_frame_ready = 0;
    }
    fx->host.wide_extra = static_cast<uint16_t>(extra);
    // The six buffers are allocated and freed together, so this one stands for them all. If one
    // allocation fails the others are released and the column count returns to 0, which stops job
    // starts from capturing.
    if (!fx->host.wide_back_colour) {
        fx->host.wide_back_colour = static_cast<uint8_t*>(std::calloc(SUPERFX_WIDE_BUFFER_SIZE, 1));
        fx->host.wide_back_coverage = static_cast<uint8_t*>(std::calloc(SUPERFX_WIDE_BUFFER_SIZE, 1));
        fx->host.wide_front_colour = static_cast<uint8_t*>(std::calloc(SUPERFX_WIDE_BUFFER_SIZE, 1));
        fx->host.wide_front_coverage = static_cast<uint8_t*>(std::calloc(SUPERFX_WIDE_BUFFER_SIZE, 1));
        fx->host.wide_scratch = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
        fx->host.wide_ram_copy =
            static_cast<uint8_t*>(std::calloc(fx->host.ram_size ? fx->host.ram_size : 1, 1));
        if (!fx->host.wide_back_colour || !fx->host.wide_back_coverage || !fx->host.wide_front_colour ||
            !fx->host.wide_front_coverage || !fx->host.wide_scratch || !fx->host.wide_ram_copy) {
            free_widescreen_buffers(fx);
            fx->host.wide_extra = 0;
        }
    }
}

void superfx_set_widescreen_replay_zero_words(SuperFx* fx, const uint16_t* offsets, int count) {
    if (!fx) return;
    if (fx->host.enhancement_mode != SUPERFX_MODE_WIDESCREEN || !offsets || count <= 0) {
        fx->wide_zero_count = 0;
        return;
    }
    // Offsets past the eighth are dropped. Whether a word lies in work RAM is checked when the
    // render uses it.
    if (count > SUPERFX_WIDE_MAX_ZERO_WORDS) count = SUPERFX_WIDE_MAX_ZERO_WORDS;
    std::memcpy(fx->wide_zero_offsets, offsets, static_cast<size_t>(count) * sizeof(uint16_t));
    fx->wide_zero_count = static_cast<uint8_t>(count);
}

// The pointers lead to the record's own front buffers. The next latch turns those into back
// buffers, which a later render clears, so fetch them again after latching.
int superfx_get_widescreen_frame(const SuperFx* fx, const uint8_t** colour, const uint8_t** coverage,
                                 int* width, int* lines) {
    if (!fx || fx->host.enhancement_mode != SUPERFX_MODE_WIDESCREEN || !fx->wide_front_valid ||
        !fx->host.wide_front_colour || !fx->host.wide_front_coverage) {
        return 0;
    }
    if (colour) *colour = fx->host.wide_front_colour;
    if (coverage) *coverage = fx->host.wide_front_coverage;
    if (width) *width = fx->wide_width;
    if (lines) *lines = fx->wide_lines;
    return 1;
}

// Swaps front and back without copying pixels. Clearing the ready mark makes a second call without
// a new render do nothing, rather than bring the old frame back.
void superfx_latch_widescreen_frame(SuperFx* fx) {
    if (!fx || fx->host.enhancement_mode != SUPERFX_MODE_WIDESCREEN || !fx->wide_frame_ready) return;
    uint8_t* colour = fx->host.wide_back_colour;
    uint8_t* coverage = fx->host.wide_back_coverage;
    fx->host.wide_back_colour = fx->host.wide_front_colour;
    fx->host.wide_back_coverage = fx->host.wide_front_coverage;
    fx->host.wide_front_colour = colour;
    fx->host.wide_front_coverage = coverage;
    fx->wide_front_valid = 1;
    fx->wide_frame_ready = 0;
}

// ---- life cycle -----------------------------------------------------------------------------

void superfx_free_extras(SuperFx* fx) {
    // Releases what this record owns besides itself; the ROM and work RAM belong to the cartridge.
    // Pointers are reset, so a repeated call is harmless.
    free_widescreen_buffers(fx);
    if (fx->host.replay) {
        std::free(fx->host.replay->ram);
        std::free(fx->host.replay);
        fx->host.replay = nullptr;
    }
    std::free(fx->host.hooks);
    fx->host.hooks = nullptr;
    fx->host.hook_count = 0;
    fx->host.hook_capacity = 0;
    // A later record at the same address must not close this one's job.
    if (s_job_owner == fx) s_job_owner = nullptr;
}
