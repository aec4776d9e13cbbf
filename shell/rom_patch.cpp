/*
 * Applies IPS, IPS32 and BPS patches to a copy of a source image and hands the result over as a
 * malloc'd buffer. rom_patch_apply chooses the reader by the patch's first bytes. The IPS reader
 * walks the records in order and writes each into an IpsImage, which grows as needed up to a
 * limit; BPS work goes to ApplyBps. The outputs are cleared first and filled only on success, and
 * the source is never written to.
 */
#include "shell/rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "shell/util.h"

namespace {

bool starts_with(const uint8_t* data, size_t size, const char* magic) {
    const size_t n = std::strlen(magic);
    // The size test comes first, so memcmp does not read past a short patch.
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// Most significant byte first: 01 02 03 with width 3 gives 0x010203. Reads `width` bytes
// unchecked, so callers test what is left beforehand.
uint64_t read_be(const uint8_t* p, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; i++) value = (value << 8) | p[i];
    return value;
}

// The image under construction: a malloc'd buffer, since the caller releases it with free().
// Its room is zero-filled as it grows, so a gap between the source's end and a record reads 0.
class IpsImage final {
   public:
    explicit IpsImage(uint64_t limit) : m_limit(limit) {}
    ~IpsImage() { std::free(m_data); }

    // To be called once, before reach or at, with a size within the limit; ips_apply_within checks
    // that.
    bool start(const uint8_t* source, size_t size) {
        // An empty source still asks for one byte, since calloc(0) may return null and would pass
        // for a lack of memory.
        m_capacity = PatchRoom(size ? size : 1, m_limit);
        m_data = static_cast<uint8_t*>(std::calloc(m_capacity, 1));
        if (!m_data) return false;
        if (size) std::memcpy(m_data, source, size);
        m_size = size;
        return true;
    }

    // Makes [offset, end) writable, growing the image to `end` when it is shorter; a
    // PatchStatus. An offset near 4 GiB in an IPS32 record stops at the limit instead of
    // doubling the room until memory runs out.
    int reach(uint64_t end) {
        if (end > m_limit) return PATCH_TOO_LARGE;
        if (end > m_capacity) {
            const size_t room = PatchRoom(end, m_limit);
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(m_data, room));
            // After a failed realloc the old buffer is still valid and stays in m_data, where the
            // destructor frees it.
            if (!grown) return PATCH_NO_MEMORY;
            std::memset(grown + m_capacity, 0, room - m_capacity);
            m_data = grown;
            m_capacity = room;
        }
        if (end > m_size) m_size = static_cast<size_t>(end);
        return PATCH_OK;
    }
    // Checks no bounds: call reach for the range first, and take the pointer afterwards, because
    // reach may move the buffer.
    uint8_t* at(uint64_t offset) { return m_data + offset; }

    // Only shrinks. The bytes cut off stay in the buffer, so growing again would bring them back
    // instead of zeros; the reader truncates only as its last step.
    void truncate(size_t size) {
        if (size < m_size) m_size = size;
    }

    void release(uint8_t** out_image, size_t* out_size) {
        *out_image = m_data;
        *out_size = m_size;
        // Ownership has passed to the caller, so the destructor must find null here.
        m_data = nullptr;
    }

   private:
    uint64_t m_limit;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Clears the outputs before judging the other arguments, so a refused call leaves null and 0
// behind. A null source is accepted when its size is 0.
bool arguments_ok(const uint8_t* source, size_t source_size, const uint8_t* patch, uint8_t** out_image,
                  size_t* out_size) {
    if (!out_image || !out_size) return false;
    *out_image = nullptr;
    *out_size = 0;
    return patch && (source || source_size == 0);
}

}  // namespace

int ips_detect_format(const uint8_t* data, size_t size) {
    if (!data) return ROM_PATCH_UNKNOWN;
    if (size > 4 && starts_with(data, size, "PATCH")) return ROM_PATCH_IPS;
    if (size > 4 && starts_with(data, size, "IPS32")) return ROM_PATCH_IPS32;
    if (starts_with(data, size, "BPS1")) return ROM_PATCH_BPS;
    return ROM_PATCH_UNKNOWN;
}

int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** out_image, size_t* out_size) {
    if (!arguments_ok(source, source_size, patch, out_image, out_size)) return 0;
    if (ips_detect_format(patch, patch_size) == ROM_PATCH_BPS)
        return bps_apply(source, source_size, patch, patch_size, out_image, out_size);
    // Unknown headers go to the IPS reader too, which refuses them.
    return ips_apply(source, source_size, patch, patch_size, out_image, out_size);
}

int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              uint8_t** out_image, size_t* out_size) {
    // Growth past 1 GiB is refused, as the BPS decoder refuses such a target.
    const uint64_t limit = source_size > BPS_MAX_TARGET_SIZE ? source_size : uint64_t{BPS_MAX_TARGET_SIZE};
    // A source already above the cap becomes its own limit: it can be patched but not grow. The
    // status is reduced to 1 or 0 here.
    return ips_apply_within(source, source_size, patch, patch_size, limit, IPS_RULES_LENIENT, out_image,
                            out_size) == PATCH_OK;
}

// Strict rules take only the "PATCH" format and demand an end marker, with nothing after it but
// the truncation size. Lenient rules also take IPS32, stop quietly when too few bytes remain for
// an offset, and ignore what follows the marker.
int ips_apply_within(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                     uint64_t limit, int rules, uint8_t** out_image, size_t* out_size) {
    if (!arguments_ok(source, source_size, patch, out_image, out_size)) return PATCH_MALFORMED;
    const bool strict = rules == IPS_RULES_STRICT;
    const int format = ips_detect_format(patch, patch_size);
    if (format != ROM_PATCH_IPS && (strict || format != ROM_PATCH_IPS32)) return PATCH_MALFORMED;
    const size_t width = format == ROM_PATCH_IPS ? 3 : 4;
    // As long as an offset, because it stands where the next record's offset would. In the 3-byte
    // format, offset 0x454F46 therefore reads as the end.
    const char* end_marker = format == ROM_PATCH_IPS ? "EOF" : "EEOF";
    const size_t header = 5;
    // The shortest patch is header plus marker: "PATCHEOF", 8 bytes, yields a plain copy of the
    // source.
    if (patch_size < header + width) return PATCH_MALFORMED;
    if (source_size > limit || limit == 0) return PATCH_TOO_LARGE;

    IpsImage image(limit);
    if (!image.start(source, source_size)) return PATCH_NO_MEMORY;
    size_t pos = header;
    // A record is offset, 2-byte size and data, or, with size 0, a 2-byte run length and a
    // fill byte.
    for (;;) {
        // Cannot wrap: every step of `pos` below is checked against the remaining bytes first.
        const size_t left = patch_size - pos;
        if (left < width) {
            if (strict) return PATCH_MALFORMED;
            break;
        }
        if (std::memcmp(patch + pos, end_marker, width) == 0) {
            if (strict) {
                // The truncation extension: exactly three bytes after the marker.
                if (left == width + 3)
                    image.truncate(static_cast<size_t>(read_be(patch + pos + width, 3)));
                else if (left != width)
                    return PATCH_MALFORMED;
            }
            break;
        }
        if (left < width + 2) return PATCH_MALFORMED;
        // For example, 00 01 00 00 02 AA BB has offset 256 and size 2: the image must reach 258,
        // and AA BB land at 256 and 257.
        const uint64_t offset = read_be(patch + pos, width);
        const size_t size = static_cast<size_t>(read_be(patch + pos + width, 2));
        pos += width + 2;
        if (size != 0) {
            if (patch_size - pos < size) return PATCH_MALFORMED;
            const int status = image.reach(offset + size);
            // Leaving early frees the partial image through IpsImage's destructor, and the outputs
            // stay null and 0.
            if (status != PATCH_OK) return status;
            std::memcpy(image.at(offset), patch + pos, size);
            pos += size;
        } else {
            if (patch_size - pos < 3) return PATCH_MALFORMED;
            const size_t run = static_cast<size_t>(read_be(patch + pos, 2));
            const uint8_t fill = patch[pos + 2];
            pos += 3;
            if (strict && run == 0) return PATCH_MALFORMED;
            // 00 01 00 00 00 00 04 FF fills bytes 256 to 259 with FF. Under lenient rules a run of
            // 0 writes nothing, yet still extends a shorter image to `offset`.
            const int status = image.reach(offset + run);
            if (status != PATCH_OK) return status;
            std::memset(image.at(offset), fill, run);
        }
    }
    image.release(out_image, out_size);
    return PATCH_OK;
}

// Returns 1 or 0, not a PatchStatus. The buffer from ApplyBps goes to the caller as it is.
int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              uint8_t** out_image, size_t* out_size) {
    if (!arguments_ok(source, source_size, patch, out_image, out_size)) return 0;
    size_t size = 0;
    uint8_t* image = ApplyBps(source, source_size, patch, patch_size, &size);
    if (!image) return 0;
    *out_image = image;
    *out_size = size;
    return 1;
}
