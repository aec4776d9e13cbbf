// Guards the shader presets against keys read wrongly or silently (case, numbering, order, bad
// numbers), passes that do not draw what their shaders say, parameters not clamped into their
// range, history textures handed out in the wrong order, a preset or shader that recursed without
// end through #include (it used to), includes that fanned out to gigabytes and framebuffers that
// took gigabytes, failed to allocate or were incomplete without a word (they used to), pass counts
// out of range said as unreadable files (they used to be), and lookup images whose dimensions
// were believed.
#include "host/glsl_shader.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "host/gl_window_fixture.h"
#include "host/opengl.h"
#include "platform/platform_diag.h"
#include "platform/platform_gl.h"
#include "shell/image_fixture.h"

namespace {

void write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// `stem`0.glsl .. `stem``depth`.glsl, each including the next `width` times; the last is a
// comment. `head` starts the first one and `tail` ends it.
void write_fanout(const std::string& stem, int width, int depth, const std::string& head = "",
                  const std::string& tail = "") {
    for (int level = 0; level <= depth; level++) {
        std::string text = (level == 0 ? head : "") + "// " + stem + std::to_string(level) + "\n";
        for (int n = 0; level < depth && n < width; n++)
            text += "#include \"" + stem + std::to_string(level + 1) + ".glsl\"\n";
        write_file(stem + std::to_string(level) + ".glsl", level == 0 ? text + tail : text);
    }
}

// ---- reading presets ----------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    std::string text;
    bool chain;           // a chain comes back
    const char* message;  // a line containing this is reported ("" none expected)
    std::function<void(const GlslShader&)> check;
};

TEST(GlslPreset, ReadsKeysAsWritten) {
    const ParseCase cases[] = {
        {"first key not shaders", "# comment\n\nscale0 = 2\nshaders = 1\n", false,
         "test.glslp:3: Expecting 'shaders'", nullptr},
        {"empty file", "", false, "Unable to read file", nullptr},
        {"value compared without case", "shaders = 1\nscale_type0 = Viewport\n", true, "",
         [](const GlslShader& c) {
             EXPECT_EQ(c.passes[1].scale_type_x, GLSL_SCALE_VIEWPORT);
             EXPECT_EQ(c.passes[1].scale_type_y, GLSL_SCALE_VIEWPORT);
         }},
        {"key compared with case", "shaders = 1\nScale_type0 = viewport\n", true,
         "test.glslp:2: Unknown key 'Scale_type0'",
         [](const GlslShader& c) { EXPECT_EQ(c.passes[1].scale_type_x, GLSL_SCALE_UNSET); }},
        {"pass number past the count", "shaders = 2\nfilter_linear5 = true\nfilter_linear1 = true\n", true,
         "test.glslp:2: Unknown key 'filter_linear5'",
         [](const GlslShader& c) {
             EXPECT_EQ(c.passes[2].filter, static_cast<uint32_t>(GL_LINEAR));
             EXPECT_EQ(c.passes[1].filter, 0u);
         }},
        {"line without '='", "shaders = 1\njust words\nshader0 = a.glsl\n", true,
         "test.glslp:2: Expecting key=value",
         [](const GlslShader& c) { EXPECT_STREQ(c.passes[1].path, "a.glsl"); }},
        {"quoted value", "shaders = 1\nshader0 = \"my shaders/a.glsl\" # note\n", true, "",
         [](const GlslShader& c) { EXPECT_STREQ(c.passes[1].path, "my shaders/a.glsl"); }},
        {"quote never closed", "shaders = 1\nshader0 = \"open a.glsl\n", true, "",
         [](const GlslShader& c) { EXPECT_STREQ(c.passes[1].path, "open a.glsl"); }},
        {"scales and types per axis",
         "shaders = 2\nscale0 = 2.5\nscale_x1 = 3\nscale_y1 = 0.5\nscale_type_x1 = absolute\nscale_type_y1 = "
         "source\n",
         true, "",
         [](const GlslShader& c) {
             EXPECT_FLOAT_EQ(c.passes[1].scale_x, 2.5f);
             EXPECT_FLOAT_EQ(c.passes[1].scale_y, 2.5f);
             EXPECT_FLOAT_EQ(c.passes[2].scale_x, 3.0f);
             EXPECT_FLOAT_EQ(c.passes[2].scale_y, 0.5f);
             EXPECT_EQ(c.passes[2].scale_type_x, GLSL_SCALE_ABSOLUTE);
             EXPECT_EQ(c.passes[2].scale_type_y, GLSL_SCALE_SOURCE);
         }},
        {"number that is not a number", "shaders = 1\nscale0 = big\nframe_count_mod0 = 3x\n", true,
         "test.glslp:2: 'big' is not a number for 'scale0'",
         [](const GlslShader& c) {
             EXPECT_FLOAT_EQ(c.passes[1].scale_x, 1.0f);
             EXPECT_EQ(c.passes[1].frame_count_mod, 0);
         }},
        {"wrap modes",
         "shaders = 4\nwrap_mode0 = REPEAT\nwrap_mode1 = clamp_to_edge\nwrap_mode2 = clamp\nwrap_mode3 = x\n",
         true, "",
         [](const GlslShader& c) {
             EXPECT_EQ(c.passes[1].wrap_mode, static_cast<uint32_t>(GL_REPEAT));
             EXPECT_EQ(c.passes[2].wrap_mode, static_cast<uint32_t>(GL_CLAMP_TO_EDGE));
             // The legacy GL_CLAMP (0x2900), which the core profile refuses, becomes the edge.
             EXPECT_EQ(c.passes[3].wrap_mode, static_cast<uint32_t>(GL_CLAMP_TO_EDGE));
             EXPECT_EQ(c.passes[4].wrap_mode, static_cast<uint32_t>(GL_CLAMP_TO_BORDER));
         }},
        {"flags, modulus and alias",
         "shaders = 1\nmipmap_input0 = true\nfloat_framebuffer0 = 1\nsrgb_framebuffer0 = false\n"
         "frame_count_mod0 = 4\nalias0 = first\n",
         true, "",
         [](const GlslShader& c) {
             EXPECT_EQ(c.passes[1].mipmap_input, 1);
             EXPECT_EQ(c.passes[1].float_framebuffer, 1);
             EXPECT_EQ(c.passes[1].srgb_framebuffer, 0);
             EXPECT_EQ(c.passes[1].frame_count_mod, 4);
         }},
        {"lookup textures",
         "shaders = 1\ntextures = lut; mask\nlut = lut.png\nlut_linear = true\nlut_mipmap = "
         "1\nmask_wrap_mode = repeat\n"
         "textures = other\n",
         true, "test.glslp:7: Unknown key 'textures'",
         [](const GlslShader& c) {
             ASSERT_EQ(c.texture_count, 2);
             EXPECT_STREQ(c.textures->name, "lut");
             EXPECT_STREQ(c.textures->path, "lut.png");
             EXPECT_EQ(c.textures->filter, static_cast<uint32_t>(GL_LINEAR));
             EXPECT_EQ(c.textures->mipmap, 1);
             EXPECT_STREQ(c.textures->next->name, "mask");
             EXPECT_EQ(c.textures->next->path, nullptr);
             EXPECT_EQ(c.textures->next->wrap_mode, static_cast<uint32_t>(GL_REPEAT));
         }},
        {"at most ten lookup textures", "shaders = 1\ntextures = a;b;c;d;e;f;g;h;i;j;k;l\n", true, "",
         [](const GlslShader& c) { EXPECT_EQ(c.texture_count, GLSL_MAX_TEXTURES); }},
        {"parameters", "shaders = 1\nparameters = GAIN;BIAS\nGAIN = 2.0\nBIAS = x\n", true,
         "'x' is not a number for 'BIAS'",
         [](const GlslShader& c) {
             ASSERT_EQ(c.param_count, 2);
             EXPECT_FLOAT_EQ(c.params->value, 2.0f);
             EXPECT_EQ(c.params->set_by_preset, 1);
             EXPECT_EQ(c.params->next->set_by_preset, 0);
         }},
        {"bytes that are not UTF-8", "shaders = 1\n\xff\xfe\x80 = \xc3\x28\n", true,
         "Unknown key '\xff\xfe\x80'", nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformDiagCapture capture;
        std::string text = c.text;
        GlslShader* chain = GlslShader_ParsePreset("test.glslp", text.data());
        EXPECT_EQ(chain != nullptr, c.chain);
        if (c.message[0]) {
            EXPECT_EQ(capture.count_containing(c.message), 1u);
        } else {
            EXPECT_TRUE(capture.lines().empty()) << capture.lines()[0].text;
        }
        if (chain && c.check) c.check(*chain);
        GlslShader_Destroy(chain);
    }
}

// A pass count outside 1 to 20, or not a number, is said as such with the file and the line,
// and nothing more: the file was read. (It used to be reported as a file that could not be read.)
TEST(GlslPreset, PassCountOutsideItsRangeIsSaidWithItsLine) {
    struct Case {
        const char* text;
        const char* line;  // the one line said
    };
    const Case cases[] = {
        {"shaders = 0\nshader0 = a.glsl\n",
         "test.glslp:1: '0' is not a pass count from 1 to 20 for 'shaders'; the preset is not used"},
        {"# twenty-one\n\nshaders = 21\n",
         "test.glslp:3: '21' is not a pass count from 1 to 20 for 'shaders'; the preset is not used"},
        {"shaders = two\n",
         "test.glslp:1: 'two' is not a pass count from 1 to 20 for 'shaders'; the preset is not used"},
        {"shaders = \"-3\"\n",
         "test.glslp:1: '-3' is not a pass count from 1 to 20 for 'shaders'; the preset is not used"},
        {"shaders = 4294967297\n",
         "test.glslp:1: '4294967297' is not a pass count from 1 to 20 for 'shaders'; the preset is not used"},
        {"shaders = 2.0\n",
         "test.glslp:1: '2.0' is not a pass count from 1 to 20 for 'shaders'; the preset is not used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PlatformDiagCapture capture;
        std::string text = c.text;
        GlslShader* chain = GlslShader_ParsePreset("test.glslp", text.data());
        EXPECT_EQ(chain, nullptr);
        EXPECT_EQ(capture.texts("glsl"), std::vector<std::string>{c.line});
        GlslShader_Destroy(chain);
    }
}

// A preset of 10 MB is read through, with its lists bounded.
TEST(GlslPreset, HugePresetIsReadWithBoundedLists) {
    std::string text = "shaders = 1\nparameters = ";
    for (int i = 0; i < 600000; i++) text += "P" + std::to_string(i) + ";";
    text += "\n";
    while (text.size() < 10u << 20) text += "P17 = 0.25\n";
    PlatformDiagCapture capture;
    GlslShader* chain = GlslShader_ParsePreset("huge.glslp", text.data());
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->param_count, GLSL_MAX_PARAMS);
    EXPECT_FLOAT_EQ(chain->params->next->next->next->next->next->next->next->next->next->next->next->next
                        ->next->next->next->next->next->value,
                    0.25f);
    EXPECT_TRUE(capture.lines().empty());
    GlslShader_Destroy(chain);
}

// ---- shader files --------------------------------------------------------------------------------

// A file that includes itself is refused at the second visit; a chain of includes deeper than the
// bound stops there; a missing include is reported. What can be read is kept.
TEST(GlslShaderFile, IncludesAreBoundedAndCyclesRefused) {
    ScopedTestFolder folder("glsl_include");
    write_file("self.glsl", "// self\n#include \"self.glsl\"\nvoid f() {}\n");
    for (int i = 0; i < 20; i++) {
        write_file("inc" + std::to_string(i) + ".glsl",
                   "// level " + std::to_string(i) + "\n#include inc" + std::to_string(i + 1) + ".glsl\n");
    }
    write_file("missing.glsl", "#include \"sub/none.glsl\"\nint x;\n");
    write_file("pair_a.glsl", "// a\n#include pair_b.glsl\n");
    write_file("pair_b.glsl", "// b\n#include pair_a.glsl\n");
    struct Case {
        const char* file;
        const char* text;     // what is read, in order
        const char* message;  // reported once
    };
    std::string deep;
    for (int i = 0; i <= GLSL_MAX_INCLUDE_DEPTH; i++) deep += "// level " + std::to_string(i) + "\n";
    const Case cases[] = {
        {"self.glsl", "// self\nvoid f() {}\n", "refusing to #include 'self.glsl' inside itself"},
        {"inc0.glsl", deep.c_str(), "#include nested more than 16 deep"},
        {"missing.glsl", "int x;\n", "Unable to read file 'sub/none.glsl'"},
        {"pair_a.glsl", "// a\n// b\n", "refusing to #include 'pair_a.glsl' inside itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PlatformDiagCapture capture;
        GlslShader* chain = GlslShader_SingleFile(c.file);
        ByteArray text = {};
        EXPECT_TRUE(GlslShader_ReadShaderFile(chain, c.file, &text));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data), text.size), c.text);
        EXPECT_EQ(capture.count_containing(c.message), 1u);
        ByteArray_Destroy(&text);
        GlslShader_Destroy(chain);
    }
}

// A tree of includes past the files or the bytes one preset may read is refused at the read that
// would go past, naming the cap, however little of it is read by then; a tree of exactly the
// files allowed is read whole. (Each file used to be read every time it was named.)
TEST(GlslShaderFile, IncludesPastThePresetCapsAreRefused) {
    ScopedTestFolder folder("glsl_include_caps");
    write_fanout("fan", 5, 4);  // 1 + 5 + 25 + 125 + 625 files to read
    std::string mib;
    while (mib.size() < (1u << 20)) mib += "// a line of a large include, as long as most lines are\n";
    write_file("mib.glsl", mib);
    std::string many, fits, fits_text = "// fits\n";
    for (int n = 0; n < 20; n++) many += "#include mib.glsl\n";
    write_file("many.glsl", many);
    write_file("leaf.glsl", "// leaf\n");
    fits = fits_text;
    for (int n = 0; n < 255; n++) {
        fits += "#include leaf.glsl\n";
        fits_text += "// leaf\n";
    }
    write_file("fits.glsl", fits);
    struct Case {
        const char* file;
        bool read;
        const char* message;  // reported once ("" none)
    };
    const Case cases[] = {
        {"fan0.glsl", false,
         "fan3.glsl:5: Not reading 'fan4.glsl': one shader preset reads at most 256 files"},
        {"many.glsl", false, "many.glsl:16: Not reading 'mib.glsl': one shader preset reads at most 16 MiB"},
        {"fits.glsl", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PlatformDiagCapture capture;
        GlslShader* chain = GlslShader_SingleFile(c.file);
        ByteArray text = {};
        EXPECT_EQ(GlslShader_ReadShaderFile(chain, c.file, &text), c.read);
        if (c.message[0]) {
            EXPECT_EQ(capture.count_containing(c.message), 1u);
            EXPECT_EQ(capture.lines().size(), 1u) << "nothing more is read or said";
        } else {
            EXPECT_TRUE(capture.lines().empty()) << capture.lines()[0].text;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data), text.size), fits_text);
        }
        ByteArray_Destroy(&text);
        GlslShader_Destroy(chain);
    }
}

// ---- rendering through presets -------------------------------------------------------------------

// One source for both stages; `body` is the fragment stage's main.
std::string pass_source(const std::string& declarations, const std::string& body,
                        const char* version = "#version 330 core\n") {
    return std::string(version) +
           "#if defined(VERTEX)\n"
           "in vec2 VertexCoord; in vec2 TexCoord; uniform mat4 MVPMatrix; out vec2 vTex;\n"
           "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); vTex = TexCoord; }\n"
           "#elif defined(FRAGMENT)\n"
           "in vec2 vTex; out vec4 FragColor; uniform sampler2D Texture;\n" +
           declarations + "\nvoid main() { " + body + " }\n#endif\n";
}

const char* const kInvert = "vec4 c = texture(Texture, vTex); FragColor = vec4(1.0 - c.rgb, 1.0);";

uint32_t invert(uint32_t p) {
    return ~p & 0xFFFFFFu;
}

class GlslRender : public GlWindowFixture {
   protected:
    // Starts the backend in a 40 × 30 window with the preset at `path` (8:7 square pixels: the
    // picture is 40 × 20 between borders of 5 rows).
    bool start(const std::string& path) {
        m_preset = path;
        g_config.shader = m_preset.c_str();
        g_config.display_aspect = 1;
        return open_window(40, 30);
    }
    std::vector<uint32_t> draw_and_read(const GlTestFrame& frame) {
        draw(frame);
        int W = 0, H = 0;
        return read_back(&W, &H);
    }
    std::string m_preset;
};

TEST_F(GlslRender, InvertPassMatchesItsModel) {
    ScopedTestFolder folder("glsl_invert");
    write_file("invert.glsl", pass_source("", kInvert));
    write_file("invert.glslp", "shaders = 1\nshader0 = invert.glsl\n");
    ASSERT_TRUE(start(folder.path() + "/invert.glslp"));
    ASSERT_NE(OpenGLRenderer_Chain(), nullptr);
    const GlTestFrame frame = gl_test_pattern(8, 4);
    const std::vector<uint32_t> got = draw_and_read(frame);
    std::vector<uint32_t> want = model(frame, 40, 30);
    int32_t rect[4];
    RendererAspectFit(8, 4, 40, 30, rect);
    // Only the viewport rectangle is drawn by the pass; the border stays black.
    for (int row = 5; row < 25; row++) {
        for (int x = 0; x < 40; x++) want[row * 40 + x] = invert(want[row * 40 + x]);
    }
    EXPECT_EQ(gl_first_difference(got, want, 40), "");
}

// Two passes: the first at the viewport's size multiplies by a colour of a lookup PNG written
// here; the second swaps red and blue. The read-back equals the same arithmetic done here.
TEST_F(GlslRender, TwoPassesWithLookupTextureMatchTheirModel) {
    ScopedTestFolder folder("glsl_two_pass");
    const uint8_t lut[2 * 1 * 3] = {255, 128, 64, 0, 0, 0};  // the first texel is the colour used
    ASSERT_TRUE(stbi_write_png("lut.png", 2, 1, 3, lut, 6));
    write_file("tint.glsl", pass_source("uniform sampler2D Lut;",
                                        "vec3 t = texture(Lut, vec2(0.25, 0.5)).rgb; "
                                        "FragColor = vec4(texture(Texture, vTex).rgb * t, 1.0);"));
    write_file("swap.glsl", pass_source("", "FragColor = vec4(texture(Texture, vTex).bgr, 1.0);"));
    write_file("two.glslp",
               "shaders = 2\nshader0 = tint.glsl\nscale_type0 = viewport\nshader1 = swap.glsl\n"
               "textures = Lut\nLut = lut.png\n");
    ASSERT_TRUE(start(folder.path() + "/two.glslp"));
    const GlslShader* chain = OpenGLRenderer_Chain();
    ASSERT_NE(chain, nullptr);
    const GlTestFrame frame = gl_test_pattern(8, 4);
    const std::vector<uint32_t> got = draw_and_read(frame);
    EXPECT_EQ(chain->passes[1].output.width, 40);  // viewport scale 1.0
    EXPECT_EQ(chain->passes[1].output.height, 20);
    std::vector<uint32_t> want = model(frame, 40, 30);
    for (int row = 5; row < 25; row++) {
        for (int x = 0; x < 40; x++) {
            const uint32_t p = want[row * 40 + x];
            const uint32_t r = ((p >> 16) & 0xFF) * 255 / 255, g = ((p >> 8) & 0xFF) * 128 / 255,
                           b = (p & 0xFF) * 64 / 255;
            want[row * 40 + x] = b << 16 | g << 8 | r;
        }
    }
    EXPECT_EQ(gl_first_difference(got, want, 40, 1), "");
}

// Each way a pass may store its output or read its input keeps a copy pass's picture (sRGB
// storage within its rounding), with calls the core profile accepts.
TEST_F(GlslRender, PassOptionsKeepThePicture) {
    ScopedTestFolder folder("glsl_options");
    write_file("copy.glsl", pass_source("uniform int FrameCount; uniform vec2 OutputSize;",
                                        "FragColor = vec4(texture(Texture, vTex).rgb, 1.0);"));
    struct Case {
        const char* name;
        const char* keys;  // of pass 0; pass 1 copies to the window
        int tolerance;
    };
    const Case cases[] = {
        {"plain", "", 0},
        {"float framebuffer", "float_framebuffer0 = true\n", 0},
        {"sRGB framebuffer", "srgb_framebuffer0 = true\n", 2},
        {"mipmapped input", "mipmap_input1 = true\nfilter_linear1 = false\n", 0},
        {"source scale and repeat",
         "scale_type0 = source\nscale0 = 5.0\nwrap_mode1 = repeat\nframe_count_mod0 = 2\n", 0},
        {"absolute size", "scale_type0 = absolute\nscale_x0 = 16\nscale_y0 = 8\n", 0},
    };
    const GlTestFrame frame = gl_test_pattern(8, 4);
    ASSERT_TRUE(start(""));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "options" + std::to_string(n++) + ".glslp";
        write_file(name, std::string("shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\n") + c.keys);
        m_preset = folder.path() + "/" + name;
        g_config.shader = m_preset.c_str();
        PlatformDiagCapture capture;
        m_funcs.Reconfigure();
        ASSERT_NE(OpenGLRenderer_Chain(), nullptr);
        EXPECT_TRUE(capture.lines().empty()) << capture.lines()[0].text;
        for (int frame_no = 0; frame_no < 2; frame_no++) {
            const std::vector<uint32_t> got = draw_and_read(frame);
            EXPECT_EQ(gl_first_difference(got, model(frame, 40, 30), 40, c.tolerance), "");
        }
    }
}

// A #pragma parameter with initial 0.5 and maximum 1.0, set to 2.0 by the preset, ends at 1.0:
// the pass draws grey of half its value.
TEST_F(GlslRender, ParameterIsClampedToItsMaximum) {
    ScopedTestFolder folder("glsl_param");
    write_file("gain.glsl",
               "#pragma parameter GAIN \"Gain of the grey\" 0.5 0.0 1.0\n" +
                   pass_source("uniform float GAIN;", "FragColor = vec4(vec3(GAIN * 0.5), 1.0);"));
    write_file("gain.glslp", "shaders = 1\nshader0 = gain.glsl\nparameters = GAIN\nGAIN = 2.0\n");
    ASSERT_TRUE(start(folder.path() + "/gain.glslp"));
    const GlslShader* chain = OpenGLRenderer_Chain();
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->param_count, 1);
    EXPECT_FLOAT_EQ(chain->params->value, 1.0f);
    EXPECT_FLOAT_EQ(chain->params->maximum, 1.0f);
    const std::vector<uint32_t> got = draw_and_read(gl_test_solid(8, 4, 0xFF000000u));
    EXPECT_NEAR(static_cast<int>(got[15 * 40 + 20] & 0xFF), 128, 1);
}

// A pass that shows PrevTexture shows the previous frame's colour; with history depth 1 the
// backend gets a fresh texture back after the first frame and its first texture after the second.
TEST_F(GlslRender, HistoryShowsThePreviousFrame) {
    ScopedTestFolder folder("glsl_history");
    write_file("prev.glsl",
               pass_source("uniform sampler2D PrevTexture;", "FragColor = texture(PrevTexture, vTex);"));
    write_file("prev.glslp", "shaders = 1\nshader0 = prev.glsl\n");
    ASSERT_TRUE(start(folder.path() + "/prev.glslp"));
    const GlslShader* chain = OpenGLRenderer_Chain();
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->history_depth, 1);
    const uint32_t colours[] = {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u};
    const uint32_t first_texture = OpenGLRenderer_FrameTexture()->name;
    for (int n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        const std::vector<uint32_t> got = draw_and_read(gl_test_solid(8, 4, colours[n]));
        const GlTextureRecord* handed = OpenGLRenderer_FrameTexture();
        if (n == 0) {
            EXPECT_NE(handed->name, first_texture);
            EXPECT_EQ(handed->width, 0) << "a fresh texture without an image";
        } else {
            EXPECT_EQ(got[15 * 40 + 20], colours[n - 1] & 0xFFFFFFu);
            if (n == 1) {
                EXPECT_EQ(handed->name, first_texture);
            }
        }
    }
}

// A ".glsl" file is a one-pass preset; its own #version line stays first, and without one the
// stage starts with "#version 330".
TEST_F(GlslRender, SingleFileKeepsOrSuppliesTheVersionLine) {
    ScopedTestFolder folder("glsl_single");
    write_file("own.glsl",
               pass_source("", std::string("\n#if __VERSION__ != 410\n#error lost\n#endif\n") + kInvert,
                           "#version 410 core\n"));
    write_file(
        "none.glsl",
        pass_source("", std::string("\n#if __VERSION__ != 330\n#error wrong\n#endif\n") + kInvert, ""));
    const GlTestFrame frame = gl_test_solid(8, 4, 0xFF204080u);
    for (const char* file : {"own.glsl", "none.glsl"}) {
        SCOPED_TRACE(file);
        PlatformDiagCapture capture;
        if (!m_started) {
            ASSERT_TRUE(start(folder.path() + "/" + file));
        } else {
            m_preset = folder.path() + "/" + file;
            g_config.shader = m_preset.c_str();
            m_funcs.Reconfigure();
        }
        EXPECT_NE(OpenGLRenderer_Chain(), nullptr);
        EXPECT_EQ(capture.count_containing("Error"), 0u);
        const std::vector<uint32_t> got = draw_and_read(frame);
        EXPECT_EQ(got[15 * 40 + 20], invert(0x204080u));
    }
}

// What does not load is reported, and the frame is drawn plainly; what loads is kept until the
// configured path changes, and an empty path unloads it.
TEST_F(GlslRender, FailuresDrawPlainlyAndReloadFollowsThePath) {
    ScopedTestFolder folder("glsl_failures");
    write_file("invert.glsl", pass_source("", kInvert));
    write_file("broken.glsl", pass_source("", "FragColor = no_such_thing;"));
    write_file("ok.glslp", "shaders = 1\nshader0 = invert.glsl\n");
    write_file("broken.glslp", "shaders = 1\nshader0 = broken.glsl\n");
    write_file("missing.glslp", "shaders = 1\nshader0 = nowhere.glsl\n");
    write_file("unnamed.glslp", "shaders = 2\nshader0 = invert.glsl\n");
    write_file("no_lut.glslp", "shaders = 1\nshader0 = invert.glsl\ntextures = L\nL = absent.png\n");
    // A PNG whose header claims 100000 × 100000 pixels.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr("IHDR\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x06\x00\x00\x00", 17);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
    png += std::string("\x00\x00\x00\x0d", 4) + ihdr;
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>(crc >> shift & 0xFF);
    write_file("huge.png", png);
    write_file("huge_lut.glslp", "shaders = 1\nshader0 = invert.glsl\ntextures = L\nL = huge.png\n");
    // A JPEG whose Huffman table names more codes than the decoder has room for.
    write_file("overlong.jpg", overlong_table_jpeg(small_jpeg(), 0));
    write_file("overlong_lut.glslp", "shaders = 1\nshader0 = invert.glsl\ntextures = L\nL = overlong.jpg\n");
    // Includes fanning out six wide and six deep (55,987 reads), then an inverting pass.
    write_fanout("fan", 6, 6, "#version 330 core\n", pass_source("", kInvert, ""));
    write_file("fanout.glslp", "shaders = 1\nshader0 = fan0.glsl\n");
    // Twenty passes of 13 reads each, with the preset 261 reads: each pass alone would be read.
    write_file("leaf.glsl", "// leaf\n");
    std::string part, passes = "shaders = 20\n";
    for (int n = 0; n < 12; n++) part += "#include leaf.glsl\n";
    write_file("part.glsl", "#version 330 core\n" + part + pass_source("", kInvert, ""));
    for (int n = 0; n < 20; n++) passes += "shader" + std::to_string(n) + " = part.glsl\n";
    write_file("passes.glslp", passes);
    struct Case {
        const char* preset;
        bool chain;
        const char* message;
    };
    const Case cases[] = {
        {"broken.glslp", false, "Error compiling fragment shader in file 'broken.glsl'"},
        {"missing.glslp", false, "Couldn't read shader in file 'nowhere.glsl'"},
        {"unnamed.glslp", false, "shader1 attribute missing"},
        {"absent.glslp", false, "Unable to read file '"},
        {"no_lut.glslp", true, "Unable to read PNG '"},
        {"huge_lut.glslp", true, "Unable to read PNG '"},
        {"overlong_lut.glslp", true, "Unable to read PNG '"},
        {"fanout.glslp", false, "one shader preset reads at most 256 files; the preset '"},
        {"passes.glslp", false, "part.glsl:9: Not reading '"},
        {"ok.glslp", true, ""},
    };
    const GlTestFrame frame = gl_test_solid(8, 4, 0xFF204080u);
    ASSERT_TRUE(start(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        PlatformDiagCapture capture;
        m_preset = folder.path() + "/" + c.preset;
        g_config.shader = m_preset.c_str();
        m_funcs.Reconfigure();
        EXPECT_EQ(OpenGLRenderer_Chain() != nullptr, c.chain);
        if (c.message[0]) {
            EXPECT_EQ(capture.count_containing(c.message), 1u);
        }
        const std::vector<uint32_t> got = draw_and_read(frame);
        EXPECT_EQ(got[15 * 40 + 20], c.chain ? invert(0x204080u) : 0x204080u);
    }
    // The same path again keeps the chain; an empty one unloads it.
    const GlslShader* loaded = OpenGLRenderer_Chain();
    std::string same = m_preset;
    g_config.shader = same.c_str();
    m_funcs.Reconfigure();
    EXPECT_EQ(OpenGLRenderer_Chain(), loaded);
    g_config.shader = nullptr;
    m_funcs.Reconfigure();
    EXPECT_EQ(OpenGLRenderer_Chain(), nullptr);
    EXPECT_EQ(draw_and_read(frame)[15 * 40 + 20], 0x204080u);
}

// A driver that cannot allocate a texture of one size: it specifies nothing and reports
// GL_OUT_OF_MEMORY at the next glGetError. With `s_unsupported` it renders into no framebuffer.
PFNGLTEXIMAGE2DPROC s_real_tex_image;
PFNGLGETERRORPROC s_real_get_error;
PFNGLCHECKFRAMEBUFFERSTATUSPROC s_real_check_status;
GLsizei s_refused_width, s_refused_height;
bool s_out_of_memory;
bool s_unsupported;

void APIENTRY refusing_tex_image(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height,
                                 GLint border, GLenum format, GLenum type, const void* pixels) {
    if (width == s_refused_width && height == s_refused_height) {
        s_out_of_memory = true;
        return;
    }
    s_real_tex_image(target, level, internal, width, height, border, format, type, pixels);
}

GLenum APIENTRY reporting_get_error(void) {
    if (s_out_of_memory) {
        s_out_of_memory = false;
        return GL_OUT_OF_MEMORY;
    }
    return s_real_get_error();
}

GLenum APIENTRY refusing_check_status(GLenum target) {
    return s_unsupported ? GL_FRAMEBUFFER_UNSUPPORTED : s_real_check_status(target);
}

// Framebuffers that would take more than one preset may are refused at the first frame, before
// any is allocated, naming the pass that goes past; a framebuffer the driver could not allocate
// or found incomplete is said. Either way the frame is drawn plainly, and the preset stays unused
// (said once) until the path changes. (Three float passes of 8192 x 8192 took 3 GB; a failed
// allocation or a framebuffer of no pixels drew nothing, without a word.)
TEST_F(GlslRender, FramebuffersPastTheBoundOrNotAllocatedEndThePreset) {
    ScopedTestFolder folder("glsl_framebuffers");
    write_file("copy.glsl", pass_source("", "FragColor = vec4(texture(Texture, vTex).rgb, 1.0);"));
    struct Case {
        const char* name;
        const char* keys;  // after "shaders = N" and the shader lines
        int passes;
        GLsizei refused_width;  // a size the driver cannot allocate (-1 x -1: none)
        GLsizei refused_height;
        bool unsupported;  // the driver renders into no framebuffer
        const char* message;
    };
    const Case cases[] = {
        {"float passes of an absolute size",
         "scale_type0 = absolute\nscale0 = 8192\nfloat_framebuffer0 = true\n"
         "scale_type1 = absolute\nscale1 = 8192\nfloat_framebuffer1 = true\n"
         "scale_type2 = absolute\nscale2 = 8192\nfloat_framebuffer2 = true\n",
         3, -1, -1, false,
         "shader1 ('copy.glsl') at 8192 x 8192 in floats would bring the framebuffers of the preset to 2048 "
         "MiB, more than the 1024 MiB one preset may take; the preset is not used"},
        {"float passes of 200 times the viewport (40 x 20)",
         "scale_type0 = viewport\nscale0 = 200\nfloat_framebuffer0 = true\n"
         "scale_type1 = viewport\nscale1 = 200\nfloat_framebuffer1 = true\n"
         "scale_type2 = viewport\nscale2 = 200\nfloat_framebuffer2 = true\n",
         4, -1, -1, false,
         "shader2 ('copy.glsl') at 8000 x 4000 in floats would bring the framebuffers of the preset to 1465 "
         "MiB"},
        {"a framebuffer the driver cannot allocate", "scale_type0 = absolute\nscale_x0 = 64\nscale_y0 = 32\n",
         2, 64, 32, false,
         "The driver could not allocate the 64 x 32 framebuffer of shader0 ('copy.glsl'): out of memory; the "
         "preset is not used"},
        // A framebuffer of no pixels is incomplete on every driver.
        {"a pass of no pixels", "scale_type0 = absolute\nscale0 = 0\n", 2, -1, -1, false,
         "The driver could not complete the 0 x 0 framebuffer of shader0 ('copy.glsl'): incomplete "
         "attachment "
         "(0x8CD6); the preset is not used"},
        {"a later pass of no columns", "scale_x1 = 0.1\n", 3, -1, -1, false,
         "The driver could not complete the 0 x 4 framebuffer of shader1 ('copy.glsl'): incomplete "
         "attachment "
         "(0x8CD6); the preset is not used"},
        {"a format the driver does not render into",
         "scale_type0 = absolute\nscale_x0 = 64\nscale_y0 = 32\nfloat_framebuffer0 = true\n", 2, -1, -1, true,
         "The driver could not complete the 64 x 32 float framebuffer of shader0 ('copy.glsl'): format not "
         "supported (0x8CDD); the preset is not used"},
    };
    const GlTestFrame frame = gl_test_pattern(8, 4);
    ASSERT_TRUE(start(""));
    struct Driver {
        Driver() {
            s_real_tex_image = g_gl.TexImage2D;
            s_real_get_error = g_gl.GetError;
            s_real_check_status = g_gl.CheckFramebufferStatus;
            g_gl.TexImage2D = refusing_tex_image;
            g_gl.GetError = reporting_get_error;
            g_gl.CheckFramebufferStatus = refusing_check_status;
        }
        ~Driver() {
            g_gl.TexImage2D = s_real_tex_image;
            g_gl.GetError = s_real_get_error;
            g_gl.CheckFramebufferStatus = s_real_check_status;
            s_unsupported = false;
        }
    } driver;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_refused_width = c.refused_width;
        s_refused_height = c.refused_height;
        s_unsupported = c.unsupported;
        std::string text = "shaders = " + std::to_string(c.passes) + "\n";
        for (int pass = 0; pass < c.passes; pass++)
            text += "shader" + std::to_string(pass) + " = copy.glsl\n";
        const std::string name = "bound" + std::to_string(n++) + ".glslp";
        write_file(name, text + c.keys);
        m_preset = folder.path() + "/" + name;
        g_config.shader = m_preset.c_str();
        PlatformDiagCapture capture;
        m_funcs.Reconfigure();
        ASSERT_NE(OpenGLRenderer_Chain(), nullptr) << "it loads; its sizes are known at a frame";
        for (int frame_no = 0; frame_no < 2; frame_no++) {
            const std::vector<uint32_t> got = draw_and_read(frame);
            EXPECT_EQ(gl_first_difference(got, model(frame, 40, 30), 40), "");
            EXPECT_EQ(OpenGLRenderer_Chain(), nullptr);
        }
        EXPECT_EQ(capture.count_containing(c.message), 1u);
        EXPECT_EQ(capture.lines().size(), 1u);
    }
}

}  // namespace
