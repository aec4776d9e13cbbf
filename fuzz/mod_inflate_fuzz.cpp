// Raw DEFLATE streams from package archives: the decoder never reads or writes out of bounds,
// an accepted stream gives exactly the expected size, and it agrees with zlib's raw inflate:
// whatever zlib decodes to exactly that size, the decoder decodes to the same bytes, and where
// both accept, both give the same bytes.
//
// Input: the expected size (u32, taken modulo 128 KiB), then the stream.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mods/mod_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint32_t expected = in.u32() % (1u << 17);
    const std::vector<uint8_t> stream = in.rest();
    std::vector<uint8_t> out;
    bool ok;
    {
        FuzzGuard guard(size_t{2} << 20);
        ok = Pellory::inflate_deflate(stream.data(), stream.size(), expected, out);
    }
    if (ok) FUZZ_CHECK(out.size() == expected);

    std::vector<uint8_t> ref(size_t{expected} + 1);
    z_stream z{};
    FUZZ_CHECK(inflateInit2(&z, -15) == Z_OK);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = ref.data();
    z.avail_out = static_cast<uInt>(ref.size());
    const bool zlib_ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == expected;
    inflateEnd(&z);
    ref.resize(expected);
    if (zlib_ok) FUZZ_CHECK(ok && out == ref);
    return 0;
}
