/*
 * Collects the pieces of a mesh in growable arrays inside a builder and writes them out as one
 * contiguous blob. Each add call checks its arguments, reserves room and only then raises a count,
 * so a refused call leaves the stored elements as they were. Pieces refer to each other by index:
 * materials need their texture first, triangles need a material and an open display list, and
 * limbs need their display list. Limb parents and pose lengths depend on the final limb count, so
 * they wait for the finish step. That step computes the layout, allocates the blob and fills it in
 * the same order as the layout laid it out.
 */
#include "content/host_mesh_builder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "content/host_mesh_internal.h"

namespace {

// A growable array: capacity starts at 16 and doubles until the new total fits.
template <typename T>
struct Grow {
    T* data = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    // Room for `extra` more; false (and the builder's flag set) when memory runs out.
    bool reserve(size_t extra, bool* out_of_memory) {
        // The subtraction cannot wrap because count never exceeds capacity.
        if (extra <= capacity - count) return true;
        // Keeping the new total within half of SIZE_MAX means the doubling below cannot wrap to
        // zero and loop forever.
        if (extra > SIZE_MAX / 2 - count) {
            *out_of_memory = true;
            return false;
        }
        // With 16 elements in a capacity of 16 and 100 more wanted, the total is 116 and the
        // capacity goes 16, 32, 64, 128.
        size_t cap = capacity ? capacity : 16;
        while (cap < count + extra) cap *= 2;
        // The block may move here, so pointers and references into the array taken before a
        // reserve must not be used after it.
        T* grown = static_cast<T*>(host_mesh_realloc(data, cap, sizeof(T)));
        if (!grown) {
            *out_of_memory = true;
            return false;
        }
        // The fields change only after a successful allocation, so a failure leaves the array
        // still describing its old block.
        data = grown;
        capacity = cap;
        return true;
    }
    // Frees the block but leaves the fields pointing at it, so it is only for the end of the
    // builder's life.
    void release() { free(data); }
};

struct TextureRecord {
    uint16_t width, height;
    uint8_t s_mode, t_mode, s_mask, t_mask;
    // An offset instead of a pointer, because the pool can move whenever a later texture makes it
    // grow. After one 4 x 4 texture, the next one starts at word 16.
    uint64_t texel_offset;  // words into the texel pool
};

struct PoseRecord {
    char name[32];
    float root_offset[3];
    // Also an offset because the pool can move. With 5 limbs each pose takes 15 floats, so the
    // second pose starts at 15.
    uint64_t rotation_offset;  // floats into the rotation pool
    // Used only to compare against the limb count at finish; it is not written to the blob, since
    // by then the two are equal.
    uint32_t rotation_count;
};

// The stored form of a name: at most 31 bytes, zero-padded to 32.
void stored_name(const char* name, char out[32]) {
    memset(out, 0, HOST_MESH_NAME_SIZE);
    strncpy(out, name, HOST_MESH_NAME_SIZE - 1);
}

}  // namespace

struct HostMeshBuilder {
    Grow<TextureRecord> textures;
    Grow<HostMeshMaterial> materials;
    Grow<HostMeshTriangle> triangles;
    Grow<HostMeshDisplayList> display_lists;
    Grow<HostMeshLimb> limbs;
    Grow<PoseRecord> poses;
    Grow<uint32_t> texels;
    Grow<float> rotations;
    // Index of the list that takes new triangles, or -1 before the first one is begun.
    int32_t open_list;
    float model_scale;
    // Set by a failed reserve and never cleared, so a mesh with a piece lost to a failed
    // allocation cannot be finished even if later adds succeed.
    bool out_of_memory;  // sticky
};

HostMeshBuilder* host_mesh_builder_create(void) {
    // The memory comes from a C allocation with the object constructed in place, which is why
    // destroy calls the destructor by hand and then free instead of delete.
    void* memory = host_mesh_calloc(1, sizeof(HostMeshBuilder));
    if (!memory) return nullptr;
    HostMeshBuilder* builder = new (memory) HostMeshBuilder{};
    // Zero would be a valid list index, so the closed state has to be set explicitly.
    builder->open_list = -1;
    builder->model_scale = 1.0f;
    return builder;
}

// Accepts null. The arrays do not free themselves, so an array added to the builder needs its own
// release here.
void host_mesh_builder_destroy(HostMeshBuilder* builder) {
    if (!builder) return;
    builder->textures.release();
    builder->materials.release();
    builder->triangles.release();
    builder->display_lists.release();
    builder->limbs.release();
    builder->poses.release();
    builder->texels.release();
    builder->rotations.release();
    builder->~HostMeshBuilder();
    free(builder);
}

int32_t host_mesh_builder_add_texture(HostMeshBuilder* builder, uint32_t width, uint32_t height,
                                      uint8_t s_mode, uint8_t t_mode, uint8_t s_mask, uint8_t t_mask,
                                      const uint32_t* texels) {
    if (!builder || !texels) return -1;
    const uint16_t w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
    if (w < 1 || w > HOST_MESH_MAX_TEXTURE_SIDE || h < 1 || h > HOST_MESH_MAX_TEXTURE_SIDE) return -1;
    const size_t words = static_cast<size_t>(w) * h;
    // A linear search over the earlier textures. The sizes are compared before the texels, which
    // ensures that the stored texture has as many words as memcmp reads.
    for (size_t i = 0; i < builder->textures.count; i++) {
        const TextureRecord& t = builder->textures.data[i];
        if (t.width == w && t.height == h && t.s_mode == s_mode && t.t_mode == t_mode && t.s_mask == s_mask &&
            t.t_mask == t_mask && memcmp(builder->texels.data + t.texel_offset, texels, words * 4) == 0)
            return static_cast<int32_t>(i);
    }
    // Indices are returned as int32_t with -1 for failure, so the count must stay within that
    // type.
    if (builder->textures.count >= INT32_MAX) return -1;
    // Both arrays get their room before either count changes, so a failure of the second leaves no
    // texels without a record.
    if (!builder->texels.reserve(words, &builder->out_of_memory) ||
        !builder->textures.reserve(1, &builder->out_of_memory))
        return -1;
    TextureRecord& t = builder->textures.data[builder->textures.count];
    // The offset is the pool's count before this texture's words are added, so it must be taken
    // before the count is raised below.
    t = TextureRecord{w, h, s_mode, t_mode, s_mask, t_mask, builder->texels.count};
    memcpy(builder->texels.data + builder->texels.count, texels, words * 4);
    builder->texels.count += words;
    return static_cast<int32_t>(builder->textures.count++);
}

int32_t host_mesh_builder_add_material(HostMeshBuilder* builder, uint32_t flags, int32_t texture,
                                       const uint32_t* first_colour, const uint32_t* second_colour) {
    if (!builder) return -1;
    HostMeshMaterial m{};
    m.flags = flags;
    // The texture argument is ignored for an untextured material. Storing -1 instead lets two such
    // materials match whatever index their callers passed.
    if (flags & HOST_MESH_TEXTURED) {
        if (texture < 0 || static_cast<size_t>(texture) >= builder->textures.count) return -1;
        m.texture = texture;
    } else {
        m.texture = -1;
    }
    // All four bytes are 0xFF, so the copy gives the same channel values on either byte order.
    const uint32_t white = 0xFFFFFFFFu;
    memcpy(m.first_colour, first_colour ? first_colour : &white, 4);
    memcpy(m.second_colour, second_colour ? second_colour : &white, 4);
    // Compares the normalised values, so a null colour matches an explicit opaque white.
    for (size_t i = 0; i < builder->materials.count; i++) {
        const HostMeshMaterial& o = builder->materials.data[i];
        if (o.flags == m.flags && o.texture == m.texture && memcmp(o.first_colour, m.first_colour, 4) == 0 &&
            memcmp(o.second_colour, m.second_colour, 4) == 0)
            return static_cast<int32_t>(i);
    }
    if (builder->materials.count >= INT32_MAX || !builder->materials.reserve(1, &builder->out_of_memory))
        return -1;
    builder->materials.data[builder->materials.count] = m;
    return static_cast<int32_t>(builder->materials.count++);
}

int32_t host_mesh_builder_begin_display_list(HostMeshBuilder* builder, const char* name) {
    if (!builder || !name || !name[0]) return -1;
    char stored[32];
    stored_name(name, stored);
    // Compares stored forms, so a name that becomes equal to an earlier one by being cut is
    // refused as a duplicate.
    for (size_t i = 0; i < builder->display_lists.count; i++)
        if (memcmp(builder->display_lists.data[i].name, stored, HOST_MESH_NAME_SIZE) == 0) return -1;
    if (builder->display_lists.count >= INT32_MAX ||
        !builder->display_lists.reserve(1, &builder->out_of_memory))
        return -1;
    HostMeshDisplayList& list = builder->display_lists.data[builder->display_lists.count];
    memcpy(list.name, stored, HOST_MESH_NAME_SIZE);
    // The new list starts where the triangle array ends now. If 10 triangles exist and 4 are then
    // added, the list has first 10 and count 4. The cast cannot reach a blob truncated, because
    // the layout refuses triangle counts above 32 bits.
    list.first = static_cast<uint32_t>(builder->triangles.count);
    list.count = 0;
    // Changes only on success: after a refused begin, the previously opened list still receives
    // triangles.
    builder->open_list = static_cast<int32_t>(builder->display_lists.count++);
    return builder->open_list;
}

int host_mesh_builder_add_triangle(HostMeshBuilder* builder, uint32_t material,
                                   const HostMeshVertex vertices[3]) {
    // The material must already exist, so the stored index is valid from the start and finish does
    // not check it again.
    if (!builder || !vertices || builder->open_list < 0 || material >= builder->materials.count) return 0;
    if (!builder->triangles.reserve(1, &builder->out_of_memory)) return 0;
    HostMeshTriangle& tri = builder->triangles.data[builder->triangles.count++];
    tri.material = material;
    for (int k = 0; k < 3; k++) tri.v[k] = vertices[k];
    // Raised together with the triangle count. Since only the last list grows, first and count
    // always describe one unbroken run.
    builder->display_lists.data[builder->open_list].count++;
    return 1;
}

int32_t host_mesh_builder_add_limb(HostMeshBuilder* builder, int32_t parent, int32_t display_list,
                                   const float translation[3], const float rotation_degrees[3]) {
    if (!builder || !translation || !rotation_degrees) return -1;
    // -1 means a limb that draws nothing of its own. Other indices must name a list that has
    // already been begun.
    if (display_list < -1 ||
        (display_list >= 0 && static_cast<size_t>(display_list) >= builder->display_lists.count))
        return -1;
    if (builder->limbs.count >= INT32_MAX || !builder->limbs.reserve(1, &builder->out_of_memory)) return -1;
    HostMeshLimb& limb = builder->limbs.data[builder->limbs.count];
    // Stored unchecked because a parent may be added after its child; its range is known only once
    // all limbs are in.
    limb.parent = parent;
    limb.display_list = display_list;
    memcpy(limb.translation, translation, sizeof limb.translation);
    memcpy(limb.rotation, rotation_degrees, sizeof limb.rotation);
    return static_cast<int32_t>(builder->limbs.count++);
}

int32_t host_mesh_builder_add_pose(HostMeshBuilder* builder, const char* name, const float root_offset[3],
                                   const float* rotations, uint32_t rotation_count) {
    if (!builder || !name || !root_offset || !rotations || rotation_count == 0) return -1;
    char stored[32];
    stored_name(name, stored);
    for (size_t i = 0; i < builder->poses.count; i++)
        if (memcmp(builder->poses.data[i].name, stored, HOST_MESH_NAME_SIZE) == 0) return -1;
    // Three angles for each limb; widened before the multiplication so that it is not done in 32
    // bits.
    const size_t floats = static_cast<size_t>(rotation_count) * 3;
    // As with textures, room in both arrays comes first, so a failed add leaves no rotations that
    // belong to no pose.
    if (builder->poses.count >= INT32_MAX || !builder->rotations.reserve(floats, &builder->out_of_memory) ||
        !builder->poses.reserve(1, &builder->out_of_memory))
        return -1;
    PoseRecord& pose = builder->poses.data[builder->poses.count];
    memcpy(pose.name, stored, HOST_MESH_NAME_SIZE);
    memcpy(pose.root_offset, root_offset, sizeof pose.root_offset);
    pose.rotation_offset = builder->rotations.count;
    pose.rotation_count = rotation_count;
    memcpy(builder->rotations.data + builder->rotations.count, rotations, floats * sizeof(float));
    builder->rotations.count += floats;
    return static_cast<int32_t>(builder->poses.count++);
}

void host_mesh_builder_set_model_scale(HostMeshBuilder* builder, float scale) {
    if (builder && scale > 0.0f) builder->model_scale = scale;
}

// The counters answer 0 for a null builder. Here and for materials, an add that matched an earlier
// entry does not raise the count.
uint32_t host_mesh_builder_texture_count(const HostMeshBuilder* b) {
    return b ? static_cast<uint32_t>(b->textures.count) : 0;
}
uint32_t host_mesh_builder_material_count(const HostMeshBuilder* b) {
    return b ? static_cast<uint32_t>(b->materials.count) : 0;
}
uint32_t host_mesh_builder_triangle_count(const HostMeshBuilder* b) {
    return b ? static_cast<uint32_t>(b->triangles.count) : 0;
}
uint32_t host_mesh_builder_display_list_count(const HostMeshBuilder* b) {
    return b ? static_cast<uint32_t>(b->display_lists.count) : 0;
}
uint32_t host_mesh_builder_limb_count(const HostMeshBuilder* b) {
    return b ? static_cast<uint32_t>(b->limbs.count) : 0;
}

// Places the six tables one after another behind the header, then the texel pool, then the
// rotation pool, with no gaps. Offsets and sizes are in bytes and the total must fit 32 bits,
// because the header stores them that way. On false, `out` may be partly filled and must not be
// used.
bool host_mesh_builder_layout(const uint64_t counts[6], uint64_t texel_words, uint64_t rotation_floats,
                              HostMeshLayout* out) {
    static constexpr uint64_t RECORD[6] = {HOST_MESH_TEXTURE_RECORD,  HOST_MESH_MATERIAL_RECORD,
                                           HOST_MESH_TRIANGLE_RECORD, HOST_MESH_DISPLAY_LIST_RECORD,
                                           HOST_MESH_LIMB_RECORD,     HOST_MESH_POSE_RECORD};
    constexpr uint64_t LIMIT = UINT32_MAX;
    uint64_t at = HOST_MESH_HEADER_SIZE;
    // Every count is checked before it is multiplied, so no sum passes 2^64.
    for (int t = 0; t < 6; t++) {
        if (counts[t] > LIMIT) return false;
        out->table[t] = at;
        at += counts[t] * RECORD[t];
        if (at > LIMIT) return false;
    }
    // Both counts are bounded before being multiplied by 4, so even the largest sums below stay
    // far within 64 bits and the final comparison sees the true total.
    if (texel_words > LIMIT || rotation_floats > LIMIT) return false;
    out->texel_offset = at;
    out->texel_size = texel_words * 4;
    at += out->texel_size;
    out->rotation_offset = at;
    out->rotation_size = rotation_floats * 4;
    at += out->rotation_size;
    out->total = at;
    return at <= LIMIT;
}

// Works in three stages: check the whole mesh, compute the layout, then write the blob. The
// outputs are assigned last, so no failure path touches them.
int host_mesh_builder_finish(const HostMeshBuilder* builder, void** out_blob, uint64_t* out_length,
                             const char** message) {
    if (message) *message = nullptr;
    auto fail = [message](const char* text) {
        if (message) *message = text;
        return 0;
    };
    if (!builder || !out_blob || !out_length) return fail("builder: bad arguments");
    // Tested before the contents, so a mesh cut short by a failed allocation is reported as that
    // and not as an empty or mismatched one.
    if (builder->out_of_memory) return fail("builder: out of memory during construction");
    const HostMeshBuilder& b = *builder;
    // Textures and poses are optional; the other four kinds are required.
    if (b.triangles.count == 0 || b.display_lists.count == 0 || b.limbs.count == 0 || b.materials.count == 0)
        return fail("builder: empty mesh");
    // A parent is -1 for a root or the index of another limb, earlier or later. A limb naming
    // itself is refused.
    for (size_t i = 0; i < b.limbs.count; i++) {
        const int32_t parent = b.limbs.data[i].parent;
        if (parent < -1 || (parent >= 0 && (static_cast<size_t>(parent) >= b.limbs.count ||
                                            static_cast<size_t>(parent) == i)))
            return fail("builder: limb parent out of range");
    }
    // Each pose must hold one rotation for every limb. Adding a limb after the poses therefore
    // makes finish fail.
    for (size_t i = 0; i < b.poses.count; i++)
        if (b.poses.data[i].rotation_count != b.limbs.count) return fail("builder: pose limb count mismatch");

    // This order must match the record sizes in the layout function, the header fields and the
    // write loops below.
    const uint64_t counts[6] = {b.textures.count,      b.materials.count, b.triangles.count,
                                b.display_lists.count, b.limbs.count,     b.poses.count};
    HostMeshLayout layout;
    if (!host_mesh_builder_layout(counts, b.texels.count, b.rotations.count, &layout))
        return fail("builder: size");
    // Zeroed memory means that any byte the writes below do not cover is zero. The layout has
    // already limited the total to 32 bits, so the cast to size_t loses nothing.
    uint8_t* blob = static_cast<uint8_t*>(host_mesh_calloc(static_cast<size_t>(layout.total), 1));
    if (!blob) return fail("builder: out of memory");

    memcpy(blob, HOST_MESH_MAGIC, 8);
    host_mesh_put_u32(blob + 8, HOST_MESH_VERSION);
    // The header fields follow each other without gaps: six counts fill bytes 12 to 35, the scale
    // 36 to 39, the six table offsets 40 to 63, and the pool offsets, sizes and total 64 to 83.
    for (int t = 0; t < 6; t++) host_mesh_put_u32(blob + 12 + 4 * t, static_cast<uint32_t>(counts[t]));
    host_mesh_put_f32(blob + 36, b.model_scale);
    for (int t = 0; t < 6; t++) host_mesh_put_u32(blob + 40 + 4 * t, static_cast<uint32_t>(layout.table[t]));
    host_mesh_put_u32(blob + 64, static_cast<uint32_t>(layout.texel_offset));
    host_mesh_put_u32(blob + 68, static_cast<uint32_t>(layout.texel_size));
    host_mesh_put_u32(blob + 72, static_cast<uint32_t>(layout.rotation_offset));
    host_mesh_put_u32(blob + 76, static_cast<uint32_t>(layout.rotation_size));
    host_mesh_put_u32(blob + 80, static_cast<uint32_t>(layout.total));

    // Set once and only advanced after this. Each loop steps by the record size used in the
    // layout, so p reaches the start of each following table and pool by itself. Reordering the
    // loops or changing one step would put data where the header does not point.
    uint8_t* p = blob + layout.table[0];
    for (size_t i = 0; i < b.textures.count; i++, p += HOST_MESH_TEXTURE_RECORD) {
        const TextureRecord& t = b.textures.data[i];
        host_mesh_put_u16(p, t.width);
        host_mesh_put_u16(p + 2, t.height);
        p[4] = t.s_mode;
        p[5] = t.t_mode;
        p[6] = t.s_mask;
        p[7] = t.t_mask;
        // Stays in words from the start of the texel pool; it is not a byte offset into the blob.
        host_mesh_put_u32(p + 8, static_cast<uint32_t>(t.texel_offset));
    }
    for (size_t i = 0; i < b.materials.count; i++, p += HOST_MESH_MATERIAL_RECORD) {
        const HostMeshMaterial& m = b.materials.data[i];
        host_mesh_put_u32(p, m.flags);
        // A texture of -1 is stored as 0xFFFFFFFF, as are a limb's -1 parent and display list
        // further down.
        host_mesh_put_u32(p + 4, static_cast<uint32_t>(m.texture));
        memcpy(p + 8, m.first_colour, 4);
        memcpy(p + 12, m.second_colour, 4);
    }
    for (size_t i = 0; i < b.triangles.count; i++, p += HOST_MESH_TRIANGLE_RECORD) {
        const HostMeshTriangle& tri = b.triangles.data[i];
        host_mesh_put_u32(p, tri.material);
        for (int k = 0; k < 3; k++) {
            // A vertex takes 28 bytes: 12 of position, 8 of texture coordinates, 3 of normal, 1 of
            // padding and 4 of colour. After the 4-byte material, the vertices start at 4, 32 and
            // 60 and the last one ends at 88.
            uint8_t* v = p + 4 + 28 * k;
            for (int c = 0; c < 3; c++) host_mesh_put_f32(v + 4 * c, tri.v[k].position[c]);
            for (int c = 0; c < 2; c++) host_mesh_put_f32(v + 12 + 4 * c, tri.v[k].st[c]);
            memcpy(v + 20, tri.v[k].normal, 3);
            v[23] = 0;
            memcpy(v + 24, tri.v[k].colour, 4);
        }
    }
    for (size_t i = 0; i < b.display_lists.count; i++, p += HOST_MESH_DISPLAY_LIST_RECORD) {
        const HostMeshDisplayList& list = b.display_lists.data[i];
        memcpy(p, list.name, HOST_MESH_NAME_SIZE);
        host_mesh_put_u32(p + 32, list.first);
        host_mesh_put_u32(p + 36, list.count);
    }
    for (size_t i = 0; i < b.limbs.count; i++, p += HOST_MESH_LIMB_RECORD) {
        const HostMeshLimb& limb = b.limbs.data[i];
        host_mesh_put_u32(p, static_cast<uint32_t>(limb.parent));
        host_mesh_put_u32(p + 4, static_cast<uint32_t>(limb.display_list));
        for (int c = 0; c < 3; c++) host_mesh_put_f32(p + 8 + 4 * c, limb.translation[c]);
        for (int c = 0; c < 3; c++) host_mesh_put_f32(p + 20 + 4 * c, limb.rotation[c]);
    }
    for (size_t i = 0; i < b.poses.count; i++, p += HOST_MESH_POSE_RECORD) {
        const PoseRecord& pose = b.poses.data[i];
        memcpy(p, pose.name, HOST_MESH_NAME_SIZE);
        for (int c = 0; c < 3; c++) host_mesh_put_f32(p + 32 + 4 * c, pose.root_offset[c]);
        // Counted in floats from the start of the rotation pool, like the texel offset counts
        // words.
        host_mesh_put_u32(p + 44, static_cast<uint32_t>(pose.rotation_offset));
    }
    // The pools follow the pose table directly, texels first. They are written value by value
    // through the put helpers, like the numbers in the tables, instead of being copied as one
    // block.
    for (size_t i = 0; i < b.texels.count; i++, p += 4) host_mesh_put_u32(p, b.texels.data[i]);
    for (size_t i = 0; i < b.rotations.count; i++, p += 4) host_mesh_put_f32(p, b.rotations.data[i]);

    *out_blob = blob;
    *out_length = layout.total;
    return 1;
}
