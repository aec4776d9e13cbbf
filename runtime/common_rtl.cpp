#include "runtime/common_rtl.h"

#include "host/host_audio.h"
#include "hw/audio/apu.h"
#include "runtime/snes.h"

uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_main_cpu_cycles_estimate = 0;

// Without the frame timeline and the port observers, a port write runs the APU's owed cycles
// and lands at once, and a read sync is that catch-up alone.
void RtlApuWrite(uint16_t addr, uint8_t value) {
    Snes* m = g_snes;
    if (!m || !m->apu) return;
    RtlApuLock();
    snes_catchupApu(m);
    apu_writePortNow(m->apu, static_cast<uint8_t>(addr & 3), value);
    RtlApuUnlock();
}

void rtl_sync_apu_to_cpu_locked(void) {
    if (g_snes && g_snes->apu) snes_catchupApu(g_snes);
}

uint8_t rtl_apu_port_observers_read(uint16_t, uint8_t value) {
    return value;
}
