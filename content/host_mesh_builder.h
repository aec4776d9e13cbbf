// Building a mesh at run time: textures, materials, display lists with their triangles, limbs
// and poses added piece by piece, then written out as one blob that host_mesh_load reads.
// Equal textures and materials are shared; each display list's triangles stay contiguous
// (only the most recently begun list takes triangles). A failed allocation refuses its add and
// is remembered until host_mesh_builder_finish reports it.
#pragma once

#include <cstdint>

#include "content/host_mesh.h"

struct HostMeshBuilder;

// ---- host_mesh_builder.cpp -----------------------------------------------------------------
// Null when memory runs out.
HostMeshBuilder* host_mesh_builder_create(void);
void host_mesh_builder_destroy(HostMeshBuilder* builder);

// Texture index, or -1. `texels` holds width x height words 0xAARRGGBB, row-major; sides 1..1024.
// A texture equal in size, modes, masks and texels to an earlier one answers that one's index.
int32_t host_mesh_builder_add_texture(HostMeshBuilder* builder, uint32_t width, uint32_t height,
                                      uint8_t s_mode, uint8_t t_mode, uint8_t s_mask, uint8_t t_mask,
                                      const uint32_t* texels);
// Material index, or -1. A textured material (flag 0x1) needs a texture below the count; an
// untextured one stores -1. A colour points to 4 bytes red, green, blue, alpha; null is opaque
// white. An equal material answers the earlier index.
int32_t host_mesh_builder_add_material(HostMeshBuilder* builder, uint32_t flags, int32_t texture,
                                       const uint32_t* first_colour, const uint32_t* second_colour);
// Opens a new display list; its index, or -1 for an empty name or one whose stored form (cut to
// 31 bytes) an earlier list already has.
int32_t host_mesh_builder_begin_display_list(HostMeshBuilder* builder, const char* name);
// Appends a triangle of three vertices to the open list; 1 added, 0 refused.
int host_mesh_builder_add_triangle(HostMeshBuilder* builder, uint32_t material,
                                   const HostMeshVertex vertices[3]);
// Limb index, or -1 for a display list outside [-1, count) or a missing vector. The parent is
// checked by finish.
int32_t host_mesh_builder_add_limb(HostMeshBuilder* builder, int32_t parent, int32_t display_list,
                                   const float translation[3], const float rotation_degrees[3]);
// Pose index, or -1. `rotations` holds rotation_count x (x, y, z) degrees; the name follows
// the display list rule, but may be empty.
int32_t host_mesh_builder_add_pose(HostMeshBuilder* builder, const char* name, const float root_offset[3],
                                   const float* rotations, uint32_t rotation_count);
// Stores a scale above 0; anything else (NaN included) is ignored.
void host_mesh_builder_set_model_scale(HostMeshBuilder* builder, float scale);

uint32_t host_mesh_builder_texture_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_material_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_triangle_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_display_list_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_limb_count(const HostMeshBuilder* builder);

// 1 and a new blob (release it with free()) of *out_length bytes; 0 with a "builder: ..."
// constant text in *message (when given) on failure, the out parameters then untouched.
// The builder is not changed and may be finished again.
int host_mesh_builder_finish(const HostMeshBuilder* builder, void** out_blob, uint64_t* out_length,
                             const char** message);
