// Small meshes made with the builder, a canvas with guard rows around it, two projections and
// the golden-picture comparison shared by the mesh suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "content/host_mesh.h"
#include "content/host_mesh_builder.h"

struct BuilderDeleter {
    void operator()(HostMeshBuilder* b) const { host_mesh_builder_destroy(b); }
};
struct MeshDeleter {
    void operator()(HostMesh* m) const { host_mesh_free(m); }
};
using BuilderPtr = std::unique_ptr<HostMeshBuilder, BuilderDeleter>;
using MeshPtr = std::unique_ptr<HostMesh, MeshDeleter>;

inline HostMeshVertex mesh_vertex(float x, float y, float z, float s = 0, float t = 0,
                                  uint32_t rgba = 0xFFFFFFFFu, int8_t nx = 0, int8_t ny = 0,
                                  int8_t nz = -127) {
    HostMeshVertex v{};
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    v.st[0] = s;
    v.st[1] = t;
    v.normal[0] = nx;
    v.normal[1] = ny;
    v.normal[2] = nz;
    v.colour[0] = static_cast<uint8_t>(rgba >> 24);
    v.colour[1] = static_cast<uint8_t>(rgba >> 16);
    v.colour[2] = static_cast<uint8_t>(rgba >> 8);
    v.colour[3] = static_cast<uint8_t>(rgba);
    return v;
}

// A colour as the builder takes it: 4 bytes red, green, blue, alpha in memory order.
inline uint32_t mesh_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint32_t word;
    const uint8_t bytes[4] = {r, g, b, a};
    memcpy(&word, bytes, 4);
    return word;
}

// Finishes the builder into a blob.
inline std::vector<uint8_t> mesh_finish(HostMeshBuilder* b) {
    void* blob = nullptr;
    uint64_t length = 0;
    const char* message = nullptr;
    EXPECT_EQ(host_mesh_builder_finish(b, &blob, &length, &message), 1) << (message ? message : "");
    std::vector<uint8_t> out;
    if (blob) out.assign(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + length);
    free(blob);
    return out;
}

inline MeshPtr mesh_load(const std::vector<uint8_t>& blob) {
    const char* message = nullptr;
    MeshPtr mesh(host_mesh_load(blob.data(), blob.size(), &message));
    EXPECT_TRUE(mesh) << (message ? message : "");
    return mesh;
}

// One root limb showing one display list "tris" of the given triangles, each with its material.
struct MeshTri {
    uint32_t material;
    HostMeshVertex v[3];
};
inline std::vector<uint8_t> mesh_single_list_blob(HostMeshBuilder* b, const std::vector<MeshTri>& tris) {
    host_mesh_builder_begin_display_list(b, "tris");
    for (const MeshTri& t : tris) EXPECT_EQ(host_mesh_builder_add_triangle(b, t.material, t.v), 1);
    const float zero[3] = {0, 0, 0};
    host_mesh_builder_add_limb(b, -1, 0, zero, zero);
    return mesh_finish(b);
}

// One untextured material with `flags` and one root limb showing the triangles.
inline MeshPtr mesh_plain(uint32_t flags, const std::vector<MeshTri>& tris) {
    BuilderPtr b(host_mesh_builder_create());
    host_mesh_builder_add_material(b.get(), flags, -1, nullptr, nullptr);
    return mesh_load(mesh_single_list_blob(b.get(), tris));
}

// View-space x and y are output pixels; z only orders.
inline void mesh_ortho(void*, float x, float y, float, float* ox, float* oy) {
    *ox = x;
    *oy = y;
}

// A pinhole camera looking down +z: focal length and centre in pixels, y up in view space.
struct MeshCamera {
    float focal, cx, cy;
};
inline void mesh_perspective(void* user, float x, float y, float z, float* ox, float* oy) {
    const MeshCamera* c = static_cast<const MeshCamera*>(user);
    *ox = c->cx + c->focal * x / z;
    *oy = c->cy - c->focal * y / z;
}

// A canvas of 0xAARRGGBB pixels with guard rows above and below and guard words at each row's
// end (the pitch is wider than the width), all filled with a pattern the renderer never writes.
struct MeshCanvas {
    static constexpr uint32_t GUARD = 0x5A5A5A5Au;
    static constexpr int GUARD_ROWS = 2;
    static constexpr int EXTRA = 3;  // words per row past the width
    int width, height;
    std::vector<uint32_t> words;

    MeshCanvas(int w, int h, uint32_t fill)
        : width(w), height(h), words((h + 2 * GUARD_ROWS) * (w + EXTRA), GUARD) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) at(x, y) = fill;
    }
    uint32_t* pixels() { return words.data() + GUARD_ROWS * (width + EXTRA); }
    uint64_t pitch() const { return static_cast<uint64_t>(width + EXTRA) * 4; }
    uint32_t& at(int x, int y) { return pixels()[y * (width + EXTRA) + x]; }
    // True when nothing outside width x height changed.
    bool guards_intact() const {
        for (int y = 0; y < height + 2 * GUARD_ROWS; y++)
            for (int x = 0; x < width + EXTRA; x++) {
                const bool inside = y >= GUARD_ROWS && y < GUARD_ROWS + height && x < width;
                if (!inside && words[y * (width + EXTRA) + x] != GUARD) return false;
            }
        return true;
    }
    std::vector<uint32_t> image() {
        std::vector<uint32_t> out;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) out.push_back(at(x, y));
        return out;
    }
    void params(HostMeshDrawParams* p) {
        p->colour_buffer = pixels();
        p->pitch = pitch();
        p->width = width;
        p->height = height;
    }
};

// Compares a picture with tests/content/golden/<name>.png by the SHA-256 of its pixels. With
// PELLORY_UPDATE_GOLDEN set the picture is written there instead; on a difference the picture
// drawn is left in the working folder as <name>.actual.png.
void mesh_expect_golden(const char* name, const std::vector<uint32_t>& argb, int width, int height);
