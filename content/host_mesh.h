// Small 3D models that plugins lay over the game picture: the "N64MESHB" blob, its checked
// loader, and a CPU renderer into a caller's 32-bit colour buffer.
//
// A blob is little-endian; every offset counts bytes from the blob's start. Header (84 bytes):
// magic "N64MESHB", version 1, six u32 counts (textures, materials, triangles, display lists,
// limbs, poses), model scale (f32), six u32 table offsets, then texel data offset and size,
// rotation data offset and size, total size. Records: texture 12 bytes, material 16,
// triangle 88 (material index and three 28-byte vertices), display list 40, limb 32, pose 48.
#pragma once

#include <cstdint>

inline constexpr char HOST_MESH_MAGIC[8] = {'N', '6', '4', 'M', 'E', 'S', 'H', 'B'};
inline constexpr uint32_t HOST_MESH_VERSION = 1;
inline constexpr uint32_t HOST_MESH_HEADER_SIZE = 84;
inline constexpr uint64_t HOST_MESH_MAX_BLOB = 64ull << 20;
inline constexpr uint32_t HOST_MESH_MAX_COUNT = 0x100000;
inline constexpr uint32_t HOST_MESH_TEXTURE_RECORD = 12;
inline constexpr uint32_t HOST_MESH_MATERIAL_RECORD = 16;
inline constexpr uint32_t HOST_MESH_TRIANGLE_RECORD = 88;
inline constexpr uint32_t HOST_MESH_DISPLAY_LIST_RECORD = 40;
inline constexpr uint32_t HOST_MESH_LIMB_RECORD = 32;
inline constexpr uint32_t HOST_MESH_POSE_RECORD = 48;
inline constexpr uint32_t HOST_MESH_NAME_SIZE = 32;
inline constexpr uint32_t HOST_MESH_MAX_TEXTURE_SIDE = 1024;
inline constexpr float HOST_MESH_MAX_COORD = 1000000.0f;

// Texture addressing per axis.
enum : uint8_t { HOST_MESH_WRAP = 0, HOST_MESH_MIRROR = 1, HOST_MESH_CLAMP = 2 };

// Material flags.
enum : uint32_t {
    HOST_MESH_TEXTURED = 0x1,
    HOST_MESH_VERTEX_COLOUR = 0x2,
    HOST_MESH_LIT = 0x4,            // the vertex colour comes from the normal and the light
    HOST_MESH_FIRST_RGB = 0x8,      // multiply red, green, blue by the first colour
    HOST_MESH_FIRST_ALPHA = 0x10,   // multiply alpha by the first colour's alpha
    HOST_MESH_SECOND_RGB = 0x20,    // multiply red, green, blue by the second colour
    HOST_MESH_SECOND_ALPHA = 0x40,  // multiply alpha by the second colour's alpha
    HOST_MESH_BLEND = 0x80,
    HOST_MESH_ALPHA_TEST = 0x100,  // draw where alpha >= 0.5
    HOST_MESH_CULL_A = 0x200,      // keeps only reversed triangles
    HOST_MESH_CULL_B = 0x400,      // keeps only the others
    HOST_MESH_BILINEAR = 0x800,
    HOST_MESH_NO_DEPTH_WRITE = 0x1000,
    HOST_MESH_NO_DEPTH_TEST = 0x2000,
    HOST_MESH_ADDITIVE = 0x4000,
    HOST_MESH_COMBINE = 0x8000,  // rgb = second + (first - second) x rgb, in place of 0x8 and 0x20
};

// ---- Loaded records (plugins read them directly) ---------------------------------------------
struct HostMeshTexture {
    uint16_t width;
    uint16_t height;
    uint8_t s_mode;
    uint8_t t_mode;
    uint8_t s_mask;  // wrap period 2^mask, or the size when 0
    uint8_t t_mask;
    const uint32_t* texels;  // width x height words 0xAARRGGBB, row-major, inside the mesh's pool
};

struct HostMeshMaterial {
    uint32_t flags;
    int32_t texture;          // -1: none
    uint8_t first_colour[4];  // red, green, blue, alpha
    uint8_t second_colour[4];
};

// Also the vertex form that the builder takes.
struct HostMeshVertex {
    float position[3];
    float st[2];        // texture coordinates in texels
    int8_t normal[3];   // unit normal x 127
    uint8_t colour[4];  // red, green, blue, alpha
};

struct HostMeshTriangle {
    uint32_t material;
    HostMeshVertex v[3];
};

struct HostMeshDisplayList {
    char name[32];  // zero-padded; the 32nd byte is always 0
    uint32_t first;
    uint32_t count;
};

struct HostMeshLimb {
    int32_t parent;        // -1: root
    int32_t display_list;  // -1: none
    float translation[3];
    float rotation[3];  // degrees
};

struct HostMeshPose {
    char name[32];
    float root_offset[3];    // kept with the pose; drawing does not apply it
    const float* rotations;  // limb count x (x, y, z) degrees, inside the mesh's pool
};

struct HostMesh {
    uint32_t texture_count;
    uint32_t material_count;
    uint32_t triangle_count;
    uint32_t display_list_count;
    uint32_t limb_count;
    uint32_t pose_count;
    HostMeshTexture* textures;
    HostMeshMaterial* materials;
    HostMeshTriangle* triangles;
    HostMeshDisplayList* display_lists;
    HostMeshLimb* limbs;
    HostMeshPose* poses;
    uint32_t* limb_order;  // every parent before its children
    float model_scale;
    float bounds_min[3];  // model space, rest position
    float bounds_max[3];
    // Owned storage behind the pointers above.
    uint32_t* texel_pool;
    float* rotation_pool;
    uint8_t* blob;
    uint64_t blob_size;
};

// ---- host_mesh.cpp: loading ------------------------------------------------------------------
// Checks the whole blob and copies it into a new mesh; null on failure, with the reason in
// *message ("host_mesh: ..." constant text) when `message` is given (null on success). The
// caller keeps the blob.
HostMesh* host_mesh_load(const void* blob, uint64_t length, const char** message);
void host_mesh_free(HostMesh* mesh);
// Index of the first display list (pose) whose name equals `name` in its first 32 bytes, or -1.
int32_t host_mesh_find_display_list(const HostMesh* mesh, const char* name);
int32_t host_mesh_find_pose(const HostMesh* mesh, const char* name);
// 1 and the model-space extent of a display list's vertices; 0 for a null mesh, an index out
// of range or a list without triangles.
int host_mesh_display_list_bounds(const HostMesh* mesh, int32_t display_list, float out_min[3],
                                  float out_max[3]);

// ---- host_mesh_draw.cpp: drawing -------------------------------------------------------------
// Maps a view-space point to output pixel coordinates.
typedef void (*HostMeshProjectFn)(void* user, float x, float y, float z, float* out_x, float* out_y);
// Per-limb override: may change the display list, translation and rotation; a zero result
// hides the limb.
typedef int (*HostMeshLimbFn)(void* user, int32_t limb, int32_t* display_list, float translation[3],
                              float rotation[3]);

struct HostMeshInstance {
    int32_t display_list;
    float transform[3][4];  // model space straight to view space
    float alpha;            // multiplies the colour multiplier's alpha
};

struct HostMeshDrawStats {
    int32_t limbs_drawn;
    int32_t triangles_considered;
    int32_t triangles_rasterised;
    int32_t pixels_written;
    int32_t min_x, min_y, max_x, max_y;  // extent of the pixels written
};

inline constexpr int HOST_MESH_MAX_INSTANCES = 8;

struct HostMeshDrawParams {
    const HostMesh* mesh;
    int32_t pose;           // outside [0, pose count) the limbs keep their own rotations
    float transform[3][4];  // model to view for root limbs; row-major, p' = M x (p, 1)
    HostMeshProjectFn projection;
    void* projection_user;
    float near_z;  // view-space z of the near plane, at least 0.001
    HostMeshLimbFn limb_callback;
    void* limb_user;
    uint32_t* colour_buffer;  // 0xAARRGGBB
    uint64_t pitch;           // bytes per row, at least width x 4
    int32_t width, height;
    int32_t clip_x, clip_y, clip_width, clip_height;  // used when width and height are both >= 1
    int32_t supersampling;                            // samples per pixel along each axis, clamped to 1..4
    uint32_t winding_flip;
    float light_direction[3];  // view space
    float ambient;
    float diffuse;
    float colour_multiplier[4];      // red, green, blue, alpha
    uint32_t empty_pixel_threshold;  // nonzero: a zeroed destination pixel takes only majority coverage
    const HostMeshInstance* instances;
    int32_t instance_count;  // at most the first 8 are drawn
    HostMeshDrawStats* stats;
};

// Fills every field with its default: pose -1, identity transform, near 1, supersampling 1,
// light (0, 0, -1), ambient 1, diffuse 0, multiplier (1, 1, 1, 1), everything else 0 or null.
void host_mesh_draw_params_init(HostMeshDrawParams* params);
// Output pixels written; 0 when nothing was drawn or on any failure (the buffer is then
// unchanged).
int host_mesh_draw(const HostMeshDrawParams* params);
// 1 and the translation column of the limb's placed matrix under `params`; 0 for a null params,
// mesh or out, a limb outside the mesh, or an allocation failure.
int host_mesh_limb_origin(const HostMeshDrawParams* params, int32_t limb, float out[3]);
// out[r][c] = basis[r][c] x scale for c < 3, out[r][3] = translation[r] (0 when null).
void host_mesh_matrix_compose(float out[3][4], const float basis[3][3], float scale,
                              const float translation[3]);
