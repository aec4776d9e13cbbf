// A shader preset (".glslp") as a user may have written or downloaded it, with the shader files
// its passes name, read as the OpenGL backend reads them before any GL object is made: the chain
// that comes back stays within its bounds (1 to 20 passes, at most 10 lookup textures, a bounded
// parameter list), every text it keeps is terminated, the passes' sources with their #include
// files read in place stay within the files and bytes one preset may read however the includes
// fan out, and reading the same files again gives the same chain and sources.
//
// Input: the text of the preset, then, separated by lines "--8<--", the texts of the files
// "a.glsl" ... "h.glsl", "sub/i.inc" and "sub/j.inc" beside it, which its passes and their
// #include lines may name.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/glsl_shader.h"
#include "platform/platform_gl.h"

namespace {

const char* const NAMES[] = {"a.glsl", "b.glsl", "c.glsl", "d.glsl",    "e.glsl",
                             "f.glsl", "g.glsl", "h.glsl", "sub/i.inc", "sub/j.inc"};

// Each pass's source as read, with whether it could be; reading stops where the loader stops.
std::vector<std::string> read_sources(GlslShader* chain, const std::string& preset_path, size_t preset_size) {
    std::vector<std::string> sources;
    // The loader counts the preset's own file first.
    GlslReadBudget budget = {preset_path.c_str(), 1, preset_size, false};
    ByteArray text = {};
    for (int i = 1; i <= chain->pass_count; i++) {
        const int32_t files_before = budget.files;
        const uint64_t bytes_before = budget.bytes;
        const bool read = GlslShader_ReadPassSource(chain, i, preset_path.c_str(), &budget, &text);
        FUZZ_CHECK(budget.files <= GLSL_MAX_PRESET_FILES && budget.bytes <= GLSL_MAX_PRESET_BYTES);
        FUZZ_CHECK(!read || !budget.refused);
        // Each line read comes out once, with a line end the last line of a file may lack.
        FUZZ_CHECK(text.size <=
                   (budget.bytes - bytes_before) + static_cast<uint64_t>(budget.files - files_before));
        sources.push_back(std::string(read ? "+" : "-") +
                          std::string(reinterpret_cast<const char*>(text.data), text.size));
        if (!read) break;
    }
    ByteArray_Destroy(&text);
    return sources;
}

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
    const std::vector<std::string> texts = fuzz_split(data, size, "\n--8<--\n");
    fuzz_temp_clear();
    for (size_t i = 1; i < texts.size() && i <= sizeof NAMES / sizeof NAMES[0]; i++)
        FUZZ_CHECK(fuzz_write_file(fuzz_temp_path(NAMES[i - 1]), texts[i].data(), texts[i].size()));
    const std::string preset_path = fuzz_temp_path("fuzz.glslp");
    std::string describe_first;
    std::vector<std::string> sources_first;
    for (int round = 0; round < 2; round++) {
        std::vector<char> text(texts[0].begin(), texts[0].end());
        text.push_back(0);
        GlslShader* chain = nullptr;
        {
            FuzzGuard guard(64 * 1024 + size * 4);
            chain = GlslShader_ParsePreset(preset_path.c_str(), text.data());
        }
        std::vector<std::string> sources;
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
            // However the includes fan out, the sources stay within the bytes one preset may read
            // (and the text buffer's growth beyond them).
            FuzzGuard guard(2 * GLSL_MAX_PRESET_BYTES + (1u << 20));
            sources = read_sources(chain, preset_path, texts[0].size());
            FUZZ_CHECK(chain->param_count <= GLSL_MAX_PARAMS);
        }
        const std::string d = describe(chain);
        GlslShader_Destroy(chain);
        if (round == 0) {
            describe_first = d;
            sources_first = sources;
        } else {
            FUZZ_CHECK(d == describe_first);
            FUZZ_CHECK(sources == sources_first);
        }
    }
    return 0;
}
