// Guards the mesh blob loader against hostile blobs: a check skipped or done in the wrong
// order, a section or index followed before it is tested (read outside the blob), a leak on a
// failure path, a limb order that differs from the pass order or takes quadratic time, and
// wrong rest-position bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "content/host_mesh_internal.h"
#include "mesh_fixture.h"

namespace {

// Passed as translation and as rotation alike, so a limb built with it sits exactly where its
// parent does.
const float ZERO3[3] = {0, 0, 0};

// Reads a word at a byte offset into the blob. Nothing checks the offset, so at + 4 must not
// exceed the vector's size.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return host_mesh_get_u32(b.data() + at);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    host_mesh_put_u32(b.data() + at, v);
}
// Takes any float, NaN and the infinities included, which is how the rows below plant values that
// the builder is not asked to write.
void putf(std::vector<uint8_t>& b, size_t at, float v) {
    host_mesh_put_f32(b.data() + at, v);
}

// Header fields.
enum : size_t {
    // Byte offsets from the start of the blob. The magic fills bytes 0 to 7 and the version word
    // sits at 8. Six counts follow at 12 to 35, the scale at 36, six table offsets at 40 to 63,
    // then an offset and size for the texels and for the rotations. The total size at 80 is the
    // last word, so the header ends at 84.
    COUNTS = 12,
    SCALE = 36,
    TABLES = 40,
    TEXEL_OFF = 64,
    TEXEL_SIZE = 68,
    ROT_OFF = 72,
    ROT_SIZE = 76,
    TOTAL = 80
};
// One order serves both header arrays: kind k has its count at COUNTS + 4 * k and its table offset
// at TABLES + 4 * k. For LIMB, which is 4, that gives bytes 28 and 56.
enum { TEX, MAT, TRI, LIST, LIMB, POSE };
// Reads the offset from the blob as it is now, so a change that moves a table must fetch the old
// offset before it overwrites it, as the unaligned table row does.
size_t table(const std::vector<uint8_t>& b, int t) {
    return get32(b, TABLES + 4 * t);
}

// One 2x2 texture, a plain and a textured material, one triangle in one list, a root limb and
// its child, one pose: every record kind, so that each check has a field to break.
std::vector<uint8_t> base_blob() {
    BuilderPtr b(host_mesh_builder_create());
    const uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    host_mesh_builder_add_texture(b.get(), 2, 2, 0, 1, 1, 1, texels);
    // Material 0 has no texture, so -1 is legal here. Material 1 has flag 1 and needs a valid
    // texture index: the same -1 written into it is refused as "invalid material texture".
    host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
    host_mesh_builder_add_material(b.get(), 1, 0, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b.get(), "body");
    const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)};
    host_mesh_builder_add_triangle(b.get(), 1, v);
    host_mesh_builder_add_limb(b.get(), -1, 0, ZERO3, ZERO3);
    host_mesh_builder_add_limb(b.get(), 0, 0, ZERO3, ZERO3);
    // Three angles for each limb in limb order, so two limbs need six floats, or 24 bytes in the
    // blob. The 90 is the child's z angle.
    const float rotations[6] = {0, 0, 0, 0, 0, 90};
    host_mesh_builder_add_pose(b.get(), "pose", ZERO3, rotations, 2);
    return mesh_finish(b.get());
}

// A builder holding one material and a list "a" of one triangle, ready for limbs.
BuilderPtr one_triangle_builder() {
    BuilderPtr b(host_mesh_builder_create());
    host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b.get(), "a");
    const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)};
    host_mesh_builder_add_triangle(b.get(), 0, v);
    return b;
}

// Turns one load into a string that a row can compare. The message starts as "unset", so a refusal
// that writes no message shows up as "unset", and a success must have overwritten it with null.
// The length is separate from the vector so that a test can claim a size other than the buffer's.
// A mesh that loads is freed here.
std::string load_error(const std::vector<uint8_t>& blob, uint64_t length) {
    const char* message = "unset";
    HostMesh* mesh = host_mesh_load(blob.data(), length, &message);
    if (mesh) {
        EXPECT_EQ(message, nullptr);
        host_mesh_free(mesh);
        return "(loaded)";
    }
    return message ? message : "(null message)";
}
std::string load_error(const std::vector<uint8_t>& blob) {
    return load_error(blob, blob.size());
}

// One row of the refusal table: a label for the failure output, an edit applied to a fresh copy of
// the base blob, and the exact text that load_error must then return. "(loaded)" marks an edit
// that has to be accepted.
struct Mutation {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* message;
};

// Because the whole message is compared, a row fails not only when a bad blob loads but also when
// a different check catches it first. The rows therefore pin the order of the checks too: a limb
// count of 0x100000 has to get past the count check and fail on its section.
TEST(HostMeshLoad, EachRefusalGivesItsMessage) {
    const std::vector<uint8_t> base = base_blob();
    // The untouched blob has to load first, otherwise a refusal below would say nothing about the
    // edit that was made.
    ASSERT_EQ(load_error(base), "(loaded)");
    // The sum is header 84, texture 12, two materials of 16, triangle 88, display list 40, two
    // limbs of 32, pose 48, four texels 16 and six rotation floats 24, which makes 408. A change
    // to any record size breaks this line before it confuses the rows.
    ASSERT_EQ(base.size(), 408u);  // the offsets below follow from this layout

    // Record offsets are written as sums of record size and field. A vertex takes 28 bytes after
    // the triangle's 4-byte material, so 4 + 56 + 8 is the z of the third vertex, and 32 + 12 in
    // the limb table is the y translation of the second limb. Edge rows sit one step past a limit:
    // height bytes 1 and 4 make 0x0401 = 1025, a pose table at 364 ends at 364 + 48 = 412, past
    // 408, and 1000000.1f is stored as 1000000.125.
    const Mutation rows[] = {
        {"magic", [](auto& b) { b[7] = 'C'; }, "host_mesh: bad magic"},
        {"version 2", [](auto& b) { put32(b, 8, 2); }, "host_mesh: unsupported version"},
        {"texture count 0x100001", [](auto& b) { put32(b, COUNTS + 4 * TEX, 0x100001); },
         "host_mesh: count out of range"},
        {"pose count 0x100001", [](auto& b) { put32(b, COUNTS + 4 * POSE, 0x100001); },
         "host_mesh: count out of range"},
        {"limb count at the limit passes the count check",
         [](auto& b) { put32(b, COUNTS + 4 * LIMB, 0x100000); }, "host_mesh: section out of bounds"},
        {"total size", [](auto& b) { put32(b, TOTAL, 412); }, "host_mesh: total_size mismatch"},
        {"scale 0", [](auto& b) { putf(b, SCALE, 0.0f); }, "host_mesh: bad model_scale"},
        {"scale -1", [](auto& b) { putf(b, SCALE, -1.0f); }, "host_mesh: bad model_scale"},
        {"scale NaN", [](auto& b) { putf(b, SCALE, NAN); }, "host_mesh: bad model_scale"},
        {"scale infinite", [](auto& b) { putf(b, SCALE, INFINITY); }, "host_mesh: bad model_scale"},
        {"unaligned table", [](auto& b) { put32(b, TABLES + 4 * MAT, table(b, MAT) + 2); },
         "host_mesh: section out of bounds"},
        {"table end past the blob", [](auto& b) { put32(b, TABLES + 4 * POSE, 364); },
         "host_mesh: section out of bounds"},
        {"table offset near 2^32", [](auto& b) { put32(b, TABLES + 4 * LIMB, 0xFFFFFFF0u); },
         "host_mesh: section out of bounds"},
        {"texel size not a multiple of 4", [](auto& b) { put32(b, TEXEL_SIZE, 14); },
         "host_mesh: section out of bounds"},
        {"texel end wraps in 32 bits",
         [](auto& b) {
             // In 32 bits 0xFFFFFFF0 + 0x20 comes to 0x10, which looks like an end inside the
             // blob. Offset and size are both multiples of 4, so only an end computed in a wider
             // type exposes the row.
             put32(b, TEXEL_OFF, 0xFFFFFFF0u);
             put32(b, TEXEL_SIZE, 0x20);
         },
         "host_mesh: section out of bounds"},
        {"rotation offset unaligned", [](auto& b) { put32(b, ROT_OFF, get32(b, ROT_OFF) + 1); },
         "host_mesh: section out of bounds"},
        {"rotation data past the blob", [](auto& b) { put32(b, ROT_SIZE, 28); },
         "host_mesh: section out of bounds"},
        {"no materials", [](auto& b) { put32(b, COUNTS + 4 * MAT, 0); }, "host_mesh: empty mesh"},
        {"no triangles", [](auto& b) { put32(b, COUNTS + 4 * TRI, 0); }, "host_mesh: empty mesh"},
        {"no display lists", [](auto& b) { put32(b, COUNTS + 4 * LIST, 0); }, "host_mesh: empty mesh"},
        {"no limbs", [](auto& b) { put32(b, COUNTS + 4 * LIMB, 0); }, "host_mesh: empty mesh"},
        {"texture width 0", [](auto& b) { b[table(b, TEX)] = 0; }, "host_mesh: invalid texture record"},
        {"texture height 1025", [](auto& b) { b[table(b, TEX) + 2] = 1, b[table(b, TEX) + 3] = 4; },
         "host_mesh: invalid texture record"},
        {"S mode 3", [](auto& b) { b[table(b, TEX) + 4] = 3; }, "host_mesh: invalid texture record"},
        {"T mode 3", [](auto& b) { b[table(b, TEX) + 5] = 3; }, "host_mesh: invalid texture record"},
        {"S mask 11", [](auto& b) { b[table(b, TEX) + 6] = 11; }, "host_mesh: invalid texture record"},
        {"T mask 11", [](auto& b) { b[table(b, TEX) + 7] = 11; }, "host_mesh: invalid texture record"},
        {"texels past the pool", [](auto& b) { put32(b, table(b, TEX) + 8, 1); },
         "host_mesh: invalid texture record"},
        {"texel offset near 2^32", [](auto& b) { put32(b, table(b, TEX) + 8, 0xFFFFFFFEu); },
         "host_mesh: invalid texture record"},
        {"material texture = count", [](auto& b) { put32(b, table(b, MAT) + 16 + 4, 1); },
         "host_mesh: invalid material texture"},
        {"textured material without texture", [](auto& b) { put32(b, table(b, MAT) + 16 + 4, 0xFFFFFFFFu); },
         "host_mesh: invalid material texture"},
        {"material texture -2", [](auto& b) { put32(b, table(b, MAT) + 4, 0xFFFFFFFEu); },
         "host_mesh: invalid material texture"},
        {"triangle material = count", [](auto& b) { put32(b, table(b, TRI), 2); },
         "host_mesh: triangle material out of range"},
        {"vertex x NaN", [](auto& b) { putf(b, table(b, TRI) + 4, NAN); }, "host_mesh: non-finite vertex"},
        {"third vertex z 1000000.1", [](auto& b) { putf(b, table(b, TRI) + 4 + 56 + 8, 1000000.1f); },
         "host_mesh: non-finite vertex"},
        {"vertex t infinite", [](auto& b) { putf(b, table(b, TRI) + 4 + 28 + 16, -INFINITY); },
         "host_mesh: non-finite vertex"},
        {"display list past the triangles", [](auto& b) { put32(b, table(b, LIST) + 32, 1); },
         "host_mesh: display list range out of bounds"},
        {"display list end wraps in 32 bits",
         [](auto& b) {
             // First triangle 1 plus a count of 0xFFFFFFFF is 0 in 32 bits, which would pass a
             // comparison with the triangle count of 1.
             put32(b, table(b, LIST) + 32, 1);
             put32(b, table(b, LIST) + 36, 0xFFFFFFFFu);
         },
         "host_mesh: display list range out of bounds"},
        {"limb parent -2", [](auto& b) { put32(b, table(b, LIMB), 0xFFFFFFFEu); },
         "host_mesh: invalid limb record"},
        {"limb parent = count", [](auto& b) { put32(b, table(b, LIMB) + 32, 2); },
         "host_mesh: invalid limb record"},
        {"limb its own parent", [](auto& b) { put32(b, table(b, LIMB) + 32, 1); },
         "host_mesh: invalid limb record"},
        {"limb display list = count", [](auto& b) { put32(b, table(b, LIMB) + 4, 1); },
         "host_mesh: invalid limb record"},
        {"limb translation NaN", [](auto& b) { putf(b, table(b, LIMB) + 32 + 12, NAN); },
         "host_mesh: invalid limb record"},
        {"limb rotation infinite", [](auto& b) { putf(b, table(b, LIMB) + 28, INFINITY); },
         "host_mesh: invalid limb record"},
        {"no root", [](auto& b) { put32(b, table(b, LIMB), 1); }, "host_mesh: no root limb"},
        {"pose rotation offset 1", [](auto& b) { put32(b, table(b, POSE) + 44, 1); },
         "host_mesh: invalid pose record"},
        {"pose rotations past the pool", [](auto& b) { put32(b, table(b, POSE) + 44, 3); },
         "host_mesh: invalid pose record"},
        {"pose root offset NaN", [](auto& b) { putf(b, table(b, POSE) + 36, NAN); },
         "host_mesh: invalid pose record"},
        {"pose rotation NaN", [](auto& b) { putf(b, get32(b, ROT_OFF) + 20, NAN); },
         "host_mesh: non-finite pose rotation"},
        // Sections may overlap: the tables all read from the header and fail on its bytes.
        {"material table over the header", [](auto& b) { put32(b, TABLES + 4 * MAT, 0); },
         "host_mesh: invalid material texture"},
        {"accepted: a vertex at 1000000", [](auto& b) { putf(b, table(b, TRI) + 4, -1000000.0f); },
         "(loaded)"},
        {"accepted: rotation data not a multiple of 12 bytes",
         [](auto& b) {
             // The last texel is 0xFFFFFFFF, which is a NaN when read as a float, so it must
             // become 0 before the rotation section takes it in. The section then starts 4 bytes
             // earlier, at 380, and its 28 bytes still end at 408.
             put32(b, get32(b, TEXEL_OFF) + 12, 0);  // the word before the rotations, now in them
             put32(b, ROT_SIZE, 28);
             put32(b, ROT_OFF, get32(b, ROT_OFF) - 4);
         },
         "(loaded)"},
    };
    for (const Mutation& row : rows) {
        // Each row edits its own copy, so no change carries over to the next row.
        std::vector<uint8_t> blob = base;
        row.change(blob);
        EXPECT_EQ(load_error(blob), row.message) << row.what;
    }
}

TEST(HostMeshLoad, ImplausibleSizesAreRefusedBeforeAnyAllocation) {
    std::vector<uint8_t> blob = base_blob();
    // From here on the first allocation of a load fails. A size message in the checks below
    // therefore proves that the size was refused before memory was asked for.
    host_mesh_fail_allocations_after(0);
    // One byte short of the 84-byte header.
    EXPECT_EQ(load_error(blob, 83), "host_mesh: blob missing or implausible size");
    EXPECT_EQ(load_error(blob, 0), "host_mesh: blob missing or implausible size");
    const char* message = nullptr;
    EXPECT_EQ(host_mesh_load(nullptr, 408, &message), nullptr);
    EXPECT_STREQ(message, "host_mesh: blob missing or implausible size");
    EXPECT_EQ(host_mesh_load(nullptr, 408, nullptr), nullptr) << "the message pointer may be null";
    // One byte over the limit. The total size is also set wrong, so the expected message shows
    // that the size limit is tested before the header's total.
    std::vector<uint8_t> big(HOST_MESH_MAX_BLOB + 1, 0);
    memcpy(big.data(), blob.data(), blob.size());
    put32(big, TOTAL, 0);
    EXPECT_EQ(load_error(big), "host_mesh: blob missing or implausible size");
    // The control for the checks above: a blob of plausible size does reach an allocation and
    // fails there, which shows that the forced failure was active all along.
    EXPECT_EQ(load_error(blob), "host_mesh: out of memory");
    host_mesh_fail_allocations_after(-1);
}

TEST(HostMeshLoad, EveryPrefixIsRefused) {
    const std::vector<uint8_t> blob = base_blob();
    for (size_t n = 0; n < blob.size(); n++) {
        const std::vector<uint8_t> prefix(blob.begin(),
                                          blob.begin() + n);  // its own buffer, so ASan sees its end
        // Below 84 bytes there is no full header to read. From 84 to 407 the header is complete,
        // but its stored total of 408 disagrees with the length.
        const std::string expected =
            n < 84 ? "host_mesh: blob missing or implausible size" : "host_mesh: total_size mismatch";
        ASSERT_EQ(load_error(prefix), expected) << n;
    }
}

// Every allocation of a load failing in turn: a clean refusal without a leak, except the
// bounds' temporary matrices, whose failure leaves the bounds at 0.
TEST(HostMeshLoad, AllocationFailuresAreCleanRefusals) {
    const std::vector<uint8_t> blob = base_blob();
    bool saw_zero_bounds = false;
    for (int64_t n = 0;; n++) {
        // Ends the loop if a load keeps failing however many allocations are let through.
        ASSERT_LT(n, 64);
        host_mesh_fail_allocations_after(n);
        const char* message = nullptr;
        MeshPtr mesh(host_mesh_load(blob.data(), blob.size(), &message));
        // Switched off straight after the load and before any check, so no way out of the loop
        // body leaves the failure armed for later tests.
        host_mesh_fail_allocations_after(-1);
        if (!mesh) {
            EXPECT_STREQ(message, "host_mesh: out of memory") << n;
            continue;
        }
        // The base triangle reaches x = 1 and neither limb moves it, so a maximum of 0 can only
        // mean that the bounds were not computed. The first load with real bounds has had all its
        // allocations and ends the loop.
        if (mesh->bounds_max[0] == 0.0f) {
            for (int k = 0; k < 3; k++) EXPECT_EQ(mesh->bounds_min[k] + mesh->bounds_max[k], 0.0f);
            saw_zero_bounds = true;
            continue;
        }
        break;
    }
    EXPECT_TRUE(saw_zero_bounds);
}

TEST(HostMeshLoad, TexturePoolLimitsAreExact) {
    BuilderPtr b(host_mesh_builder_create());
    const uint32_t one = 0xFF123456u;
    std::vector<uint32_t> big(1024 * 1024);
    // Multiplying by an odd number maps different indices below 2^32 to different words, so the
    // last texel has a value of its own and a read one texel off is noticed.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint32_t>(i * 2654435761u);
    // The single texel pushes the large texture to offset 1, so its last texel is also the last of
    // the pool. The large one uses the highest size, modes and masks that are accepted: 1025, mode
    // 3 and mask 11 are refused in the table above.
    ASSERT_EQ(host_mesh_builder_add_texture(b.get(), 1, 1, 0, 0, 0, 0, &one), 0);
    ASSERT_EQ(host_mesh_builder_add_texture(b.get(), 1024, 1024, 2, 2, 10, 10, big.data()), 1);
    host_mesh_builder_add_material(b.get(), 1, 1, nullptr, nullptr);
    std::vector<uint8_t> blob = mesh_single_list_blob(
        b.get(), {{0, {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)}}});
    {
        MeshPtr mesh = mesh_load(blob);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->textures[1].texels[1024 * 1024 - 1], big.back()) << "offset 1 + 1048576 = the pool";
    }
    // Skips the first 12-byte record and sets the texel offset of the second, at byte 8, from 1 to
    // 2. Now 2 + 1048576 is one more than the 1048577 texels in the pool.
    put32(blob, table(blob, TEX) + 12 + 8, 2);
    EXPECT_EQ(load_error(blob), "host_mesh: invalid texture record");
}

// The counterpart of the "empty mesh" rows: a count of 0 is refused for materials, triangles,
// display lists and limbs, but accepted for these two kinds.
TEST(HostMeshLoad, TexturesAndPosesMayBeAbsent) {
    MeshPtr mesh = mesh_plain(0, {{0, {mesh_vertex(0, 0, 1), mesh_vertex(1, 0, 1), mesh_vertex(0, 1, 1)}}});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->texture_count, 0u);
    EXPECT_EQ(mesh->pose_count, 0u);
}

// A parent cycle beside a proper root: the two limbs are never placed.
TEST(HostMeshLoad, ParentCycleBesideARootIsRefused) {
    BuilderPtr b = one_triangle_builder();
    host_mesh_builder_add_limb(b.get(), -1, 0, ZERO3, ZERO3);
    // Parent 2 is named before that limb is added. The builder is expected to finish such a blob,
    // so finding the cycle is left to the loader.
    host_mesh_builder_add_limb(b.get(), 2, -1, ZERO3, ZERO3);
    host_mesh_builder_add_limb(b.get(), 1, -1, ZERO3, ZERO3);
    host_mesh_builder_add_limb(b.get(), 2, -1, ZERO3, ZERO3);  // hangs under the cycle
    EXPECT_EQ(load_error(mesh_finish(b.get())), "host_mesh: limb parent cycle");
}

// The order that repeated passes over the limbs in index order give, each placing every limb
// whose parent is a root or already placed; empty when a limb stays unplaced.
std::vector<uint32_t> pass_order(const std::vector<int32_t>& parents) {
    // A limb placed earlier in a pass already counts for the limbs after it in the same pass.
    // Parents {1, -1, 1} give 1 and 2 in the first pass and 0 in the second, so the order is 1, 2,
    // 0, whereas a plain breadth-first walk would give 1, 0, 2. Every parent must be negative or a
    // valid index, as it is used unchecked.
    std::vector<uint32_t> order;
    std::vector<bool> placed(parents.size(), false);
    for (;;) {
        size_t placed_now = 0;
        for (size_t i = 0; i < parents.size(); i++) {
            if (placed[i] || (parents[i] >= 0 && !placed[parents[i]])) continue;
            placed[i] = true;
            order.push_back(static_cast<uint32_t>(i));
            placed_now++;
        }
        // A pass that places nothing means that the rest hang on a cycle or that there is no root,
        // and further passes would change nothing.
        if (placed_now == 0 || order.size() == parents.size()) break;
    }
    if (order.size() != parents.size()) order.clear();
    return order;
}

// The limbs show no display list, since only their parents matter to the order. The triangle is
// there because a mesh without one is refused.
std::vector<uint8_t> limb_blob(const std::vector<int32_t>& parents) {
    BuilderPtr b = one_triangle_builder();
    for (int32_t p : parents) host_mesh_builder_add_limb(b.get(), p, -1, ZERO3, ZERO3);
    return mesh_finish(b.get());
}

TEST(HostMeshLoad, LimbOrderEqualsThePassOrder) {
    // A fixed seed repeats the same shapes on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20240611);
    std::vector<std::vector<int32_t>> shapes;
    for (uint32_t n : {1u, 2u, 7u, 300u}) {
        std::vector<int32_t> forward(n), reversed(n);
        for (uint32_t i = 0; i < n; i++) {
            // Limb 0 is the root and each limb follows its parent, so one pass places them all. In
            // the reversed chain the last limb is the root and each pass places a single limb: 300
            // limbs need 300 passes, the worst case for repeated scanning.
            forward[i] = static_cast<int32_t>(i) - 1;
            reversed[i] = i + 1 < n ? static_cast<int32_t>(i + 1) : -1;
        }
        shapes.push_back(forward);
        shapes.push_back(reversed);
    }
    for (int trial = 0; trial < 200; trial++) {
        const uint32_t n = 1 + rng() % 60;
        std::vector<int32_t> parents(n);
        const int kind = trial % 3;
        if (kind == 0) {
            // A random tree: limb k of a shuffled list hangs under an earlier one.
            std::vector<uint32_t> perm(n);
            for (uint32_t i = 0; i < n; i++) perm[i] = i;
            std::shuffle(perm.begin(), perm.end(), rng);
            parents[perm[0]] = -1;
            // The parent is drawn from the k limbs already attached, so there is one root and no
            // cycle, while the shuffle lets a parent have a higher index than its child.
            for (uint32_t k = 1; k < n; k++) parents[perm[k]] = static_cast<int32_t>(perm[rng() % k]);
        } else if (kind == 1) {
            // A chain in shuffled order.
            std::vector<uint32_t> perm(n);
            for (uint32_t i = 0; i < n; i++) perm[i] = i;
            std::shuffle(perm.begin(), perm.end(), rng);
            parents[perm[0]] = -1;
            for (uint32_t k = 1; k < n; k++) parents[perm[k]] = static_cast<int32_t>(perm[k - 1]);
        } else {
            // Any parents at all: cycles, and sometimes no root.
            for (uint32_t i = 0; i < n; i++) {
                // The extra value n stands for a root. A limb that draws itself becomes a root as
                // well, because a limb that is its own parent is refused as an invalid record and
                // would not reach the cycle check.
                uint32_t p = rng() % (n + 1);
                parents[i] = p == n || p == i ? -1 : static_cast<int32_t>(p);
            }
        }
        shapes.push_back(parents);
    }
    int cycles = 0;
    for (const std::vector<int32_t>& parents : shapes) {
        const std::vector<uint8_t> blob = limb_blob(parents);
        const std::vector<uint32_t> expected = pass_order(parents);
        const char* message = nullptr;
        MeshPtr mesh(host_mesh_load(blob.data(), blob.size(), &message));
        if (expected.empty()) {
            // An empty expected order has two causes with different messages. Without any root the
            // loader must say so, even though the parents then also form a cycle.
            const bool rooted = std::count(parents.begin(), parents.end(), -1) > 0;
            cycles += rooted;
            EXPECT_FALSE(mesh);
            EXPECT_STREQ(message, rooted ? "host_mesh: limb parent cycle" : "host_mesh: no root limb");
            continue;
        }
        ASSERT_TRUE(mesh) << message;
        const std::vector<uint32_t> got(mesh->limb_order, mesh->limb_order + mesh->limb_count);
        ASSERT_EQ(got, expected) << "limbs: " << parents.size();
    }
    // Guards the test itself: if the random shapes held no cycle beside a root, the cycle message
    // would go unchecked here.
    EXPECT_GT(cycles, 0) << "the random parents include cycles beside a root";
}

// Rest position: root at (10, 0, 0) turned 90 degrees about z, its child 2 up along the root's
// y axis; both show the triangle (1,0,0) (0,1,0) (0,0,1). Root vertices land on (10,1,0),
// (9,0,0), (10,0,1); the child's on (8,1,0), (7,0,0), (8,0,1).
TEST(HostMeshLoad, BoundsFollowTheRestPosition) {
    BuilderPtr b(host_mesh_builder_create());
    host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b.get(), "a");
    const HostMeshVertex v[3] = {mesh_vertex(1, 0, 0), mesh_vertex(0, 1, 0), mesh_vertex(0, 0, 1)};
    host_mesh_builder_add_triangle(b.get(), 0, v);
    host_mesh_builder_begin_display_list(b.get(), "none");
    const float root_t[3] = {10, 0, 0}, root_r[3] = {0, 0, 90}, child_t[3] = {0, 2, 0};
    // Its parent has index 1, so placing limbs in index order would use a parent that is not
    // placed yet. The bounds come out right only if the limb order is followed.
    host_mesh_builder_add_limb(b.get(), 1, 0, child_t, ZERO3);  // the child comes first by index
    host_mesh_builder_add_limb(b.get(), -1, 0, root_t, root_r);
    host_mesh_builder_add_limb(b.get(), 1, -1, child_t, ZERO3);  // shows nothing
    MeshPtr mesh = mesh_load(mesh_finish(b.get()));
    ASSERT_TRUE(mesh);
    // A quarter turn takes (x, y) to (-y, x). The child's offset (0, 2, 0) becomes (-2, 0, 0),
    // which puts its origin at (8, 0, 0). Its vertex (0, 1, 0) then gives the lowest x, 7, and the
    // root's vertex (1, 0, 0) the highest, 10.
    const float lo[3] = {7, 0, 0}, hi[3] = {10, 1, 1};
    for (int k = 0; k < 3; k++) {
        // A tolerance is needed because the cosine of 90 degrees does not come out as exactly 0 in
        // floating point.
        EXPECT_NEAR(mesh->bounds_min[k], lo[k], 1e-5) << k;
        EXPECT_NEAR(mesh->bounds_max[k], hi[k], 1e-5) << k;
    }

    float mn[3], mx[3];
    // These bounds are in the list's own space, without any limb's transform, so they match the
    // vertices exactly and span 0 to 1 instead of 7 to 10.
    ASSERT_EQ(host_mesh_display_list_bounds(mesh.get(), 0, mn, mx), 1);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(mn[k], 0.0f);
        EXPECT_EQ(mx[k], 1.0f);
    }
    EXPECT_EQ(host_mesh_display_list_bounds(mesh.get(), 0, nullptr, nullptr), 1);
    EXPECT_EQ(host_mesh_display_list_bounds(mesh.get(), 1, mn, mx), 0) << "a list without triangles";
    // Index 2 equals the list count, the first index out of range. Like a negative index and a
    // null mesh, it returns 0.
    EXPECT_EQ(host_mesh_display_list_bounds(mesh.get(), 2, mn, mx), 0);
    EXPECT_EQ(host_mesh_display_list_bounds(mesh.get(), -1, mn, mx), 0);
    EXPECT_EQ(host_mesh_display_list_bounds(nullptr, 0, mn, mx), 0);
}

TEST(HostMeshLoad, NoVisibleVertexLeavesZeroBounds) {
    BuilderPtr b(host_mesh_builder_create());
    host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b.get(), "a");
    // The vertices stay away from the origin, so bounds taken from every triangle, shown or not,
    // would start at 5 and fail the checks for 0.
    const HostMeshVertex v[3] = {mesh_vertex(5, 5, 5), mesh_vertex(6, 5, 5), mesh_vertex(5, 6, 5)};
    host_mesh_builder_add_triangle(b.get(), 0, v);
    host_mesh_builder_add_limb(b.get(), -1, -1, ZERO3, ZERO3);
    MeshPtr mesh = mesh_load(mesh_finish(b.get()));
    ASSERT_TRUE(mesh);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(mesh->bounds_min[k], 0.0f);
        EXPECT_EQ(mesh->bounds_max[k], 0.0f);
    }
}

TEST(HostMeshLoad, FreeAcceptsNull) {
    host_mesh_free(nullptr);
}

}  // namespace
