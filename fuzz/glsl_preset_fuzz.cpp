// A shader preset (".glslp") as a user may have written or downloaded it, read as the OpenGL
// backend reads it before any GL object is made: the chain that comes back stays within its
// bounds (1 to 20 passes, at most 10 lookup textures, a bounded parameter list), every text it
// keeps is terminated, and reading the same text again gives the same chain.
//
// Input: the text of the preset.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/glsl_shader.h"
#include "platform/platform_gl.h"

namespace {

std::string describe(const GlslShader* chain) {
    if (!chain) return "none";
    std::string out = std::to_string(chain->pass_count);
    for (int i = 1; i <= chain->pass_count; i++) {
        const GlslPass& p = chain->passes[i];
        out += "|" + std::string(p.path ? p.path : "-") + "," + std::to_string(p.scale_type_x) + "," +
               std::to_string(p.scale_type_y) + "," + std::to_string(p.wrap_mode) + "," +
               std::to_string(p.filter) + "," + std::to_string(p.frame_count_mod);
    }
    for (const GlslTexture* t = chain->textures; t; t = t->next) out += "|T" + std::string(t->name);
    for (const GlslParam* p = chain->params; p; p = p->next) out += "|P" + std::string(p->name);
    return out;
}

bool known_wrap(uint32_t mode) {
    return mode == GL_REPEAT || mode == GL_CLAMP_TO_EDGE || mode == 0x2900 || mode == GL_CLAMP_TO_BORDER;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string describe_first;
    for (int round = 0; round < 2; round++) {
        std::vector<char> text(data, data + size);
        text.push_back(0);
        FuzzGuard guard(64 * 1024 + size * 4);
        GlslShader* chain = GlslShader_ParsePreset("fuzz.glslp", text.data());
        if (chain) {
            FUZZ_CHECK(chain->pass_count >= 1 && chain->pass_count <= GLSL_MAX_PASSES);
            FUZZ_CHECK(chain->texture_count <= GLSL_MAX_TEXTURES);
            FUZZ_CHECK(chain->param_count <= GLSL_MAX_PARAMS);
            for (int i = 1; i <= chain->pass_count; i++) {
                const GlslPass& p = chain->passes[i];
                FUZZ_CHECK(p.scale_type_x <= GLSL_SCALE_ABSOLUTE && p.scale_type_y <= GLSL_SCALE_ABSOLUTE);
                FUZZ_CHECK(known_wrap(p.wrap_mode));
                FUZZ_CHECK(p.filter == 0 || p.filter == GL_NEAREST || p.filter == GL_LINEAR);
                FUZZ_CHECK(p.program == 0 && p.framebuffer == 0 && p.output.name == 0);
            }
            int textures = 0;
            for (const GlslTexture* t = chain->textures; t; t = t->next) {
                FUZZ_CHECK(t->name && t->name[0]);
                FUZZ_CHECK(known_wrap(t->wrap_mode));
                textures++;
            }
            FUZZ_CHECK(textures == chain->texture_count);
        }
        const std::string d = describe(chain);
        GlslShader_Destroy(chain);
        if (round == 0) {
            describe_first = d;
        } else {
            FUZZ_CHECK(d == describe_first);
        }
    }
    return 0;
}
