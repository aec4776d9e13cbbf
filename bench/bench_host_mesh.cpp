// Mesh costs a plugin pays: drawing a 1,000-triangle textured, lit sphere over a 256 x 224
// picture at supersampling 2 (every frame, on the emulation thread; the goal is under 2 ms), and
// loading a blob whose 1,048,576 limbs form a chain listed child first (the goal is under 0.5 s).
// That load touches about 130 MB of new memory (the blob's copy, the limbs, one matrix per limb
// for the bounds); the loader asks for huge pages for such tables, since on a virtual machine
// one page fault per 4 KiB took about a quarter of the time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "content/host_mesh.h"
#include "content/host_mesh_builder.h"

namespace {

struct Camera {
    float focal, cx, cy;
};

void project(void* user, float x, float y, float z, float* ox, float* oy) {
    const Camera* c = static_cast<const Camera*>(user);
    *ox = c->cx + c->focal * x / z;
    *oy = c->cy - c->focal * y / z;
}

std::vector<uint8_t> finish(HostMeshBuilder* b) {
    void* blob = nullptr;
    uint64_t length = 0;
    std::vector<uint8_t> out;
    if (host_mesh_builder_finish(b, &blob, &length, nullptr)) {
        out.assign(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + length);
        free(blob);
    }
    host_mesh_builder_destroy(b);
    return out;
}

// A unit sphere of 20 stacks and 25 slices (1,000 triangles) with a 64 x 64 checker texture,
// its back faces culled as a closed model's are, or all drawn.
std::vector<uint8_t> sphere_blob(uint32_t cull) {
    HostMeshBuilder* b = host_mesh_builder_create();
    std::vector<uint32_t> texels(64 * 64);
    for (int i = 0; i < 64 * 64; i++)
        texels[i] = ((i % 64) / 8 + (i / 64) / 8) % 2 ? 0xFFE0C060u : 0xFF305090u;
    const int32_t tex = host_mesh_builder_add_texture(b, 64, 64, 0, 0, 0, 0, texels.data());
    host_mesh_builder_add_material(b, HOST_MESH_TEXTURED | HOST_MESH_VERTEX_COLOUR | HOST_MESH_LIT | cull,
                                   tex, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b, "sphere");
    const int stacks = 20, slices = 25;
    auto vertex = [&](int i, int j) {
        const float theta = 3.14159265f * i / stacks, phi = 6.2831853f * j / slices;
        const float x = std::sin(theta) * std::cos(phi), y = std::cos(theta),
                    z = std::sin(theta) * std::sin(phi);
        HostMeshVertex v{};
        v.position[0] = x;
        v.position[1] = y;
        v.position[2] = z;
        v.st[0] = 256.0f * j / slices;
        v.st[1] = 128.0f * i / stacks;
        v.normal[0] = static_cast<int8_t>(x * 127);
        v.normal[1] = static_cast<int8_t>(y * 127);
        v.normal[2] = static_cast<int8_t>(z * 127);
        v.colour[3] = 255;
        return v;
    };
    for (int i = 0; i < stacks; i++)
        for (int j = 0; j < slices; j++) {
            const HostMeshVertex a = vertex(i, j), c = vertex(i + 1, j + 1);
            const HostMeshVertex t0[3] = {a, vertex(i + 1, j), c}, t1[3] = {a, c, vertex(i, j + 1)};
            host_mesh_builder_add_triangle(b, 0, t0);
            host_mesh_builder_add_triangle(b, 0, t1);
        }
    const float zero[3] = {0, 0, 0};
    host_mesh_builder_add_limb(b, -1, 0, zero, zero);
    return finish(b);
}

void BM_HostMeshDraw1000Triangles256x224Q2(benchmark::State& state) {
    const std::vector<uint8_t> blob = sphere_blob(static_cast<uint32_t>(state.range(0)));
    HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), nullptr);
    if (!mesh || mesh->triangle_count != 1000) {
        state.SkipWithError("sphere did not load");
        return;
    }
    std::vector<uint32_t> pixels(256 * 224, 0xFF102030u);
    Camera camera{200, 128, 112};
    HostMeshDrawParams p;
    host_mesh_draw_params_init(&p);
    p.mesh = mesh;
    p.projection = project;
    p.projection_user = &camera;
    p.colour_buffer = pixels.data();
    p.pitch = 256 * 4;
    p.width = 256;
    p.height = 224;
    p.supersampling = 2;
    p.transform[2][3] = 3.0f;
    p.ambient = 0.3f;
    p.diffuse = 0.8f;
    p.light_direction[0] = -0.5f;
    int written = 0;
    for (auto _ : state) {
        written = host_mesh_draw(&p);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["pixels"] = written;
    host_mesh_free(mesh);
}
BENCHMARK(BM_HostMeshDraw1000Triangles256x224Q2)
    ->Arg(HOST_MESH_CULL_A)  // back faces culled (the sphere turns counter-clockwise on screen)
    ->Arg(0)                 // every face rasterised
    ->Unit(benchmark::kMicrosecond);

// Limb i hangs under limb i + 1, so passes in index order would place one limb per pass. The
// sizes 16,384 to 1,048,576 show the time growing with the count, not its square.
void BM_HostMeshLoadReversedChain(benchmark::State& state) {
    HostMeshBuilder* b = host_mesh_builder_create();
    host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b, "link");
    HostMeshVertex v[3] = {};
    v[1].position[0] = 1;
    v[2].position[1] = 1;
    host_mesh_builder_add_triangle(b, 0, v);
    const float step[3] = {0, 0.001f, 0}, zero[3] = {0, 0, 0};
    const int32_t limbs = static_cast<int32_t>(state.range(0));
    for (int32_t i = 0; i < limbs; i++)
        host_mesh_builder_add_limb(b, i + 1 < limbs ? i + 1 : -1, 0, step, zero);
    const std::vector<uint8_t> blob = finish(b);
    for (auto _ : state) {
        HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), nullptr);
        if (!mesh) {
            state.SkipWithError("chain did not load");
            return;
        }
        benchmark::DoNotOptimize(mesh->limb_order);
        host_mesh_free(mesh);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostMeshLoadReversedChain)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
