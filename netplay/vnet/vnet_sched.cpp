/*
 * Decides for a simulation tick whether the game may go on, must wait for remote input, or
 * continues with an invented row. vnet_sched_pre_admit applies outside holds and time-sync pacing
 * and gathers statistics; for a missing remote row vnet_sched_on_remote_miss walks a fixed series
 * of rules and answers wait or invent; vnet_sched_post_admit clears the stall and ends a freeze.
 * Reported hits, mispredicts and episode boundaries feed the pacing debt, the cushion and the
 * automatic delay. Everything shares one binding and one state held in globals without locking.
 */
#include "netplay/vnet/vnet_sched.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "netplay/vnet/rbe_mono_ms.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"

namespace {

constexpr int SEATS = 8;
// The fewest lead samples an automatic-delay window is judged on, however few frames it ran.
constexpr uint32_t AD_MIN_SAMPLES = 12;

#if defined(_WIN32)
constexpr const char* PLATFORM_NAME = "windows";
#elif defined(__APPLE__)
constexpr const char* PLATFORM_NAME = "macos";
#elif defined(__linux__)
constexpr const char* PLATFORM_NAME = "linux";
#else
constexpr const char* PLATFORM_NAME = "unknown";
#endif

// ---- settings ---------------------------------------------------------------------------

struct Settings {
    uint32_t generation;
    bool zero_delay;
    bool timesync;
    bool auto_delay;
    bool adapt_delay;
    bool gap1_invent;
    // Set whenever the text parses, so an explicit 0 is a flat cap of 0 and differs from leaving
    // the setting out.
    bool gap1_flat;  // a flat one-tick grace cap was given
    uint32_t gap1_grace_ms;
    uint32_t invent_grace_ms;
    bool cross_os;
    // Lines written once per reading of the settings.
    bool mode_logged;
    bool floor_logged;
};

Settings s_settings;

// The first name, or the second when the first is unset or empty; null when neither has a value.
const char* setting_text(const char* first, const char* second) {
    const char* t = platform_env_get(first);
    if (!t || !*t) t = platform_env_get(second);
    return t && *t ? t : nullptr;
}

// The value's leading integer (an optional sign, then digits; what follows is ignored),
// saturated to the int32 range. False when the text does not begin with one.
bool leading_int(const char* text, int64_t* out) {
    if (!text) return false;
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // Parks the value just above the range, so that further digits cannot overflow the 64-bit
        // value. 3000000000 ends as 2147483647 and -3000000000 as -2147483648.
        if (v > 0x7FFFFFFF) v = 0x80000000LL;
    }
    *out = negative ? -v : (v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
    return true;
}

bool switch_setting(const char* first, const char* second, bool fallback) {
    int64_t v;
    // Any nonzero integer, -1 included, switches on. A first name holding text that is not a
    // number still hides the second name, and the fallback applies.
    return leading_int(setting_text(first, second), &v) ? v != 0 : fallback;
}

uint32_t clamped_setting(const char* text, int64_t lo, int64_t hi, uint32_t fallback) {
    int64_t v;
    // Unreadable text gives the fallback, a number out of range the nearest bound: for 0..40, 55
    // gives 40 and -3 gives 0.
    if (!leading_int(text, &v)) return fallback;
    return static_cast<uint32_t>(v < lo ? lo : v > hi ? hi : v);
}

const Settings& settings() {
    Settings& s = s_settings;
    if (!platform_env_stale(&s.generation)) return s;
    const uint32_t generation = s.generation;
    // The wipe also lowers the two logged flags, so new settings are announced again. The
    // generation is carried across, or the next staleness check would be handed 0.
    s = Settings{};
    s.generation = generation;
    s.zero_delay = switch_setting("RBE_RB_ZERO_DELAY", "VOD_RB_ZERO_DELAY", false);
    s.timesync = switch_setting("RBE_RB_TIMESYNC", "VOD_RB_TIMESYNC", true);
    s.auto_delay = switch_setting("RBE_RB_AUTO_DELAY", "VOD_RB_AUTO_DELAY", true);
    s.adapt_delay = switch_setting("RBE_RB_ADAPT_DELAY", "VOD_RB_ADAPT_DELAY", true);
    s.gap1_invent = switch_setting("RBE_RB_GAP1_INVENT", "VOD_RB_GAP1_INVENT", true);
    const char* flat = setting_text("RBE_RB_GAP1_GRACE_MS", "VOD_RB_GAP1_GRACE_MS");
    int64_t ignored;
    s.gap1_flat = leading_int(flat, &ignored);
    s.gap1_grace_ms = clamped_setting(flat, 0, 40, 0);
    s.invent_grace_ms =
        clamped_setting(setting_text("RBE_RB_INVENT_GRACE_MS", "VOD_RB_INVENT_GRACE_MS"), 0, 200, 8);
    const char* cross = setting_text("RBE_CROSS_OS_PACING_DIAG", "VOD_NETPLAY_CROSS_OS_PACING_DIAG");
    // Needs exactly "1", unlike the switches above, where any nonzero number will do.
    s.cross_os = cross && std::strcmp(cross, "1") == 0;
    return s;
}

// ---- module state -----------------------------------------------------------------------

// A rate limit on the scheduler's own clock; a clock that went back lets the next line out.
struct Every {
    uint32_t last;
    bool have;
};

struct SeatMiss {
    uint32_t wire;
    uint32_t start_ms;
    bool active;
};

// One seat's runway wait for one wire tick. Once the budget is spent, expired stays set, so later
// calls for the same tick do not wait again.
struct SeatGrace {
    uint32_t wire;
    uint32_t start_ms;
    bool active;
    bool expired;
    bool budget_logged;
};

// min and max mean nothing while count is 0, so readers test count first.
struct Window {
    int64_t sum;
    int32_t min;
    int32_t max;
    uint32_t count;
};

struct State {
    // Own copy of the current stall's name, cut to fit; empty means no stall.
    char stall_tag[VNET_SCHED_STALL_TAG_MAX + 1];
    bool bound_once_logged[2];  // boot tip wait, delay floor

    // Tip tracking.
    bool tip_have;
    uint32_t tip_last;
    uint32_t tip_last_ms;
    // Smoothed time between moves of the remote tip; 0 until a first usable interval.
    uint32_t tip_ema_ms;

    // Time sync.
    uint32_t ts_tick_ema_ms;
    bool ts_have_wire;
    uint32_t ts_last_wire;
    uint32_t ts_last_wire_ms;
    // Milliseconds this side still has to give up; vnet_sched_pre_admit pays them off in short
    // stalls.
    uint32_t debt_ms;
    uint32_t debt_added_ms;
    bool ts_stalling;
    uint32_t ts_stall_until;
    bool ts_stall_logged;
    uint32_t ahead_streak;
    uint32_t pegged_streak;
    bool ts_off;
    uint32_t ts_off_until;
    uint32_t mispredicts;
    uint64_t mp_age_sum;
    uint32_t mp_age_max;
    uint32_t mispredicts_total;
    uint32_t late_applied;
    uint32_t late_suppressed_episode;
    uint32_t late_suppressed_off;
    Window phase_lead;

    // Per-tick bookkeeping of pre-admit.
    bool have_sim;
    uint32_t last_sim;
    uint32_t last_wire;
    uint32_t last_tip;
    int32_t last_lead;

    // Miss handling.
    bool miss_active;
    uint32_t miss_wire;
    uint32_t miss_start_ms;
    SeatMiss first_miss[SEATS];
    SeatGrace grace[SEATS];
    uint32_t seat_tick_ema_ms;
    uint32_t expiry_streak;
    bool grace_off;
    uint32_t grace_off_until;
    uint32_t gap1_streak;
    bool gap1_shrink;
    uint32_t gap1_shrink_until;

    // Prediction cap.
    bool pcap_frozen;
    uint32_t pcap_enters;
    uint32_t pcap_stalls;
    bool pcap_ever;
    uint32_t pcap_last_enter_ms;
    bool pcap_window;
    uint32_t pcap_window_start;
    uint32_t pcap_window_count;
    bool adapt_bumped;
    uint32_t adapt_last_bump_ms;

    // Cushion.
    bool cushion;
    uint32_t cushion_since_ms;
    bool absurd_armed;
    uint32_t absurd_until_ms;
    Every cushion_line;

    // Automatic delay.
    uint32_t ad_sims;   // new simulation ticks of the window, every one
    uint32_t ad_ticks;  // lead samples: those outside episodes and tip-holds with a sane lead
    int64_t ad_lead_sum;
    int32_t ad_lead_min;
    uint32_t ad_miss;
    uint32_t ad_late_n;
    uint64_t ad_late_sum_ms;
    uint32_t ad_late_max_ms;
    // A miss is open and its lateness not yet known: a hit measures and closes it, an invent
    // cancels it.
    bool ad_pending;
    uint32_t ad_pending_ms;
    // Estimated transit in sixteenths of a tick, so 32 means 2 ticks.
    uint32_t transit_x16;
    bool transit_have;
    bool ad_started;
    uint32_t ad_last_eval_ms;
    uint32_t ad_streak;
    int32_t ad_last_proposed;
    bool ad_changed;
    uint32_t ad_last_change_ms;
    bool ad_on_logged;

    // Counters of the statistics lines.
    uint32_t invent_depth[3];
    uint32_t invent_runway;
    uint32_t invent_tip_stale;
    uint32_t invent_gap1;
    uint32_t gap1_stalls;
    uint32_t gap1_case_a;
    uint32_t gap1_case_b;
    uint32_t cushion_waits;
    bool invent_log_have;
    uint32_t invent_log_ms;
    uint32_t invent_burst;

    // Scorecard.
    bool sc_started;
    uint32_t sc_start_ms;
    uint32_t sc_episode_base;
    uint64_t sc_replay_base;
    uint32_t sc_gap1_base;
    uint32_t sc_tip_stale_base;
    uint32_t sc_misses;
    Window sc_lead;
    Window sc_slack;

    // Periodic lines.
    Every runway_line;
    Every phase_line;
    Every stats_line;
    Every cross_line;
    bool hole_have;
    uint32_t hole_wire;
    uint32_t hole_tip;
    uint32_t hole_ms;
    // This and the next four hold counter values at the last cross-OS line, subtracted to print
    // only what happened since.
    uint32_t cross_invents;
    uint32_t cross_mispredicts;
    uint32_t cross_pcap_stalls;
    uint32_t cross_gap1_stalls;
    uint32_t cross_cushion_waits;
};

VNetSchedBinding g_binding;
State g_state;

// ---- small helpers ----------------------------------------------------------------------

uint32_t now_ms() {
    // Ages in this code are unsigned 32-bit differences of this value, which stay right when the
    // counter wraps.
    return g_binding.now_ms ? g_binding.now_ms(g_binding.ctx) : static_cast<uint32_t>(rbe_mono_ms());
}

// A gate the binding leaves out reads as false, so its condition just does not apply.
bool gate(bool (*fn)(void*)) {
    return fn && fn(g_binding.ctx);
}

uint32_t rtt_raw() {
    return g_binding.rtt_ms ? g_binding.rtt_ms(g_binding.ctx) : 0;
}

bool delay_known() {
    return g_binding.input_delay != nullptr;
}

int delay() {
    return g_binding.input_delay ? *g_binding.input_delay : 0;
}

int prediction() {
    return g_binding.prediction ? *g_binding.prediction : 0;
}

int local_seat() {
    return g_binding.local_seat ? static_cast<int>(*g_binding.local_seat) : 0;
}

VNetSession* session() {
    return g_binding.session ? *g_binding.session : nullptr;
}

bool driver_bound() {
    return g_binding.bound && *g_binding.bound;
}

template <typename T>
T max_of(T a, T b) {
    return a > b ? a : b;
}
template <typename T>
T min_of(T a, T b) {
    return a < b ? a : b;
}

// Tick estimate from D: 17 ms below one tick of delay, else 17·D/4 capped at 24.
uint32_t tick_from_delay() {
    const int d = delay();
    if (d < 1) return 17;
    // D=2 gives 8, D=4 gives 17, and D=6 would give 25 but stops at 24.
    return static_cast<uint32_t>(min_of<int64_t>(24, 17LL * d / 4));
}

uint32_t rtt_floor() {
    // A missing RTT reads as 0, so waits built on this use at least 8 ms.
    return max_of<uint32_t>(8, rtt_raw());
}

// `now` lies before `until`, which was set at most `span` ms ahead. A clock that went back
// further than the span ends the period instead of stretching it.
bool within(uint32_t now, uint32_t until, uint32_t span) {
    // With until 1000 and span 10, now 995 leaves 5 and is inside; now 1001 wraps to a huge value
    // and is outside.
    const uint32_t left = until - now;
    return left > 0 && left <= span;
}

bool due(Every* e, uint32_t now, uint32_t period) {
    // Refused calls leave the stored time alone, so asking often does not postpone the next line.
    if (e->have && now - e->last < period) return false;
    e->have = true;
    e->last = now;
    return true;
}

void window_add(Window* w, int32_t v) {
    // The first sample sets both bounds; otherwise the initial 0 would pass for a sample.
    if (w->count == 0 || v < w->min) w->min = v;
    if (w->count == 0 || v > w->max) w->max = v;
    w->sum += v;
    if (w->count < 0xFFFFFFFFu) w->count++;
}

double window_avg(const Window& w) {
    return w.count ? static_cast<double>(w.sum) / w.count : 0.0;
}

void bump(uint32_t* counter) {
    // Stops at the maximum, so a counter cannot wrap to 0 and look as if nothing had happened.
    if (*counter < 0xFFFFFFFFu) (*counter)++;
}

void set_stall(const char* text) {
    if (!text || !*text) {
        g_state.stall_tag[0] = 0;
        return;
    }
    std::snprintf(g_state.stall_tag, sizeof g_state.stall_tag, "%s", text);
}

bool timesync_on(uint32_t now) {
    if (!settings().timesync) return false;
    if (g_state.ts_off) {
        if (within(now, g_state.ts_off_until, 10000)) return false;
        // The pause has no timer of its own; the first query after it ends lifts it.
        g_state.ts_off = false;
    }
    return true;
}

uint32_t ts_tick() {
    return g_state.ts_tick_ema_ms;
}

void add_debt(uint32_t m, uint32_t cap) {
    // A debt of 40 plus 20 under a cap of 50 becomes 50 and adds only 10 to the logged total. A
    // debt above a cap that has since shrunk is cut down to it.
    const uint64_t next = min_of<uint64_t>(cap, static_cast<uint64_t>(g_state.debt_ms) + m);
    if (next > g_state.debt_ms) g_state.debt_added_ms += static_cast<uint32_t>(next - g_state.debt_ms);
    g_state.debt_ms = static_cast<uint32_t>(next);
}

uint32_t invents_total() {
    return g_state.invent_depth[0] + g_state.invent_depth[1] + g_state.invent_depth[2];
}

// ---- statistics lines -------------------------------------------------------------------

void cross_os_line(uint32_t now) {
    // due comes last because a yes from it uses up the second, even if nothing were then written.
    if (!settings().cross_os || !due(&g_state.cross_line, now, 1000)) return;
    const uint32_t invents = invents_total();
    platform_diag(
        "rbe",
        "rbe: cross_os_pacing platform=%s slot=%d sim=%u remote_tip=%u lead=%d D=%d P=%d "
        "tip_est=%u tip_age=%u debt=%u d_invent=%u d_mispredict=%u d_pcap_stall=%u "
        "d_gap1_stall=%u d_cushion_wait=%u stall=%s freeze=%d cushion=%d",
        PLATFORM_NAME, local_seat(), g_state.last_sim, g_state.last_tip, g_state.last_lead, delay(),
        prediction(), g_state.tip_ema_ms, g_state.tip_have ? now - g_state.tip_last_ms : 0, g_state.debt_ms,
        invents - g_state.cross_invents, g_state.mispredicts_total - g_state.cross_mispredicts,
        g_state.pcap_stalls - g_state.cross_pcap_stalls, g_state.gap1_stalls - g_state.cross_gap1_stalls,
        g_state.cushion_waits - g_state.cross_cushion_waits, g_state.stall_tag[0] ? g_state.stall_tag : "-",
        g_state.pcap_frozen ? 1 : 0, g_state.cushion ? 1 : 0);
    // The baselines move only when a line was written, so skipped calls lose no counts.
    g_state.cross_invents = invents;
    g_state.cross_mispredicts = g_state.mispredicts_total;
    g_state.cross_pcap_stalls = g_state.pcap_stalls;
    g_state.cross_gap1_stalls = g_state.gap1_stalls;
    g_state.cross_cushion_waits = g_state.cushion_waits;
}

void periodic_lines(uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead, uint32_t now) {
    if (due(&g_state.runway_line, now, 1000)) {
        const uint32_t depth = wire > tip ? wire - tip : 0;
        platform_diag("rbe",
                      "rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d "
                      "runway_rem=%d cushion=%d rtt=%u rtt_raw=%u",
                      sim, wire, tip, delay(), prediction(), depth, lead, lead, g_state.cushion ? 1 : 0,
                      max_of(rtt_floor(), tick_from_delay()), rtt_raw());
    }
    if (due(&g_state.phase_line, now, 1000)) {
        const Window& w = g_state.phase_lead;
        platform_diag(
            "rbe",
            "rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%.2f lead_min=%d lead_max=%d debt=%u "
            "debt_added=%u mispredicts=%u age_avg=%.2f age_max=%u late_applied=%u "
            "late_suppressed=%u/%u D=%d",
            local_seat(), sim, lead, window_avg(w), w.count ? w.min : 0, w.count ? w.max : 0, g_state.debt_ms,
            g_state.debt_added_ms, g_state.mispredicts,
            g_state.mispredicts ? static_cast<double>(g_state.mp_age_sum) / g_state.mispredicts : 0.0,
            g_state.mp_age_max, g_state.late_applied, g_state.late_suppressed_episode,
            g_state.late_suppressed_off, delay());
        // These figures restart with each line, while the late_applied and late_suppressed
        // counters run on.
        g_state.phase_lead = Window{};
        g_state.debt_added_ms = 0;
        g_state.mispredicts = 0;
        g_state.mp_age_sum = 0;
        g_state.mp_age_max = 0;
    }
    cross_os_line(now);
}

void admit_stats_line(uint32_t now) {
    if (!due(&g_state.stats_line, now, 5000)) return;
    platform_diag("rbe",
                  "rbe: admit stats invent_gap1=%u invent_tip_stale=%u invent_runway=%u depth1=%u depth2=%u "
                  "depth3p=%u gap1_stalls=%u gap1_A=%u gap1_B=%u tip_est=%u cushion_waits=%u pcap_stalls=%u "
                  "pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredicts=%u late_applied=%u debt=%u",
                  g_state.invent_gap1, g_state.invent_tip_stale, g_state.invent_runway,
                  g_state.invent_depth[0], g_state.invent_depth[1], g_state.invent_depth[2],
                  g_state.gap1_stalls, g_state.gap1_case_a, g_state.gap1_case_b, g_state.tip_ema_ms,
                  g_state.cushion_waits, g_state.pcap_stalls, g_state.pcap_enters,
                  g_state.pcap_frozen ? 1 : 0, delay(), prediction(), g_state.cushion ? 1 : 0,
                  g_state.mispredicts_total, g_state.late_applied, g_state.debt_ms);
}

// ---- automatic delay, scorecard, cushion ------------------------------------------------

void reset_delay_window() {
    g_state.ad_sims = 0;
    g_state.ad_ticks = 0;
    g_state.ad_lead_sum = 0;
    g_state.ad_lead_min = 0;
    g_state.ad_miss = 0;
    g_state.ad_late_n = 0;
    g_state.ad_late_sum_ms = 0;
    g_state.ad_late_max_ms = 0;
}

void evaluate_auto_delay(uint32_t now) {
    if (!g_state.ad_on_logged) {
        g_state.ad_on_logged = true;
        platform_diag("rbe",
                      "rbe: auto delay ON (§57: D provisioned from arrival misses/lateness, host-proposed; "
                      "RBE_RB_AUTO_DELAY=0 off)");
    }
    // Enough lead samples for the frames the window actually ran: two in five of them, the 120 of
    // a 5 s window at 60 frames/s, but at least AD_MIN_SAMPLES. A fixed 120 never let a window
    // below 24 frames/s be judged, the very windows of a link too slow for its delay.
    const uint32_t wanted = max_of<uint32_t>(AD_MIN_SAMPLES, g_state.ad_sims * 2 / 5);
    // Too few samples also end the streak, so an unjudged window cannot sit between two that
    // confirm each other. The minimum of 12 keeps the divisions by ad_ticks below from dividing by
    // zero.
    if (g_state.ad_ticks < wanted) {
        g_state.ad_streak = 0;
        reset_delay_window();
        return;
    }
    const int d = delay();
    // Transit is taken as what the average lead leaves of D - 1. D=4 with an average lead of 1
    // gives 48 - 16 = 32, or 2 ticks; the result is held within 0..12 ticks.
    const int64_t avg16 = g_state.ad_lead_sum * 16 / static_cast<int64_t>(g_state.ad_ticks);
    int64_t transit = (static_cast<int64_t>(d) - 1) * 16 - avg16;
    transit = transit < 0 ? 0 : transit > 192 ? 192 : transit;
    // A new window weighs one eighth, so a single odd one moves the estimate little: 32 followed
    // by 64 gives (64 + 224) / 8 = 36.
    g_state.transit_x16 = g_state.transit_have
                              ? static_cast<uint32_t>((transit + 7LL * g_state.transit_x16) / 8)
                              : static_cast<uint32_t>(transit);
    g_state.transit_have = true;

    // Seat 0 alone proposes, which keeps peers from asking for competing delays; the others only
    // update their transit estimate.
    if (local_seat() == 0) {
        const uint32_t rate =
            static_cast<uint32_t>(static_cast<uint64_t>(g_state.ad_miss) * 1000 / g_state.ad_ticks);
        int64_t proposal = d;
        // Fewer than 21 misses per thousand samples, or no measured lateness, is no ground to
        // raise. Lowering also needs a window without a miss and spares 2 ticks of the smallest
        // lead: D=8 with a minimum of 5 proposes 5.
        if (rate < 21 || g_state.ad_late_n == 0) {
            if (g_state.ad_miss == 0 && g_state.ad_lead_min > 2) proposal = d - (g_state.ad_lead_min - 2);
        } else {
            const uint64_t tick = ts_tick() ? ts_tick() : 17;
            const uint64_t late_avg = g_state.ad_late_sum_ms / g_state.ad_late_n;
            // Lateness is rounded up to whole ticks and counts for at most 2; the worst lead
            // counts for 1 minus its value. D=4, a tick of 17 ms, average lateness of 20 ms and a
            // minimum lead of -2 give max(2, 3), so 7 is proposed. One step adds at most 4.
            const int64_t by_late = min_of<int64_t>(static_cast<int64_t>((late_avg + tick - 1) / tick), 2);
            const int64_t by_lead = max_of<int64_t>(1 - static_cast<int64_t>(g_state.ad_lead_min), 1);
            proposal = d + min_of<int64_t>(4, max_of(by_late, by_lead));
        }
        const int64_t floor = g_binding.delay_floor_high ? 6 : 3;
        // The bounds also apply when nothing else asked for a change, so a D below the floor is
        // raised by this alone.
        proposal = proposal < floor ? floor : proposal > 16 ? 16 : proposal;
        const int p = static_cast<int>(proposal);
        if (p == d) {
            g_state.ad_streak = 0;
        } else {
            // Only the same value proposed again lengthens the streak. The first change acts on
            // one window, later ones need two that agree.
            g_state.ad_streak = p == g_state.ad_last_proposed ? g_state.ad_streak + 1 : 1;
            g_state.ad_last_proposed = p;
            const uint32_t needed = g_state.ad_changed ? 2 : 1;
            bool apply;
            if (p < d) {
                // Lowering is held back for 30 s after a change or a prediction freeze, while
                // raising is not, so D does not swing down right after it proved too small.
                const bool recent_change = g_state.ad_changed && now - g_state.ad_last_change_ms < 30000;
                const bool recent_freeze = g_state.pcap_ever && now - g_state.pcap_last_enter_ms < 30000;
                apply = g_state.ad_streak >= needed && !recent_change && !recent_freeze;
            } else {
                apply = g_state.ad_streak >= needed;
            }
            // Streak and change time move only when the session answers 1; otherwise the next
            // window that proposes the same value tries again.
            if (apply && vnet_session_request_delay_change(session(), p) == 1) {
                platform_diag(
                    "rbe",
                    "rbe: auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u "
                    "lead_avg=%.2f lead_min=%d transit_est=%.2f ticks)",
                    d, p, g_state.ad_miss, g_state.ad_ticks, rate,
                    g_state.ad_late_n ? static_cast<uint32_t>(g_state.ad_late_sum_ms / g_state.ad_late_n) : 0,
                    g_state.ad_late_max_ms, g_state.ad_late_n,
                    static_cast<double>(g_state.ad_lead_sum) / g_state.ad_ticks, g_state.ad_lead_min,
                    g_state.transit_x16 / 16.0);
                g_state.ad_changed = true;
                g_state.ad_last_change_ms = now;
                g_state.ad_streak = 0;
            }
        }
    }
    reset_delay_window();
}

void scorecard(uint32_t now) {
    // The first call of a period only records baselines, so counters that keep running can be
    // reported as differences.
    if (!g_state.sc_started) {
        g_state.sc_started = true;
        g_state.sc_start_ms = now;
        g_state.sc_episode_base = g_binding.episode_count ? g_binding.episode_count(g_binding.ctx) : 0;
        g_state.sc_replay_base = g_binding.replay_ticks ? g_binding.replay_ticks(g_binding.ctx) : 0;
        g_state.sc_gap1_base = g_state.invent_gap1;
        g_state.sc_tip_stale_base = g_state.invent_tip_stale;
        return;
    }
    const uint32_t dt = now - g_state.sc_start_ms;
    if (dt < 30000) return;
    const uint32_t episodes =
        (g_binding.episode_count ? g_binding.episode_count(g_binding.ctx) : 0) - g_state.sc_episode_base;
    const uint64_t replayed =
        (g_binding.replay_ticks ? g_binding.replay_ticks(g_binding.ctx) : 0) - g_state.sc_replay_base;
    const Window& l = g_state.sc_lead;
    const Window& a = g_state.sc_slack;
    platform_diag("rbe",
                  "rbe: scorecard dt=%u episodes=%u replay_avg=%.2f gap1_invents=%u tip_stale_invents=%u "
                  "misses_at_need=%u lead_avg=%.2f lead_min=%d lead_max=%d slack_avg=%.1f slack_min=%d "
                  "slack_max=%d slack_n=%u transit_est=%.2f D=%d cushion=%d",
                  dt, episodes, episodes ? static_cast<double>(replayed) / episodes : 0.0,
                  g_state.invent_gap1 - g_state.sc_gap1_base,
                  g_state.invent_tip_stale - g_state.sc_tip_stale_base, g_state.sc_misses, window_avg(l),
                  l.count ? l.min : 0, l.count ? l.max : 0, window_avg(a), a.count ? a.min : 0,
                  a.count ? a.max : 0, a.count, g_state.transit_have ? g_state.transit_x16 / 16.0 : -1.0,
                  delay(), g_state.cushion ? 1 : 0);
    g_state.sc_started = false;
    g_state.sc_misses = 0;
    g_state.sc_lead = Window{};
    g_state.sc_slack = Window{};
    // Opens the next period at once. sc_started is false by now, so the call takes the baseline
    // branch and recurses no further.
    scorecard(now);
}

void evaluate_cushion(int32_t lead, uint32_t now) {
    if (!g_state.cushion || gate(g_binding.episode_active)) return;
    const int d = delay();
    const int p = prediction();
    // Upper edge of a lead that counts as rebuilt: D plus the prediction window, or plus 4 without
    // one, and at least D + 2. D=3 and P=4 give 7. The miss handler works out the same limit from
    // its own argument.
    int64_t k = static_cast<int64_t>(d) + (p >= 1 ? p : 4);
    if (k < static_cast<int64_t>(d) + 2) k = static_cast<int64_t>(d) + 2;
    int64_t achievable = static_cast<int64_t>(d) - 1;
    if (g_state.transit_have) {
        // Adding 8 rounds the sixteenths to the nearest tick: D=6 with a transit of 32 gives 6 - 2
        // - 1 = 3.
        const int64_t a = max_of<int64_t>(1, d - static_cast<int64_t>((g_state.transit_x16 + 8) / 16) - 1);
        if (a < d) achievable = a;
    }
    const uint32_t held = now - g_state.cushion_since_ms;
    if (lead >= d && lead <= k) {
        platform_diag("rbe", "rbe: cushion rebuilt FULL remote_lead=%d D=%d", lead, d);
        g_state.cushion = false;
    } else if (lead >= achievable && lead < d && held >= 400) {
        // When transit takes up part of D the full lead may stay out of reach, so a smaller one is
        // accepted after 400 ms; otherwise the cushion could go on stalling without end.
        platform_diag("rbe",
                      "rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums",
                      lead, static_cast<int>(achievable), d, g_state.transit_x16 / 16.0, held);
        g_state.cushion = false;
    } else if (lead > k && due(&g_state.cushion_line, now, 1000)) {
        // A lead beyond k does not lower the cushion; the armed catch-up only changes the wording
        // here and takes effect in vnet_sched_on_remote_miss.
        if (g_state.absurd_armed && within(now, g_state.absurd_until_ms, 2500))
            platform_diag("rbe",
                          "rbe: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)",
                          lead, static_cast<int>(k));
        else
            platform_diag("rbe",
                          "rbe: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)",
                          lead, static_cast<int>(k));
    }
}

// Per new simulation tick: the automatic delay's window, the scorecard's lead and arrival slack,
// and the ahead streak of the time-sync debt.
void note_new_sim(uint32_t wire, int32_t lead, bool episode, bool tip_hold, bool ts, bool media,
                  bool no_invent) {
    // Counts the tick even when its lead is not sampled, because evaluate_auto_delay scales the
    // number of samples it wants by this.
    bump(&g_state.ad_sims);
    if (!episode && !tip_hold && lead >= -31 && lead <= 31) {
        if (g_state.ad_ticks == 0 || lead < g_state.ad_lead_min) g_state.ad_lead_min = lead;
        g_state.ad_lead_sum += lead;
        bump(&g_state.ad_ticks);
    }
    window_add(&g_state.sc_lead, lead);
    VNetSession* s = session();
    for (int seat = 0; s && seat < SEATS; seat++) {
        if (seat == local_seat()) continue;
        const int64_t age = vnet_session_remote_arrival_age_ms(s, seat, wire);
        // A negative age is no sample; larger ones are cut to fit the window's 32-bit values.
        if (age >= 0) window_add(&g_state.sc_slack, static_cast<int32_t>(min_of<int64_t>(age, 0x7FFFFFFF)));
    }
    if (!ts) return;
    if (!media && !episode && !tip_hold && !no_invent && lead < 0) {
        bump(&g_state.ahead_streak);
        // Debt is added at 8, 12, 16 and so on of an unbroken streak, so a short dip costs
        // nothing. With a tick of 16 ms each step adds 8 ms, up to a debt of 48.
        if (g_state.ahead_streak >= 8 && g_state.ahead_streak % 4 == 0) {
            const uint32_t tick = ts_tick();
            if (tick) {
                add_debt(min_of<uint32_t>(max_of<uint32_t>(tick / 2, 4), 12), 3 * tick);
            } else {
                add_debt(8, 50);
            }
        }
    } else {
        g_state.ahead_streak = 0;
    }
}

// ---- remote miss ------------------------------------------------------------------------

// 1 keep waiting, 0 invent.
int np_invent_grace_stall_ex(int seat, uint32_t wire, uint32_t cap, bool count) {
    const Settings& cfg = settings();
    const uint32_t floor = cfg.invent_grace_ms;
    // An invent_grace_ms of 0 switches this wait off, and a seat outside the table has nowhere to
    // keep its timer.
    if (floor == 0 || seat < 0 || seat >= SEATS) return 0;
    const uint32_t now = now_ms();
    if (g_state.grace_off) {
        if (within(now, g_state.grace_off_until, 5000)) return 0;
        g_state.grace_off = false;
    }
    if (!cfg.floor_logged) {
        s_settings.floor_logged = true;
        platform_diag(
            "rbe",
            "rbe: invent grace floor=%d ms (minimum stall before hold-last invent; "
            "RBE_RB_INVENT_GRACE_MS — actual per-stall budget scales up from measured/synth RTT, see "
            "'rb invent grace budget' lines; gap=1 uses a short cap, see §23)",
            static_cast<int>(floor));
    }
    SeatGrace& g = g_state.grace[seat];
    const bool fresh = !g.active || g.wire != wire;
    if (fresh) {
        if (g.active) {
            const uint32_t interval = now - g.start_ms;
            // Waits on two successive wire ticks start about one tick apart, so they measure the
            // tick length; a longer jump would not.
            if (wire == g.wire + 1 && interval >= 1 && interval <= 250)
                g_state.seat_tick_ema_ms =
                    g_state.seat_tick_ema_ms ? (3 * g_state.seat_tick_ema_ms + interval) / 4 : interval;
            // The previous stall of this seat ended with the row arriving in time.
            if (!g.expired) g_state.expiry_streak = 0;
        }
        // Overwritten only after the old entry has served for the interval and the streak.
        g = SeatGrace{wire, now, true, false, false};
    }
    const uint32_t tick = g_state.seat_tick_ema_ms ? g_state.seat_tick_ema_ms : 17;
    const uint32_t base = max_of(rtt_floor(), tick_from_delay());
    // RTT 20, D=3 and a tick of 17 ms: base 20 grows to 30 and a cap of 12 cuts it to 12. Half the
    // delay is 25 ms, held within 20..80, and cuts no further.
    uint32_t budget = min_of(max_of(base * 3 / 2, floor), cap);
    const uint64_t delay_ms = static_cast<uint64_t>(max_of(delay(), 0)) * tick / 2;
    budget = static_cast<uint32_t>(min_of<uint64_t>(budget, delay_ms < 20   ? 20
                                                            : delay_ms > 80 ? 80
                                                                            : delay_ms));
    if (!g.budget_logged) {
        g.budget_logged = true;
        platform_diag(
            "rbe",
            "rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) "
            "slot=%d wire=%u",
            budget, static_cast<int>(floor), rtt_floor(), rtt_raw(), tick,
            static_cast<uint32_t>(min_of<uint64_t>(delay_ms, 0xFFFFFFFFu)), cap, seat, wire);
    }
    // The first call for a wire tick waits whatever the budget; elapsed time counts from the
    // second call on.
    if (fresh) return 1;
    if (g.expired) return 0;
    if (now - g.start_ms < budget) return 1;
    g.expired = true;
    // Fifteen expiries with no wait ending in time between them show that waiting gains nothing,
    // so it is dropped for 5 s. The seats share this streak.
    if (count && ++g_state.expiry_streak >= 15) {
        g_state.expiry_streak = 0;
        g_state.grace_off = true;
        g_state.grace_off_until = now + 5000;
        platform_diag("rbe", "rbe: invent grace OFF 5s (remote input consistently later than %u ms)", budget);
    }
    return 0;
}

// Rule 7: a stall below the remote tip is a hole (later rows came, this one did not).
void note_wire_hole(int seat, uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead, uint32_t now) {
    if (wire >= tip) return;
    // The same hole is logged at most once a second, while another wire or tip is logged at once.
    const bool repeat = g_state.hole_have && g_state.hole_wire == wire && g_state.hole_tip == tip;
    if (!repeat || now - g_state.hole_ms >= 1000) {
        g_state.hole_have = true;
        g_state.hole_wire = wire;
        g_state.hole_tip = tip;
        g_state.hole_ms = now;
        int64_t first_present = -1;
        VNetSession* s = session();
        VNetInputRow row;
        // Looks for the first row behind the gap, for at most one ring's length. Need 100, tip 105
        // and row 103 present give a hole of 100..102, a span of 3.
        for (uint32_t t = wire + 1, steps = 0; s && t <= tip && steps < VNET_RING_SLOTS; t++, steps++) {
            if (vnet_session_peek_remote_input(s, seat, t, &row)) {
                first_present = t;
                break;
            }
        }
        const uint32_t hole_end = first_present >= 0 ? static_cast<uint32_t>(first_present) - 1 : tip;
        const uint32_t span = static_cast<uint32_t>(max_of(delay() + 1, 3));
        // D=3 gives a window of 4 ticks, so tip 105 puts its lower end at 102 and a need of 100
        // falls outside. The comparison keeps the subtraction from wrapping near tick 0.
        const uint32_t window_lo = tip + 1 >= span ? tip + 1 - span : 0;
        platform_diag(
            "rbe",
            "rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d "
            "lead=%d red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer "
            "cover need)",
            seat, sim, wire, tip, hole_end, hole_end - wire + 1, static_cast<int>(first_present), lead,
            window_lo, wire >= window_lo ? 1 : 0, g_state.stall_tag);
    }
    // Set after the log line, which still prints the rule that caused the stall.
    set_stall("wire_hole");
}

// The caller learns the rule that stalled (a grace stays a grace for the driver's injected
// mispredicts); the stall tag also says when the row is a hole below the tip.
int stall(const char* text, int seat, uint32_t sim, uint32_t wire, const VNetSessionStats* st, uint32_t now,
          const char** tag) {
    set_stall(text);
    note_wire_hole(seat, sim, wire, st->remote_tip, st->remote_lead, now);
    if (tag) *tag = text;
    return 1;
}

void log_invent(uint32_t sim, uint32_t wire, const VNetSessionStats* st, uint32_t depth, const char* reason,
                const char* extra, uint32_t now) {
    const bool burst = g_state.invent_log_have && now - g_state.invent_log_ms < 50;
    g_state.invent_log_have = true;
    g_state.invent_log_ms = now;
    if (burst) {
        // Within a burst only each sixteenth invent is logged. The time above is updated for the
        // unlogged ones too, so a steady run stays one burst.
        if (++g_state.invent_burst % 16 != 0) return;
    } else {
        g_state.invent_burst = 0;
    }
    platform_diag(
        "rbe", "rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s%s",
        sim, wire, st->remote_tip, delay(), depth, st->remote_lead, reason, extra, burst ? " (burst)" : "");
}

void enter_freeze(uint32_t wire, uint32_t tip, int p, uint32_t now) {
    // The caller comes here only when not yet frozen, so enters counts freezes and pcap_stalls
    // counts the calls held by them.
    g_state.pcap_frozen = true;
    bump(&g_state.pcap_enters);
    g_state.pcap_ever = true;
    g_state.pcap_last_enter_ms = now;
    const int d = delay();
    platform_diag("rbe", "rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d", wire, tip, p,
                  wire - tip, d);
    VNetSession* s = session();
    // Only seat 0 asks for more delay, and freezes during a media hold do not count toward the
    // window.
    if (!settings().adapt_delay || !s || local_seat() != 0 || gate(g_binding.media_hold)) return;
    if (!g_state.pcap_window || now - g_state.pcap_window_start > 5000) {
        g_state.pcap_window = true;
        g_state.pcap_window_start = now;
        g_state.pcap_window_count = 0;
    }
    g_state.pcap_window_count++;
    const bool bumped_recently = g_state.adapt_bumped && now - g_state.adapt_last_bump_ms < 10000;
    // The equality lets a window ask just once, at its third freeze; a fourth does not ask again
    // even if the third was turned down. D can reach 16 this way.
    if (g_state.pcap_window_count == 3 && !bumped_recently && d <= 15 &&
        vnet_session_request_delay_change(s, d + 1) == 1) {
        g_state.adapt_bumped = true;
        g_state.adapt_last_bump_ms = now;
        platform_diag("rbe", "rbe: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)", d,
                      d + 1, p);
    }
}

}  // namespace

// ---- interface --------------------------------------------------------------------------

void vnet_sched_bind(const VNetSchedBinding* binding) {
    // Times in the state come from the old binding's clock, so they cannot outlive it.
    g_state = State{};
    // The record is copied, but its pointers are followed at each use, so what they point to must
    // outlive the binding. A null argument leaves the helpers with their defaults.
    g_binding = binding ? *binding : VNetSchedBinding{};
}

void vnet_sched_reset_session(void) {
    // Binding and settings stay, so the next session runs on without a new bind.
    g_state = State{};
}

// Binding and state are saved as a pair, because the state's times belong to that binding's clock.
// The settings follow the environment and are not included.
struct VNetSchedSaved {
    VNetSchedBinding binding;
    State state;
};

VNetSchedSaved* vnet_sched_saved_create(void) {
    // Null when memory runs out, which the other three calls accept.
    return new (std::nothrow) VNetSchedSaved{};
}

void vnet_sched_saved_destroy(VNetSchedSaved* saved) {
    delete saved;
}

void vnet_sched_save(VNetSchedSaved* out) {
    if (out) *out = VNetSchedSaved{g_binding, g_state};
}

void vnet_sched_restore(const VNetSchedSaved* saved) {
    if (!saved) return;
    // Pointers come back as they were saved, so their targets must still exist.
    g_binding = saved->binding;
    g_state = saved->state;
}

bool vnet_sched_real_delay_enabled(void) {
    const Settings& cfg = settings();
    if (!cfg.mode_logged) {
        // Set on the global because cfg is a const view of that same object.
        s_settings.mode_logged = true;
        if (cfg.zero_delay)
            platform_diag(
                "rbe",
                "rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit "
                "— no cushion, permanent pred_depth 1)");
        else
            platform_diag(
                "rbe",
                "rbe: consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored at "
                "T+D — D is a real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)");
    }
    return !cfg.zero_delay;
}

uint32_t vnet_sched_wire_for_sim(uint32_t sim) {
    // With real delay the wire tick is the sim tick itself. In zero-delay mode sim 100 with D=3
    // reads wire 103, and a D above 255 counts as 255.
    if (vnet_sched_real_delay_enabled() || !delay_known() || delay() < 0) return sim;
    return sim + static_cast<uint32_t>(min_of(delay(), 255));
}

void vnet_sched_sync_delay_from_session(void) {
    VNetSession* s = session();
    if (!s || !g_binding.input_delay) return;
    uint32_t committed = vnet_session_committed_delay(s);
    // A committed delay below 2 is ignored and D keeps its value.
    if (committed < 2) return;
    // Only the bound D becomes 3; nothing is passed back to the session here.
    if (committed == 2 && driver_bound() && vnet_sched_real_delay_enabled()) {
        if (!g_state.bound_once_logged[1]) {
            g_state.bound_once_logged[1] = true;
            platform_diag("rbe", "rbe: delay floor %u → %u (rollback min D; lobby seed was undersized)", 2u,
                          3u);
        }
        committed = 3;
    }
    if (static_cast<int64_t>(committed) != *g_binding.input_delay) {
        platform_diag("rbe", "rbe: delay committed %d → %u (session)", *g_binding.input_delay, committed);
        *g_binding.input_delay = static_cast<int>(committed);
    }
}

int vnet_sched_pre_admit(uint32_t sim, uint32_t wire, const VNetSessionStats* stats) {
    if (!stats) return 0;
    const uint32_t now = now_ms();
    const uint32_t tip = stats->remote_tip;
    const int32_t lead = stats->remote_lead;

    // Timed before any hold can return, so stalled calls still feed the estimate. Intervals of 0
    // or above 250 ms are left out; an average of 16 followed by 24 gives (48 + 24) / 4 = 18.
    if (!g_state.tip_have || tip != g_state.tip_last) {
        if (g_state.tip_have) {
            const uint32_t interval = now - g_state.tip_last_ms;
            if (interval >= 1 && interval <= 250)
                g_state.tip_ema_ms = g_state.tip_ema_ms ? (3 * g_state.tip_ema_ms + interval) / 4 : interval;
        }
        g_state.tip_have = true;
        g_state.tip_last = tip;
        g_state.tip_last_ms = now;
    }

    const char* gate_tag = nullptr;
    // An outside hold wins over all that follows: no pacing is paid and no lead is sampled while
    // it lasts.
    if (g_binding.pre_admit_hold && g_binding.pre_admit_hold(g_binding.ctx, sim, wire, &gate_tag)) {
        set_stall(gate_tag && *gate_tag ? gate_tag : "pre_admit_hold");
        return 1;
    }

    const bool episode = gate(g_binding.episode_active);
    const bool media = gate(g_binding.media_hold);
    const bool tip_hold = gate(g_binding.tip_holding);
    const bool ts = timesync_on(now);
    if (media) g_state.debt_ms = 0;
    if (ts && !episode && !media) {
        // Debt is paid once per wire tick; further calls for the same wire only check whether the
        // stall is over.
        if (!g_state.ts_have_wire || wire != g_state.ts_last_wire) {
            if (g_state.ts_have_wire && wire == g_state.ts_last_wire + 1) {
                const uint32_t interval = now - g_state.ts_last_wire_ms;
                if (interval >= 1 && interval <= 250)
                    g_state.ts_tick_ema_ms =
                        g_state.ts_tick_ema_ms ? (7 * g_state.ts_tick_ema_ms + interval) / 8 : interval;
            }
            g_state.ts_have_wire = true;
            g_state.ts_last_wire = wire;
            g_state.ts_last_wire_ms = now;
            // At most 6 ms of debt is paid per tick, so pacing never stalls a tick for long.
            if (g_state.debt_ms) {
                const uint32_t before = g_state.debt_ms;
                const uint32_t paid = min_of<uint32_t>(before, 6);
                g_state.debt_ms -= paid;
                g_state.ts_stalling = true;
                // A debt of 15 is paid as 6, 6 and 3 ms over three wire ticks.
                g_state.ts_stall_until = now + paid;
                if (!g_state.ts_stall_logged || g_state.debt_ms == 0)
                    platform_diag("rbe", "rbe: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)",
                                  before, g_state.ts_tick_ema_ms);
                g_state.ts_stall_logged = true;
            }
        }
        if (g_state.ts_stalling) {
            if (within(now, g_state.ts_stall_until, 6)) {
                set_stall("timesync_pace");
                return 1;
            }
            g_state.ts_stalling = false;
        }
    }

    // Sampled for each call that gets past the holds, whereas note_new_sim samples once per
    // simulation tick.
    window_add(&g_state.phase_lead, lead);
    if (!g_state.have_sim || sim != g_state.last_sim)
        note_new_sim(wire, lead, episode, tip_hold, ts, media,
                     gate(g_binding.no_invent) || gate(g_binding.desync_hold));
    g_state.have_sim = true;
    g_state.last_sim = sim;
    g_state.last_wire = wire;
    g_state.last_tip = tip;
    g_state.last_lead = lead;

    periodic_lines(sim, wire, tip, lead, now);

    if (!g_state.ad_started) {
        g_state.ad_started = true;
        g_state.ad_last_eval_ms = now;
    } else if (now - g_state.ad_last_eval_ms >= 5000) {
        // The 5 s restart even when no evaluation follows, and the window is then thrown away, so
        // samples from a hold or a switched-off spell are not judged later.
        g_state.ad_last_eval_ms = now;
        if (settings().auto_delay && session() && vnet_sched_real_delay_enabled() && !media)
            evaluate_auto_delay(now);
        else
            reset_delay_window();
    }
    scorecard(now);
    evaluate_cushion(lead, now);
    return 0;
}

int vnet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const VNetSessionStats* stats,
                              int prediction_window, const char** tag) {
    if (tag) *tag = nullptr;
    // Without stats none of the rules can be judged, so the answer is to wait.
    if (!stats) return 1;
    const Settings& cfg = settings();
    const uint32_t now = now_ms();
    const int d = delay();
    const uint32_t tip = stats->remote_tip;
    const int32_t lead = stats->remote_lead;

    // 1. A new wire tick starts a miss.
    if (!g_state.miss_active || g_state.miss_wire != wire) {
        // Repeated calls for the same wire are one miss. ad_pending_ms starts the lateness that
        // vnet_sched_note_remote_hit measures.
        g_state.miss_active = true;
        g_state.miss_wire = wire;
        g_state.miss_start_ms = now;
        bump(&g_state.sc_misses);
        bump(&g_state.ad_miss);
        g_state.ad_pending = true;
        g_state.ad_pending_ms = now;
    }

    // 2. Remote input must not be invented now.
    const bool no_invent = gate(g_binding.no_invent);
    const bool desync = gate(g_binding.desync_hold);
    if (no_invent || desync) {
        const char* t =
            no_invent && g_binding.no_invent_tag ? g_binding.no_invent_tag(g_binding.ctx) : nullptr;
        if (!t || !*t) {
            t = gate(g_binding.media_hold) ? "media" : desync ? "desync_hold" : "lockstep_no_invent";
        }
        return stall(t, seat, sim, wire, stats, now, tag);
    }

    // 3. The peer has not played past its delay prefix yet.
    if (static_cast<int64_t>(tip) <= max_of(d, 2)) {
        if (!g_state.bound_once_logged[0]) {
            g_state.bound_once_logged[0] = true;
            platform_diag("rbe",
                          "rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past "
                          "delay-prefix — rematch dig asymmetry)",
                          sim, wire, tip, d);
        }
        return stall("boot_tip_wait", seat, sim, wire, stats, now, tag);
    }

    // 4. Prediction cap.
    const int p = max_of(prediction_window, 0);
    // Tip 100 and a window of 4 let wire 104 go on, while 105 freezes. The sum is in 64 bits so
    // that a high tip cannot wrap.
    if (static_cast<int64_t>(wire) > static_cast<int64_t>(tip) + p) {
        if (!g_state.pcap_frozen) enter_freeze(wire, tip, p, now);
        bump(&g_state.pcap_stalls);
        return stall("pcap_freeze", seat, sim, wire, stats, now, tag);
    }

    // 5. Cushion rebuild after a committed episode.
    const char* extra = "";
    if (g_state.cushion && !gate(g_binding.episode_active)) {
        const int64_t target = prediction_window < 1    ? static_cast<int64_t>(d) + 4
                               : prediction_window == 1 ? static_cast<int64_t>(d) + 2
                                                        : static_cast<int64_t>(d) + prediction_window;
        const bool armed = g_state.absurd_armed && within(now, g_state.absurd_until_ms, 2500);
        // While catch-up is armed, a lead above the target passes to the later rules. Otherwise
        // each miss waits here until evaluate_cushion lowers the cushion.
        if (armed && lead > target) {
            extra = " absurd_catchup";
        } else {
            if (g_state.absurd_armed && !armed) g_state.absurd_armed = false;
            bump(&g_state.cushion_waits);
            return stall("cushion_rebuild", seat, sim, wire, stats, now, tag);
        }
    }

    // 6. How long this row may still be waited for.
    const uint32_t gap = wire > tip ? wire - tip : 0;
    uint32_t elapsed = 0xFFFFFFFFu;  // a seat without per-seat memory waits for nothing
    if (seat >= 0 && seat < SEATS) {
        SeatMiss& m = g_state.first_miss[seat];
        // Timed per seat, apart from the shared miss of step 1, because several seats can lack the
        // same wire from different moments on.
        if (!m.active || m.wire != wire) m = SeatMiss{wire, now, true};
        elapsed = now - m.start_ms;
    }
    const uint32_t rtt = rtt_raw();
    const char* reason = nullptr;
    const char* wait = nullptr;
    bool runway = false;
    if (!cfg.gap1_invent && lead > 0) {
        // Four times the larger of RTT and tick estimate, within 150..400 ms: RTT 60 gives 240,
        // RTT 20 gives 150.
        const uint32_t limit =
            max_of<uint32_t>(150, min_of<uint32_t>(400, 4 * max_of(rtt_floor(), tick_from_delay())));
        if (elapsed < limit)
            wait = "tip_stale_wait";
        else
            reason = "TIP_STALE";
    } else if (gap == 1 && cfg.gap1_invent) {
        const uint32_t ema = g_state.tip_ema_ms ? g_state.tip_ema_ms : 17;
        // True while the tip is still moving, its last step less than one and a half average
        // intervals ago: with an average of 16 ms, 23 ms qualifies and 24 does not.
        const bool case_a = lead >= 1 && g_state.tip_have && 2ull * (now - g_state.tip_last_ms) < 3ull * ema;
        uint32_t cap;
        // A media hold allows no wait and a flat setting replaces the formula. Otherwise RTT 20
        // gives 14 ms, RTT 32 or more gives 20, and a missing RTT gives 4.
        if (gate(g_binding.media_hold))
            cap = 0;
        else if (cfg.gap1_flat)
            cap = cfg.gap1_grace_ms;
        else
            cap = rtt ? min_of<uint32_t>(20, 4 + rtt / 2) : 4;
        if (g_state.gap1_shrink) {
            if (within(now, g_state.gap1_shrink_until, 1000)) {
                if (rtt >= 4) cap = min_of<uint32_t>(cap, 6);
            } else {
                g_state.gap1_shrink = false;
            }
        }
        if (elapsed < cap) {
            bump(&g_state.gap1_stalls);
            wait = "gap1_grace";
        } else {
            // Ten expired waits with no remote hit between them shorten the wait to 6 ms for one
            // second. An RTT below 4 ms does not qualify.
            if (++g_state.gap1_streak >= 10 && rtt >= 4) {
                g_state.gap1_streak = 0;
                g_state.gap1_shrink = true;
                g_state.gap1_shrink_until = now + 1000;
                platform_diag(
                    "rbe",
                    "rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; "
                    "trusted RTT only)",
                    6u, 1000u);
            }
            bump(case_a ? &g_state.gap1_case_a : &g_state.gap1_case_b);
            reason = case_a ? "GAP1_PHASE" : "GAP1_LEGACY";
        }
    } else if (gap >= 2 && elapsed < max_of<uint32_t>(40, rtt)) {
        // Two or more ticks past the tip wait 40 ms, or the RTT when that is longer; the runway
        // grace then comes on top.
        wait = "depth_stale_wait";
    } else {
        runway = true;
    }
    if (runway) {
        if (np_invent_grace_stall_ex(seat, wire, 12, true))
            wait = "runway_grace";
        else
            reason = "RUNWAY_EMPTY";
    }
    // Each branch above set either wait or reason, so reason is not null past this line.
    if (wait) return stall(wait, seat, sim, wire, stats, now, tag);

    // 8. Invent.
    bump(&g_state.invent_depth[gap <= 1 ? 0 : gap == 2 ? 1 : 2]);
    // The first letter tells the reasons apart, and both GAP1 reasons share the last counter. A
    // new reason needs a letter of its own.
    if (reason[0] == 'R')
        bump(&g_state.invent_runway);
    else if (reason[0] == 'T')
        bump(&g_state.invent_tip_stale);
    else
        bump(&g_state.invent_gap1);
    log_invent(sim, wire, stats, gap, reason, extra, now);
    // Once the row is invented its real arrival no longer counts as lateness.
    g_state.ad_pending = false;
    set_stall(nullptr);
    if (tag) *tag = reason;
    return 0;
}

void vnet_sched_post_admit(bool invented) {
    const uint32_t now = now_ms();
    set_stall(nullptr);
    // The freeze ends with the tick, whether the remote row came or was invented.
    if (g_state.pcap_frozen) {
        g_state.pcap_frozen = false;
        platform_diag("rbe", "rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u", delay(),
                      g_state.pcap_enters);
    }
    if (invented) admit_stats_line(now);
    cross_os_line(now);
}

void vnet_sched_note_remote_hit(void) {
    // Comes before the early return, so that each hit breaks the streak, also one with no miss
    // pending.
    g_state.gap1_streak = 0;
    if (!g_state.ad_pending) return;
    g_state.ad_pending = false;
    const uint32_t late = now_ms() - g_state.ad_pending_ms;
    // Lateness of 2 s or more is dropped, so one long outage cannot dominate the average.
    if (late > 1999) return;
    bump(&g_state.ad_late_n);
    g_state.ad_late_sum_ms += late;
    if (late > g_state.ad_late_max_ms) g_state.ad_late_max_ms = late;
}

void vnet_sched_note_mispredict(uint32_t age) {
    // Counted before any suppression, so the statistics lines show mispredicts that add no debt.
    bump(&g_state.mispredicts);
    bump(&g_state.mispredicts_total);
    g_state.mp_age_sum += age;
    if (age > g_state.mp_age_max) g_state.mp_age_max = age;
    const uint32_t now = now_ms();
    if (!settings().timesync) return;
    if (gate(g_binding.episode_active) || gate(g_binding.tip_holding) || gate(g_binding.media_hold)) {
        bump(&g_state.late_suppressed_episode);
        return;
    }
    if (!timesync_on(now)) {
        bump(&g_state.late_suppressed_off);
        return;
    }
    const uint32_t tick = ts_tick();
    // With a tick of 16 ms and D=3, an age of 5 gives 20 + 20 * 2 / 4 = 30 ms under a cap of 48;
    // up to age 3 it stays at 20.
    uint64_t m = tick ? tick * 5ull / 4 : 20;
    const uint32_t cap = tick ? 3 * tick : 50;
    const int d = delay();
    const uint32_t d_prime = d < 1 ? 2 : static_cast<uint32_t>(max_of(d, 2));
    if (age > d_prime) m += m * (age - d_prime) / 4;
    // Read before the new debt goes in, so it tells whether pacing was already at its limit.
    const bool pegged = g_state.debt_ms >= cap;
    add_debt(static_cast<uint32_t>(min_of<uint64_t>(m, cap)), cap);
    bump(&g_state.late_applied);
    if (!pegged) {
        g_state.pegged_streak = 0;
        return;
    }
    // Eighteen in a row at the cap mean that pacing does not cure the mispredicts, so it stops for
    // 10 s and the debt is forgiven.
    if (++g_state.pegged_streak >= 18) {
        g_state.pegged_streak = 0;
        g_state.ts_off = true;
        g_state.ts_off_until = now + 10000;
        g_state.debt_ms = 0;
        g_state.ts_stalling = false;
        platform_diag(
            "rbe",
            "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not "
            "phase skew)");
    }
}

void vnet_sched_note_episode_boundary(void) {
    // A further boundary while the cushion is up keeps the first start time, so episodes in quick
    // succession do not restart the 400 ms that evaluate_cushion asks for.
    if (!g_state.cushion) {
        g_state.cushion = true;
        g_state.cushion_since_ms = now_ms();
    }
    g_state.pegged_streak = 0;
}

void vnet_sched_timesync_on_episode_boundary(void) {
    vnet_sched_note_episode_boundary();
}

void vnet_sched_arm_absurd_invent_catchup(void) {
    // Loosens only the cushion rule of vnet_sched_on_remote_miss; the holds and the prediction cap
    // before it still apply. Arming again counts the 2.5 s anew.
    g_state.absurd_armed = true;
    g_state.absurd_until_ms = now_ms() + 2500;
    platform_diag(
        "rbe",
        "rbe: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd "
        "lead)",
        2500u);
}

void vnet_sched_set_admit_stall(const char* text) {
    // Null or empty text clears the tag.
    set_stall(text);
}

void vnet_sched_clear_admit_stall(void) {
    set_stall(nullptr);
}

const char* vnet_sched_admit_stall_tag(void) {
    // Points into the global state, so the text changes with the next stall, clear or reset; copy
    // it to keep it.
    return g_state.stall_tag;
}
