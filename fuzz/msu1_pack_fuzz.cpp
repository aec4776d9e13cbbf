// MSU-1 packs from anywhere: a track file whose header names any loop frame, of any length, and
// a data file. The data port gives the data file's bytes in order from the seek offset and 0
// past its end; playing mixes only into the frames it is given (a buffer of exactly that size
// here), at any output rate, looping or not, and reports a missing track instead of playing one.
//
// Input: a seek offset (u16), an output rate selector, the track length (u16) and the track
// file's bytes, then the data file's bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "fuzz/fuzz_support.h"
#include "hw/audio/msu1.h"
#include "platform/platform_env.h"

namespace {

void put_register(uint16_t addr, uint8_t value) {
    msu1_write(static_cast<uint16_t>(0x2000 + addr), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint16_t seek = in.u16();
    static const double RATES[] = {44100.0, 48000.0, 32000.0, 8000.0, 192000.0, 0.5, 11025.0, 96000.0};
    const double rate = RATES[in.u8() % 8];
    const std::vector<uint8_t> track = in.bytes(in.u16());
    const std::vector<uint8_t> msu = in.rest();
    fuzz_temp_clear();
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("pack-1.pcm"), track.data(), track.size()));
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("pack.msu"), msu.data(), msu.size()));
    const std::string base = fuzz_temp_dir() + "/pack";
    platform_env_set("PELLORY_MSU1", base.c_str());

    FuzzGuard guard(1u << 20);
    msu1_init();
    FUZZ_CHECK(msu1_enabled());

    // The data port from the seek offset.
    put_register(0, static_cast<uint8_t>(seek));
    put_register(1, static_cast<uint8_t>(seek >> 8));
    put_register(2, 0);
    put_register(3, 0);
    for (size_t i = 0; i < 64; i++) {
        const size_t at = seek + i;
        FUZZ_CHECK(msu1_read(0x2001) == (at < msu.size() ? msu[at] : 0));
    }

    // Track 2 does not exist; track 1 plays, repeating, then once more without repeat.
    put_register(4, 2);
    put_register(5, 0);
    FUZZ_CHECK(msu1_read(0x2000) & 8);
    put_register(4, 1);
    put_register(5, 0);
    FUZZ_CHECK(!(msu1_read(0x2000) & 8));
    put_register(6, 0xC0);
    put_register(7, 3);
    for (int pass = 0; pass < 6; pass++) {
        if (pass == 3) put_register(7, 1);
        const int count = 1 + (pass * 397 + static_cast<int>(track.size())) % 1024;
        std::vector<int16_t> frames(static_cast<size_t>(count) * 2, 0);
        RtlApuLock();
        msu1_mix(frames.data(), count, rate);
        RtlApuUnlock();
    }
    platform_env_set("PELLORY_MSU1", nullptr);
    msu1_init();
    return 0;
}
