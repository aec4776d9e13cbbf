// Guards the mesh builder against blobs the loader reads differently from what was added
// (wrong layout, offsets or field order), broken sharing of textures and materials, refusals
// that change the builder, names that cannot be told apart, a lost out-of-memory report, and a
// header whose 32-bit sizes wrapped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "content/host_mesh_internal.h"
#include "mesh_fixture.h"

namespace {

// A zero offset or rotation, shared by tests that need a non-null pointer but no movement. It sits
// at namespace scope so that the captureless lambdas in FinishRefusals can use it too.
const float ZERO3[3] = {0, 0, 0};

// Gives a test its own new builder, so indices returned by the add calls start at 0 and can be
// written into the expectations as plain numbers. Tests add records through the C interface,
// finish the builder into a blob, and mostly load that blob back to compare it with what went in.
struct BuilderTest : ::testing::Test {
    BuilderPtr b{host_mesh_builder_create()};
    // The allocation countdown takes no builder argument and so outlives one test. Passing -1
    // switches it off even when a failed ASSERT has left the test early; otherwise later tests
    // would run out of memory for no visible reason.
    void TearDown() override { host_mesh_fail_allocations_after(-1); }

    // Flags 0, no texture and null colours. Equal materials are shared, so calling it again on the
    // same builder returns the same index instead of adding a second record.
    int32_t white() { return host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr); }
    // Builds the smallest mesh that finish accepts: one material, one display list, one triangle
    // and one limb. The order matters, because a triangle needs an open list and an existing
    // material, and the limb may name list 0 only once that list exists. A failed ASSERT returns
    // from this helper alone, and the calling test then carries on.
    void minimal() {
        ASSERT_EQ(white(), 0);
        ASSERT_EQ(host_mesh_builder_begin_display_list(b.get(), "body"), 0);
        const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)};
        ASSERT_EQ(host_mesh_builder_add_triangle(b.get(), 0, v), 1);
        ASSERT_EQ(host_mesh_builder_add_limb(b.get(), -1, 0, ZERO3, ZERO3), 0);
    }
    // Expects finish to refuse and returns its message as a std::string, so that callers compare
    // text and not pointers. A null message becomes "(null)", because building a std::string from
    // a null pointer is undefined.
    std::string finish_error() {
        // These are recognisable values that finish could not plausibly produce. The address is
        // compared but not read or freed, so an output written on the failure path shows up as a
        // changed value.
        void* blob = reinterpret_cast<void*>(0x1);
        uint64_t length = 77;
        const char* message = "unset";
        EXPECT_EQ(host_mesh_builder_finish(b.get(), &blob, &length, &message), 0);
        EXPECT_EQ(blob, reinterpret_cast<void*>(0x1)) << "out parameters stay untouched on failure";
        EXPECT_EQ(length, 77u);
        return message ? message : "(null)";
    }
};

TEST_F(BuilderTest, MinimalMeshIs260BytesAndLoadsBackFieldForField) {
    // This material has null colours and the next has two explicit ones, so the same blob covers
    // the white default and the stored colours.
    ASSERT_EQ(host_mesh_builder_add_material(b.get(), 0x18, -1, nullptr, nullptr), 0);
    const uint32_t first = mesh_rgba(10, 20, 30, 40), second = mesh_rgba(50, 60, 70, 80);
    // Flags 0x22 lack the textured bit 0x1, so texture 9 is accepted although the builder holds no
    // textures at all. The loaded material must then show -1.
    ASSERT_EQ(host_mesh_builder_add_material(b.get(), 0x22, 9, &first, &second), 1);
    ASSERT_EQ(host_mesh_builder_begin_display_list(b.get(), "body"), 0);
    // Nearly all fields hold different numbers, so two swapped fields or a shifted offset cannot
    // compare equal by accident. The normals include -127 and 127 to show that signed bytes
    // survive the trip.
    const HostMeshVertex v[3] = {mesh_vertex(1.5f, -2, 3, 4, 5, 0x11223344, 1, -2, 3),
                                 mesh_vertex(6, 7, 8, -9, 10, 0x55667788, -127, 127, 0),
                                 mesh_vertex(11, 12, 13, 14, 15, 0x99AABBCC, 0, 0, 0)};
    // Uses material 1, since an index of 0 could also come from a field that was left at zero.
    ASSERT_EQ(host_mesh_builder_add_triangle(b.get(), 1, v), 1);
    const float t[3] = {1, 2, 3}, r[3] = {10, 20, 30};
    ASSERT_EQ(host_mesh_builder_add_limb(b.get(), -1, 0, t, r), 0);
    host_mesh_builder_set_model_scale(b.get(), 2.5f);

    const std::vector<uint8_t> blob = mesh_finish(b.get());
    // Two materials here; the one-material mesh of the same shape is 260 bytes.
    EXPECT_EQ(blob.size(), 84u + 2 * 16 + 88 + 40 + 32);
    // Compares the eight characters at the start of the blob without the string's terminating
    // zero, which is not part of the header.
    EXPECT_EQ(memcmp(blob.data(), "N64MESHB", 8), 0);
    EXPECT_EQ(blob[4 + 4 + 23 + 4 + 28], 0) << "reserved byte after the first vertex's normal";

    MeshPtr mesh = mesh_load(blob);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->model_scale, 2.5f);
    EXPECT_EQ(mesh->materials[0].flags, 0x18u);
    EXPECT_EQ(mesh->materials[0].texture, -1);
    EXPECT_EQ(mesh->materials[1].texture, -1) << "an untextured material drops its texture index";
    // Colours are compared as bytes in memory, which fixes the order red, green, blue, alpha. For
    // the first colour of material 1 that is 10, 20, 30, 40, or 0a 14 1e 28.
    EXPECT_EQ(memcmp(mesh->materials[0].first_colour, "\xff\xff\xff\xff", 4), 0)
        << "null colour is opaque white";
    EXPECT_EQ(memcmp(mesh->materials[1].first_colour, "\x0a\x14\x1e\x28", 4), 0);
    EXPECT_EQ(memcmp(mesh->materials[1].second_colour, "\x32\x3c\x46\x50", 4), 0);
    const HostMeshTriangle& tri = mesh->triangles[0];
    EXPECT_EQ(tri.material, 1u);
    // The lengths are three floats (12), two floats (8), three signed bytes (3) and four colour
    // bytes (4). Comparing bits and not values means a float has to come back exactly as it was
    // given.
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(memcmp(tri.v[k].position, v[k].position, 12), 0) << k;
        EXPECT_EQ(memcmp(tri.v[k].st, v[k].st, 8), 0) << k;
        EXPECT_EQ(memcmp(tri.v[k].normal, v[k].normal, 3), 0) << k;
        EXPECT_EQ(memcmp(tri.v[k].colour, v[k].colour, 4), 0) << k;
    }
    EXPECT_STREQ(mesh->display_lists[0].name, "body");
    // Both numbers count triangles, not bytes or vertices: the list starts at triangle 0 and holds
    // one.
    EXPECT_EQ(mesh->display_lists[0].first, 0u);
    EXPECT_EQ(mesh->display_lists[0].count, 1u);
    EXPECT_EQ(mesh->limbs[0].parent, -1);
    EXPECT_EQ(mesh->limbs[0].display_list, 0);
    EXPECT_EQ(memcmp(mesh->limbs[0].translation, t, 12), 0);
    EXPECT_EQ(memcmp(mesh->limbs[0].rotation, r, 12), 0);
}

// The size is an 84-byte header plus one material (16), triangle (88), display list (40) and limb
// (32), which makes 260. The second finish shows that the first one did not consume or alter the
// builder's contents.
TEST_F(BuilderTest, OneOfEachFinishesInto260Bytes) {
    minimal();
    EXPECT_EQ(mesh_finish(b.get()).size(), 260u);
    EXPECT_EQ(mesh_finish(b.get()).size(), 260u) << "finishing again gives the same blob";
}

TEST_F(BuilderTest, EqualTexturesAndMaterialsAreShared) {
    // Six words fill both a 3 x 2 and a 2 x 3 texture, which lets the test change the shape while
    // the texel data stays identical.
    const uint32_t texels[6] = {1, 2, 3, 4, 5, 6};
    uint32_t other[6] = {1, 2, 3, 4, 5, 7};
    // The four numbers after the size are the s mode, t mode, s mask and t mask. They differ from
    // one another here so that the loaded t mode 1 and t mask 3 prove the order.
    EXPECT_EQ(host_mesh_builder_add_texture(b.get(), 3, 2, 0, 1, 2, 3, texels), 0);
    EXPECT_EQ(host_mesh_builder_add_texture(b.get(), 3, 2, 0, 1, 2, 3, texels), 0);
    EXPECT_EQ(host_mesh_builder_add_texture(b.get(), 3, 2, 0, 1, 2, 3, other), 1) << "one texel differs";
    EXPECT_EQ(host_mesh_builder_add_texture(b.get(), 2, 3, 0, 1, 2, 3, texels), 2)
        << "same words, other shape";
    EXPECT_EQ(host_mesh_builder_add_texture(b.get(), 3, 2, 0, 1, 2, 4, texels), 3) << "other mask";
    EXPECT_EQ(host_mesh_builder_texture_count(b.get()), 4u);

    const uint32_t red = mesh_rgba(255, 0, 0, 255);
    EXPECT_EQ(host_mesh_builder_add_material(b.get(), 0x1, 1, &red, nullptr), 0);
    EXPECT_EQ(host_mesh_builder_add_material(b.get(), 0x1, 1, &red, nullptr), 0);
    // The same flags and colour with texture 0 instead of 1 make a new material, so the texture
    // index is part of the comparison for textured materials.
    EXPECT_EQ(host_mesh_builder_add_material(b.get(), 0x1, 0, &red, nullptr), 1);
    // Texture 5 does not exist, but without bit 0x1 the index is replaced by -1 before the
    // comparison. The next call passes -1 directly and therefore finds the same material.
    EXPECT_EQ(host_mesh_builder_add_material(b.get(), 0x2, 5, nullptr, nullptr), 2);
    EXPECT_EQ(host_mesh_builder_add_material(b.get(), 0x2, -1, nullptr, nullptr), 2)
        << "untextured materials store -1 whatever was passed";
    const uint32_t white = 0xFFFFFFFFu;
    EXPECT_EQ(host_mesh_builder_add_material(b.get(), 0x2, 7, &white, &white), 2) << "null colour is white";
    EXPECT_EQ(host_mesh_builder_add_material(b.get(), 0x1, 4, nullptr, nullptr), -1)
        << "texture index = count";
    // A textured material needs an index from 0 to count - 1, so -1 is refused here even though it
    // is the stored form for untextured ones.
    EXPECT_EQ(host_mesh_builder_add_material(b.get(), 0x1, -1, nullptr, nullptr), -1);
    EXPECT_EQ(host_mesh_builder_material_count(b.get()), 3u);

    // The textures and materials alone would be refused by finish as an empty mesh, so a list, a
    // triangle and a limb are added before loading.
    host_mesh_builder_begin_display_list(b.get(), "a");
    const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)};
    host_mesh_builder_add_triangle(b.get(), 0, v);
    host_mesh_builder_add_limb(b.get(), -1, 0, ZERO3, ZERO3);
    const std::vector<uint8_t> blob = mesh_finish(b.get());
    MeshPtr mesh = mesh_load(blob);
    ASSERT_TRUE(mesh);
    // Texels pooled once per distinct texture: 6 + 6 + 6 + 6 words.
    uint32_t texel_size;
    // The texel block's size in bytes is read from offset 68 of the header. memcpy avoids reading
    // a uint32_t through a pointer into a byte vector, which need not be aligned for it.
    memcpy(&texel_size, blob.data() + 68, 4);
    EXPECT_EQ(texel_size, 24u * 4);
    EXPECT_EQ(mesh->textures[1].texels[5], 7u);
    // Textures 0 and 1 take six words each, so texture 2 starts 12 words after texture 0. The
    // difference counts uint32_t elements, not bytes.
    EXPECT_EQ(mesh->textures[2].texels - mesh->textures[0].texels, 12);
    EXPECT_EQ(mesh->textures[2].width, 2);
    EXPECT_EQ(mesh->textures[0].t_mode, 1);
    EXPECT_EQ(mesh->textures[0].t_mask, 3);
}

TEST_F(BuilderTest, RefusedCallsChangeNothing) {
    const uint32_t texel = 0;
    const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)};
    // Material 0 exists before the first triangle is tried, so the missing display list is the one
    // reason left for that refusal.
    ASSERT_EQ(white(), 0);
    EXPECT_EQ(host_mesh_builder_add_triangle(b.get(), 0, v), 0) << "no list open yet";

    struct Case {
        const char* what;
        int32_t result;
    };
    // The calls run in order while this array is being initialised, all against the same builder,
    // and the loop below merely inspects the results. The row with limb list 0 counts as out of
    // range because both display lists before it were refused, leaving the count at 0.
    const Case cases[] = {
        {"null builder texture", host_mesh_builder_add_texture(nullptr, 1, 1, 0, 0, 0, 0, &texel)},
        {"null texels", host_mesh_builder_add_texture(b.get(), 1, 1, 0, 0, 0, 0, nullptr)},
        {"width 0", host_mesh_builder_add_texture(b.get(), 0, 1, 0, 0, 0, 0, &texel)},
        {"height 1025", host_mesh_builder_add_texture(b.get(), 1, 1025, 0, 0, 0, 0, &texel)},
        {"null builder material", host_mesh_builder_add_material(nullptr, 0, -1, nullptr, nullptr)},
        {"null name", host_mesh_builder_begin_display_list(b.get(), nullptr)},
        {"empty name", host_mesh_builder_begin_display_list(b.get(), "")},
        {"limb list -2", host_mesh_builder_add_limb(b.get(), -1, -2, ZERO3, ZERO3)},
        {"limb list = count", host_mesh_builder_add_limb(b.get(), -1, 0, ZERO3, ZERO3)},
        {"limb without translation", host_mesh_builder_add_limb(b.get(), -1, -1, nullptr, ZERO3)},
        {"limb without rotation", host_mesh_builder_add_limb(b.get(), -1, -1, ZERO3, nullptr)},
        {"pose without name", host_mesh_builder_add_pose(b.get(), nullptr, ZERO3, ZERO3, 1)},
        {"pose without root offset", host_mesh_builder_add_pose(b.get(), "p", nullptr, ZERO3, 1)},
        {"pose without rotations", host_mesh_builder_add_pose(b.get(), "p", ZERO3, nullptr, 1)},
        {"pose of 0 rotations", host_mesh_builder_add_pose(b.get(), "p", ZERO3, ZERO3, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, -1) << c.what;
    // Refusals must not leave half-added records behind. The material count is not checked here
    // because one material was added on purpose.
    EXPECT_EQ(host_mesh_builder_texture_count(b.get()), 0u);
    EXPECT_EQ(host_mesh_builder_display_list_count(b.get()), 0u);
    EXPECT_EQ(host_mesh_builder_limb_count(b.get()), 0u);
    // 65537 cut to 16 bits is 1, so this is a 1 x 1 texture and passes the size check. Getting
    // index 0 also shows that the refused textures used up no slot.
    EXPECT_EQ(host_mesh_builder_add_texture(b.get(), 65537, 1, 0, 0, 0, 0, &texel), 0)
        << "sides are taken as 16-bit values";

    ASSERT_EQ(host_mesh_builder_begin_display_list(b.get(), "x"), 0);
    EXPECT_EQ(host_mesh_builder_add_triangle(nullptr, 0, v), 0);
    EXPECT_EQ(host_mesh_builder_add_triangle(b.get(), 0, nullptr), 0);
    EXPECT_EQ(host_mesh_builder_add_triangle(b.get(), 1, v), 0) << "material = count";
    // 0xFFFFFFFF is what -1 becomes as an unsigned index. A signed comparison against the count
    // would let it through.
    EXPECT_EQ(host_mesh_builder_add_triangle(b.get(), 0xFFFFFFFFu, v), 0);
    EXPECT_EQ(host_mesh_builder_triangle_count(b.get()), 0u);

    // The five counters share one signature, so a single loop can call them through function
    // pointers with a null builder and expect 0.
    for (auto count :
         {host_mesh_builder_texture_count, host_mesh_builder_material_count, host_mesh_builder_triangle_count,
          host_mesh_builder_display_list_count, host_mesh_builder_limb_count})
        EXPECT_EQ(count(nullptr), 0u);
}

// Names are stored cut to 31 bytes, so two names that agree there would be indistinguishable:
// the second is refused (the lookups compare the stored form).
TEST_F(BuilderTest, NamesEqualInTheirStoredFormAreRefused) {
    // Both names start with the same 31 letters and differ from the 32nd on. The 30-letter name
    // below is shorter than the cut and stays distinct.
    const std::string long_a = std::string(31, 'n') + "A-and-more";
    const std::string long_b = std::string(31, 'n') + "B";
    EXPECT_EQ(host_mesh_builder_begin_display_list(b.get(), long_a.c_str()), 0);
    EXPECT_EQ(host_mesh_builder_begin_display_list(b.get(), long_b.c_str()), -1);
    EXPECT_EQ(host_mesh_builder_begin_display_list(b.get(), std::string(31, 'n').c_str()), -1);
    EXPECT_EQ(host_mesh_builder_begin_display_list(b.get(), std::string(30, 'n').c_str()), 1);
    EXPECT_EQ(host_mesh_builder_display_list_count(b.get()), 2u);

    const float rot[3] = {0, 0, 0};
    // Display lists refuse an empty name, poses accept one, but it still has to be unique. Poses
    // and lists are checked separately: the cut form of long_a is taken by list 0 and can still
    // name a pose.
    EXPECT_EQ(host_mesh_builder_add_pose(b.get(), "", ZERO3, rot, 1), 0) << "an empty pose name is allowed";
    EXPECT_EQ(host_mesh_builder_add_pose(b.get(), "", ZERO3, rot, 1), -1);
    EXPECT_EQ(host_mesh_builder_add_pose(b.get(), long_a.c_str(), ZERO3, rot, 1), 1);
    EXPECT_EQ(host_mesh_builder_add_pose(b.get(), long_b.c_str(), ZERO3, rot, 1), -1);

    // The loader's lookups find the stored names.
    ASSERT_EQ(white(), 0);
    const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)};
    // The last list opened is list 1, so the triangle goes there and list 0 stays empty. The limb
    // below is the single one that the one-rotation poses were made for; finish would refuse any
    // other limb count.
    host_mesh_builder_add_triangle(b.get(), 0, v);
    host_mesh_builder_add_limb(b.get(), -1, 1, ZERO3, ZERO3);
    MeshPtr mesh = mesh_load(mesh_finish(b.get()));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(host_mesh_find_display_list(mesh.get(), std::string(31, 'n').c_str()), 0);
    // The lookup does not cut the name it is given. The 32nd byte of long_a is 'A', while the
    // stored name has its terminating zero there, so they differ.
    EXPECT_EQ(host_mesh_find_display_list(mesh.get(), long_a.c_str()), -1) << "32 bytes compared";
    EXPECT_EQ(host_mesh_find_display_list(mesh.get(), std::string(30, 'n').c_str()), 1);
    EXPECT_EQ(host_mesh_find_pose(mesh.get(), ""), 0);
    EXPECT_EQ(host_mesh_find_pose(mesh.get(), std::string(31, 'n').c_str()), 1);
    EXPECT_EQ(host_mesh_find_pose(mesh.get(), "missing"), -1);
    EXPECT_EQ(host_mesh_find_pose(nullptr, ""), -1);
    EXPECT_EQ(host_mesh_find_display_list(mesh.get(), nullptr), -1);
}

TEST_F(BuilderTest, DisplayListsKeepTheirTrianglesContiguous) {
    ASSERT_EQ(white(), 0);
    const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)};
    host_mesh_builder_begin_display_list(b.get(), "a");
    host_mesh_builder_add_triangle(b.get(), 0, v);
    host_mesh_builder_add_triangle(b.get(), 0, v);
    // A list's first triangle is the total at the moment it is opened. This one gets no triangles,
    // so it starts at 2 with count 0, and the next list starts at 2 as well.
    host_mesh_builder_begin_display_list(b.get(), "empty");
    host_mesh_builder_begin_display_list(b.get(), "c");
    host_mesh_builder_add_triangle(b.get(), 0, v);
    host_mesh_builder_add_limb(b.get(), -1, 2, ZERO3, ZERO3);
    MeshPtr mesh = mesh_load(mesh_finish(b.get()));
    ASSERT_TRUE(mesh);
    const uint32_t expected[3][2] = {{0, 2}, {2, 0}, {2, 1}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(mesh->display_lists[i].first, expected[i][0]) << i;
        EXPECT_EQ(mesh->display_lists[i].count, expected[i][1]) << i;
    }
}

// A pose carries three floats per limb, so two limbs need six floats, or 24 bytes. Storing two
// poses checks that the second one's rotations start behind the first one's in the shared pool.
TEST_F(BuilderTest, PosesRoundTripWithTheirRotations) {
    minimal();
    const float t[3] = {0, 1, 0};
    // The second limb hangs from limb 0 and shows no display list (-1), so the mesh still has a
    // single visible part.
    ASSERT_EQ(host_mesh_builder_add_limb(b.get(), 0, -1, t, ZERO3), 1);
    const float rest[6] = {1, 2, 3, 4, 5, 6}, wave[6] = {-1, -2, -3, 90, 0, 45};
    const float root[3] = {7, 8, 9};
    ASSERT_EQ(host_mesh_builder_add_pose(b.get(), "rest", ZERO3, rest, 2), 0);
    ASSERT_EQ(host_mesh_builder_add_pose(b.get(), "wave", root, wave, 2), 1);
    MeshPtr mesh = mesh_load(mesh_finish(b.get()));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->pose_count, 2u);
    EXPECT_STREQ(mesh->poses[1].name, "wave");
    EXPECT_EQ(memcmp(mesh->poses[1].root_offset, root, 12), 0);
    EXPECT_EQ(memcmp(mesh->poses[0].rotations, rest, 24), 0);
    EXPECT_EQ(memcmp(mesh->poses[1].rotations, wave, 24), 0);
}

TEST_F(BuilderTest, ModelScaleTakesOnlyPositiveValues) {
    minimal();
    // A valid scale is set first, so a bad value that got through would replace 3.0 and be seen.
    // NaN belongs in the list because it compares false with everything, which slips past a check
    // written as "refuse if <= 0".
    host_mesh_builder_set_model_scale(b.get(), 3.0f);
    for (float bad : {0.0f, -2.0f, NAN, -INFINITY}) host_mesh_builder_set_model_scale(b.get(), bad);
    host_mesh_builder_set_model_scale(nullptr, 5.0f);
    MeshPtr mesh = mesh_load(mesh_finish(b.get()));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->model_scale, 3.0f);
}

TEST_F(BuilderTest, FinishRefusals) {
    void* blob = nullptr;
    uint64_t length = 0;
    const char* message = nullptr;
    // The message is delivered even when the builder itself is null. The third call passes a null
    // message pointer, which must be tolerated.
    EXPECT_EQ(host_mesh_builder_finish(nullptr, &blob, &length, &message), 0);
    EXPECT_STREQ(message, "builder: bad arguments");
    EXPECT_EQ(host_mesh_builder_finish(b.get(), nullptr, &length, &message), 0);
    EXPECT_STREQ(message, "builder: bad arguments");
    EXPECT_EQ(host_mesh_builder_finish(b.get(), &blob, nullptr, nullptr), 0);

    struct Case {
        const char* what;
        void (*build)(HostMeshBuilder*);
        const char* message;
    };
    // Static, because the lambdas below have to convert to plain function pointers and therefore
    // cannot capture a local array.
    static const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)};
    const Case cases[] = {
        {"nothing", [](HostMeshBuilder*) {}, "builder: empty mesh"},
        {"no triangles",
         [](HostMeshBuilder* b) {
             host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
             host_mesh_builder_begin_display_list(b, "a");
             host_mesh_builder_add_limb(b, -1, 0, ZERO3, ZERO3);
         },
         "builder: empty mesh"},
        {"no limbs",
         [](HostMeshBuilder* b) {
             host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
             host_mesh_builder_begin_display_list(b, "a");
             host_mesh_builder_add_triangle(b, 0, v);
         },
         "builder: empty mesh"},
        {"self parent", [](HostMeshBuilder* b) { host_mesh_builder_add_limb(b, 1, 0, ZERO3, ZERO3); },
         "builder: limb parent out of range"},
        {"parent -2", [](HostMeshBuilder* b) { host_mesh_builder_add_limb(b, -2, 0, ZERO3, ZERO3); },
         "builder: limb parent out of range"},
        {"parent = limb count", [](HostMeshBuilder* b) { host_mesh_builder_add_limb(b, 2, 0, ZERO3, ZERO3); },
         "builder: limb parent out of range"},
        {"pose one rotation short",
         [](HostMeshBuilder* b) {
             // minimal() already added limb 0, so this makes two limbs and the one-rotation pose
             // below is one short.
             host_mesh_builder_add_limb(b, 0, -1, ZERO3, ZERO3);
             const float r[3] = {0, 0, 0};
             // The add succeeds because limbs may still be added after a pose. The comparison with
             // the limb count has to wait until finish, as does the check of limb parents, which
             // may name a limb added later.
             EXPECT_EQ(host_mesh_builder_add_pose(b, "p", ZERO3, r, 1), 0);
         },
         "builder: pose limb count mismatch"},
    };
    for (const Case& c : cases) {
        b.reset(host_mesh_builder_create());
        // The cases about an empty mesh start from a bare builder and leave one part out. The
        // others need a complete mesh first, or the emptiness check would answer before the one
        // under test; their own limb is then limb 1.
        if (strcmp(c.message, "builder: empty mesh") != 0) minimal();
        c.build(b.get());
        EXPECT_EQ(finish_error(), c.message) << c.what;
    }
}

// An allocation that fails during an add refuses it and is reported by finish even after later
// adds succeed; finish's own allocation failing is a different message.
TEST_F(BuilderTest, OutOfMemoryIsStickyAndReportedByFinish) {
    minimal();
    ASSERT_EQ(mesh_finish(b.get()).size(), 260u);
    const uint32_t texel = 0xFF00FF00u;
    // With 0, the next allocation fails and so do those after it until -1 is passed. First
    // finish's own allocation fails, which leaves no mark on the builder, and then the texture's
    // does, which is remembered.
    host_mesh_fail_allocations_after(0);
    EXPECT_EQ(finish_error(), "builder: out of memory");
    EXPECT_EQ(host_mesh_builder_add_texture(b.get(), 1, 1, 0, 0, 0, 0, &texel), -1);
    EXPECT_EQ(host_mesh_builder_texture_count(b.get()), 0u);
    host_mesh_fail_allocations_after(-1);
    // The same texture now gets index 0, so the failed attempt left nothing behind. Finish must
    // still refuse, since it cannot know whether the caller noticed the earlier failure.
    EXPECT_EQ(host_mesh_builder_add_texture(b.get(), 1, 1, 0, 0, 0, 0, &texel), 0);
    EXPECT_EQ(finish_error(), "builder: out of memory during construction");

    // Every allocation of a fresh build failing in turn: each failed add refuses, and the
    // builder never reports success for a blob that lost a piece.
    for (int64_t n = 0;; n++) {
        host_mesh_fail_allocations_after(n);
        BuilderPtr fresh(host_mesh_builder_create());
        // At n = 0 the builder itself may fail to allocate, and there is then nothing to finish.
        // Otherwise an add that returns anything but its expected index counts as refused.
        bool refused = !fresh;
        if (fresh) {
            refused |= host_mesh_builder_add_material(fresh.get(), 0, -1, nullptr, nullptr) != 0;
            refused |= host_mesh_builder_begin_display_list(fresh.get(), "a") != 0;
            const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)};
            refused |= host_mesh_builder_add_triangle(fresh.get(), 0, v) != 1;
            refused |= host_mesh_builder_add_limb(fresh.get(), -1, 0, ZERO3, ZERO3) != 0;
            void* blob = nullptr;
            uint64_t length = 0;
            const char* message = nullptr;
            const int ok = host_mesh_builder_finish(fresh.get(), &blob, &length, &message);
            // The countdown is switched off before the results are examined. The blob is freed
            // whatever the outcome: on failure it is still null, and freeing null does nothing.
            host_mesh_fail_allocations_after(-1);
            free(blob);
            if (refused) {
                EXPECT_EQ(ok, 0) << n;
                EXPECT_STREQ(message, "builder: out of memory during construction") << n;
            } else if (!ok) {
                // All adds succeeded, so the failing allocation was finish's own and its message
                // must not speak of construction.
                EXPECT_STREQ(message, "builder: out of memory") << n;
            } else {
                EXPECT_EQ(length, 260u);
                break;
            }
        }
        host_mesh_fail_allocations_after(-1);
        // The loop ends at the first n large enough for the whole build. The bound turns a build
        // that can no longer succeed into a failure instead of an endless loop.
        ASSERT_LT(n, 100) << "the build never succeeded";
    }
}

// The header's offsets and sizes are 32-bit: a blob whose layout passes 4 GiB is refused
// instead of being written with wrapped offsets.
TEST(HostMeshBuilderLayout, TotalsPast32BitsAreRefused) {
    struct Case {
        // The counts stand in file order: textures, materials, triangles, display lists, limbs,
        // poses. Their records take 12, 16, 88, 40, 32 and 48 bytes, as the sums below show.
        uint64_t counts[6];
        uint64_t texel_words, rotation_floats;
        bool fits;
        uint64_t total;
    };
    // The limits are tried from both sides. One texel word more than the largest fit makes exactly
    // 2^32 bytes, 0x40000000 rotation floats reach 2^32 on their own, and 48806444 triangles give
    // 4294967244 bytes, where one more would pass the limit by 36.
    const Case cases[] = {
        {{0, 1, 1, 1, 1, 0}, 0, 0, true, 260},
        {{2, 3, 5, 7, 11, 13}, 17, 19, true, 84 + 24 + 48 + 440 + 280 + 352 + 624 + 68 + 76},
        // 84 + 16 + 88 + 40 + 32 = 260 bytes of records; texel words fill the rest to 2^32 - 4.
        {{0, 1, 1, 1, 1, 0}, (0xFFFFFFFCull - 260) / 4, 0, true, 0xFFFFFFFCull},
        {{0, 1, 1, 1, 1, 0}, (0xFFFFFFFCull - 260) / 4 + 1, 0, false, 0},
        {{0, 1, 1, 1, 1, 0}, 0, 0x40000000ull, false, 0},
        {{0, 1, 48806444, 1, 1, 0}, 0, 0, true, 172 + 48806444ull * 88},
        {{0, 1, 48806445, 1, 1, 0}, 0, 0, false, 0},
        // Materials (2 GiB) and triangles (2.06 GiB) each fit; together they do not.
        {{0, 0x8000000, 0x1800000, 1, 1, 0}, 0, 0, false, 0},
        {{0xFFFFFFFFFull, 1, 1, 1, 1, 0}, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        HostMeshLayout layout{};
        EXPECT_EQ(host_mesh_builder_layout(c.counts, c.texel_words, c.rotation_floats, &layout), c.fits)
            << c.counts[2] << " " << c.texel_words;
        // The total is compared only for accepted layouts, so the tests promise nothing about the
        // contents after a refusal.
        if (c.fits) {
            EXPECT_EQ(layout.total, c.total);
        }
    }
    HostMeshLayout layout{};
    const uint64_t counts[6] = {2, 3, 5, 7, 11, 13};
    ASSERT_TRUE(host_mesh_builder_layout(counts, 17, 19, &layout));
    // Each table starts where the one before ends: 84 + 2 x 12 = 108, then + 3 x 16 = 156, + 5 x
    // 88 = 596, + 7 x 40 = 876 and + 11 x 32 = 1228. The 13 poses end at 1852, where the texels
    // begin.
    const uint64_t starts[6] = {84, 108, 156, 596, 876, 1228};
    for (int t = 0; t < 6; t++) EXPECT_EQ(layout.table[t], starts[t]) << t;
    EXPECT_EQ(layout.texel_offset, 1852u);
    EXPECT_EQ(layout.texel_size, 68u);
    EXPECT_EQ(layout.rotation_offset, 1920u);
    EXPECT_EQ(layout.rotation_size, 76u);
}

}  // namespace
