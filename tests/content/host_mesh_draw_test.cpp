// Guards the software mesh renderer against wrong pictures (coverage, shading, texturing,
// blending, depth, culling, clipping and the resolve over the caller's pixels), writes outside
// the caller's buffer, hostile parameters that crash or draw, and limb placement errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "content/host_mesh_internal.h"
#include "mesh_fixture.h"

namespace {

// Placement for limbs that should stay at the origin, so that vertex coordinates reach the
// projection unchanged.
const float ZERO3[3] = {0, 0, 0};
// Canvas pixels are 0xAARRGGBB, while vertex colours are written 0xRRGGBBAA. This background is
// opaque and differs from the colours the tests draw, so "not BG" can stand for "was drawn".
constexpr uint32_t BG = 0xFF203040u;

// The common setup: defaults first, because the init call overwrites the whole structure, then the
// mesh, a projection that takes x and y as pixel positions, and the canvas's buffer. Tests change
// single fields afterwards. The result points into both the mesh and the canvas, which have to
// outlive it.
HostMeshDrawParams ortho_params(const HostMesh* mesh, MeshCanvas& canvas) {
    HostMeshDrawParams p;
    host_mesh_draw_params_init(&p);
    p.mesh = mesh;
    p.projection = mesh_ortho;
    canvas.params(&p);
    return p;
}

MeshTri tri(uint32_t material, HostMeshVertex a, HostMeshVertex b, HostMeshVertex c) {
    return {material, {a, b, c}};
}

// Two triangles covering the rectangle, texture coordinates s0..s1 and t0..t1 across it.
void add_quad(std::vector<MeshTri>& out, uint32_t material, float x0, float y0, float x1, float y1, float z,
              float s0 = 0, float t0 = 0, float s1 = 0, float t1 = 0) {
    // The corners run top-left, top-right, bottom-right, bottom-left, since raster y grows
    // downward. Both triangles use the diagonal from a to c and turn the same way, so a cull flag
    // would treat them alike.
    const HostMeshVertex a = mesh_vertex(x0, y0, z, s0, t0), b = mesh_vertex(x1, y0, z, s1, t0);
    const HostMeshVertex c = mesh_vertex(x1, y1, z, s1, t1), d = mesh_vertex(x0, y1, z, s0, t1);
    out.push_back(tri(material, a, b, c));
    out.push_back(tri(material, a, c, d));
}

// Scans the canvas for pixels that differ from `before`.
struct Changed {
    // With no difference found, the minima stay at INT32_MAX and the maxima at INT32_MIN, an
    // impossible rectangle that cannot be mistaken for pixel (0, 0).
    int count = 0, min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
};
// Expects `before` as rows of exactly `width` pixels, the form image() returns, and not in the
// buffer's own pitch.
Changed changed(MeshCanvas& c, const std::vector<uint32_t>& before) {
    Changed out;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++)
            if (c.at(x, y) != before[y * c.width + x]) {
                out.count++;
                out.min_x = std::min(out.min_x, x);
                out.min_y = std::min(out.min_y, y);
                out.max_x = std::max(out.max_x, x);
                out.max_y = std::max(out.max_y, y);
            }
    return out;
}

// ---- Golden pictures -----------------------------------------------------------------------------

TEST(HostMeshDraw, OpaqueWhiteTriangle) {
    MeshPtr mesh =
        mesh_plain(0, {tri(0, mesh_vertex(6, 6, 1), mesh_vertex(58, 14, 1), mesh_vertex(18, 42, 1))});
    ASSERT_TRUE(mesh);
    MeshCanvas canvas(64, 48, BG);
    HostMeshDrawStats stats;
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    p.stats = &stats;
    // The picture is copied before drawing so that the returned count and the reported rectangle
    // can be checked against pixels that really changed. White differs from BG, so a written pixel
    // cannot go unnoticed.
    const std::vector<uint32_t> before = canvas.image();
    const int written = host_mesh_draw(&p);
    mesh_expect_golden("mesh_white_triangle", canvas.image(), 64, 48);

    const Changed diff = changed(canvas, before);
    EXPECT_EQ(written, diff.count);
    EXPECT_EQ(canvas.at(20, 15), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.at(2, 2), BG);
    // With one sample per pixel a pixel is either covered or not, so no blend of white and
    // background may appear, not even on the edges.
    for (uint32_t px : canvas.image()) EXPECT_TRUE(px == BG || px == 0xFFFFFFFFu) << std::hex << px;
    EXPECT_EQ(stats.limbs_drawn, 1);
    EXPECT_EQ(stats.triangles_considered, 1);
    EXPECT_EQ(stats.triangles_rasterised, 1);
    EXPECT_EQ(stats.pixels_written, written);
    // The reported rectangle is inclusive on all four sides: its maxima are the last pixels
    // written, not one past them.
    EXPECT_EQ(stats.min_x, diff.min_x);
    EXPECT_EQ(stats.min_y, diff.min_y);
    EXPECT_EQ(stats.max_x, diff.max_x);
    EXPECT_EQ(stats.max_y, diff.max_y);
    EXPECT_TRUE(canvas.guards_intact());
}

TEST(HostMeshDraw, VertexColours) {
    MeshPtr mesh = mesh_plain(HOST_MESH_VERTEX_COLOUR, {tri(0, mesh_vertex(6, 6, 1, 0, 0, 0xFF0000FF),
                                                            mesh_vertex(58, 14, 1, 0, 0, 0x00FF00FF),
                                                            mesh_vertex(18, 42, 1, 0, 0, 0x0000FFFF))});
    ASSERT_TRUE(mesh);
    MeshCanvas canvas(64, 48, BG);
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    // Four samples per pixel, so the stored picture also fixes how edge pixels mix the
    // interpolated colours with the background.
    p.supersampling = 2;
    EXPECT_GT(host_mesh_draw(&p), 0);
    mesh_expect_golden("mesh_vertex_colours", canvas.image(), 64, 48);
    EXPECT_TRUE(canvas.guards_intact());
}

// A 4 x 4 texture of 16 colours on quads whose coordinates run from -6 to 10 texels: columns
// wrap, mirror, clamp; rows point and bilinear sampling.
TEST(HostMeshDraw, TextureAddressingAndFiltering) {
    uint32_t texels[16];
    for (int i = 0; i < 16; i++) {
        // Red gives the column, green the row, and blue alternates between columns, so all 16
        // texels differ. Texel 6 (column 2, row 1) becomes red 160, green 80, blue 40.
        const uint32_t r = (i % 4) * 80, g = (i / 4) * 80, bl = i % 2 ? 220 : 40;
        texels[i] = 0xFF000000u | r << 16 | g << 8 | bl;
    }
    BuilderPtr b(host_mesh_builder_create());
    std::vector<MeshTri> tris;
    for (int mode = 0; mode < 3; mode++) {
        // The loop value serves as both the s and the t mode, and masks of 0 leave the period to
        // the texture's own size.
        const int32_t tex = host_mesh_builder_add_texture(b.get(), 4, 4, mode, mode, 0, 0, texels);
        for (int filter = 0; filter < 2; filter++) {
            const uint32_t flags = HOST_MESH_TEXTURED | (filter ? uint32_t{HOST_MESH_BILINEAR} : 0u);
            const int32_t mat = host_mesh_builder_add_material(b.get(), flags, tex, nullptr, nullptr);
            // Each quad is 32 pixels wide inside a 40-pixel cell, which makes three columns and
            // two rows on the 120 x 80 canvas.
            const float x = 40.0f * mode + 4, y = 40.0f * filter + 4;
            // 16 texels spread over 32 pixels give half a texel per pixel. Point sampling then
            // shows blocks two pixels wide where bilinear sampling shows gradients, so the two
            // rows cannot look the same.
            add_quad(tris, mat, x, y, x + 32, y + 32, 1, -6, -6, 10, 10);
        }
    }
    MeshPtr mesh = mesh_load(mesh_single_list_blob(b.get(), tris));
    ASSERT_TRUE(mesh);
    MeshCanvas canvas(120, 80, BG);
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    EXPECT_GT(host_mesh_draw(&p), 0);
    mesh_expect_golden("mesh_texture_modes", canvas.image(), 120, 80);
}

// Point sampling one texel per pixel, texture coordinates -8..8 across 16 pixels of a 4-texel
// row: which texel each pixel shows under every mode, with and without a mask.
TEST(HostMeshDraw, TexelAddressingPerMode) {
    // The low byte is 16 times the texel number plus 16, which lets the test read back from a
    // pixel which texel it shows.
    const uint32_t texels[4] = {0xFF000010u, 0xFF000020u, 0xFF000030u, 0xFF000040u};
    // A mask sets the period to a power of two: wrapping with mask 1 repeats every 2 texels. Mask
    // 3 gives a period of 8, longer than the 4 texels, so positions 4 to 7 show the last one.
    // Mirroring with mask 3 runs the same eight positions backwards below 0. Clamping gives the
    // same row with and without a mask.
    const struct {
        uint8_t mode, mask;
        const char* texel;  // for coordinates -8..7
    } cases[] = {
        {HOST_MESH_WRAP, 0, "0123012301230123"},  {HOST_MESH_MIRROR, 0, "0123321001233210"},
        {HOST_MESH_CLAMP, 0, "0000000001233333"}, {HOST_MESH_WRAP, 1, "0101010101010101"},
        {HOST_MESH_WRAP, 3, "0123333301233333"},  {HOST_MESH_MIRROR, 1, "0110011001100110"},
        {HOST_MESH_CLAMP, 1, "0000000001233333"}, {HOST_MESH_MIRROR, 3, "3333321001233333"},
    };
    for (const auto& c : cases) {
        BuilderPtr b(host_mesh_builder_create());
        const int32_t tex = host_mesh_builder_add_texture(b.get(), 4, 1, c.mode, 0, c.mask, 0, texels);
        host_mesh_builder_add_material(b.get(), HOST_MESH_TEXTURED, tex, nullptr, nullptr);
        std::vector<MeshTri> tris;
        // One texel per pixel: the centre of pixel x has s = x + 0.5 - 8, so pixel 0 samples -7.5,
        // inside texel -8, and pixel 15 samples 7.5. The centre keeps clear of texel borders,
        // where rounding could pick either side. t stays at 0.5, in the middle of the single row.
        add_quad(tris, 0, 0, 0, 16, 2, 1, -8, 0.5f, 8, 0.5f);
        MeshPtr mesh = mesh_load(mesh_single_list_blob(b.get(), tris));
        ASSERT_TRUE(mesh);
        MeshCanvas canvas(16, 2, BG);
        HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
        // All 16 x 2 pixels must be written. The pixels on the quad's diagonal belong to both
        // triangles but count once.
        ASSERT_EQ(host_mesh_draw(&p), 32);
        std::string got;
        // Turns the low byte back into a digit: 0x30 / 16 - 1 = 2 gives '2', so the row can be
        // compared as one readable string.
        for (int x = 0; x < 16; x++) got += static_cast<char>('0' + ((canvas.at(x, 0) & 0xFF) / 16 - 1));
        EXPECT_EQ(got, c.texel) << "mode " << int(c.mode) << " mask " << int(c.mask);
    }
}

// Left: alpha test on a vertex alpha ramp. Middle: a half-transparent blue triangle blended over
// an opaque red square and the background. Right: the same with an additive green one.
TEST(HostMeshDraw, AlphaTestBlendAndAdditive) {
    // Four materials that take their colour and alpha from the vertices and differ in how a sample
    // reaches the picture: tested against an alpha limit, written opaque, blended or added.
    BuilderPtr b(host_mesh_builder_create());
    const int32_t test = host_mesh_builder_add_material(
        b.get(), HOST_MESH_VERTEX_COLOUR | HOST_MESH_ALPHA_TEST, -1, nullptr, nullptr);
    const int32_t opaque =
        host_mesh_builder_add_material(b.get(), HOST_MESH_VERTEX_COLOUR, -1, nullptr, nullptr);
    const int32_t blend = host_mesh_builder_add_material(b.get(), HOST_MESH_VERTEX_COLOUR | HOST_MESH_BLEND,
                                                         -1, nullptr, nullptr);
    const int32_t add = host_mesh_builder_add_material(b.get(), HOST_MESH_VERTEX_COLOUR | HOST_MESH_ADDITIVE,
                                                       -1, nullptr, nullptr);
    std::vector<MeshTri> tris;
    // Alpha runs from 0 at the first corner to 255 at the other two while the colour stays yellow,
    // so the visible border is where the alpha test begins to pass.
    tris.push_back(tri(test, mesh_vertex(4, 4, 1, 0, 0, 0xFFFF0000), mesh_vertex(36, 4, 1, 0, 0, 0xFFFF00FF),
                       mesh_vertex(20, 44, 1, 0, 0, 0xFFFF00FF)));
    for (int panel = 1; panel < 3; panel++) {
        const float x = 40.0f * panel;
        const HostMeshVertex r0 = mesh_vertex(x + 4, 4, 1, 0, 0, 0xC02020FF),
                             r1 = mesh_vertex(x + 24, 4, 1, 0, 0, 0xC02020FF);
        const HostMeshVertex r2 = mesh_vertex(x + 24, 30, 1, 0, 0, 0xC02020FF),
                             r3 = mesh_vertex(x + 4, 30, 1, 0, 0, 0xC02020FF);
        tris.push_back(tri(opaque, r0, r1, r2));
        tris.push_back(tri(opaque, r0, r2, r3));
        // The last byte is the alpha: 0x80 for the blended blue and 0xC0 for the additive green.
        // The triangle lies at the same depth as the red square and is drawn after it, so it
        // passes the depth test there.
        const uint32_t colour = panel == 1 ? 0x2040FF80 : 0x20FF20C0;
        tris.push_back(tri(panel == 1 ? blend : add, mesh_vertex(x + 14, 14, 1, 0, 0, colour),
                           mesh_vertex(x + 38, 20, 1, 0, 0, colour),
                           mesh_vertex(x + 16, 46, 1, 0, 0, colour)));
    }
    MeshPtr mesh = mesh_load(mesh_single_list_blob(b.get(), tris));
    ASSERT_TRUE(mesh);
    MeshCanvas canvas(120, 48, BG);
    // Stripes six pixels wide replace the plain background, so the stored picture shows how much
    // of the destination comes through the translucent parts.
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 120; x++) canvas.at(x, y) = (x / 6) % 2 ? 0xFF505050u : 0xFFB0B0B0u;
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    p.supersampling = 2;
    EXPECT_GT(host_mesh_draw(&p), 0);
    mesh_expect_golden("mesh_alpha_modes", canvas.image(), 120, 48);
}

// Panels: a far triangle drawn after a near one stays behind; of two at equal depth the later
// wins; without depth test a far triangle draws over; a near one without depth write is drawn
// over by a far one.
TEST(HostMeshDraw, DepthOrder) {
    BuilderPtr b(host_mesh_builder_create());
    const uint32_t red = mesh_rgba(230, 40, 40, 255), green = mesh_rgba(40, 200, 60, 255);
    // The materials take their colour from the first colour, not from the vertices, so a pixel's
    // colour tells which triangle won.
    const int32_t m_red = host_mesh_builder_add_material(b.get(), HOST_MESH_FIRST_RGB, -1, &red, nullptr);
    const int32_t m_green = host_mesh_builder_add_material(b.get(), HOST_MESH_FIRST_RGB, -1, &green, nullptr);
    const int32_t m_green_no_test = host_mesh_builder_add_material(
        b.get(), HOST_MESH_FIRST_RGB | HOST_MESH_NO_DEPTH_TEST, -1, &green, nullptr);
    const int32_t m_red_no_write = host_mesh_builder_add_material(
        b.get(), HOST_MESH_FIRST_RGB | HOST_MESH_NO_DEPTH_WRITE, -1, &red, nullptr);
    // The first triangle of a panel is drawn before the second, and a larger z is farther away. In
    // the last panel red is nearer but leaves no depth behind, so the farther green one still
    // passes.
    const struct {
        int32_t first;
        float first_z;
        int32_t second;
        float second_z;
    } panels[4] = {{m_red, 1, m_green, 2},
                   {m_red, 3, m_green, 3},
                   {m_red, 1, m_green_no_test, 5},
                   {m_red_no_write, 1, m_green, 2}};
    std::vector<MeshTri> tris;
    for (int k = 0; k < 4; k++) {
        const float x = 40.0f * k;
        const float z1 = panels[k].first_z, z2 = panels[k].second_z;
        tris.push_back(tri(panels[k].first, mesh_vertex(x + 4, 4, z1), mesh_vertex(x + 30, 8, z1),
                           mesh_vertex(x + 8, 40, z1)));
        tris.push_back(tri(panels[k].second, mesh_vertex(x + 14, 10, z2), mesh_vertex(x + 36, 20, z2),
                           mesh_vertex(x + 12, 44, z2)));
    }
    MeshPtr mesh = mesh_load(mesh_single_list_blob(b.get(), tris));
    ASSERT_TRUE(mesh);
    MeshCanvas canvas(160, 48, BG);
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    EXPECT_GT(host_mesh_draw(&p), 0);
    mesh_expect_golden("mesh_depth_order", canvas.image(), 160, 48);
    // Inside both triangles of each panel.
    const uint32_t want[4] = {0xFFE62828u, 0xFF28C83Cu, 0xFF28C83Cu, 0xFF28C83Cu};
    // The expected values are the material colours in canvas order: 230, 40, 40 is E6 28 28 and
    // 40, 200, 60 is 28 C8 3C. Red wins only in the first panel.
    for (int k = 0; k < 4; k++) EXPECT_EQ(canvas.at(40 * k + 16, 20), want[k]) << k;
}

// Columns: no cull flag, 0x200, 0x400, both. Each holds a red triangle that turns clockwise on
// screen and a blue one that turns counter-clockwise. Top row winding flip 0, bottom row 1.
TEST(HostMeshDraw, CullFlagsAndWindingFlip) {
    BuilderPtr b(host_mesh_builder_create());
    const uint32_t red = mesh_rgba(230, 40, 40, 255), blue = mesh_rgba(40, 80, 230, 255);
    // The column number selects the flags, so column 3 carries both and should show neither
    // triangle under either flip.
    const uint32_t culls[4] = {0, HOST_MESH_CULL_A, HOST_MESH_CULL_B, HOST_MESH_CULL_A | HOST_MESH_CULL_B};
    std::vector<MeshTri> tris;
    for (int k = 0; k < 4; k++) {
        const int32_t m_red =
            host_mesh_builder_add_material(b.get(), HOST_MESH_FIRST_RGB | culls[k], -1, &red, nullptr);
        const int32_t m_blue =
            host_mesh_builder_add_material(b.get(), HOST_MESH_FIRST_RGB | culls[k], -1, &blue, nullptr);
        const float x = 40.0f * k;
        // Raster y grows downward: top-left, top-right, bottom-left turns clockwise on screen.
        tris.push_back(
            tri(m_red, mesh_vertex(x + 4, 4, 1), mesh_vertex(x + 34, 4, 1), mesh_vertex(x + 4, 34, 1)));
        tris.push_back(
            tri(m_blue, mesh_vertex(x + 36, 6, 1), mesh_vertex(x + 6, 36, 1), mesh_vertex(x + 36, 36, 1)));
    }
    MeshPtr mesh = mesh_load(mesh_single_list_blob(b.get(), tris));
    ASSERT_TRUE(mesh);
    MeshCanvas canvas(160, 80, BG);
    // Two draws go into the same canvas without clearing it in between. The second is moved down
    // by 40 through the transform's y translation, which leaves the turning direction alone; the
    // flip parameter is what makes the rows differ.
    for (uint32_t flip = 0; flip < 2; flip++) {
        HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
        p.transform[1][3] = 40.0f * flip;
        p.winding_flip = flip;
        EXPECT_GT(host_mesh_draw(&p), 0);
    }
    mesh_expect_golden("mesh_cull", canvas.image(), 160, 80);
    // Red corner (10, 10) and blue corner (30, 30) of each cell.
    // 0x200 keeps reversed triangles only: with flip 0 those that turn counter-clockwise.
    const bool red_shown[2][4] = {{true, false, true, false}, {true, true, false, false}};
    // Flipping the winding exchanges the columns of 0x200 and 0x400 and leaves the first and last
    // column as they were. The blue row for flip 0 therefore equals the red row for flip 1.
    const bool blue_shown[2][4] = {{true, true, false, false}, {true, false, true, false}};
    for (int flip = 0; flip < 2; flip++)
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(canvas.at(40 * k + 10, 40 * flip + 10) != BG, red_shown[flip][k]) << flip << " " << k;
            EXPECT_EQ(canvas.at(40 * k + 30, 40 * flip + 30) != BG, blue_shown[flip][k]) << flip << " " << k;
        }
}

// A textured, vertex-coloured floor running from z = 0.25 to z = 8 under a pinhole camera with
// the near plane at 1: the part in front of the plane is cut off, and the texture shrinks with
// distance. A triangle wholly in front of the plane draws nothing.
TEST(HostMeshDraw, TriangleCrossingTheNearPlane) {
    uint32_t texels[64];
    // A checkerboard of 2 x 2 texel squares. Texel 10 is column 2 of row 1, so (1 + 0) % 2 makes
    // it white.
    for (int i = 0; i < 64; i++) texels[i] = ((i % 8) / 2 + (i / 8) / 2) % 2 ? 0xFFFFFFFFu : 0xFF606060u;
    BuilderPtr b(host_mesh_builder_create());
    const int32_t tex = host_mesh_builder_add_texture(b.get(), 8, 8, 0, 0, 0, 0, texels);
    const int32_t floor_mat = host_mesh_builder_add_material(
        b.get(), HOST_MESH_TEXTURED | HOST_MESH_VERTEX_COLOUR, tex, nullptr, nullptr);
    const int32_t plain = host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
    // The floor lies at y = -1. Texture coordinates run to 24 across and 64 into the distance, so
    // the 8 x 8 texture repeats 3 and 8 times and its squares shrink visibly towards the horizon.
    const HostMeshVertex a = mesh_vertex(-3, -1, 0.25f, 0, 0, 0xFF4040FF),
                         b1 = mesh_vertex(3, -1, 0.25f, 24, 0, 0xFF4040FF);
    const HostMeshVertex c = mesh_vertex(3, -1, 8, 24, 64, 0x4040FFFF),
                         d = mesh_vertex(-3, -1, 8, 0, 64, 0x4040FFFF);
    std::vector<MeshTri> tris = {tri(floor_mat, a, b1, c), tri(floor_mat, a, c, d),
                                 tri(plain, mesh_vertex(-0.1f, 0.1f, 0.5f), mesh_vertex(0.1f, 0.1f, 0.5f),
                                     mesh_vertex(0, 0.2f, 0.9f))};
    MeshPtr mesh = mesh_load(mesh_single_list_blob(b.get(), tris));
    ASSERT_TRUE(mesh);
    MeshCanvas canvas(96, 72, BG);
    // Scale 40 with the centre at column 48, row 10. A floor point at distance z lands on row 10 +
    // 40 / z: row 50 at the near plane and row 15 at z = 8.
    MeshCamera camera{40, 48, 10};
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    p.projection = mesh_perspective;
    p.projection_user = &camera;
    p.supersampling = 2;
    HostMeshDrawStats stats;
    p.stats = &stats;
    EXPECT_GT(host_mesh_draw(&p), 0);
    mesh_expect_golden("mesh_near_clip", canvas.image(), 96, 72);
    // The triangle that is cut away completely still counts as considered; it just adds nothing to
    // the rasterised count.
    EXPECT_EQ(stats.triangles_considered, 3);
    // The first floor triangle has one corner beyond the near plane, which leaves a triangle. The
    // second has two, which leaves a quad drawn as two triangles. That makes 1 + 2, and the small
    // triangle adds none.
    EXPECT_EQ(stats.triangles_rasterised, 3) << "the floor clips to a triangle and a quad";
    // The floor meets the near plane z = 1 on row 10 + 40 = 50: nothing below it, and nothing
    // above the horizon (row 10), where the small triangle would land.
    for (int y = 0; y < 72; y++)
        for (int x = 0; x < 96 && (y < 10 || y > 50); x++) ASSERT_EQ(canvas.at(x, y), BG) << x << "," << y;
    // Without this, a floor that was dropped altogether would pass the loop above.
    EXPECT_NE(canvas.at(48, 49), BG);
}

// Left half zeroed, right half opaque: with the threshold set, an edge pixel over zero is only
// written where at least half of it is covered.
TEST(HostMeshDraw, EdgePixelsOverZeroAndNonZeroDestinations) {
    // Corners at fractional positions and slanted sides give edge pixels with differing coverage
    // on both halves of the canvas.
    MeshPtr mesh =
        mesh_plain(0, {tri(0, mesh_vertex(4, 30, 1), mesh_vertex(60, 4.3f, 1), mesh_vertex(44, 45.2f, 1))});
    ASSERT_TRUE(mesh);
    MeshCanvas canvas(64, 48, 0);
    for (int y = 0; y < 48; y++)
        for (int x = 32; x < 64; x++) canvas.at(x, y) = 0xFF406080u;
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    p.supersampling = 2;
    // With the threshold at 0 the left half would blend its edges like the right half, and the
    // in-between greys there would fail the check below.
    p.empty_pixel_threshold = 1;
    EXPECT_GT(host_mesh_draw(&p), 0);
    mesh_expect_golden("mesh_edge_threshold", canvas.image(), 64, 48);
    // Over zero a pixel is left alone or takes the unblended average (white); over the opaque
    // half the edges blend.
    int blended = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            const uint32_t px = canvas.at(x, y);
            if (x < 32)
                EXPECT_TRUE(px == 0 || px == 0xFFFFFFFFu) << x << "," << y;
            else
                blended += px != 0xFF406080u && px != 0xFFFFFFFFu;
        }
    // The opaque half has to show real edge blending, or the test would also pass if the threshold
    // rule were applied to the whole picture.
    EXPECT_GT(blended, 0);
}

// ---- Worked pixels -------------------------------------------------------------------------------

// Pixel (10, 10) at supersampling 2 has samples at (10.25, 10.25), (10.75, 10.25), (10.25, 10.75)
// and (10.75, 10.75); the triangle below the line x + y = 20.6 covers only the first.
TEST(HostMeshDraw, QuarterCoveredPixelAgainstTheDestination) {
    // At sample (10.25, 10.25) x + y is 20.5, just inside 20.6; the next samples give 21.0 and lie
    // outside. The pixel is thus covered to exactly one quarter, and (5, 5) completely.
    MeshPtr mesh =
        mesh_plain(0, {tri(0, mesh_vertex(0, 0, 1), mesh_vertex(20.6f, 0, 1), mesh_vertex(0, 20.6f, 1))});
    ASSERT_TRUE(mesh);
    // The first two rows differ only in the destination's alpha: both are black, but the pixel
    // that is all zero counts as empty and the opaque one does not. The fully covered pixel comes
    // out white in all rows.
    const struct {
        uint32_t dest;
        uint32_t threshold;
        uint32_t edge;   // pixel (10, 10) afterwards
        uint32_t inner;  // pixel (5, 5)
    } cases[] = {
        {0x00000000u, 1, 0x00000000u, 0xFFFFFFFFu},  // U = 0.25 < 0.5: left alone
        {0xFF000000u, 1, 0xFF404040u, 0xFFFFFFFFu},  // 0 + (1 - 0) x 0.25 -> 64
        {0x00000000u, 0, 0xFF404040u, 0xFFFFFFFFu},  // no threshold: blended as any other
        {0xFF808080u, 1, 0xFFA0A0A0u, 0xFFFFFFFFu},  // 128/255 + (1 - 128/255) x 0.25 -> 160
    };
    for (const auto& c : cases) {
        MeshCanvas canvas(24, 24, c.dest);
        HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
        p.supersampling = 2;
        p.empty_pixel_threshold = c.threshold;
        host_mesh_draw(&p);
        EXPECT_EQ(canvas.at(10, 10), c.edge) << std::hex << c.dest << " " << c.threshold;
        EXPECT_EQ(canvas.at(5, 5), c.inner) << std::hex << c.dest << " " << c.threshold;
    }
}

// One opaque-black pixel under a large triangle, for the colour rules worked by hand.
uint32_t shade_one(uint32_t flags, uint32_t first, uint32_t second, uint32_t vertex_rgba,
                   void (*tune)(HostMeshDrawParams*) = nullptr, int8_t nz = -127, int8_t nx = 0) {
    // All three corners get the same colour and normal, so interpolation cannot change the inputs
    // and the result depends on the colour rules alone.
    BuilderPtr b(host_mesh_builder_create());
    host_mesh_builder_add_material(b.get(), flags, -1, &first, &second);
    MeshPtr mesh =
        mesh_load(mesh_single_list_blob(b.get(), {tri(0, mesh_vertex(0, 0, 1, 0, 0, vertex_rgba, nx, 0, nz),
                                                      mesh_vertex(12, 0, 1, 0, 0, vertex_rgba, nx, 0, nz),
                                                      mesh_vertex(0, 12, 1, 0, 0, vertex_rgba, nx, 0, nz))}));
    // A value-returning helper cannot use ASSERT, so a failed load comes back as a colour that no
    // case expects.
    if (!mesh) return 0xDEADBEEFu;
    // The triangle's long side is x + y = 12, beyond the farthest pixel centre at 5.5 + 5.5 = 11.
    // Pixel (2, 2) is therefore covered in full and no edge coverage enters the result.
    MeshCanvas canvas(6, 6, 0xFF000000u);
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    // Runs last, so a case can override any of the defaults, such as the light or the colour
    // multiplier.
    if (tune) tune(&p);
    host_mesh_draw(&p);
    return canvas.at(2, 2);
}

TEST(HostMeshDraw, MaterialColourRules) {
    // The colours have alphas 128 and 64 and different channels, so a case that mixes up first and
    // second colour, or colour and alpha, gives a different pixel.
    const uint32_t orange = mesh_rgba(255, 128, 0, 128), cyan = mesh_rgba(128, 255, 255, 64);
    const uint32_t red = mesh_rgba(255, 0, 0, 255), blue = mesh_rgba(0, 0, 255, 255);
    // Results are canvas pixels, 0xAARRGGBB. The first and second colour multiply per channel:
    // orange (255, 128, 0) times cyan (128, 255, 255) gives (128, 128, 0). The vertex colour
    // 0x10203040 keeps its three colour bytes, and its alpha of 0x40 does not show, since nothing
    // blends.
    const struct {
        const char* what;
        uint32_t flags, first, second, vertex;
        uint32_t want;
    } cases[] = {
        {"flags 0: white", 0, orange, cyan, 0x10203040, 0xFFFFFFFFu},
        {"vertex colour", 0x2, orange, cyan, 0x10203040, 0xFF102030u},
        {"first colour", 0x8, orange, cyan, 0, 0xFFFF8000u},
        {"first then second", 0x28, orange, cyan, 0, 0xFF808000u},
        {"combine picks first on white", 0x8000, red, blue, 0, 0xFFFF0000u},
        {"combine picks second on black", 0x8002, red, blue, 0x000000FF, 0xFF0000FFu},
        {"combine ignores 0x8 and 0x20", 0x8028, red, blue, 0, 0xFFFF0000u},
        // red x 128/255 + blue x 127/255
        {"combine halfway", 0x8002, red, blue, 0x808080FF, 0xFF80007Fu},
        // Opaque without a blend flag whatever the alpha.
        {"first alpha without blend", 0x10, orange, cyan, 0, 0xFFFFFFFFu},
        // 128/255 coverage-weighted over black: 128.
        {"blend with first alpha", 0x90, orange, cyan, 0, 0xFF808080u},
        // 128/255 x 64/255 = 0.126 -> alpha byte 32; over black 32/255 x 255 -> 32.
        {"blend with both alphas", 0xD0, orange, cyan, 0, 0xFF202020u},
        {"additive over nothing keeps its alpha", 0x4010, orange, cyan, 0, 0xFF808080u},
        {"alpha test passes at 128/255", 0x110, orange, cyan, 0, 0xFFFFFFFFu},
        {"alpha test fails at 64/255", 0x140, orange, cyan, 0, 0xFF000000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shade_one(c.flags, c.first, c.second, c.vertex), c.want) << c.what << std::hex;
}

TEST(HostMeshDraw, LightingFromNormals) {
    // Brightness is the diffuse share times the cosine between normal and light, not below 0, plus
    // the ambient share. The default light direction is (0, 0, -1), so a normal with nz = -127
    // faces it.
    auto light = [](HostMeshDrawParams* p) {
        p->ambient = 0.25f;
        p->diffuse = 0.5f;
    };
    const struct {
        int8_t nz, nx;
        uint32_t want;
    } cases[] = {
        {-127, 0, 0xFFBFBFBFu},  // facing the light: 0.5 + 0.25 = 0.75 -> 191
        {0, 127, 0xFF404040u},   // across it: ambient 0.25 -> 64
        {127, 0, 0xFF404040u},   // away: the negative factor becomes 0
        {-90, 90, 0xFF9A9A9Au},  // 45 degrees: 0.5 x 0.7071 + 0.25 = 0.6036 -> 154
        {0, 0, 0xFF404040u},     // a zero normal has no direction
    };
    for (const auto& c : cases)
        EXPECT_EQ(shade_one(HOST_MESH_VERTEX_COLOUR | HOST_MESH_LIT, 0, 0, 0xFFFFFFFF, light, c.nz, c.nx),
                  c.want)
            << int(c.nz) << " " << int(c.nx);
    // The light direction is normalised: a length of 40 does not brighten.
    auto long_light = [](HostMeshDrawParams* p) {
        p->ambient = 0.0f;
        p->diffuse = 0.5f;
        p->light_direction[2] = -40.0f;
    };
    // With ambient 0 the result is the diffuse share alone: 0.5 x 255 rounds to 128, or 0x80. An
    // unnormalised length of 40 would have saturated to white.
    EXPECT_EQ(shade_one(HOST_MESH_VERTEX_COLOUR | HOST_MESH_LIT, 0, 0, 0xFFFFFFFF, long_light), 0xFF808080u);
    auto bright = [](HostMeshDrawParams* p) {
        p->ambient = 0.75f;
        p->diffuse = 1.0f;
    };
    // 1.0 + 0.75 is limited to 1 before it becomes a byte, so the pixel is plain white and not a
    // wrapped value.
    EXPECT_EQ(shade_one(HOST_MESH_VERTEX_COLOUR | HOST_MESH_LIT, 0, 0, 0xFFFFFFFF, bright), 0xFFFFFFFFu)
        << "brightness saturates at 1";
    auto tint = [](HostMeshDrawParams* p) {
        p->colour_multiplier[0] = 0.5f;
        p->colour_multiplier[1] = 2.0f;
        p->colour_multiplier[2] = -1.0f;
    };
    // White times 0.5, 2 and -1 gives 128, 255 and 0. Flags are 0 here, so the multiplier applies
    // to unlit materials as well.
    EXPECT_EQ(shade_one(0, 0, 0, 0, tint), 0xFF80FF00u) << "the multiplier clamps each channel";
}

// A sample whose alpha is negative, drawn first and nearer than an opaque triangle covering
// the same pixels: when it is drawn (blend without alpha test), its depth hides the later one
// even though nothing of it is written.
TEST(HostMeshDraw, NegativeAndVanishingAlpha) {
    // far_shows is false where the near triangle left its depth behind: it changes no pixel
    // itself, yet the far one fails the depth test. An alpha of 0.001 is 0.255 of a byte step and
    // rounds to 0, but the sample still counts as drawn.
    const struct {
        const char* what;
        uint32_t near_flags;
        float near_alpha;
        bool far_shows;
    } cases[] = {
        {"blend, alpha below 0: drawn with alpha 0", HOST_MESH_BLEND, -1.0f, false},
        {"additive, alpha below 0", HOST_MESH_ADDITIVE, -1.0f, false},
        {"blend with alpha test, below 0: skipped", HOST_MESH_BLEND | HOST_MESH_ALPHA_TEST, -1.0f, true},
        {"opaque, below 0: skipped", 0, -1.0f, true},
        {"blend, NaN: as below 0", HOST_MESH_BLEND, NAN, false},
        {"blend without depth write", HOST_MESH_BLEND | HOST_MESH_NO_DEPTH_WRITE, -1.0f, true},
        {"blend, alpha byte rounds to 0: depth still written", HOST_MESH_BLEND, 0.001f, false},
        {"opaque, alpha 0: skipped", 0, 0.0f, true},
    };
    for (const auto& c : cases) {
        BuilderPtr b(host_mesh_builder_create());
        const int32_t near_mat = host_mesh_builder_add_material(b.get(), c.near_flags, -1, nullptr, nullptr);
        const int32_t far_mat = host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
        // Near and far triangle go into separate display lists because alpha is given per
        // instance, and the test needs a different alpha for each of the two.
        host_mesh_builder_begin_display_list(b.get(), "near");
        const HostMeshVertex n[3] = {mesh_vertex(0, 0, 1), mesh_vertex(20, 0, 1), mesh_vertex(0, 20, 1)};
        ASSERT_EQ(host_mesh_builder_add_triangle(b.get(), near_mat, n), 1);
        host_mesh_builder_begin_display_list(b.get(), "far");
        const HostMeshVertex f[3] = {mesh_vertex(0, 0, 2), mesh_vertex(20, 0, 2), mesh_vertex(0, 20, 2)};
        ASSERT_EQ(host_mesh_builder_add_triangle(b.get(), far_mat, f), 1);
        // The limb shows no list, so both triangles are drawn through the instances and through
        // nothing else.
        host_mesh_builder_add_limb(b.get(), -1, -1, ZERO3, ZERO3);
        MeshPtr mesh = mesh_load(mesh_finish(b.get()));
        ASSERT_TRUE(mesh);
        // Zeroing the records leaves all-zero transforms, which would collapse each triangle to a
        // point. The diagonal is therefore set to 1 for both.
        HostMeshInstance inst[2] = {};
        for (int k = 0; k < 2; k++) {
            inst[k].display_list = k;
            inst[k].transform[0][0] = inst[k].transform[1][1] = inst[k].transform[2][2] = 1.0f;
        }
        inst[0].alpha = c.near_alpha;
        inst[1].alpha = 1.0f;
        MeshCanvas canvas(8, 8, BG);
        HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
        // Both instances belong to one draw call and are drawn in array order, so the far triangle
        // meets the depth left by the near one.
        p.instances = inst;
        p.instance_count = 2;
        const int written = host_mesh_draw(&p);
        // The near triangle adds nothing to the count in any case, either because it was skipped
        // or because its alpha is 0. A positive count therefore comes from the far one.
        EXPECT_EQ(written > 0, c.far_shows) << c.what;
        EXPECT_EQ(canvas.at(2, 2), c.far_shows ? 0xFFFFFFFFu : BG) << c.what;
    }
}

// Two triangles sharing an edge: every sample on the shared diagonal is covered by both, so
// with additive drawing the diagonal is brighter than either side and nothing is missed.
TEST(HostMeshDraw, SharedEdgeSamplesAreCoveredByBoth) {
    BuilderPtr b(host_mesh_builder_create());
    const uint32_t grey = mesh_rgba(100, 100, 100, 255);
    // The first triangle is opaque and the second additive. Where both cover a pixel the second
    // adds 100 to 100, which gives 200 (0xC8); elsewhere one of them alone gives 100 (0x64) over
    // black.
    host_mesh_builder_add_material(b.get(), HOST_MESH_FIRST_RGB, -1, &grey, nullptr);
    host_mesh_builder_add_material(b.get(), HOST_MESH_FIRST_RGB | HOST_MESH_ADDITIVE, -1, &grey, nullptr);
    // The diagonal from (0, 0) to (16, 16) passes through every sample centre (i + 0.5, i + 0.5).
    MeshPtr mesh = mesh_load(mesh_single_list_blob(
        b.get(), {tri(0, mesh_vertex(0, 0, 1), mesh_vertex(16, 0, 1), mesh_vertex(16, 16, 1)),
                  tri(1, mesh_vertex(0, 0, 1), mesh_vertex(16, 16, 1), mesh_vertex(0, 16, 1))}));
    ASSERT_TRUE(mesh);
    MeshCanvas canvas(16, 16, 0xFF000000u);
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    // 16 x 16 pixels, with the 16 on the diagonal counted once although two triangles cover them.
    EXPECT_EQ(host_mesh_draw(&p), 256);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            const uint32_t want = x == y ? 0xFFC8C8C8u : 0xFF646464u;
            ASSERT_EQ(canvas.at(x, y), want) << x << "," << y;
        }
}

// Random convex polygons cut into triangle fans and drawn additively at one step a covering:
// every pixel centre clearly inside is covered exactly once (no gap, no overlap between the
// triangles, no run cut short at a row's ends) and every one clearly outside not at all.
TEST(HostMeshDraw, FansCoverTheirPolygonExactlyOnce) {
    // The seed is fixed, so a failing trial number leads to the same polygon on the next run.
    std::mt19937 rng(99);
    int inside_pixels = 0;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // One step in each channel per covering turns the canvas into a counter: 0 means missed, 1
    // covered once and 2 covered by two triangles.
    const uint32_t step = mesh_rgba(1, 1, 1, 255);
    for (int trial = 0; trial < 150; trial++) {
        // Three to twelve corners, on an ellipse of random place, size, turn and flatness. The
        // radius reaches 43 around centres between 10 and 54, so some polygons can run over the
        // 64-pixel canvas and test the cut at its borders.
        const int n = 3 + trial % 10;
        const float cx = 10 + 44 * unit(rng), cy = 10 + 44 * unit(rng), r = 3 + 40 * unit(rng);
        const float turn = 6.2831853f * unit(rng), squash = 0.2f + 0.8f * unit(rng);
        std::vector<float> px(n), py(n);
        for (int k = 0; k < n; k++) {
            const float a = turn + 6.2831853f * k / n;
            px[k] = cx + r * std::cos(a);
            py[k] = cy + r * squash * std::sin(a);
        }
        BuilderPtr b(host_mesh_builder_create());
        host_mesh_builder_add_material(b.get(), HOST_MESH_FIRST_RGB | HOST_MESH_ADDITIVE, -1, &step, nullptr);
        std::vector<MeshTri> tris;
        // A fan from corner 0 makes n - 2 triangles; five corners give (0, 1, 2), (0, 2, 3) and
        // (0, 3, 4). Neighbours share an edge through corner 0.
        for (int k = 1; k + 1 < n; k++)
            tris.push_back(tri(0, mesh_vertex(px[0], py[0], 1), mesh_vertex(px[k], py[k], 1),
                               mesh_vertex(px[k + 1], py[k + 1], 1)));
        MeshPtr mesh = mesh_load(mesh_single_list_blob(b.get(), tris));
        ASSERT_TRUE(mesh);
        MeshCanvas canvas(64, 64, 0xFF000000u);
        HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
        host_mesh_draw(&p);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                // Signed distance of the pixel centre inside every edge (the polygon turns one way).
                double inside = 1e9;
                // The cross product divided by the edge length is the distance from that edge's
                // line, positive on the inner side because the corners are made in order of
                // growing angle. The smallest of them decides: one negative value puts the point
                // outside.
                for (int k = 0; k < n; k++) {
                    const double ax = px[k], ay = py[k], bx = px[(k + 1) % n], by = py[(k + 1) % n];
                    const double len = std::hypot(bx - ax, by - ay);
                    inside =
                        std::min(inside, ((bx - ax) * (y + 0.5 - ay) - (by - ay) * (x + 0.5 - ax)) / len);
                }
                // Centres within a thousandth of a pixel of the outline are skipped, since float
                // rounding in the renderer may put them on either side. The reference above is
                // computed in double.
                if (std::fabs(inside) < 1e-3) continue;
                const uint32_t want = inside > 0 ? 0xFF010101u : 0xFF000000u;
                inside_pixels += inside > 0;
                ASSERT_EQ(canvas.at(x, y), want) << "trial " << trial << " pixel " << x << "," << y;
            }
    }
    // The polygons together must hold many pixels, or the test could pass while comparing little
    // but empty background.
    EXPECT_GT(inside_pixels, 20000);
}

// ---- Parameters ----------------------------------------------------------------------------------

struct DrawParamsTest : ::testing::Test {
    MeshPtr mesh;
    void SetUp() override {
        // Three different corner colours make a displaced or partly drawn triangle show up when
        // whole pictures are compared. It lies inside the 32 x 24 canvas that draw_with uses.
        mesh = mesh_plain(HOST_MESH_VERTEX_COLOUR, {tri(0, mesh_vertex(3, 2, 1, 0, 0, 0xFF0000FF),
                                                        mesh_vertex(29, 6, 1, 0, 0, 0x00FF00FF),
                                                        mesh_vertex(9, 21, 1, 0, 0, 0x0000FFFF))});
        ASSERT_TRUE(mesh);
    }
    void TearDown() override { host_mesh_fail_allocations_after(-1); }
    // Draws the fixture's mesh on a new canvas after `tune` has changed the usual parameters, and
    // returns the picture for comparison with another variant. The guard areas are checked on
    // every call, so tests that look only at the count still notice a write outside the buffer.
    // `written` may be left null.
    std::vector<uint32_t> draw_with(void (*tune)(HostMeshDrawParams*), int* written = nullptr) {
        MeshCanvas canvas(32, 24, BG);
        HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
        tune(&p);
        const int n = host_mesh_draw(&p);
        if (written) *written = n;
        EXPECT_TRUE(canvas.guards_intact());
        return canvas.image();
    }
};

TEST_F(DrawParamsTest, RefusedArgumentsTouchNothing) {
    // Each row spoils one field of parameters that are otherwise valid, so the refusal can be
    // traced to that field. For the 32-pixel width the shortest pitch is 128 bytes, and the last
    // row passes 127.
    const struct {
        const char* what;
        void (*spoil)(HostMeshDrawParams*);
    } cases[] = {
        {"null mesh", [](HostMeshDrawParams* p) { p->mesh = nullptr; }},
        {"null buffer", [](HostMeshDrawParams* p) { p->colour_buffer = nullptr; }},
        {"null projection", [](HostMeshDrawParams* p) { p->projection = nullptr; }},
        {"width 0", [](HostMeshDrawParams* p) { p->width = 0; }},
        {"height -1", [](HostMeshDrawParams* p) { p->height = -1; }},
        {"pitch below width x 4", [](HostMeshDrawParams* p) { p->pitch = p->width * 4 - 1; }},
    };
    for (const auto& c : cases) {
        MeshCanvas canvas(32, 24, BG);
        const std::vector<uint32_t> before = canvas.image();
        HostMeshDrawStats stats;
        // Filling the statistics with 0x77 makes each 32-bit field read 0x77777777, a value a draw
        // would not leave. Even resetting them to 0 before refusing would be noticed.
        memset(&stats, 0x77, sizeof stats);
        HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
        p.stats = &stats;
        c.spoil(&p);
        EXPECT_EQ(host_mesh_draw(&p), 0) << c.what;
        EXPECT_EQ(canvas.image(), before) << c.what;
        EXPECT_EQ(stats.limbs_drawn, 0x77777777) << c.what << ": stats untouched";
    }
    EXPECT_EQ(host_mesh_draw(nullptr), 0);
    // Has no result to check; it has to return without touching the null pointer.
    host_mesh_draw_params_init(nullptr);
}

TEST_F(DrawParamsTest, DefaultsAreThoseDocumented) {
    HostMeshDrawParams p;
    // The structure starts out full of 0xAB bytes, so a field that the init call forgets keeps a
    // visibly wrong value instead of a lucky zero.
    memset(&p, 0xAB, sizeof p);
    host_mesh_draw_params_init(&p);
    EXPECT_EQ(p.mesh, nullptr);
    EXPECT_EQ(p.pose, -1);
    // The default transform is the identity: ones on the diagonal, zeros elsewhere, including the
    // translation in the fourth column.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(p.transform[r][c], r == c ? 1.0f : 0.0f);
    EXPECT_EQ(p.near_z, 1.0f);
    EXPECT_EQ(p.supersampling, 1);
    EXPECT_EQ(p.light_direction[0], 0.0f);
    EXPECT_EQ(p.light_direction[2], -1.0f);
    // Ambient 1 with diffuse 0 gives full brightness whatever the normal, so lit materials look
    // unlit until the caller sets up a light.
    EXPECT_EQ(p.ambient, 1.0f);
    EXPECT_EQ(p.diffuse, 0.0f);
    for (float m : p.colour_multiplier) EXPECT_EQ(m, 1.0f);
    EXPECT_EQ(p.pitch, 0u);
    EXPECT_EQ(p.clip_width, 0);
    EXPECT_EQ(p.empty_pixel_threshold, 0u);
    EXPECT_EQ(p.instances, nullptr);
    EXPECT_EQ(p.stats, nullptr);
    EXPECT_EQ(p.limb_callback, nullptr);
}

TEST_F(DrawParamsTest, SupersamplingIsClampedToOneToFour) {
    const auto q1 = draw_with([](HostMeshDrawParams* p) { p->supersampling = 1; });
    const auto q4 = draw_with([](HostMeshDrawParams* p) { p->supersampling = 4; });
    // The clamping checks below compare whole pictures, which proves something only if factors 1
    // and 4 give different ones.
    EXPECT_NE(q1, q4) << "supersampling changes the edges";
    EXPECT_EQ(draw_with([](HostMeshDrawParams* p) { p->supersampling = 0; }), q1);
    EXPECT_EQ(draw_with([](HostMeshDrawParams* p) { p->supersampling = -3; }), q1);
    EXPECT_EQ(draw_with([](HostMeshDrawParams* p) { p->supersampling = 9; }), q4);
}

TEST_F(DrawParamsTest, ClipRectangle) {
    // The unclipped picture is the reference: clipping may leave pixels out, but the ones it keeps
    // must be identical.
    const auto whole = draw_with([](HostMeshDrawParams*) {});
    EXPECT_EQ(draw_with([](HostMeshDrawParams* p) {
                  p->clip_x = 10;
                  p->clip_y = 4;
                  p->clip_width = 0;
                  p->clip_height = 8;
              }),
              whole)
        << "a clip of width 0 is ignored";
    MeshCanvas canvas(32, 24, BG);
    HostMeshDrawStats stats;
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    p.stats = &stats;
    p.clip_x = 10;
    // The rectangle starts above the canvas: rows -5 to 6 are asked for, so rows 0 to 6 remain.
    // The height counts from -5 and is not restored after the cut, which is why the limit is y <
    // 7.
    p.clip_y = -5;
    p.clip_width = 6;
    p.clip_height = 12;
    const int written = host_mesh_draw(&p);
    EXPECT_GT(written, 0);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 32; x++) {
            const bool inside = x >= 10 && x < 16 && y < 7;
            EXPECT_EQ(canvas.at(x, y), inside ? whole[y * 32 + x] : BG) << x << "," << y;
        }
    // The statistics cover pixels actually written, so they must lie within columns 10 to 15 and
    // rows 0 to 6.
    EXPECT_GE(stats.min_x, 10);
    EXPECT_LE(stats.max_x, 15);
    EXPECT_LE(stats.max_y, 6);
    // Column 40 lies beyond the 32-pixel canvas. A rectangle with a real size but no overlap draws
    // nothing, unlike one of width 0, which counts as no clip at all.
    p.clip_x = 40;  // wholly outside
    EXPECT_EQ(host_mesh_draw(&p), 0);
}

// These projections stand in for a caller's callback that returns unusable positions. They ignore
// their inputs, so all three corners are bad together.
void project_nan(void*, float, float, float, float* x, float* y) {
    *x = *y = NAN;
}
void project_inf(void*, float, float, float, float* x, float* y) {
    *x = INFINITY;
    *y = 3;
}
// NaN for points right of x = 15, else orthographic.
void project_half_nan(void*, float x, float y, float, float* ox, float* oy) {
    *ox = x > 15 ? NAN : x;
    *oy = y;
}
// Leaves the outputs as they were handed in, which shows that the renderer fills them in
// beforehand and does not read uninitialised floats.
void project_nothing(void*, float, float, float, float*, float*) {}
// Finite, but far beyond any buffer.
void project_far_right(void*, float x, float y, float, float* ox, float* oy) {
    *ox = x + 1e30f;
    *oy = y;
}
// Close to the largest finite float, about 3.4e38, so a check for infinity or NaN alone does not
// catch it. Converting such a value to an integer pixel index is undefined in C++.
void project_far_up(void*, float x, float y, float, float* ox, float* oy) {
    *ox = x;
    *oy = y - 3e38f;
}

TEST_F(DrawParamsTest, ProjectionsGivingNonFiniteOrFarPoints) {
    // Starts at -1 so that a 0 in the first check must come from the draw.
    int written = -1;
    draw_with([](HostMeshDrawParams* p) { p->projection = project_nan; }, &written);
    EXPECT_EQ(written, 0);
    draw_with([](HostMeshDrawParams* p) { p->projection = project_inf; }, &written);
    EXPECT_EQ(written, 0);
    draw_with([](HostMeshDrawParams* p) { p->projection = project_far_right; }, &written);
    EXPECT_EQ(written, 0);
    draw_with([](HostMeshDrawParams* p) { p->projection = project_far_up; }, &written);
    EXPECT_EQ(written, 0);
    draw_with([](HostMeshDrawParams* p) { p->projection = project_nothing; }, &written);
    EXPECT_EQ(written, 0) << "a projection that writes nothing leaves NaN";
    // The estimate ignores the NaN points; the triangle with one of them has no finite area.
    draw_with([](HostMeshDrawParams* p) { p->projection = project_half_nan; }, &written);
    EXPECT_EQ(written, 0);
}

// Vertices at the coordinate limit: the triangle covers the whole target, the private buffers
// stay within the clip, nothing is written outside.
TEST(HostMeshDraw, HugeTrianglesStayInsideTheBuffer) {
    // The corners lie a million units out and one of them is also a million deep, so sizes taken
    // from the triangle's extent would be enormous, while the target has 1200 pixels.
    MeshPtr mesh = mesh_plain(
        0, {tri(0, mesh_vertex(-1e6f, -1e6f, 1), mesh_vertex(1e6f, -1e6f, 1e6f), mesh_vertex(0, 1e6f, 1))});
    ASSERT_TRUE(mesh);
    for (int q : {1, 4}) {
        MeshCanvas canvas(40, 30, BG);
        HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
        p.supersampling = q;
        // The target lies entirely inside the triangle, so every pixel must be written at both
        // supersampling factors.
        EXPECT_EQ(host_mesh_draw(&p), 40 * 30) << q;
        EXPECT_TRUE(canvas.guards_intact());
        MeshCamera camera{100, 20, 15};
        p.projection = mesh_perspective;
        p.projection_user = &camera;
        // The number of pixels is not checked for this camera; what counts is that nothing lands
        // in the guard areas after the perspective division.
        host_mesh_draw(&p);
        EXPECT_TRUE(canvas.guards_intact());
    }
}

// Every allocation of a draw failing in turn: 0, and the caller's pixels unchanged.
TEST_F(DrawParamsTest, AllocationFailureLeavesTheBufferUnchanged) {
    // The two pictures a draw may leave behind: the finished one and the unchanged background. A
    // result that matches neither is a half-written buffer.
    const auto drawn = draw_with([](HostMeshDrawParams*) {});
    const auto untouched = MeshCanvas(32, 24, BG).image();
    int failures = 0;
    for (int64_t n = 0;; n++) {
        // Ends the test if the draw still fails with 15 allocations allowed, which would otherwise
        // keep the loop running for ever.
        ASSERT_LT(n, 16);
        MeshCanvas canvas(32, 24, BG);
        HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
        // Armed after the canvas and parameters are ready and disarmed right after the call, so
        // the countdown covers the draw's own allocations.
        host_mesh_fail_allocations_after(n);
        const int written = host_mesh_draw(&p);
        host_mesh_fail_allocations_after(-1);
        if (written == 0) {
            EXPECT_EQ(canvas.image(), untouched) << n;
            failures++;
            continue;
        }
        EXPECT_EQ(canvas.image(), drawn);
        break;
    }
    // At least two different allocations must have failed in turn; otherwise the loop would have
    // shown little about failures that come midway through a draw.
    EXPECT_GE(failures, 2) << "placement and the sample buffers";
}

// ---- Limbs and instances -------------------------------------------------------------------------

// Root at (1, 2, 3) under a transform moving by (100, 0, 0); its child 5 along the root's y.
// Pose 0 turns the root 90 degrees about z (child y -> -x), pose 1 90 degrees about x
// (child y -> z).
struct LimbTest : ::testing::Test {
    MeshPtr mesh;
    void SetUp() override {
        BuilderPtr b(host_mesh_builder_create());
        host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
        // List a holds one triangle and list b two, so the number of triangles considered tells
        // later tests which list a limb showed.
        host_mesh_builder_begin_display_list(b.get(), "a");
        const HostMeshVertex v[3] = {mesh_vertex(0, 0, 0), mesh_vertex(1, 0, 0), mesh_vertex(0, 1, 0)};
        host_mesh_builder_add_triangle(b.get(), 0, v);
        host_mesh_builder_begin_display_list(b.get(), "b");
        host_mesh_builder_add_triangle(b.get(), 0, v);
        host_mesh_builder_add_triangle(b.get(), 0, v);
        const float root_t[3] = {1, 2, 3}, child_t[3] = {0, 5, 0};
        // The child is limb 0 and its parent limb 1, so placement cannot simply run through the
        // limbs in index order and expect parents to be finished.
        host_mesh_builder_add_limb(b.get(), 1, 0, child_t, ZERO3);
        host_mesh_builder_add_limb(b.get(), -1, 0, root_t, ZERO3);
        // Three angles in degrees per limb, in limb order. The first three belong to the child and
        // are zero; the last three turn the root.
        const float about_z[6] = {0, 0, 0, 0, 0, 90}, about_x[6] = {0, 0, 0, 90, 0, 0};
        host_mesh_builder_add_pose(b.get(), "z", ZERO3, about_z, 2);
        host_mesh_builder_add_pose(b.get(), "x", ZERO3, about_x, 2);
        mesh = mesh_load(mesh_finish(b.get()));
        ASSERT_TRUE(mesh);
    }
    // Leaves out the canvas and the projection, which the limb origin does not need. Tests that
    // draw add them.
    HostMeshDrawParams params() {
        HostMeshDrawParams p;
        host_mesh_draw_params_init(&p);
        p.mesh = mesh.get();
        p.transform[0][3] = 100;
        return p;
    }
};

// Without a pose the child sits at (100 + 1, 2 + 5, 3). Pose 0 turns its offset (0, 5, 0) into
// (-5, 0, 0), which gives x = 96, and pose 1 turns it into (0, 0, 5), which gives z = 8. Pose 2
// does not exist and acts like no pose. The root's own origin is not moved by its rotation.
TEST_F(LimbTest, LimbOriginFollowsPoseAndParent) {
    const struct {
        int32_t pose;
        int32_t limb;
        float want[3];
    } cases[] = {
        {-1, 1, {101, 2, 3}}, {-1, 0, {101, 7, 3}}, {0, 0, {96, 2, 3}},
        {1, 0, {101, 2, 8}},  {2, 0, {101, 7, 3}},  {0, 1, {101, 2, 3}},
    };
    for (const auto& c : cases) {
        HostMeshDrawParams p = params();
        p.pose = c.pose;
        float out[3] = {-1, -1, -1};
        ASSERT_EQ(host_mesh_limb_origin(&p, c.limb, out), 1);
        // The tolerance allows for the rounding of sine and cosine, since 90 degrees has no exact
        // form in float radians.
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[k], c.want[k], 1e-4) << c.pose << " " << c.limb << " " << k;
    }
    HostMeshDrawParams p = params();
    float out[3];
    // The mesh has limbs 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(host_mesh_limb_origin(&p, 2, out), 0);
    EXPECT_EQ(host_mesh_limb_origin(&p, -1, out), 0);
    EXPECT_EQ(host_mesh_limb_origin(nullptr, 0, out), 0);
    p.mesh = nullptr;
    EXPECT_EQ(host_mesh_limb_origin(&p, 0, out), 0);
}

// Changes the values of limb 0 in place, after the pose has been chosen and before they are
// combined with the parent. The root keeps its own because nothing is written for it.
int move_child(void*, int32_t limb, int32_t* display_list, float translation[3], float rotation[3]) {
    if (limb == 0) {
        translation[1] = 0;
        translation[2] = 1;
        rotation[2] = 45;
        *display_list = 1;
    }
    return 1;
}

TEST_F(LimbTest, LimbCallbackOverridesPlacement) {
    HostMeshDrawParams p = params();
    p.pose = 0;
    p.limb_callback = move_child;
    float out[3];
    ASSERT_EQ(host_mesh_limb_origin(&p, 0, out), 1);
    // The callback moves the child's offset to (0, 0, 1). The root's turn about z leaves that as
    // it is, so the child ends at (101, 2, 3 + 1). Its changed rotation and display list do not
    // affect its own origin.
    EXPECT_NEAR(out[0], 101, 1e-4);
    EXPECT_NEAR(out[1], 2, 1e-4);
    EXPECT_NEAR(out[2], 4, 1e-4);
}

// Carries one test row through the callback's untyped user pointer: the return value, where 0
// hides the limb, and the list to show.
struct CallbackCase {
    int result;
    int32_t list;  // written for limb 0
};
int set_list(void* user, int32_t limb, int32_t* display_list, float*, float*) {
    const CallbackCase* c = static_cast<const CallbackCase*>(user);
    // The root returns early with its list unchanged, so it adds one limb and one triangle to the
    // counts in all cases.
    if (limb != 0) return 1;
    *display_list = c->list;
    return c->result;
}

// The limbs stand near x = 101 because of the transform. Shifting by -90 and 4 puts the root at
// pixel (11, 6) and the child at (11, 11), both inside the 32 x 24 canvas.
void project_far(void*, float x, float y, float, float* ox, float* oy) {
    *ox = x - 90;
    *oy = y + 4;
}

TEST_F(LimbTest, LimbCallbackCanHideOrSwapDisplayLists) {
    const struct {
        CallbackCase cb;
        int limbs_drawn;
        int triangles;
    } cases[] = {
        {{1, 0}, 2, 2},   // both show list a
        {{1, 1}, 2, 3},   // limb 0 swaps to list b (2 triangles)
        {{0, 1}, 1, 1},   // hidden by its result
        {{1, -1}, 1, 1},  // no list
        {{1, 2}, 1, 1},   // a list out of range hides it
        {{1, -7}, 1, 1},
    };
    for (const auto& c : cases) {
        MeshCanvas canvas(32, 24, BG);
        HostMeshDrawParams p = params();
        canvas.params(&p);
        p.projection = project_far;
        // Puts both limbs at z = 3 + 2 = 5, well beyond the default near plane at 1, so clipping
        // plays no part in the counts.
        p.transform[2][3] = 2;
        HostMeshDrawStats stats;
        p.stats = &stats;
        // A copy that is not const, because the user pointer is a plain void pointer and the table
        // row is const.
        CallbackCase cb = c.cb;
        p.limb_callback = set_list;
        p.limb_user = &cb;
        host_mesh_draw(&p);
        // The root always counts as one limb with one triangle. Limb 0 adds one limb and one or
        // two triangles when its list is valid, and nothing when it is hidden.
        EXPECT_EQ(stats.limbs_drawn, c.limbs_drawn) << c.cb.result << " " << c.cb.list;
        EXPECT_EQ(stats.triangles_considered, c.triangles) << c.cb.result << " " << c.cb.list;
    }
}

TEST(HostMeshDraw, AtMostEightInstancesAndOnlyValidOnes) {
    BuilderPtr b(host_mesh_builder_create());
    host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b.get(), "dot");
    const HostMeshVertex v[3] = {mesh_vertex(0, 0, 1), mesh_vertex(6, 0, 1), mesh_vertex(0, 6, 1)};
    host_mesh_builder_add_triangle(b.get(), 0, v);
    // The limb shows no list, so what appears on the canvas comes from the instances.
    host_mesh_builder_add_limb(b.get(), -1, -1, ZERO3, ZERO3);
    MeshPtr mesh = mesh_load(mesh_finish(b.get()));
    ASSERT_TRUE(mesh);
    HostMeshInstance inst[9] = {};
    for (int k = 0; k < 9; k++) {
        inst[k].display_list = k == 3 ? 1 : 0;  // the fourth names a list that does not exist
        inst[k].transform[0][0] = inst[k].transform[1][1] = inst[k].transform[2][2] = 1.0f;
        // The copies stand 10 pixels apart and are 6 wide, so each has a spot of its own. The
        // ninth would start at column 80 of the 100, so its absence is due to the limit of eight
        // and not to the canvas edge.
        inst[k].transform[0][3] = 10.0f * k;
        inst[k].alpha = 1.0f;
    }
    MeshCanvas canvas(100, 8, BG);
    HostMeshDrawStats stats;
    HostMeshDrawParams p = ortho_params(mesh.get(), canvas);
    p.stats = &stats;
    p.instances = inst;
    p.instance_count = 9;
    EXPECT_GT(host_mesh_draw(&p), 0);
    // Triangles drawn through instances are counted, but the limb count covers the mesh's own
    // limbs alone.
    EXPECT_EQ(stats.limbs_drawn, 0);
    // Of nine records the first eight are looked at, and the fourth of those names a missing list,
    // which leaves seven. The invalid one is skipped without ending the loop over the rest.
    EXPECT_EQ(stats.triangles_considered, 7);
    for (int k = 0; k < 9; k++) EXPECT_EQ(canvas.at(10 * k + 1, 1) != BG, k != 3 && k < 8) << k;
    EXPECT_TRUE(canvas.guards_intact());
    // The count is still 9 here, so the null pointer has to be noticed before the first record is
    // read.
    p.instances = nullptr;
    EXPECT_EQ(host_mesh_draw(&p), 0) << "a count without records draws nothing";
}

// The result has three rows of four: the basis times the scale in the first three columns and the
// translation, not scaled, in the last.
TEST(HostMeshMatrix, ComposeScalesTheBasisAndSetsTheTranslation) {
    const float basis[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const float t[3] = {-1, -2, -3};
    float out[3][4];
    host_mesh_matrix_compose(out, basis, 2.0f, t);
    const float want[3][4] = {{2, 4, 6, -1}, {8, 10, 12, -2}, {14, 16, 18, -3}};
    // A bitwise comparison is fine here because these small whole numbers and their doubles are
    // exact in float.
    EXPECT_EQ(memcmp(out, want, sizeof want), 0);
    // Reuses the filled matrix on purpose: a null translation must write zeros over the -1 and -3
    // left by the first call, not skip the column.
    host_mesh_matrix_compose(out, basis, 0.5f, nullptr);
    EXPECT_EQ(out[2][0], 3.5f);
    EXPECT_EQ(out[0][3], 0.0f);
    EXPECT_EQ(out[2][3], 0.0f);
}

}  // namespace
