#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "content/host_mesh.h"
#include "content/host_mesh_internal.h"

// ---- Matrices and limb placement ---------------------------------------------------------------

namespace {

constexpr float DEG_TO_RAD = 0.017453292f;
constexpr float MIN_NEAR = 0.001f;

void matrix_identity(HostMeshMatrix m) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) m[r][c] = r == c ? 1.0f : 0.0f;
}

// out = a x b, both 3 x 4 with an implied bottom row (0 0 0 1). `out` may not alias.
void matrix_multiply(const HostMeshMatrix a, const HostMeshMatrix b, HostMeshMatrix out) {
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
        out[r][3] += a[r][3];
    }
}

// An axis left at 0 degrees (most axes of most limbs) costs no sine or cosine: sin 0 and cos 0
// are exactly 0 and 1, so the result is the same either way.
inline void axis_sin_cos(float degrees, float* s, float* c) {
    if (degrees == 0.0f) {
        *s = 0.0f;
        *c = 1.0f;
        return;
    }
    const float a = degrees * DEG_TO_RAD;
    *s = std::sin(a);
    *c = std::cos(a);
}

// T(t) x Rz(r.z) x Ry(r.y) x Rx(r.x), angles in degrees, written out: the products the full
// matrix multiplications would add are exact zeros and ones, so the values are the same.
void limb_local(const float t[3], const float r[3], HostMeshMatrix out) {
    float sx, cx, sy, cy, sz, cz;
    axis_sin_cos(r[0], &sx, &cx);
    axis_sin_cos(r[1], &sy, &cy);
    axis_sin_cos(r[2], &sz, &cz);
    const float zy[3][3] = {{cz * cy, -sz, cz * sy}, {sz * cy, cz, sz * sy}, {-sy, 0.0f, cy}};
    for (int k = 0; k < 3; k++) {
        out[k][0] = zy[k][0];
        out[k][1] = zy[k][1] * cx + zy[k][2] * sx;
        out[k][2] = zy[k][1] * -sx + zy[k][2] * cx;
        out[k][3] = t[k];
    }
}

}  // namespace

void host_mesh_place_limbs(const HostMesh* mesh, const HostMeshDrawParams* params, HostMeshPlacedLimb* out) {
    const bool posed = params->pose >= 0 && static_cast<uint32_t>(params->pose) < mesh->pose_count;
    for (uint32_t k = 0; k < mesh->limb_count; k++) {
        const uint32_t i = mesh->limb_order[k];
        const HostMeshLimb& limb = mesh->limbs[i];
        int32_t d = limb.display_list;
        float t[3], r[3];
        memcpy(t, limb.translation, sizeof t);
        memcpy(r, posed ? mesh->poses[params->pose].rotations + 3ull * i : limb.rotation, sizeof r);
        bool visible;
        if (params->limb_callback) {
            const int keep = params->limb_callback(params->limb_user, static_cast<int32_t>(i), &d, t, r);
            if (d < -1 || (d >= 0 && static_cast<uint32_t>(d) >= mesh->display_list_count)) {
                d = -1;
                visible = false;
            } else {
                visible = keep != 0 && d != -1;
            }
        } else {
            visible = d >= 0;
        }
        HostMeshMatrix local;
        limb_local(t, r, local);
        const auto& base = limb.parent < 0 ? params->transform : out[limb.parent].world;
        matrix_multiply(base, local, out[i].world);
        out[i].display_list = d;
        out[i].visible = visible;
    }
}

void host_mesh_draw_params_init(HostMeshDrawParams* params) {
    if (!params) return;
    memset(params, 0, sizeof *params);
    params->pose = -1;
    matrix_identity(params->transform);
    params->near_z = 1.0f;
    params->supersampling = 1;
    params->light_direction[2] = -1.0f;
    params->ambient = 1.0f;
    for (float& m : params->colour_multiplier) m = 1.0f;
}

void host_mesh_matrix_compose(float out[3][4], const float basis[3][3], float scale,
                              const float translation[3]) {
    if (!out || !basis) return;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) out[r][c] = basis[r][c] * scale;
        out[r][3] = translation ? translation[r] : 0.0f;
    }
}

int host_mesh_limb_origin(const HostMeshDrawParams* params, int32_t limb, float out[3]) {
    if (!params || !params->mesh || !out || limb < 0 ||
        static_cast<uint32_t>(limb) >= params->mesh->limb_count)
        return 0;
    HostMeshPlacedLimb* placed = static_cast<HostMeshPlacedLimb*>(
        host_mesh_calloc(params->mesh->limb_count, sizeof(HostMeshPlacedLimb)));
    if (!placed) return 0;
    host_mesh_place_limbs(params->mesh, params, placed);
    for (int k = 0; k < 3; k++) out[k] = placed[limb].world[k][3];
    free(placed);
    return 1;
}

// ---- Drawing -------------------------------------------------------------------------------------

namespace {

// A view-space vertex after shading.
struct ViewVertex {
    float p[3];
    float st[2];
    float colour[4];
};

// A projected vertex in sample space, with 1/z and every attribute over z.
struct RasterVertex {
    float x, y;
    // Formed in float, held in double for the sample loop's double sums.
    double inv_z;
    double st_z[2];
    double colour_z[4];
};

struct Draw {
    const HostMeshDrawParams* params;
    const HostMesh* mesh;
    float near_z;
    float light[3];
    float colour_multiplier[4];
    int32_t x0, y0;  // draw rectangle corner in output pixels
    int32_t q;       // samples per pixel per axis
    int32_t columns, rows;
    float* depth;
    uint32_t* colour;
    uint8_t* coverage;
    HostMeshDrawStats* stats;
};

inline float clamp01(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

inline uint32_t to_byte(float v) {
    float b = v * 255.0f + 0.5f;
    b = b > 0.0f ? b : 0.0f;  // NaN too
    b = b < 255.0f ? b : 255.0f;
    return static_cast<uint32_t>(static_cast<int32_t>(b));
}

inline uint32_t pack(const float c[3], uint32_t alpha_byte) {
    return alpha_byte << 24 | to_byte(c[0]) << 16 | to_byte(c[1]) << 8 | to_byte(c[2]);
}

// byte / 255 for every byte: the same values as the division, without its cost in the sample
// loop (four divisions a texel were a sixth of a textured draw).
struct ByteUnits {
    float v[256];
    constexpr ByteUnits() : v() {
        for (int i = 0; i < 256; i++) v[i] = static_cast<float>(i) / 255.0f;
    }
};
constexpr ByteUnits UNIT;

inline void unpack(uint32_t word, float c[4]) {
    c[0] = UNIT.v[word >> 16 & 0xFF];
    c[1] = UNIT.v[word >> 8 & 0xFF];
    c[2] = UNIT.v[word & 0xFF];
    c[3] = UNIT.v[word >> 24];
}

// floor() as an integer, in two steps the compiler vectorises apart (not together). Texture
// coordinates stay within 1,000,000 texels; anything beyond 2^30 (a plugin's own edit of the
// mesh) is held there.
inline float clamp_index(float v) {
    v = v > -1073741824.0f ? v : -1073741824.0f;  // NaN too
    return v < 1073741824.0f ? v : 1073741824.0f;
}
inline int32_t floor_clamped(float v) {
    const int32_t i = static_cast<int32_t>(v);
    return i - (static_cast<float>(i) > v);
}

// One texel coordinate resolved per axis: wrap, mirror or clamp over the period 2^mask (the
// size when the mask is 0), then limited to the texture.
inline uint32_t resolve(int32_t coord, uint32_t size, uint8_t mode, uint8_t mask) {
    const int32_t last = static_cast<int32_t>(size) - 1;
    if (mode == HOST_MESH_CLAMP) return static_cast<uint32_t>(std::clamp<int32_t>(coord, 0, last));
    const int32_t period = mask ? int32_t{1} << mask : static_cast<int32_t>(size);
    // Periods are mostly powers of two, where a mask gives the non-negative remainder without
    // a division.
    const bool pow2 = (period & (period - 1)) == 0;
    int32_t m;
    if (mode == HOST_MESH_MIRROR) {
        if (pow2) {
            m = coord & (2 * period - 1);
        } else {
            m = coord % (2 * period);
            if (m < 0) m += 2 * period;
        }
        if (m >= period) m = 2 * period - 1 - m;
    } else if (pow2) {
        m = coord & (period - 1);
    } else {
        m = coord % period;
        if (m < 0) m += period;
    }
    return static_cast<uint32_t>(std::min(m, last));
}

// A texture as the sample loop addresses it. Wrapping over a power-of-two period no longer than
// the side (the common case) is one AND; every other case goes through resolve().
struct Sampler {
    const HostMeshTexture* tex;
    int32_t s_and, t_and;  // the AND mask, or -1 for resolve()
};

inline int32_t wrap_and(uint32_t size, uint8_t mode, uint8_t mask) {
    const uint32_t period = mask ? 1u << mask : size;
    if (mode != HOST_MESH_WRAP || (period & (period - 1)) != 0 || period > size) return -1;
    return static_cast<int32_t>(period - 1);
}

inline Sampler make_sampler(const HostMeshTexture* tex) {
    return Sampler{tex, wrap_and(tex->width, tex->s_mode, tex->s_mask),
                   wrap_and(tex->height, tex->t_mode, tex->t_mask)};
}

inline uint32_t texel(const Sampler& smp, int32_t s, int32_t t) {
    const HostMeshTexture& tex = *smp.tex;
    const uint32_t x =
        smp.s_and >= 0 ? static_cast<uint32_t>(s & smp.s_and) : resolve(s, tex.width, tex.s_mode, tex.s_mask);
    const uint32_t y = smp.t_and >= 0 ? static_cast<uint32_t>(t & smp.t_and)
                                      : resolve(t, tex.height, tex.t_mode, tex.t_mask);
    return tex.texels[static_cast<size_t>(y) * tex.width + x];
}

// Edge function of the line A -> B at P, positive to one side. The endpoints are taken in a
// fixed order so that the two triangles sharing an edge get exactly opposite values: a sample
// on the edge is then covered by both, and no sample falls between them.
struct Edge {
    double ox, oy;  // start of the edge in its fixed order
    double dx, dy;
    double sign;
};

inline Edge make_edge(const RasterVertex& a, const RasterVertex& b) {
    const bool swap = b.x < a.x || (b.x == a.x && b.y < a.y);
    const RasterVertex& s = swap ? b : a;
    const RasterVertex& e = swap ? a : b;
    return Edge{s.x, s.y, static_cast<double>(e.x) - s.x, static_cast<double>(e.y) - s.y, swap ? -1.0 : 1.0};
}

// One triangle's constants for its samples.
struct Shader {
    uint32_t flags;
    bool textured;
    Sampler tex;
    double inv_area;
    // Over z at the vertices a, b, c: 1/z, the texture coordinates, the colour.
    double inv_z[3];
    double st_z[2][3];
    double colour_z[4][3];
    float first[4], second[4];
    float alpha_multiplier;
};

// Covered samples gathered from a triangle's rows, shaded together: each stage below is one
// loop over the batch that the compiler turns into vector instructions, and each material flag
// is tested once a batch. Per sample the arithmetic is the same as one sample at a time, in
// the same order and precision, so the pictures do not change. Measured on the 1,000-triangle
// sphere at supersampling 2 (back faces culled): a draw took 24.7 M instructions and about
// 1.95 ms shading one sample at a time, 19.4 M and about 1.25 ms in batches.
constexpr int BATCH = 64;

struct Batch {
    int n;
    size_t index[BATCH];
    double wa[BATCH], wb[BATCH], wc[BATCH];  // edge functions, then barycentric weights
    double w[BATCH];                         // interpolated 1/z
    double zd[BATCH];                        // z
    float z[BATCH];
    float s[BATCH], t[BATCH];      // texture coordinates, then bilinear fractions
    int32_t si[BATCH], ti[BATCH];  // texel at or left of / above the coordinates
    float v[BATCH];                // one interpolated vertex channel
    float rgba[4][BATCH];
    uint32_t texels[4][BATCH];
};

// out = the attribute with these values over z at the vertices, at every sample.
inline void interpolate(const Batch& bt, int n, const double at[3], float* out) {
    for (int i = 0; i < n; i++)
        out[i] = static_cast<float>((bt.wa[i] * at[0] + bt.wb[i] * at[1] + bt.wc[i] * at[2]) * bt.zd[i]);
}

inline void unpack_channel(const uint32_t* words, int n, int shift, float* out) {
    for (int i = 0; i < n; i++) out[i] = static_cast<float>(words[i] >> shift & 0xFF) / 255.0f;
}

constexpr int CHANNEL_SHIFT[4] = {16, 8, 0, 24};  // red, green, blue, alpha

// The texels at (si + ds, ti + dt) for every sample.
void fetch(const Sampler& smp, const Batch& bt, int n, int32_t ds, int32_t dt, uint32_t* out) {
    const HostMeshTexture& tex = *smp.tex;
    if (smp.s_and >= 0 && smp.t_and >= 0) {
        for (int i = 0; i < n; i++) {
            const uint32_t x = static_cast<uint32_t>((bt.si[i] + ds) & smp.s_and);
            const uint32_t y = static_cast<uint32_t>((bt.ti[i] + dt) & smp.t_and);
            out[i] = tex.texels[static_cast<size_t>(y) * tex.width + x];
        }
    } else {
        for (int i = 0; i < n; i++) out[i] = texel(smp, bt.si[i] + ds, bt.ti[i] + dt);
    }
}

void sample_batch(const Sampler& tex, bool bilinear, Batch& bt, int n) {
    if (bilinear) {
        for (int i = 0; i < n; i++) {
            bt.s[i] -= 0.5f;
            bt.t[i] -= 0.5f;
        }
    }
    for (int i = 0; i < n; i++) bt.v[i] = clamp_index(bt.s[i]);
    for (int i = 0; i < n; i++) bt.si[i] = floor_clamped(bt.v[i]);
    for (int i = 0; i < n; i++) bt.v[i] = clamp_index(bt.t[i]);
    for (int i = 0; i < n; i++) bt.ti[i] = floor_clamped(bt.v[i]);
    if (!bilinear) {
        fetch(tex, bt, n, 0, 0, bt.texels[0]);
        for (int k = 0; k < 4; k++) unpack_channel(bt.texels[0], n, CHANNEL_SHIFT[k], bt.rgba[k]);
        return;
    }
    for (int i = 0; i < n; i++) {
        bt.s[i] -= static_cast<float>(bt.si[i]);
        bt.t[i] -= static_cast<float>(bt.ti[i]);
    }
    fetch(tex, bt, n, 0, 0, bt.texels[0]);
    fetch(tex, bt, n, 1, 0, bt.texels[1]);
    fetch(tex, bt, n, 0, 1, bt.texels[2]);
    fetch(tex, bt, n, 1, 1, bt.texels[3]);
    for (int k = 0; k < 4; k++) {
        const int shift = CHANNEL_SHIFT[k];
        float* out = bt.rgba[k];
        for (int i = 0; i < n; i++) {
            const float a = static_cast<float>(bt.texels[0][i] >> shift & 0xFF),
                        b = static_cast<float>(bt.texels[1][i] >> shift & 0xFF);
            const float c = static_cast<float>(bt.texels[2][i] >> shift & 0xFF),
                        d = static_cast<float>(bt.texels[3][i] >> shift & 0xFF);
            const float top = a + (b - a) * bt.s[i];
            const float bottom = c + (d - c) * bt.s[i];
            out[i] = (top + (bottom - top) * bt.t[i]) / 255.0f;
        }
    }
}

void shade_batch(Draw& draw, const Shader& sh, Batch& bt) {
    const uint32_t flags = sh.flags;
    int n = bt.n;
    // 1/z is summed in double: the weights add up to 1 within 1e-16, so a triangle of constant
    // depth gets exactly that depth at every sample, and two such triangles at one depth
    // compare equal (summed in float they fight over the last bit).
    for (int i = 0; i < n; i++) {
        bt.wa[i] *= sh.inv_area;
        bt.wb[i] *= sh.inv_area;
        bt.wc[i] *= sh.inv_area;
        bt.w[i] = bt.wa[i] * sh.inv_z[0] + bt.wb[i] * sh.inv_z[1] + bt.wc[i] * sh.inv_z[2];
        bt.zd[i] = 1.0 / bt.w[i];
    }
    // Samples behind the eye or behind what is drawn leave the batch.
    const bool depth_test = !(flags & HOST_MESH_NO_DEPTH_TEST);
    int m = 0;
    for (int i = 0; i < n; i++) {
        const float z = static_cast<float>(bt.zd[i]);
        const size_t index = bt.index[i];
        const bool keep = (bt.w[i] > 0.0) & (!depth_test | (z <= draw.depth[index]));
        bt.index[m] = index;
        bt.wa[m] = bt.wa[i];
        bt.wb[m] = bt.wb[i];
        bt.wc[m] = bt.wc[i];
        bt.zd[m] = bt.zd[i];
        bt.z[m] = z;
        m += keep;
    }
    n = m;
    if (n == 0) return;

    // Attributes are interpolated in double too: a constant colour or an exact texel coordinate
    // stays exact.
    float* const rgba[4] = {bt.rgba[0], bt.rgba[1], bt.rgba[2], bt.rgba[3]};
    if (sh.textured) {
        interpolate(bt, n, sh.st_z[0], bt.s);
        interpolate(bt, n, sh.st_z[1], bt.t);
        sample_batch(sh.tex, flags & HOST_MESH_BILINEAR, bt, n);
    } else {
        for (int k = 0; k < 4; k++) std::fill(rgba[k], rgba[k] + n, 1.0f);
    }
    if (flags & HOST_MESH_VERTEX_COLOUR) {
        if (flags & HOST_MESH_LIT) {
            // Lit vertices are grey: one interpolation serves red, green and blue alike.
            interpolate(bt, n, sh.colour_z[0], bt.v);
            for (int k = 0; k < 3; k++)
                for (int i = 0; i < n; i++) rgba[k][i] *= bt.v[i];
            interpolate(bt, n, sh.colour_z[3], bt.v);
            for (int i = 0; i < n; i++) rgba[3][i] *= bt.v[i];
        } else {
            for (int k = 0; k < 4; k++) {
                interpolate(bt, n, sh.colour_z[k], bt.v);
                for (int i = 0; i < n; i++) rgba[k][i] *= bt.v[i];
            }
        }
    }
    for (int k = 0; k < 3; k++) {
        float* ch = rgba[k];
        const float first = sh.first[k], second = sh.second[k];
        if (flags & HOST_MESH_COMBINE) {
            // The colour so far chooses between the two material colours.
            for (int i = 0; i < n; i++) ch[i] = second + (first - second) * ch[i];
        } else {
            if (flags & HOST_MESH_FIRST_RGB)
                for (int i = 0; i < n; i++) ch[i] *= first;
            if (flags & HOST_MESH_SECOND_RGB)
                for (int i = 0; i < n; i++) ch[i] *= second;
        }
        const float multiplier = draw.colour_multiplier[k];
        for (int i = 0; i < n; i++) ch[i] = clamp01(ch[i] * multiplier);
    }
    float* const alpha = rgba[3];
    if (flags & HOST_MESH_FIRST_ALPHA)
        for (int i = 0; i < n; i++) alpha[i] *= sh.first[3];
    if (flags & HOST_MESH_SECOND_ALPHA)
        for (int i = 0; i < n; i++) alpha[i] *= sh.second[3];
    for (int i = 0; i < n; i++) alpha[i] *= sh.alpha_multiplier;

    const bool depth_write = !(flags & HOST_MESH_NO_DEPTH_WRITE);
    const bool alpha_test = flags & HOST_MESH_ALPHA_TEST;
    if (!(flags & (HOST_MESH_BLEND | HOST_MESH_ADDITIVE))) {
        // Opaque: a sample is drawn where alpha > 0 (>= 0.5 under the alpha test; NaN neither).
        uint32_t* const words = bt.texels[0];
        for (int i = 0; i < n; i++)
            words[i] =
                0xFF000000u | to_byte(rgba[0][i]) << 16 | to_byte(rgba[1][i]) << 8 | to_byte(rgba[2][i]);
        for (int i = 0; i < n; i++) {
            if (!(alpha_test ? alpha[i] >= 0.5f : alpha[i] > 0.0f)) continue;
            const size_t index = bt.index[i];
            draw.colour[index] = words[i];
            draw.coverage[index] = 1;
            if (depth_write) draw.depth[index] = bt.z[i];
        }
        return;
    }
    for (int i = 0; i < n; i++) {
        // A NaN alpha counts as below 0.
        float a = alpha[i];
        if (!(a >= 0.0f)) {
            if (alpha_test) continue;
            a = 0.0f;
        } else {
            a = std::min(a, 1.0f);
            if (alpha_test && !(a >= 0.5f)) continue;
        }
        const size_t index = bt.index[i];
        const float rgb[3] = {rgba[0][i], rgba[1][i], rgba[2][i]};
        uint32_t& stored = draw.colour[index];
        uint8_t& covered = draw.coverage[index];
        if (covered && (flags & HOST_MESH_ADDITIVE)) {
            float dst[4];
            unpack(stored, dst);
            float out[3];
            for (int k = 0; k < 3; k++) out[k] = std::min(1.0f, rgb[k] * a + dst[k]);
            stored = pack(out, 255);
        } else if (covered && (flags & HOST_MESH_BLEND)) {
            float dst[4];
            unpack(stored, dst);
            float out[3];
            for (int k = 0; k < 3; k++) out[k] = dst[k] + (rgb[k] - dst[k]) * a;
            stored = pack(out, 255);
        } else {
            const uint32_t alpha_byte = to_byte(a);
            if (alpha_byte != 0) {
                stored = pack(rgb, alpha_byte);
                covered = 1;
            }
        }
        if (depth_write) draw.depth[index] = bt.z[i];
    }
}

void shade_vertex(const Draw& draw, const HostMeshMatrix m, const HostMeshVertex& v, bool lit,
                  ViewVertex* out) {
    host_mesh_transform_point(m, v.position, out->p);
    out->st[0] = v.st[0];
    out->st[1] = v.st[1];
    if (lit) {
        const float n0[3] = {v.normal[0] / 127.0f, v.normal[1] / 127.0f, v.normal[2] / 127.0f};
        float n[3];
        for (int r = 0; r < 3; r++) n[r] = m[r][0] * n0[0] + m[r][1] * n0[1] + m[r][2] * n0[2];
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        float f =
            len > 1e-6f ? (n[0] * draw.light[0] + n[1] * draw.light[1] + n[2] * draw.light[2]) / len : 0.0f;
        if (f < 0.0f) f = 0.0f;
        const float intensity = clamp01(f * draw.params->diffuse + draw.params->ambient);
        out->colour[0] = out->colour[1] = out->colour[2] = intensity;
    } else {
        for (int k = 0; k < 3; k++) out->colour[k] = v.colour[k] / 255.0f;
    }
    out->colour[3] = v.colour[3] / 255.0f;
}

// Clips against z >= near; 0, 3 or 4 vertices out.
int clip_near(const ViewVertex in[3], float near_z, ViewVertex out[4]) {
    int n = 0;
    for (int e = 0; e < 3; e++) {
        const ViewVertex& a = in[e];
        const ViewVertex& b = in[(e + 1) % 3];
        const bool a_in = a.p[2] >= near_z, b_in = b.p[2] >= near_z;
        if (a_in) out[n++] = a;
        if (a_in != b_in && n < 4) {
            const float t = (near_z - a.p[2]) / (b.p[2] - a.p[2]);
            ViewVertex& c = out[n++];
            for (int k = 0; k < 3; k++) c.p[k] = a.p[k] + (b.p[k] - a.p[k]) * t;
            for (int k = 0; k < 2; k++) c.st[k] = a.st[k] + (b.st[k] - a.st[k]) * t;
            for (int k = 0; k < 4; k++) c.colour[k] = a.colour[k] + (b.colour[k] - a.colour[k]) * t;
        }
    }
    return n >= 3 ? n : 0;
}

void project(const Draw& draw, const ViewVertex& v, RasterVertex* out) {
    float px = NAN, py = NAN;
    draw.params->projection(draw.params->projection_user, v.p[0], v.p[1], v.p[2], &px, &py);
    out->x = (px - static_cast<float>(draw.x0)) * static_cast<float>(draw.q);
    out->y = (py - static_cast<float>(draw.y0)) * static_cast<float>(draw.q);
    const float inv_z = 1.0f / v.p[2];
    out->inv_z = inv_z;
    for (int k = 0; k < 2; k++) out->st_z[k] = static_cast<float>(v.st[k] * inv_z);
    for (int k = 0; k < 4; k++) out->colour_z[k] = static_cast<float>(v.colour[k] * inv_z);
}

void rasterise(Draw& draw, const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
               const HostMeshMaterial& mat, float alpha_multiplier) {
    const double area = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
                        (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
    if (area == 0.0 || !std::isfinite(area)) return;

    const uint32_t flags = mat.flags;
    const bool reversed = (area < 0.0) != (draw.params->winding_flip != 0);
    const uint32_t cull = flags & (HOST_MESH_CULL_A | HOST_MESH_CULL_B);
    if (cull == (HOST_MESH_CULL_A | HOST_MESH_CULL_B)) return;
    if (cull == HOST_MESH_CULL_A && !reversed) return;
    if (cull == HOST_MESH_CULL_B && reversed) return;

    const double min_x = std::floor(std::min({a.x, b.x, c.x})), max_x = std::ceil(std::max({a.x, b.x, c.x}));
    const double min_y = std::floor(std::min({a.y, b.y, c.y})), max_y = std::ceil(std::max({a.y, b.y, c.y}));
    if (!(max_x >= 0.0) || !(max_y >= 0.0) || !(min_x <= draw.columns - 1) || !(min_y <= draw.rows - 1))
        return;
    const int32_t col0 = static_cast<int32_t>(std::max(0.0, min_x));
    const int32_t col1 = static_cast<int32_t>(std::min<double>(draw.columns - 1, max_x));
    const int32_t row0 = static_cast<int32_t>(std::max(0.0, min_y));
    const int32_t row1 = static_cast<int32_t>(std::min<double>(draw.rows - 1, max_y));
    if (col0 > col1 || row0 > row1) return;
    draw.stats->triangles_rasterised++;

    Shader sh{};
    sh.flags = flags;
    sh.textured = (flags & HOST_MESH_TEXTURED) && mat.texture >= 0;
    if (sh.textured) sh.tex = make_sampler(&draw.mesh->textures[mat.texture]);
    sh.alpha_multiplier = alpha_multiplier;
    for (int k = 0; k < 4; k++) {
        sh.first[k] = mat.first_colour[k] / 255.0f;
        sh.second[k] = mat.second_colour[k] / 255.0f;
    }
    const RasterVertex* v[3] = {&a, &b, &c};
    for (int j = 0; j < 3; j++) {
        sh.inv_z[j] = v[j]->inv_z;
        for (int k = 0; k < 2; k++) sh.st_z[k][j] = v[j]->st_z[k];
        for (int k = 0; k < 4; k++) sh.colour_z[k][j] = v[j]->colour_z[k];
    }

    // Weight of a vertex = the edge function of the opposite edge over |E|, in the orientation
    // that makes E positive.
    const Edge edge_a = make_edge(b, c), edge_b = make_edge(c, a), edge_c = make_edge(a, b);
    const double orient = area > 0.0 ? 1.0 : -1.0;
    sh.inv_area = 1.0 / std::fabs(area);
    const double sign_a = edge_a.sign * orient, sign_b = edge_b.sign * orient, sign_c = edge_c.sign * orient;
    // Within 1e7 of the grid the crossing of each edge with a row is known to far better than a
    // column, so each row is scanned only from one column before the estimated run to one
    // after it (the test per sample still decides); farther out the whole box is scanned.
    const double reach = 1e7;
    const bool estimate = std::fabs(a.x) < reach && std::fabs(b.x) < reach && std::fabs(c.x) < reach &&
                          std::fabs(a.y) < reach && std::fabs(b.y) < reach && std::fabs(c.y) < reach;

    Batch batch;
    batch.n = 0;
    for (int32_t row = row0; row <= row1; row++) {
        const double py = row + 0.5;
        const double ra = edge_a.dx * (py - edge_a.oy);
        const double rb = edge_b.dx * (py - edge_b.oy);
        const double rc = edge_c.dx * (py - edge_c.oy);
        const size_t row_base = static_cast<size_t>(row) * static_cast<size_t>(draw.columns);
        int32_t first_col = col0, last_col = col1;
        if (estimate) {
            // Inside an edge: sign x (r - dy x (px - ox)) >= 0, a bound on px unless dy is 0.
            double lo = -INFINITY, hi = INFINITY;
            bool empty = false;
            auto bound = [&](const Edge& e, double sign, double r) {
                const double k = sign * e.dy, rs = sign * r;
                if (k > 0.0)
                    hi = std::min(hi, e.ox + rs / k);
                else if (k < 0.0)
                    lo = std::max(lo, e.ox + rs / k);
                else if (rs < 0.0)
                    empty = true;
            };
            bound(edge_a, sign_a, ra);
            bound(edge_b, sign_b, rb);
            bound(edge_c, sign_c, rc);
            if (empty || lo > hi + 2.0) continue;
            const double from = std::floor(lo - 0.5) - 1.0, to = std::ceil(hi - 0.5) + 1.0;
            if (from > col0) first_col = from > col1 ? col1 + 1 : static_cast<int32_t>(from);
            if (to < col1) last_col = to < col0 ? col0 - 1 : static_cast<int32_t>(to);
        }
        // Each edge function is monotonic along a row, so the covered samples of a row are one
        // run, from the first covered sample to the next uncovered one.
        bool entered = false, done = false;
        for (int32_t col = first_col; col <= last_col; col++) {
            const double px = col + 0.5;
            const double ea = sign_a * (ra - edge_a.dy * (px - edge_a.ox));
            const double eb = sign_b * (rb - edge_b.dy * (px - edge_b.ox));
            const double ec = sign_c * (rc - edge_c.dy * (px - edge_c.ox));
            const bool covered = (ea >= 0.0) & (eb >= 0.0) & (ec >= 0.0);
            done |= entered & !covered;
            entered |= covered;
            if (done) break;
            const int k = batch.n;
            batch.index[k] = row_base + static_cast<size_t>(col);
            batch.wa[k] = ea;
            batch.wb[k] = eb;
            batch.wc[k] = ec;
            batch.n = k + (covered & !done);
            if (batch.n == BATCH) {
                shade_batch(draw, sh, batch);
                batch.n = 0;
            }
        }
    }
    if (batch.n) shade_batch(draw, sh, batch);
}

// Shades, clips, projects and rasterises one triangle placed by `m`.
void draw_triangle(Draw& draw, const HostMeshMatrix m, const HostMeshTriangle& tri, float alpha_multiplier) {
    const HostMeshMaterial& mat = draw.mesh->materials[tri.material];
    const bool lit = mat.flags & HOST_MESH_LIT;
    ViewVertex view[3], clipped[4];
    for (int k = 0; k < 3; k++) shade_vertex(draw, m, tri.v[k], lit, &view[k]);
    const int n = clip_near(view, draw.near_z, clipped);
    if (n == 0) return;
    RasterVertex r[4];
    for (int k = 0; k < n; k++) project(draw, clipped[k], &r[k]);
    rasterise(draw, r[0], r[1], r[2], mat, alpha_multiplier);
    if (n == 4) rasterise(draw, r[0], r[2], r[3], mat, alpha_multiplier);
}

// Extends the estimate box by the projected vertices of one display list.
void estimate_list(const Draw& draw, const HostMeshMatrix m, const HostMeshDisplayList& list, float box[4]) {
    for (uint32_t t = list.first; t < list.first + list.count; t++) {
        for (const HostMeshVertex& v : draw.mesh->triangles[t].v) {
            float p[3];
            host_mesh_transform_point(m, v.position, p);
            if (p[2] < draw.near_z) p[2] = draw.near_z;
            float px = NAN, py = NAN;
            draw.params->projection(draw.params->projection_user, p[0], p[1], p[2], &px, &py);
            if (!std::isfinite(px) || !std::isfinite(py)) continue;
            box[0] = std::min(box[0], px);
            box[1] = std::min(box[1], py);
            box[2] = std::max(box[2], px);
            box[3] = std::max(box[3], py);
        }
    }
}

bool instance_drawn(const HostMesh* mesh, const HostMeshInstance& inst) {
    return inst.display_list >= 0 && static_cast<uint32_t>(inst.display_list) < mesh->display_list_count;
}

// A colour's four channels (red, green, blue, alpha) in one vector register.
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes unpack_lanes(uint32_t word) {
    return Lanes{UNIT.v[word >> 16 & 0xFF], UNIT.v[word >> 8 & 0xFF], UNIT.v[word & 0xFF],
                 UNIT.v[word >> 24]};
}

inline Lanes broadcast(float v) {
    return Lanes{v, v, v, v};
}

// Averages each pixel's covered samples, weighted by alpha, over the caller's picture. The four
// channels go through each step together; every channel sees the same operations in the same
// order as one at a time.
// One instance per supersampling factor: the sample loops of a pixel are then unrolled.
template <int32_t q>
void resolve_q(Draw& draw, int32_t x1, int32_t y1) {
    const HostMeshDrawParams& p = *draw.params;
    const float samples = static_cast<float>(q * q);
    const bool threshold = p.empty_pixel_threshold != 0;
    const uint8_t* const coverage = draw.coverage;
    const uint32_t* const colour = draw.colour;
    const size_t columns = static_cast<size_t>(draw.columns);
    uint8_t* const base = reinterpret_cast<uint8_t*>(p.colour_buffer);
    HostMeshDrawStats s = *draw.stats;
    for (int32_t y = draw.y0; y < y1; y++) {
        uint8_t* row = base + static_cast<uint64_t>(y) * p.pitch;
        const size_t sy = static_cast<size_t>(y - draw.y0) * q;
        for (int32_t x = draw.x0; x < x1; x++) {
            // Per sample: red, green and blue times alpha, and alpha.
            Lanes sum = broadcast(0.0f);
            const size_t sx = static_cast<size_t>(x - draw.x0) * q;
            for (int32_t j = 0; j < q; j++) {
                const size_t index0 = (sy + j) * columns + sx;
                for (int32_t i = 0; i < q; i++) {
                    if (!coverage[index0 + i]) continue;
                    const Lanes c = unpack_lanes(colour[index0 + i]);
                    sum += c * Lanes{c[3], c[3], c[3], 1.0f};
                }
            }
            const float sum_a = sum[3];
            if (!(sum_a > 0.0f)) continue;
            const Lanes avg = sum / broadcast(sum_a);
            const float u = sum_a / samples;
            uint32_t dest_word;
            memcpy(&dest_word, row + static_cast<size_t>(x) * 4, 4);
            Lanes out;
            if (dest_word == 0 && threshold) {
                if (u < 0.5f) continue;
                out = avg;
            } else {
                const Lanes dest = unpack_lanes(dest_word);
                out = dest + (avg - dest) * broadcast(u);
            }
            const float rgb[3] = {out[0], out[1], out[2]};
            const uint32_t word = pack(rgb, 255);
            memcpy(row + static_cast<size_t>(x) * 4, &word, 4);
            s.pixels_written++;
            s.min_x = std::min(s.min_x, x);
            s.min_y = std::min(s.min_y, y);
            s.max_x = std::max(s.max_x, x);
            s.max_y = std::max(s.max_y, y);
        }
    }
    *draw.stats = s;
}

void resolve(Draw& draw, int32_t x1, int32_t y1) {
    switch (draw.q) {
        case 1: return resolve_q<1>(draw, x1, y1);
        case 2: return resolve_q<2>(draw, x1, y1);
        case 3: return resolve_q<3>(draw, x1, y1);
        default: return resolve_q<4>(draw, x1, y1);
    }
}

}  // namespace

int host_mesh_draw(const HostMeshDrawParams* params) {
    if (!params || !params->mesh || !params->colour_buffer || !params->projection || params->width <= 0 ||
        params->height <= 0 || params->pitch < static_cast<uint64_t>(params->width) * 4)
        return 0;
    const HostMesh* mesh = params->mesh;
    HostMeshDrawStats own_stats;
    HostMeshDrawStats* stats = params->stats ? params->stats : &own_stats;
    *stats = HostMeshDrawStats{0, 0, 0, 0, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

    HostMeshPlacedLimb* placed =
        static_cast<HostMeshPlacedLimb*>(host_mesh_calloc(mesh->limb_count, sizeof(HostMeshPlacedLimb)));
    if (!placed) return 0;
    host_mesh_place_limbs(mesh, params, placed);

    int32_t clip_left = 0, clip_top = 0, clip_right = params->width, clip_bottom = params->height;
    if (params->clip_width >= 1 && params->clip_height >= 1) {
        clip_left = std::max(0, params->clip_x);
        clip_top = std::max(0, params->clip_y);
        clip_right = static_cast<int32_t>(
            std::min<int64_t>(params->width, static_cast<int64_t>(params->clip_x) + params->clip_width));
        clip_bottom = static_cast<int32_t>(
            std::min<int64_t>(params->height, static_cast<int64_t>(params->clip_y) + params->clip_height));
    }
    if (clip_left >= clip_right || clip_top >= clip_bottom) {
        free(placed);
        return 0;
    }

    Draw draw{};
    draw.params = params;
    draw.mesh = mesh;
    draw.stats = stats;
    draw.near_z = params->near_z >= MIN_NEAR ? params->near_z : MIN_NEAR;
    memcpy(draw.light, params->light_direction, sizeof draw.light);
    const float light_len = std::sqrt(draw.light[0] * draw.light[0] + draw.light[1] * draw.light[1] +
                                      draw.light[2] * draw.light[2]);
    if (light_len > 1e-6f)
        for (float& l : draw.light) l /= light_len;
    memcpy(draw.colour_multiplier, params->colour_multiplier, sizeof draw.colour_multiplier);
    const int32_t instance_count =
        params->instances ? std::clamp(params->instance_count, 0, HOST_MESH_MAX_INSTANCES) : 0;

    float box[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (uint32_t i = 0; i < mesh->limb_count; i++) {
        if (!placed[i].visible) continue;
        const HostMeshDisplayList& list = mesh->display_lists[placed[i].display_list];
        if (list.count == 0) continue;
        stats->triangles_considered += static_cast<int32_t>(list.count);
        estimate_list(draw, placed[i].world, list, box);
    }
    for (int32_t k = 0; k < instance_count; k++) {
        const HostMeshInstance& inst = params->instances[k];
        if (!instance_drawn(mesh, inst)) continue;
        const HostMeshDisplayList& list = mesh->display_lists[inst.display_list];
        if (list.count == 0) continue;
        stats->triangles_considered += static_cast<int32_t>(list.count);
        estimate_list(draw, inst.transform, list, box);
    }
    if (stats->triangles_considered == 0 || !std::isfinite(box[0]) || !std::isfinite(box[1]) ||
        !std::isfinite(box[2]) || !std::isfinite(box[3])) {
        free(placed);
        return 0;
    }
    // In double until the rectangle is known to lie within the clip: the box may be far off it.
    const double fx0 = std::max<double>(clip_left, std::floor(box[0]) - 1.0);
    const double fy0 = std::max<double>(clip_top, std::floor(box[1]) - 1.0);
    const double fx1 = std::min<double>(clip_right, std::ceil(box[2]) + 2.0);
    const double fy1 = std::min<double>(clip_bottom, std::ceil(box[3]) + 2.0);
    if (!(fx0 < fx1) || !(fy0 < fy1)) {
        free(placed);
        return 0;
    }
    const int32_t x0 = static_cast<int32_t>(fx0), y0 = static_cast<int32_t>(fy0);
    const int32_t x1 = static_cast<int32_t>(fx1), y1 = static_cast<int32_t>(fy1);

    draw.x0 = x0;
    draw.y0 = y0;
    draw.q = std::clamp(params->supersampling, 1, 4);
    const int64_t columns = static_cast<int64_t>(x1 - x0) * draw.q;
    const int64_t rows = static_cast<int64_t>(y1 - y0) * draw.q;
    if (columns > INT32_MAX || rows > INT32_MAX) {
        free(placed);
        return 0;
    }
    draw.columns = static_cast<int32_t>(columns);
    draw.rows = static_cast<int32_t>(rows);
    const size_t samples = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    // Depth, colour and coverage in one block: one allocation a draw, which the C library also
    // keeps for the next draw instead of returning three blocks to the system and faulting
    // them in again (that cost a third of a 1,000-triangle draw). A sample's colour is read
    // only once its coverage byte is set, so it needs no clearing.
    uint8_t* block = static_cast<uint8_t*>(host_mesh_realloc(nullptr, samples, 9));
    if (!block) {
        free(placed);
        return 0;
    }
    draw.depth = reinterpret_cast<float*>(block);
    draw.colour = reinterpret_cast<uint32_t*>(block + samples * 4);
    draw.coverage = block + samples * 8;
    std::fill(draw.depth, draw.depth + samples, INFINITY);
    memset(draw.coverage, 0, samples);

    for (uint32_t i = 0; i < mesh->limb_count; i++) {
        if (!placed[i].visible) continue;
        stats->limbs_drawn++;
        const HostMeshDisplayList& list = mesh->display_lists[placed[i].display_list];
        for (uint32_t t = list.first; t < list.first + list.count; t++)
            draw_triangle(draw, placed[i].world, mesh->triangles[t], params->colour_multiplier[3]);
    }
    for (int32_t k = 0; k < instance_count; k++) {
        const HostMeshInstance& inst = params->instances[k];
        if (!instance_drawn(mesh, inst)) continue;
        const HostMeshDisplayList& list = mesh->display_lists[inst.display_list];
        for (uint32_t t = list.first; t < list.first + list.count; t++)
            draw_triangle(draw, inst.transform, mesh->triangles[t],
                          params->colour_multiplier[3] * inst.alpha);
    }

    resolve(draw, x1, y1);
    free(block);
    free(placed);
    return stats->pixels_written;
}
