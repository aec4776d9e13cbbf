// The runtime's entry layer shared state and the APU port bridge: CPU writes and reads of the
// APU ports $2140-$217F kept in step with the APU's own clock.
#pragma once

#include <cstdint>

extern "C" {

// Estimated CPU time spent reading APU ports and all I/O, 256 per access (bus accessors).
extern uint64_t g_apu_pace_cycles_estimate;
extern uint64_t g_main_cpu_cycles_estimate;

// ---- common_rtl.cpp: APU port bridge --------------------------------------------------------
void RtlApuWrite(uint16_t addr, uint8_t value);
// Brings the APU up to the CPU; the caller holds the APU lock.
void rtl_sync_apu_to_cpu_locked(void);
// The byte after the read observers.
uint8_t rtl_apu_port_observers_read(uint16_t addr, uint8_t value);

}  // extern "C"
