#include "launcher/rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "host/util.h"

namespace {

bool starts_with(const uint8_t* data, size_t size, const char* magic) {
    const size_t n = std::strlen(magic);
    return size >= n && std::memcmp(data, magic, n) == 0;
}

uint64_t read_be(const uint8_t* p, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; i++) value = (value << 8) | p[i];
    return value;
}

// The image under construction: a malloc'd buffer, since the caller releases it with free().
class IpsImage final {
   public:
    ~IpsImage() { std::free(m_data); }

    bool start(const uint8_t* source, size_t size) {
        // An empty source still gets room, so the first records need no reallocation.
        m_capacity = size ? size : 4096;
        m_data = static_cast<uint8_t*>(std::malloc(m_capacity));
        if (!m_data) return false;
        if (size) std::memcpy(m_data, source, size);
        m_size = size;
        return true;
    }

    // Makes [offset, end) writable: grows the room by doubling and zero-fills the new tail.
    uint8_t* reach(uint64_t offset, uint64_t end) {
        if (end > m_size) {
            // An offset near 4 GiB in an IPS32 record would otherwise double the room until
            // memory runs out; growth stops where the BPS decoder stops too.
            if (end > BPS_MAX_TARGET_SIZE) return nullptr;
            if (end > m_capacity) {
                size_t room = m_capacity;
                while (room < end) room *= 2;
                if (room > BPS_MAX_TARGET_SIZE) room = static_cast<size_t>(end);
                uint8_t* grown = static_cast<uint8_t*>(std::realloc(m_data, room));
                if (!grown) return nullptr;
                m_data = grown;
                m_capacity = room;
            }
            std::memset(m_data + m_size, 0, static_cast<size_t>(end) - m_size);
            m_size = static_cast<size_t>(end);
        }
        return m_data + offset;
    }

    void release(uint8_t** out_image, size_t* out_size) {
        *out_image = m_data;
        *out_size = m_size;
        m_data = nullptr;
    }

   private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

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
    if (!arguments_ok(source, source_size, patch, out_image, out_size)) return 0;
    const int format = ips_detect_format(patch, patch_size);
    if (format != ROM_PATCH_IPS && format != ROM_PATCH_IPS32) return 0;
    const size_t width = format == ROM_PATCH_IPS ? 3 : 4;
    const char* end_marker = format == ROM_PATCH_IPS ? "EOF" : "EEOF";
    const size_t header = 5;
    if (patch_size < header + width) return 0;

    IpsImage image;
    if (!image.start(source, source_size)) return 0;
    size_t pos = header;
    // A record is offset, 2-byte size and data, or, with size 0, a 2-byte run length and a
    // fill byte. The end marker is optional: fewer bytes than an offset field also end it.
    while (patch_size - pos >= width) {
        if (std::memcmp(patch + pos, end_marker, width) == 0) break;
        if (patch_size - pos < width + 2) return 0;
        const uint64_t offset = read_be(patch + pos, width);
        const size_t size = static_cast<size_t>(read_be(patch + pos + width, 2));
        pos += width + 2;
        if (size != 0) {
            if (patch_size - pos < size) return 0;
            uint8_t* at = image.reach(offset, offset + size);
            if (!at) return 0;
            std::memcpy(at, patch + pos, size);
            pos += size;
        } else {
            if (patch_size - pos < 3) return 0;
            const size_t run = static_cast<size_t>(read_be(patch + pos, 2));
            const uint8_t fill = patch[pos + 2];
            pos += 3;
            uint8_t* at = image.reach(offset, offset + run);
            if (!at) return 0;
            std::memset(at, fill, run);
        }
    }
    image.release(out_image, out_size);
    return 1;
}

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
