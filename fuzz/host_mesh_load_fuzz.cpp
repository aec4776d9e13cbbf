// Mesh blobs from anywhere: the loader must refuse or accept without reading outside the blob,
// and whatever it accepts must draw without writing outside the target.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "content/host_mesh.h"

namespace {

void project(void*, float x, float y, float z, float* ox, float* oy) {
    *ox = 16.0f + 8.0f * x / z;
    *oy = 12.0f - 8.0f * y / z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* message = nullptr;
    HostMesh* mesh = host_mesh_load(data, size, &message);
    if (!mesh) return 0;
    host_mesh_find_display_list(mesh, "body");
    host_mesh_find_pose(mesh, "");
    float lo[3], hi[3];
    for (uint32_t i = 0; i < mesh->display_list_count && i < 4; i++)
        host_mesh_display_list_bounds(mesh, static_cast<int32_t>(i), lo, hi);

    std::vector<uint32_t> pixels(32 * 24, 0);
    HostMeshDrawParams params;
    host_mesh_draw_params_init(&params);
    params.mesh = mesh;
    params.projection = project;
    params.colour_buffer = pixels.data();
    params.pitch = 32 * 4;
    params.width = 32;
    params.height = 24;
    params.supersampling = 2;
    params.pose = mesh->pose_count ? 0 : -1;
    params.transform[2][3] = 4.0f;
    params.diffuse = 0.5f;
    host_mesh_draw(&params);
    host_mesh_free(mesh);
    return 0;
}
