/*
 * Turns a model blob into a mesh of separately allocated arrays, and answers name and extent
 * queries on it. The loader copies the blob, checks the header and section ranges, then decodes
 * the records in dependency order, so that each index is tested against a count already known. It
 * then sorts the limbs parent first and measures the rest-position bounds. A failed check releases
 * the partly built mesh through the same routine that callers use to free a finished one.
 * Allocations here go through two wrappers that share a failure countdown.
 */
#include "content/host_mesh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "content/host_mesh_internal.h"
#include "platform/platform_mem.h"

// ---- Memory --------------------------------------------------------------------------------------

static int64_t s_fail_after = -1;

// 4 MiB; smaller blocks are left with the default page handling.
static constexpr size_t HUGE_BLOCK = size_t{4} << 20;

// Spends one unit of the countdown per permitted allocation. After setting 2, two requests pass
// and the third and later ones fail, because the counter rests at 0 until it is set again. A
// negative value means no limit.
static bool allocation_allowed() {
    if (s_fail_after < 0) return true;
    if (s_fail_after == 0) return false;
    s_fail_after--;
    return true;
}

void host_mesh_fail_allocations_after(int64_t n) {
    s_fail_after = n;
}

void* host_mesh_calloc(size_t count, size_t size) {
    // Division tests for overflow without overflowing, so count * size below cannot wrap. A
    // refusal here does not use up the countdown.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (!allocation_allowed()) return nullptr;
    // An empty request still gets one byte. The loader reads null as out of memory, so a model
    // with no textures or poses depends on this.
    void* block = calloc(count ? count : 1, size ? size : 1);
    // A million-limb model's tables are first touched limb by limb: huge pages save most of
    // the page faults (about a quarter of such a load's time on a virtual machine).
    if (block && count * size >= HUGE_BLOCK) platform_mem_prefer_huge_pages(block, count * size);
    return block;
}

// On failure the old block stays valid and still belongs to the caller. Bytes added by growth are
// not zeroed, unlike those from host_mesh_calloc.
void* host_mesh_realloc(void* block, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (!allocation_allowed()) return nullptr;
    const size_t bytes = count * size;
    // Asking for at least one byte avoids realloc with size 0, whose result varies between C
    // libraries and may free the block.
    return realloc(block, bytes ? bytes : 1);
}

// ---- Loading -------------------------------------------------------------------------------------

namespace {

// Header field offsets.
enum : uint32_t {
    H_VERSION = 8,
    H_COUNTS = 12,  // textures, materials, triangles, display lists, limbs, poses
    H_SCALE = 36,
    H_TABLES = 40,  // six table offsets in the order of the counts
    H_TEXEL_OFFSET = 64,
    H_TEXEL_SIZE = 68,
    H_ROTATION_OFFSET = 72,
    H_ROTATION_SIZE = 76,
    H_TOTAL = 80,
};

// The order must match the header's counts and table offsets as well as RECORD_SIZE, since one
// index walks all three.
enum Table { T_TEXTURE, T_MATERIAL, T_TRIANGLE, T_DISPLAY_LIST, T_LIMB, T_POSE, TABLE_COUNT };

constexpr uint32_t RECORD_SIZE[TABLE_COUNT] = {HOST_MESH_TEXTURE_RECORD,  HOST_MESH_MATERIAL_RECORD,
                                               HOST_MESH_TRIANGLE_RECORD, HOST_MESH_DISPLAY_LIST_RECORD,
                                               HOST_MESH_LIMB_RECORD,     HOST_MESH_POSE_RECORD};

// Position takes 12 bytes, texture coordinates 8, normal 3, one unused byte, colour 4. Three of
// these after the 4-byte material index make the 88-byte triangle record.
constexpr uint32_t VERTEX_SIZE = 28;
constexpr uint32_t UNREACHED = UINT32_MAX;

bool finite3(const float v[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A vertex coordinate: finite and at most 1,000,000 in magnitude.
bool coord_ok(float v) {
    return std::isfinite(v) && std::fabs(v) <= HOST_MESH_MAX_COORD;
}

void read_floats(const uint8_t* p, float* out, int n) {
    for (int i = 0; i < n; i++) out[i] = host_mesh_get_f32(p + 4 * i);
}

// Accepts a mesh at any stage of building, because its memory starts zeroed and unset pointers are
// null. Returning null lets the loader release, report and leave in one statement.
HostMesh* fail(HostMesh* mesh, const char** message, const char* text) {
    host_mesh_free(mesh);
    if (message) *message = text;
    return nullptr;
}

// Parent-first order of the limbs, the same as repeated passes in index order that each place
// every limb whose parent is a root or already placed, but in linear time: a limb lands in its
// parent's pass when the parent has the lower index (that pass placed the parent first), else
// in the pass after it. The order is by pass, then by index. False for a limb never placed
// (a parent cycle).
bool order_limbs(const HostMeshLimb* limbs, uint32_t count, uint32_t* pass, uint32_t* scratch,
                 uint32_t* order) {
    // pass: 0 while unknown, UNREACHED on or under a cycle. scratch holds the walk up the
    // parents; a limb on the current walk has pass UNREACHED - 1 until it is resolved.
    constexpr uint32_t ON_WALK = UNREACHED - 1;
    // The caller must pass a zeroed pass array, and parents that are negative or below count. With
    // parents 2, -1, 1 for limbs 0, 1, 2, the walk from limb 0 visits 0, 2, 1. Unwinding gives
    // limb 1 pass 1, limb 2 pass 1 (its parent has the lower index) and limb 0 pass 2. The
    // resulting order is 1, 2, 0.
    uint32_t max_pass = 0;
    for (uint32_t i = 0; i < count; i++) {
        // A limb is pushed on a walk only while its pass is 0, so the walks together visit each
        // limb once and the time stays linear.
        if (pass[i] != 0) continue;
        uint32_t walk = 0;
        uint32_t cur = i;
        for (;;) {
            if (pass[cur] != 0) break;  // resolved, unreached, or on this walk (a cycle)
            pass[cur] = ON_WALK;
            scratch[walk++] = cur;
            if (limbs[cur].parent < 0) break;
            cur = static_cast<uint32_t>(limbs[cur].parent);
        }
        // Unwinding starts at the limb nearest the root, so each parent is settled before its
        // child asks for its pass.
        while (walk > 0) {
            const uint32_t node = scratch[--walk];
            const int32_t parent = limbs[node].parent;
            uint32_t p = 1;
            if (parent >= 0) {
                const uint32_t pp = pass[parent];
                // Finding the parent still on the walk means that the chain has closed on itself.
                // This can only happen for the first limb popped; the others then inherit
                // UNREACHED from their parents.
                if (pp == UNREACHED || pp == ON_WALK)
                    p = UNREACHED;
                else
                    p = static_cast<uint32_t>(parent) < node ? pp : pp + 1;
            }
            pass[node] = p;
            if (p != UNREACHED && p > max_pass) max_pass = p;
        }
    }
    for (uint32_t i = 0; i < count; i++)
        if (pass[i] == UNREACHED) return false;
    // Counting sort by pass; the passes run 1..max_pass <= count, and scratch has count slots.
    memset(scratch, 0, sizeof(uint32_t) * count);
    for (uint32_t i = 0; i < count; i++) scratch[pass[i] - 1]++;
    // Turns the count per pass into the first output slot of that pass: counts 2, 1 become starts
    // 0, 2.
    uint32_t start = 0;
    for (uint32_t k = 0; k < max_pass; k++) {
        const uint32_t n = scratch[k];
        scratch[k] = start;
        start += n;
    }
    // Scanning in index order and advancing the slot after each use keeps limbs of the same pass
    // sorted by index.
    for (uint32_t i = 0; i < count; i++) order[scratch[pass[i] - 1]++] = i;
    return true;
}

void compute_bounds(HostMesh* mesh) {
    // Zero bounds are the result for a mesh whose limbs draw no triangles, and also when the
    // scratch allocation fails; neither makes the load fail.
    for (int k = 0; k < 3; k++) mesh->bounds_min[k] = mesh->bounds_max[k] = 0.0f;
    HostMeshPlacedLimb* placed =
        static_cast<HostMeshPlacedLimb*>(host_mesh_calloc(mesh->limb_count, sizeof(HostMeshPlacedLimb)));
    if (!placed) return;
    // The defaults have pose -1 and an identity transform, so the limbs keep their own rotations
    // and the result is in model space.
    HostMeshDrawParams params;
    host_mesh_draw_params_init(&params);
    host_mesh_place_limbs(mesh, &params, placed);
    float lo[3] = {INFINITY, INFINITY, INFINITY};
    float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    for (uint32_t i = 0; i < mesh->limb_count; i++) {
        const int32_t d = mesh->limbs[i].display_list;
        // Limbs without a list only carry their children. A list shared by several limbs is
        // measured once per limb, under each placement.
        if (d < 0) continue;
        const HostMeshDisplayList& list = mesh->display_lists[d];
        for (uint32_t t = list.first; t < list.first + list.count; t++) {
            for (const HostMeshVertex& v : mesh->triangles[t].v) {
                float p[3];
                host_mesh_transform_point(placed[i].world, v.position, p);
                // A NaN coordinate (an overflowing chain) is skipped, as fmin and fmax skip it.
                for (int k = 0; k < 3; k++) {
                    lo[k] = p[k] < lo[k] ? p[k] : lo[k];
                    hi[k] = p[k] > hi[k] ? p[k] : hi[k];
                }
                any = true;
            }
        }
    }
    free(placed);
    // Leaving here keeps the zeros set above instead of storing the infinite starting values.
    if (!any) return;
    for (int k = 0; k < 3; k++) {
        mesh->bounds_min[k] = lo[k];
        mesh->bounds_max[k] = hi[k];
    }
}

}  // namespace

// The stages rely on one another: the size check makes the header readable, the section checks
// make the records readable, and each record type refers only to types decoded before it or to its
// own.
HostMesh* host_mesh_load(const void* blob, uint64_t length, const char** message) {
    if (message) *message = nullptr;
    if (!blob || length < HOST_MESH_HEADER_SIZE || length > HOST_MESH_MAX_BLOB)
        return fail(nullptr, message, "host_mesh: blob missing or implausible size");

    HostMesh* mesh = static_cast<HostMesh*>(host_mesh_calloc(1, sizeof(HostMesh)));
    if (!mesh) return fail(nullptr, message, "host_mesh: out of memory");
    mesh->blob = static_cast<uint8_t*>(host_mesh_calloc(static_cast<size_t>(length), 1));
    if (!mesh->blob) return fail(mesh, message, "host_mesh: out of memory");
    // Everything below reads this copy, so the mesh does not depend on the caller's buffer after
    // the load.
    memcpy(mesh->blob, blob, static_cast<size_t>(length));
    mesh->blob_size = length;
    const uint8_t* b = mesh->blob;

    if (memcmp(b, HOST_MESH_MAGIC, 8) != 0) return fail(mesh, message, "host_mesh: bad magic");
    if (host_mesh_get_u32(b + H_VERSION) != HOST_MESH_VERSION)
        return fail(mesh, message, "host_mesh: unsupported version");

    uint32_t count[TABLE_COUNT];
    for (int t = 0; t < TABLE_COUNT; t++) {
        count[t] = host_mesh_get_u32(b + H_COUNTS + 4 * t);
        // The cap of 1,048,576 also keeps later 32-bit products in range, such as three rotations
        // per limb.
        if (count[t] > HOST_MESH_MAX_COUNT) return fail(mesh, message, "host_mesh: count out of range");
    }
    if (host_mesh_get_u32(b + H_TOTAL) != length)
        return fail(mesh, message, "host_mesh: total_size mismatch");
    const float scale = host_mesh_get_f32(b + H_SCALE);
    // The negated comparison turns away zero and negative scales.
    if (!std::isfinite(scale) || !(scale > 0.0f)) return fail(mesh, message, "host_mesh: bad model_scale");

    uint32_t table[TABLE_COUNT];
    for (int t = 0; t < TABLE_COUNT; t++) {
        table[t] = host_mesh_get_u32(b + H_TABLES + 4 * t);
        // The sum is made in 64 bits because a 32-bit one could wrap past the check: offset
        // 0xFFFFFFF0 plus one 88-byte triangle would come out as 72 instead of 4,294,967,368.
        const uint64_t end =
            static_cast<uint64_t>(table[t]) + static_cast<uint64_t>(count[t]) * RECORD_SIZE[t];
        if (table[t] % 4 != 0 || end > length) return fail(mesh, message, "host_mesh: section out of bounds");
    }
    const uint32_t texel_offset = host_mesh_get_u32(b + H_TEXEL_OFFSET);
    const uint32_t texel_size = host_mesh_get_u32(b + H_TEXEL_SIZE);
    const uint32_t rotation_offset = host_mesh_get_u32(b + H_ROTATION_OFFSET);
    const uint32_t rotation_size = host_mesh_get_u32(b + H_ROTATION_SIZE);
    if (texel_offset % 4 != 0 || texel_size % 4 != 0 ||
        static_cast<uint64_t>(texel_offset) + texel_size > length || rotation_offset % 4 != 0 ||
        rotation_size % 4 != 0 || static_cast<uint64_t>(rotation_offset) + rotation_size > length)
        return fail(mesh, message, "host_mesh: section out of bounds");

    // Textures and poses may be absent; the other four are required.
    if (count[T_MATERIAL] == 0 || count[T_TRIANGLE] == 0 || count[T_DISPLAY_LIST] == 0 || count[T_LIMB] == 0)
        return fail(mesh, message, "host_mesh: empty mesh");

    mesh->texture_count = count[T_TEXTURE];
    mesh->material_count = count[T_MATERIAL];
    mesh->triangle_count = count[T_TRIANGLE];
    mesh->display_list_count = count[T_DISPLAY_LIST];
    mesh->limb_count = count[T_LIMB];
    mesh->pose_count = count[T_POSE];
    mesh->model_scale = scale;
    const uint32_t texel_words = texel_size / 4;
    // Keeps whole x, y, z triples only: 40 bytes give 40 / 12 = 3 triples, so 9 floats, and the
    // last 4 bytes are ignored.
    const uint32_t rotation_floats = rotation_size / 12 * 3;
    mesh->textures =
        static_cast<HostMeshTexture*>(host_mesh_calloc(count[T_TEXTURE], sizeof(HostMeshTexture)));
    mesh->materials =
        static_cast<HostMeshMaterial*>(host_mesh_calloc(count[T_MATERIAL], sizeof(HostMeshMaterial)));
    mesh->triangles =
        static_cast<HostMeshTriangle*>(host_mesh_calloc(count[T_TRIANGLE], sizeof(HostMeshTriangle)));
    mesh->display_lists = static_cast<HostMeshDisplayList*>(
        host_mesh_calloc(count[T_DISPLAY_LIST], sizeof(HostMeshDisplayList)));
    mesh->limbs = static_cast<HostMeshLimb*>(host_mesh_calloc(count[T_LIMB], sizeof(HostMeshLimb)));
    mesh->poses = static_cast<HostMeshPose*>(host_mesh_calloc(count[T_POSE], sizeof(HostMeshPose)));
    mesh->texel_pool = static_cast<uint32_t*>(host_mesh_calloc(texel_words, sizeof(uint32_t)));
    mesh->rotation_pool = static_cast<float*>(host_mesh_calloc(rotation_floats, sizeof(float)));
    // Testing once after all eight requests is enough, as fail releases those that succeeded and
    // skips the null ones.
    if (!mesh->textures || !mesh->materials || !mesh->triangles || !mesh->display_lists || !mesh->limbs ||
        !mesh->poses || !mesh->texel_pool || !mesh->rotation_pool)
        return fail(mesh, message, "host_mesh: out of memory");
    for (uint32_t i = 0; i < texel_words; i++)
        mesh->texel_pool[i] = host_mesh_get_u32(b + texel_offset + 4 * i);
    read_floats(b + rotation_offset, mesh->rotation_pool, static_cast<int>(rotation_floats));

    for (uint32_t i = 0; i < mesh->texture_count; i++) {
        const uint8_t* r = b + table[T_TEXTURE] + i * HOST_MESH_TEXTURE_RECORD;
        HostMeshTexture& tex = mesh->textures[i];
        tex.width = host_mesh_get_u16(r);
        tex.height = host_mesh_get_u16(r + 2);
        tex.s_mode = r[4];
        tex.t_mode = r[5];
        tex.s_mask = r[6];
        tex.t_mask = r[7];
        // Counted in texels from the start of the texel data, not in bytes.
        const uint32_t first = host_mesh_get_u32(r + 8);
        // A mask of 10 gives a wrap period of 1024, equal to the largest side. The last test keeps
        // the whole image in the pool: a 32 x 32 texture starting at texel 1024 needs at least
        // 2048 texels.
        if (tex.width < 1 || tex.width > HOST_MESH_MAX_TEXTURE_SIDE || tex.height < 1 ||
            tex.height > HOST_MESH_MAX_TEXTURE_SIDE || tex.s_mode > HOST_MESH_CLAMP ||
            tex.t_mode > HOST_MESH_CLAMP || tex.s_mask > 10 || tex.t_mask > 10 ||
            static_cast<uint64_t>(first) + static_cast<uint64_t>(tex.width) * tex.height > texel_words)
            return fail(mesh, message, "host_mesh: invalid texture record");
        tex.texels = mesh->texel_pool + first;
    }

    for (uint32_t i = 0; i < mesh->material_count; i++) {
        const uint8_t* r = b + table[T_MATERIAL] + i * HOST_MESH_MATERIAL_RECORD;
        HostMeshMaterial& mat = mesh->materials[i];
        mat.flags = host_mesh_get_u32(r);
        mat.texture = static_cast<int32_t>(host_mesh_get_u32(r + 4));
        memcpy(mat.first_colour, r + 8, 4);
        memcpy(mat.second_colour, r + 12, 4);
        // An index that names a texture is accepted with or without the textured flag. Only -1
        // depends on it, since a textured material must have something to sample.
        const bool in_range = mat.texture >= 0 && static_cast<uint32_t>(mat.texture) < mesh->texture_count;
        if (!(in_range || (mat.texture == -1 && !(mat.flags & HOST_MESH_TEXTURED))))
            return fail(mesh, message, "host_mesh: invalid material texture");
    }

    for (uint32_t i = 0; i < mesh->triangle_count; i++) {
        const uint8_t* r = b + table[T_TRIANGLE] + i * HOST_MESH_TRIANGLE_RECORD;
        HostMeshTriangle& tri = mesh->triangles[i];
        tri.material = host_mesh_get_u32(r);
        if (tri.material >= mesh->material_count)
            return fail(mesh, message, "host_mesh: triangle material out of range");
        for (int k = 0; k < 3; k++) {
            // Vertex k starts at byte 4 + 28k of the record, so the third covers bytes 60 to 87.
            const uint8_t* vr = r + 4 + k * VERTEX_SIZE;
            HostMeshVertex& v = tri.v[k];
            read_floats(vr, v.position, 3);
            read_floats(vr + 12, v.st, 2);
            memcpy(v.normal, vr + 20, 3);
            memcpy(v.colour, vr + 24, 4);
            // Texture coordinates obey the same limit as positions; NaN and infinity fail it as
            // well.
            if (!coord_ok(v.position[0]) || !coord_ok(v.position[1]) || !coord_ok(v.position[2]) ||
                !coord_ok(v.st[0]) || !coord_ok(v.st[1]))
                return fail(mesh, message, "host_mesh: non-finite vertex");
        }
    }

    for (uint32_t i = 0; i < mesh->display_list_count; i++) {
        const uint8_t* r = b + table[T_DISPLAY_LIST] + i * HOST_MESH_DISPLAY_LIST_RECORD;
        HostMeshDisplayList& list = mesh->display_lists[i];
        memcpy(list.name, r, HOST_MESH_NAME_SIZE);
        // Forces an end to the name, so a stored name has at most 31 characters even if the blob
        // filled all 32 bytes.
        list.name[HOST_MESH_NAME_SIZE - 1] = 0;
        list.first = host_mesh_get_u32(r + 32);
        list.count = host_mesh_get_u32(r + 36);
        // Later loops run to first + count in 32 bits and index triangles without checking; this
        // test covers both. An empty list passes if its start is not beyond the triangle count.
        if (static_cast<uint64_t>(list.first) + list.count > mesh->triangle_count)
            return fail(mesh, message, "host_mesh: display list range out of bounds");
    }

    bool has_root = false;
    for (uint32_t i = 0; i < mesh->limb_count; i++) {
        const uint8_t* r = b + table[T_LIMB] + i * HOST_MESH_LIMB_RECORD;
        HostMeshLimb& limb = mesh->limbs[i];
        limb.parent = static_cast<int32_t>(host_mesh_get_u32(r));
        limb.display_list = static_cast<int32_t>(host_mesh_get_u32(r + 4));
        read_floats(r + 8, limb.translation, 3);
        read_floats(r + 20, limb.rotation, 3);
        // A parent may come later in the table than its child. A limb that is its own parent is
        // refused here; longer cycles are left to order_limbs.
        const bool parent_ok =
            limb.parent == -1 || (limb.parent >= 0 && static_cast<uint32_t>(limb.parent) < mesh->limb_count &&
                                  static_cast<uint32_t>(limb.parent) != i);
        const bool list_ok =
            limb.display_list == -1 ||
            (limb.display_list >= 0 && static_cast<uint32_t>(limb.display_list) < mesh->display_list_count);
        if (!parent_ok || !list_ok || !finite3(limb.translation) || !finite3(limb.rotation))
            return fail(mesh, message, "host_mesh: invalid limb record");
        has_root |= limb.parent == -1;
    }

    mesh->limb_order = static_cast<uint32_t*>(host_mesh_calloc(mesh->limb_count, sizeof(uint32_t)));
    // Must come back zeroed, because order_limbs takes 0 to mean a limb not yet resolved.
    uint32_t* pass = static_cast<uint32_t*>(host_mesh_calloc(mesh->limb_count, sizeof(uint32_t)));
    uint32_t* scratch = static_cast<uint32_t*>(host_mesh_calloc(mesh->limb_count, sizeof(uint32_t)));
    if (!mesh->limb_order || !pass || !scratch) {
        // These two belong to the load, not to the mesh, so fail would not release them;
        // limb_order is already attached and is.
        free(pass);
        free(scratch);
        return fail(mesh, message, "host_mesh: out of memory");
    }
    const bool ordered =
        has_root && order_limbs(mesh->limbs, mesh->limb_count, pass, scratch, mesh->limb_order);
    // Released before either result is examined, so both error returns below leave nothing behind.
    free(pass);
    free(scratch);
    if (!has_root) return fail(mesh, message, "host_mesh: no root limb");
    if (!ordered) return fail(mesh, message, "host_mesh: limb parent cycle");

    for (uint32_t i = 0; i < mesh->pose_count; i++) {
        const uint8_t* r = b + table[T_POSE] + i * HOST_MESH_POSE_RECORD;
        HostMeshPose& pose = mesh->poses[i];
        memcpy(pose.name, r, HOST_MESH_NAME_SIZE);
        pose.name[HOST_MESH_NAME_SIZE - 1] = 0;
        read_floats(r + 32, pose.root_offset, 3);
        const uint32_t first = host_mesh_get_u32(r + 44);
        // The start counts floats and must fall on a triple. With start 3 and 2 limbs the pose
        // ends at float 9, which fits 40 bytes of rotation data. As the end is a multiple of 3, it
        // cannot reach the remainder dropped from the pool.
        if (!finite3(pose.root_offset) || first % 3 != 0 ||
            static_cast<uint64_t>(first) + 3ull * mesh->limb_count > rotation_size / 4)
            return fail(mesh, message, "host_mesh: invalid pose record");
        pose.rotations = mesh->rotation_pool + first;
        // Rotations are tested here, through the poses that use them, rather than when the pool is
        // filled.
        for (uint32_t k = 0; k < 3 * mesh->limb_count; k++)
            if (!std::isfinite(pose.rotations[k]))
                return fail(mesh, message, "host_mesh: non-finite pose rotation");
    }

    // Runs last because it follows limbs to display lists to triangles and relies on the index
    // checks above.
    compute_bounds(mesh);
    return mesh;
}

// Texels and pose rotations point into the two pools and are not freed one by one. Pointers taken
// from the mesh end with it.
void host_mesh_free(HostMesh* mesh) {
    if (!mesh) return;
    free(mesh->textures);
    free(mesh->materials);
    free(mesh->triangles);
    free(mesh->display_lists);
    free(mesh->limbs);
    free(mesh->poses);
    free(mesh->limb_order);
    free(mesh->texel_pool);
    free(mesh->rotation_pool);
    free(mesh->blob);
    free(mesh);
}

// Stored names end by their 32nd byte, so a search name of 32 or more characters finds nothing.
// With duplicate names the lowest index is returned.
int32_t host_mesh_find_display_list(const HostMesh* mesh, const char* name) {
    if (!mesh || !name) return -1;
    for (uint32_t i = 0; i < mesh->display_list_count; i++)
        if (strncmp(mesh->display_lists[i].name, name, HOST_MESH_NAME_SIZE) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t host_mesh_find_pose(const HostMesh* mesh, const char* name) {
    if (!mesh || !name) return -1;
    for (uint32_t i = 0; i < mesh->pose_count; i++)
        if (strncmp(mesh->poses[i].name, name, HOST_MESH_NAME_SIZE) == 0) return static_cast<int32_t>(i);
    return -1;
}

// Measures the vertices as stored, with no limb placement applied, unlike the mesh's own bounds.
// Either output may be null, and a 0 result leaves both untouched.
int host_mesh_display_list_bounds(const HostMesh* mesh, int32_t display_list, float out_min[3],
                                  float out_max[3]) {
    if (!mesh || display_list < 0 || static_cast<uint32_t>(display_list) >= mesh->display_list_count)
        return 0;
    const HostMeshDisplayList& list = mesh->display_lists[display_list];
    // Without this an empty list would report the infinite starting values as its extent.
    if (list.count == 0) return 0;
    float lo[3] = {INFINITY, INFINITY, INFINITY};
    float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t t = list.first; t < list.first + list.count; t++)
        for (const HostMeshVertex& v : mesh->triangles[t].v)
            for (int k = 0; k < 3; k++) {
                lo[k] = std::fmin(lo[k], v.position[k]);
                hi[k] = std::fmax(hi[k], v.position[k]);
            }
    for (int k = 0; k < 3; k++) {
        if (out_min) out_min[k] = lo[k];
        if (out_max) out_max[k] = hi[k];
    }
    return 1;
}
