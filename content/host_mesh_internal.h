// Shared inside content/ by the mesh loader, renderer and builder: the allocator they all use,
// little-endian field access and limb placement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "content/host_mesh.h"

// ---- host_mesh.cpp: memory ---------------------------------------------------------------------
// Zeroed memory, released with free(). Returns null on failure or overflow of count x size.
void* host_mesh_calloc(size_t count, size_t size);
// realloc() to count x size bytes; null on failure or overflow, the old block then kept.
void* host_mesh_realloc(void* block, size_t count, size_t size);
// Tests make allocations fail: the allocation after `n` more succeed fails, and every later
// one too; a negative n (the default) never fails.
void host_mesh_fail_allocations_after(int64_t n);

// ---- Little-endian fields --------------------------------------------------------------------
inline uint32_t host_mesh_get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t host_mesh_get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline float host_mesh_get_f32(const uint8_t* p) {
    const uint32_t bits = host_mesh_get_u32(p);
    float value;
    memcpy(&value, &bits, 4);
    return value;
}
inline void host_mesh_put_u32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}
inline void host_mesh_put_u16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
inline void host_mesh_put_f32(uint8_t* p, float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    host_mesh_put_u32(p, bits);
}

// ---- host_mesh_draw.cpp: placement -----------------------------------------------------------
typedef float HostMeshMatrix[3][4];

// One placed limb.
struct HostMeshPlacedLimb {
    HostMeshMatrix world;
    int32_t display_list;  // -1 when hidden
    uint8_t visible;
};

// Places every limb (limb order, parents first) under the params' pose, transform and limb
// callback, into `out` (limb count entries, by limb index).
void host_mesh_place_limbs(const HostMesh* mesh, const HostMeshDrawParams* params, HostMeshPlacedLimb* out);
// p' = m x (p, 1).
inline void host_mesh_transform_point(const HostMeshMatrix m, const float p[3], float out[3]) {
    for (int r = 0; r < 3; r++) out[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
}

// ---- host_mesh_builder.cpp: blob layout ------------------------------------------------------
// Where each section of a blob starts: the six tables in header order, then texel and rotation
// data, then the end.
struct HostMeshLayout {
    uint64_t table[6];
    uint64_t texel_offset, texel_size;
    uint64_t rotation_offset, rotation_size;
    uint64_t total;
};

// Lays out a blob with these record counts (textures, materials, triangles, display lists,
// limbs, poses) and pool sizes; false when the total does not fit the header's 32-bit fields.
bool host_mesh_builder_layout(const uint64_t counts[6], uint64_t texel_words, uint64_t rotation_floats,
                              HostMeshLayout* out);
