// GLSL shader presets: a chain of shader passes read from a preset file (key = value lines,
// ".glslp") or from one ".glsl" file taken as a one-pass preset. Each pass compiles its vertex
// and fragment stages from one source, renders into its own texture, and the last one into the
// window's viewport rectangle. Lookup textures, tunable parameters (#pragma parameter) and the
// textures of earlier frames (PrevTexture ...) are bound to the uniforms the passes name.
#pragma once

#include <cstdint>

#include "shell/util.h"

// A GL texture with the size of the image last specified for it. The OpenGL backend's frame
// texture is one; the chain may exchange it for one of its history textures.
struct GlTextureRecord {
    uint32_t name;
    uint16_t width;
    uint16_t height;
};

constexpr int GLSL_MAX_PASSES = 20;
constexpr int GLSL_MAX_TEXTURES = 10;
// The largest lookup texture a preset may name, in pixels a side (the largest in use are colour
// tables 4096 wide); a larger header is refused before decoding.
constexpr int GLSL_LUT_MAX_SIDE = 4096;
constexpr int GLSL_MAX_PREV = 7;  // PrevTexture and Prev1Texture .. Prev6Texture
constexpr int GLSL_HISTORY_SLOTS = 8;
// Nesting of #include inside a shader file; deeper includes are refused.
constexpr int GLSL_MAX_INCLUDE_DEPTH = 16;
// What one preset may read: the preset file, its passes' shader files and every #include they
// make, each read counted (a file included twice is read twice). A read past either cap refuses
// the preset, so a tree of includes cannot keep the load going for minutes and gigabytes.
constexpr int GLSL_MAX_PRESET_FILES = 256;
constexpr uint64_t GLSL_MAX_PRESET_BYTES = uint64_t{16} << 20;
// What the framebuffers of one chain's passes may take together, at 4 bytes a pixel (16 for a
// float framebuffer): eight float passes at the size of a 3840 x 2160 viewport fit; a preset
// asking for more is refused before anything is allocated for it.
constexpr uint64_t GLSL_MAX_FRAMEBUFFER_BYTES = uint64_t{1} << 30;
// Parameters of one chain; further names are dropped, so a preset of millions of names stays
// cheap to read and to bind.
constexpr int GLSL_MAX_PARAMS = 1024;
// Bytes of a driver's compile or link log that are shown.
constexpr int GLSL_LOG_BYTES = 256;

// Scale types of a pass.
enum : uint8_t {
    GLSL_SCALE_UNSET = 0,
    GLSL_SCALE_SOURCE = 1,
    GLSL_SCALE_VIEWPORT = 2,
    GLSL_SCALE_ABSOLUTE = 3
};

// Locations of X"Texture", X"InputSize", X"TextureSize" and the attribute X"TexCoord" for one
// name prefix X; -1 where the program lacks the name.
struct GlslTextureUniform {
    int32_t texture;
    int32_t input_size;
    int32_t texture_size;
    int32_t tex_coord;
};

struct GlslPass {
    char* path;  // shader file as the preset names it
    uint8_t scale_type_x, scale_type_y;
    uint8_t float_framebuffer, srgb_framebuffer, mipmap_input;
    float scale_x, scale_y;
    uint32_t wrap_mode;
    int32_t frame_count_mod;  // 0: none
    uint32_t program;
    uint32_t framebuffer;
    uint32_t filter;  // 0 unset, else GL_NEAREST or GL_LINEAR
    GlTextureRecord output;
    // The output size last specified and found allocated: the driver is asked for its errors only
    // when the size changes (asking stalls some drivers).
    uint16_t allocated_width, allocated_height;
    GlslTextureUniform source;
    int32_t output_size, frame_count, frame_direction;
    int32_t lut_tex_coord, vertex_coord;
    GlslTextureUniform orig;
    GlslTextureUniform prev[GLSL_MAX_PREV];
    GlslTextureUniform pass[GLSL_MAX_PASSES];
    GlslTextureUniform pass_prev[GLSL_MAX_PASSES];
    int32_t texture_location[GLSL_MAX_TEXTURES];
};

struct GlslParam {
    GlslParam* next;
    char* name;
    uint8_t set_by_preset;
    float value, minimum, maximum;
    int32_t location[GLSL_MAX_PASSES];  // per pass, counted from 0
};

struct GlslTexture {
    GlslTexture* next;
    char* name;
    char* path;  // may be null
    uint32_t filter;
    uint32_t texture;
    uint32_t wrap_mode;
    uint8_t mipmap;
};

struct GlslShader {
    int32_t pass_count;  // 1..20
    GlslPass* passes;    // pass_count + 1 records; record 0 stands for the source frame
    GlslParam* params;
    int32_t param_count;
    GlslTexture* textures;
    int32_t texture_count;
    uint32_t vertex_buffer;
    uint32_t vertex_array;
    uint32_t frame_count;
    int32_t history_depth;  // 0..7
    GlTextureRecord history[GLSL_HISTORY_SLOTS];
    int32_t max_texture_size;  // cap of a pass's output size
};

// The files and bytes one preset has read so far; `refused` once a read would have gone past a
// cap, after which nothing more is read for it.
struct GlslReadBudget {
    const char* preset;  // named in the refusal
    int32_t files;
    uint64_t bytes;
    bool refused;
};

// ---- glsl_shader.cpp: the chain ----------------------------------------------------------------
// Loads a preset or a single ".glsl" file and builds its programs and textures in the current GL
// context; null on any failure, after its message.
GlslShader* GlslShader_CreateFromFile(const char* path);
// Draws the frame through all passes into the rectangle (x, y from the lower left corner, as GL
// counts) of the framebuffer bound on entry. With history textures in use, `frame` comes back
// naming an older texture of the chain for the next upload. False, after its message, when the
// passes' framebuffers would take more than GLSL_MAX_FRAMEBUFFER_BYTES at this frame's sizes or
// the driver could not allocate one or found one incomplete: the chain is then of no use and the
// caller draws plainly.
bool GlslShader_Render(GlslShader* chain, GlTextureRecord* frame, int32_t x, int32_t y, int32_t width,
                       int32_t height);
// Deletes every GL object of the chain (none for a chain only parsed) and frees it.
void GlslShader_Destroy(GlslShader* chain);

// ---- glsl_shader.cpp: the steps inside ---------------------------------------------------------
// Reads a preset's text (cut in place); `preset_path` names it in messages. A chain of passes,
// lookup textures and parameters without any GL object, or null after the message.
GlslShader* GlslShader_ParsePreset(const char* preset_path, char* text);
// A one-pass chain for the ".glsl" file at `path`, without any GL object.
GlslShader* GlslShader_SingleFile(const char* path);
// Applies one per-pass key (`key` without its number) to pass record `pass`; false when the key
// word is not a per-pass key. Messages name `file`, `line` and `shown_key` (null: `key`).
bool ParseConfigKeyPass(GlslPass* pass, const char* key, const char* value, const char* file, int line,
                        const char* shown_key = nullptr);
// Appends the text of the shader file at `path` to `text`, with its #include files read in their
// place and its #pragma parameter lines taken into the chain's parameters, each read counted in
// `budget` (null: a budget of this file's own). False when the file itself cannot be read or a
// read went past a cap of the budget (said once, naming the cap).
bool GlslShader_ReadShaderFile(GlslShader* chain, const char* path, ByteArray* text,
                               GlslReadBudget* budget = nullptr);
// Reads the shader file of pass record `index` (joined to the folder of `folder_of`) into `text`,
// emptied first, under the preset's budget; false, after its message, when the pass has no
// source to compile or the budget refused the preset.
bool GlslShader_ReadPassSource(GlslShader* chain, int index, const char* folder_of, GlslReadBudget* budget,
                               ByteArray* text);
// Compiles one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER) of `text` and attaches it to the
// pass's program; false when it does not compile.
bool GlslPass_Compile(GlslPass* pass, uint32_t stage, const char* text, size_t length);
// The locations of one name prefix in `program` ("" for the source group).
void GlslTextureUniform_Read(uint32_t program, const char* prefix, GlslTextureUniform* out);
