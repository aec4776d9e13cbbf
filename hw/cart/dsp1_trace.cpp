// The DSP-1's timing trace. Nothing here changes what the chip does.
#include "hw/cart/dsp1_trace.h"

#include <cstring>

#include "hw/cart/dsp1.h"
#include "hw/cart/dsp1_hle.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"

static uint32_t s_generation = 0;
static bool s_on = false;

// The environment is looked up again only when platform_env_stale reports s_generation out of
// date; other calls answer from s_on.
bool dsp1_trace_on(void) {
    if (platform_env_stale(&s_generation)) {
        const char* v = platform_env_get("PELLORY_DSP1_TIMING_TRACE");
        s_on = v && std::strcmp(v, "1") == 0;
    }
    return s_on;
}

void dsp1_trace_word(Dsp1* d, bool write, uint16_t word) {
    d->traceStage++;
    d->traceStageStart = d->instructionsExecuted;
    // Words beyond the seventh still advance the stage but are not kept.
    if (write && d->traceInputCount < 7) d->traceInputs[d->traceInputCount++] = word;
}

void dsp1_trace_command(Dsp1* d, uint8_t command) {
    d->traceCommand = command;
    d->traceStage = 0;
    d->traceInputCount = 0;
    // The command byte counts as stage 1, and clearing the counters first makes traceStage one
    // more than the data words moved since.
    dsp1_trace_word(d, false, 0);
}

void dsp1_trace_request(const Dsp1* d) {
    const unsigned long long cycles = d->instructionsExecuted - d->traceStageStart;
    platform_diag(nullptr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->traceCommand,
                  d->traceStage, cycles);
    int inputs = 0;
    // The compute line belongs to the request that follows the last input: a command with two
    // inputs prints it at stage 3 and at no other.
    if (!dsp1_hle_command_shape(d->traceCommand, &inputs, nullptr) || d->traceStage != inputs + 1) return;
    PlatformDiagLine line;
    line.add("[dsp1-compute] command=%02x input=", d->traceCommand);
    for (int i = 0; i < d->traceInputCount; i++) line.add("%s%04x", i ? "," : "", d->traceInputs[i]);
    line.add(" dsp_cycles=%llu", cycles);
    platform_diag(nullptr, "%s", line.text);
}
