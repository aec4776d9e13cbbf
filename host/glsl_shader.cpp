/*
 * Turns a shader preset, or a lone .glsl file, into a chain of OpenGL passes and draws frames
 * through it. Parsing fills pass, texture and parameter records; the sources are then read with
 * their includes expanded, compiled, and their uniform and attribute locations looked up, so that
 * rendering only walks the records. Record 0 stands for the incoming frame, so the preset's
 * shader0 is record 1 and each pass reads the output of the record before it. One read budget
 * covers the preset and its sources. Building, drawing and destroying need the chain's GL context
 * current.
 */
#include "host/glsl_shader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/config.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_gl.h"
#include "shell/host_paths.h"
#include "shell/image_file.h"

namespace {

constexpr const char* kTag = "glsl";

// The copy comes from malloc because GlslShader_Destroy releases names with std::free. Null when
// out of memory.
char* dup_text(const char* s) {
    const size_t n = std::strlen(s);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) return nullptr;
    std::memcpy(out, s, n + 1);
    return out;
}

// The whole value as a decimal number.
bool parse_float(const char* text, float* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text, &end);
    // strtof answers an infinity for a value that is too large, so the finite test covers overflow
    // as well as a written "inf" or "nan". On failure the target keeps what it had, which is how a
    // bad preset value leaves the default standing.
    if (end == text || *end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool parse_int(const char* text, int32_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // ERANGE catches what does not fit a long, and the two comparisons catch what fits a 64-bit
    // long but not the 32-bit field, such as 4294967296.
    if (end == text || *end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// An unknown word is not reported. It gives GLSL_SCALE_UNSET, which output_extent treats as a
// multiple of the source, or as the viewport's size for the last pass.
uint8_t parse_scale_type(const char* v) {
    if (StringEqualsNoCase(v, "source")) return GLSL_SCALE_SOURCE;
    if (StringEqualsNoCase(v, "viewport")) return GLSL_SCALE_VIEWPORT;
    if (StringEqualsNoCase(v, "absolute")) return GLSL_SCALE_ABSOLUTE;
    return GLSL_SCALE_UNSET;
}

// An unknown word is not reported either and means clamp to border, the mode that new passes and
// textures start with.
uint32_t parse_wrap_mode(const char* v) {
    if (StringEqualsNoCase(v, "repeat")) return GL_REPEAT;
    if (StringEqualsNoCase(v, "clamp_to_edge")) return GL_CLAMP_TO_EDGE;
    // The old fixed-function GL_CLAMP does not exist in the core profile: the driver refuses it
    // and the texture keeps its previous wrap. Presets that say "clamp" mean the edge.
    if (StringEqualsNoCase(v, "clamp")) return GL_CLAMP_TO_EDGE;
    return GL_CLAMP_TO_BORDER;
}

// The pass record a key of the form <word><N> configures (N counted from 0, below `count`, and
// ending the key), or 0 when the key has another form.
int pass_record(const char* key, const char* word, int count) {
    const char* rest = SkipPrefix(key, word);
    if (!rest || !*rest) return 0;
    int n = 0;
    for (const char* p = rest; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + (*p - '0');
        // Testing inside the loop keeps n below the count before the next digit multiplies it, so
        // a long run of digits cannot overflow. With three passes "scale2" gives n = 2 and record
        // 3, while "scale3" gives 0.
        if (n >= count) return 0;
    }
    return n + 1;
}

void bad_number(const char* file, int line, const char* key, const char* value) {
    platform_diag(kTag, "%s:%d: '%s' is not a number for '%s'\n", file, line, value, key);
}

GlslShader* new_chain(int count) {
    GlslShader* chain = static_cast<GlslShader*>(std::calloc(1, sizeof(GlslShader)));
    // One record more than the preset has passes, because record 0 holds the input frame while
    // rendering. The zero fill matters: zero GL names, null paths and a zero filter are what the
    // rest of the code takes for "not there" or "not set".
    GlslPass* passes = static_cast<GlslPass*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(GlslPass)));
    if (!chain || !passes) {
        // Either allocation may have failed alone; free accepts the null one.
        std::free(chain);
        std::free(passes);
        return nullptr;
    }
    chain->pass_count = count;
    chain->passes = passes;
    for (int i = 0; i <= count; i++) {
        // A scale of 0 would give a pass no size. Starting at 1, a pass without scale keys keeps
        // its source's size, or fills the viewport when it is the last.
        passes[i].scale_x = passes[i].scale_y = 1.0f;
        passes[i].wrap_mode = GL_CLAMP_TO_BORDER;
    }
    return chain;
}

GlslParam* find_param(GlslShader* chain, const char* name) {
    for (GlslParam* p = chain->params; p; p = p->next) {
        if (std::strcmp(p->name, name) == 0) return p;
    }
    return nullptr;
}

// The parameter of that name, appended when new; null when the list is full.
GlslParam* add_param(GlslShader* chain, const char* name) {
    // A known name gives back its existing record, so the preset's list and several shaders
    // declaring the same parameter all share one value. Null can also mean that memory ran out.
    if (GlslParam* p = find_param(chain, name)) return p;
    if (chain->param_count >= GLSL_MAX_PARAMS) return nullptr;
    GlslParam* p = static_cast<GlslParam*>(std::calloc(1, sizeof(GlslParam)));
    if (!p) return nullptr;
    p->name = dup_text(name);
    if (!p->name) {
        std::free(p);
        return nullptr;
    }
    GlslParam** tail = &chain->params;
    while (*tail) tail = &(*tail)->next;
    *tail = p;
    chain->param_count++;
    return p;
}

void add_texture(GlslShader* chain, const char* name) {
    // A texture's place in this list is its index into each pass's texture_location:
    // read_locations fills that array and GlslShader_Render reads it by walking the list in the
    // same order. The cap keeps the index below GLSL_MAX_TEXTURES, and the list must not change
    // once the locations are read.
    if (chain->texture_count >= GLSL_MAX_TEXTURES) return;
    GlslTexture* t = static_cast<GlslTexture*>(std::calloc(1, sizeof(GlslTexture)));
    if (!t) return;
    t->name = dup_text(name);
    if (!t->name) {
        std::free(t);
        return;
    }
    t->filter = GL_NEAREST;
    t->wrap_mode = GL_CLAMP_TO_BORDER;
    GlslTexture** tail = &chain->textures;
    while (*tail) tail = &(*tail)->next;
    *tail = t;
    chain->texture_count++;
}

// Calls `fn` with each non-empty name of a ';'-separated list (cut in place).
template <typename Fn>
void for_each_name(char* list, Fn fn) {
    char* cursor = list;
    while (cursor && *cursor) {
        char* name = cursor;
        char* semi = std::strchr(cursor, ';');
        if (semi) {
            *semi = 0;
            // The cursor moves past the separator before the name is trimmed, since trimming
            // writes terminators into the same text. For "A; B ;;C" the calls are A, B and C.
            cursor = semi + 1;
        } else {
            cursor = nullptr;
        }
        // Blanks around a name are not part of it.
        while (*name == ' ' || *name == '\t') name++;
        for (char* e = name + std::strlen(name); e > name && (e[-1] == ' ' || e[-1] == '\t');) *--e = 0;
        if (*name) fn(name);
    }
}

bool apply_texture_key(GlslShader* chain, const char* key, const char* value, const char* file, int line) {
    // Each texture name is tried as a prefix and the remainder decides: for a texture LUT, "LUT"
    // sets the path and "LUT_linear" the filter. Another remainder moves on to the next texture,
    // so LUT and LUT2 can stand side by side: the key "LUT2" leaves "2" for the first and nothing
    // for the second.
    for (GlslTexture* t = chain->textures; t; t = t->next) {
        const char* rest = SkipPrefix(key, t->name);
        if (!rest) continue;
        if (!*rest) {
            StrSet(&t->path, value);
            return true;
        }
        if (std::strcmp(rest, "_wrap_mode") == 0) {
            t->wrap_mode = parse_wrap_mode(value);
            return true;
        }
        bool flag = false;
        if (std::strcmp(rest, "_mipmap") == 0 || std::strcmp(rest, "_linear") == 0) {
            if (!ParseBool(value, &flag)) {
                platform_diag(kTag, "%s:%d: '%s' is not a boolean for '%s'\n", file, line, value, key);
                // True although the value was bad: the key was recognised and the complaint made,
                // and false would have the parser go on and call the key unknown.
                return true;
            }
            // Only "_mipmap" and "_linear" get this far, and their second character tells them
            // apart.
            if (rest[1] == 'm') {
                t->mipmap = flag;
            } else {
                t->filter = flag ? GL_LINEAR : GL_NEAREST;
            }
            return true;
        }
    }
    return false;
}

}  // namespace

// True says that the key word is known, not that its value was good: a bad number or boolean is
// reported and the field keeps its value. `key` is the bare word and `shown_key` the form the
// preset used, such as "scale_x" and "scale_x1"; messages quote the latter, and a null one falls
// back to `key`.
bool ParseConfigKeyPass(GlslPass* pass, const char* key, const char* value, const char* file, int line,
                        const char* shown_key) {
    if (!shown_key) shown_key = key;
    bool flag = false;
    auto boolean = [&](uint8_t* field) {
        if (ParseBool(value, &flag)) {
            *field = flag;
        } else {
            platform_diag(kTag, "%s:%d: '%s' is not a boolean for '%s'\n", file, line, value, shown_key);
        }
    };
    // Either target may be null. That lets "scale" set both axes with one parse and at most one
    // complaint, and "scale_x" only one of them.
    auto number = [&](float* a, float* b) {
        float v = 0;
        if (!parse_float(value, &v)) {
            bad_number(file, line, shown_key, value);
            return;
        }
        if (a) *a = v;
        if (b) *b = v;
    };
    if (std::strcmp(key, "filter_linear") == 0) {
        if (ParseBool(value, &flag)) {
            // Both GL constants are nonzero, so a filter of 0 still means that the preset said
            // nothing and GlslShader_Render is to choose.
            pass->filter = flag ? GL_LINEAR : GL_NEAREST;
        } else {
            platform_diag(kTag, "%s:%d: '%s' is not a boolean for '%s'\n", file, line, value, shown_key);
        }
    } else if (std::strcmp(key, "scale_type") == 0) {
        pass->scale_type_x = pass->scale_type_y = parse_scale_type(value);
    } else if (std::strcmp(key, "scale_type_x") == 0) {
        pass->scale_type_x = parse_scale_type(value);
    } else if (std::strcmp(key, "scale_type_y") == 0) {
        pass->scale_type_y = parse_scale_type(value);
    } else if (std::strcmp(key, "scale") == 0) {
        number(&pass->scale_x, &pass->scale_y);
    } else if (std::strcmp(key, "scale_x") == 0) {
        number(&pass->scale_x, nullptr);
    } else if (std::strcmp(key, "scale_y") == 0) {
        number(&pass->scale_y, nullptr);
    } else if (std::strcmp(key, "shader") == 0) {
        StrSet(&pass->path, value);
    } else if (std::strcmp(key, "wrap_mode") == 0) {
        pass->wrap_mode = parse_wrap_mode(value);
    } else if (std::strcmp(key, "mipmap_input") == 0) {
        boolean(&pass->mipmap_input);
    } else if (std::strcmp(key, "float_framebuffer") == 0) {
        boolean(&pass->float_framebuffer);
    } else if (std::strcmp(key, "srgb_framebuffer") == 0) {
        boolean(&pass->srgb_framebuffer);
    } else if (std::strcmp(key, "frame_count_mod") == 0) {
        int32_t v = 0;
        if (parse_int(value, &v)) {
            pass->frame_count_mod = v;
        } else {
            bad_number(file, line, shown_key, value);
        }
    } else if (std::strcmp(key, "alias") == 0) {
        // Accepted; passes are not addressed by alias here.
    } else {
        return false;
    }
    return true;
}

// Cuts `text` up in place, so it must be writable and is of no further use to the caller. Order in
// the preset matters: `shaders` comes first because it sizes the pass records, and `textures` and
// `parameters` must come before the keys that use their names. Later bad lines are reported and
// skipped, while a missing or bad `shaders` gives null.
GlslShader* GlslShader_ParsePreset(const char* file, char* text) {
    // Per-pass key words, longest first where one is the start of another.
    static const char* const kPassKeys[] = {
        "filter_linear",
        "scale_type_x",
        "scale_type_y",
        "scale_type",
        "scale_x",
        "scale_y",
        "scale",
        "shader",
        "wrap_mode",
        "mipmap_input",
        "float_framebuffer",
        "srgb_framebuffer",
        "frame_count_mod",
        "alias",
    };
    GlslShader* chain = nullptr;
    bool stopped = false;
    char* cursor = text;
    int line_no = 0;
    while (!stopped) {
        char* line = NextLineStripComments(&cursor);
        if (!line) break;
        line_no++;
        if (!*line) continue;
        char* value = SplitKeyValue(line);
        if (!value) {
            platform_diag(kTag, "%s:%d: Expecting key=value\n", file, line_no);
            continue;
        }
        value = StripValueQuotes(value);
        const char* key = line;
        if (!chain) {
            if (std::strcmp(key, "shaders") != 0) {
                platform_diag(kTag, "%s:%d: Expecting 'shaders'\n", file, line_no);
                break;
            }
            int32_t count = 0;
            // The count is checked before it sizes an allocation. This refusal returns at once
            // instead of leaving the loop, so the message about an unreadable file at the end is
            // not added to it.
            if (!parse_int(value, &count) || count < 1 || count > GLSL_MAX_PASSES) {
                platform_diag(
                    kTag,
                    "%s:%d: '%s' is not a pass count from 1 to %d for 'shaders'; the preset is not used\n",
                    file, line_no, value, GLSL_MAX_PASSES);
                return nullptr;
            }
            chain = new_chain(count);
            if (!chain) break;
            continue;
        }
        bool done = false;
        for (const char* word : kPassKeys) {
            // A word matches only when a pass number and nothing else follows it: "scale_type0"
            // tried against "scale" leaves "_type0" and gives 0. The whole key goes along for the
            // messages.
            const int record = pass_record(key, word, chain->pass_count);
            if (record && ParseConfigKeyPass(&chain->passes[record], word, value, file, line_no, key)) {
                done = true;
                break;
            }
        }
        if (done) continue;
        // Once textures exist, a further `textures` line is not read as a list and falls through
        // to the tests below.
        if (std::strcmp(key, "textures") == 0 && !chain->textures) {
            for_each_name(value, [&](const char* name) { add_texture(chain, name); });
            continue;
        }
        if (std::strcmp(key, "parameters") == 0) {
            // Once the list is full no new name can join it.
            for_each_name(value, [&](const char* name) {
                if (chain->param_count < GLSL_MAX_PARAMS) add_param(chain, name);
            });
            continue;
        }
        if (apply_texture_key(chain, key, value, file, line_no)) continue;
        if (GlslParam* p = find_param(chain, key)) {
            float v = 0;
            if (parse_float(value, &v)) {
                p->value = v;
                p->set_by_preset = 1;
            } else {
                bad_number(file, line_no, key, value);
            }
            continue;
        }
        platform_diag(kTag, "%s:%d: Unknown key '%s'\n", file, line_no, key);
    }
    if (!chain) platform_diag(kTag, "Unable to read file '%s'\n", file);
    return chain;
}

GlslShader* GlslShader_SingleFile(const char* path) {
    // The file becomes record 1 with each other setting at its default. Being also the last pass,
    // it draws straight into the caller's framebuffer at the viewport's size.
    GlslShader* chain = new_chain(1);
    if (chain) StrSet(&chain->passes[1].path, path);
    return chain;
}

// ---- shader files --------------------------------------------------------------------------------

namespace {

struct IncludeStack {
    std::vector<std::string> files;  // absolute paths of the files being read, outermost first
};

// The whole file at `path` as one read of the preset, or null: when it cannot be read (said by
// the caller), or when it would take the preset past a cap of `budget` (said here, naming the cap
// and where the read was asked for: `including` at line `line`, either may be absent).
char* read_counted(GlslReadBudget* budget, const char* including, int line, const char* path,
                   size_t* length) {
    // A refusal sticks: later reads on the same budget fail at once and in silence, so passing a
    // cap is reported a single time.
    if (budget->refused) return nullptr;
    uint64_t size = 0;
    if (!platform_regular_file_size(path, &size)) return nullptr;
    // Cannot wrap below zero for a budget that started at zero, because `bytes` only grows by
    // amounts that fitted the room left.
    const uint64_t room = GLSL_MAX_PRESET_BYTES - budget->bytes;
    const bool too_many = budget->files >= GLSL_MAX_PRESET_FILES;
    // The size is looked at before the read, so a file known to be too big is not loaded. The file
    // count is judged first, and the message then names one cap even when both are passed.
    bool too_big = !too_many && size > room;
    if (!too_many && !too_big) {
        size_t got = 0;
        char* data = ReadWholeFile(path, &got);
        if (!data) return nullptr;
        if (got <= room) {
            budget->files++;
            budget->bytes += got;
            if (length) *length = got;
            // The caller owns the buffer and releases it with std::free.
            return data;
        }
        std::free(data);  // it grew after it was looked at
        too_big = true;
    }
    char where[4200] = "";
    if (including && line > 0) {
        std::snprintf(where, sizeof where, "%s:%d: ", including, line);
    } else if (including) {
        std::snprintf(where, sizeof where, "%s: ", including);
    }
    if (too_many) {
        platform_diag(
            kTag,
            "%sNot reading '%s': one shader preset reads at most %d files; the preset '%s' is not used\n",
            where, path, GLSL_MAX_PRESET_FILES, budget->preset);
    } else {
        platform_diag(kTag,
                      "%sNot reading '%s': one shader preset reads at most %llu MiB of files; the preset "
                      "'%s' is not used\n",
                      where, path, static_cast<unsigned long long>(GLSL_MAX_PRESET_BYTES >> 20),
                      budget->preset);
    }
    budget->refused = true;
    return nullptr;
}

// `including` and `line` name where the file was asked for (null and 0 for a pass's own file).
bool read_shader_file(GlslShader* chain, const char* path, ByteArray* text, IncludeStack* stack,
                      GlslReadBudget* budget, const char* including, int line) {
    if (budget->refused) return false;
    // Comparing absolute paths lets the loop below recognise a file reached through different
    // relative names. When no absolute path can be had, the path as given stands in for it.
    char absolute[4096];
    if (!platform_abspath(path, absolute, sizeof absolute))
        std::snprintf(absolute, sizeof absolute, "%s", path);
    // Only files still being read are compared. If A includes B and B includes A, the second A is
    // refused; if A includes B twice in a row, B is read twice and counts twice towards the
    // budget.
    for (const std::string& open : stack->files) {
        if (open == absolute) {
            platform_diag(kTag, "%s: refusing to #include '%s' inside itself\n", stack->files.back().c_str(),
                          path);
            return false;
        }
    }
    // A pass's own file arrives with an empty stack, and an include at depth d with d files open.
    // So GLSL_MAX_INCLUDE_DEPTH levels of includes are allowed below the pass's file, and the next
    // one is refused.
    if (static_cast<int>(stack->files.size()) > GLSL_MAX_INCLUDE_DEPTH) {
        platform_diag(kTag, "%s: #include nested more than %d deep\n", path, GLSL_MAX_INCLUDE_DEPTH);
        return false;
    }
    size_t length = 0;
    char* data = read_counted(budget, including, line, path, &length);
    if (!data) {
        if (!budget->refused) platform_diag(kTag, "Unable to read file '%s'\n", path);
        return false;
    }
    stack->files.push_back(absolute);
    char* cursor = data;
    char* const end = data + length;
    int line_no = 0;
    while (cursor < end && !budget->refused) {
        line_no++;
        char* nl = static_cast<char*>(std::memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
        char* line_end = nl ? nl : end;
        const size_t n = static_cast<size_t>(line_end - cursor);
        char* next = nl ? nl + 1 : end;
        // The length test makes sure that eight bytes are there to compare. Directives count only
        // at the very start of a line; an indented #include is copied into the text unchanged.
        if (n > 7 && std::strncmp(cursor, "#include", 8) == 0) {
            *line_end = 0;
            // The line has just been terminated in place for the string helpers. On a last line
            // without a newline the terminator lands at data[length], so the buffer must reach one
            // byte beyond the file's length.
            char* rest = cursor + 8;
            char* name = NextPossiblyQuotedString(&rest);
            if (name && *name) {
                char* joined = ReplaceFilenameWithNewPath(path, name);
                // The include's text is appended right here, where the directive stood. The result
                // is not used: an include that cannot be read has been reported, and this file
                // goes on without it. A refused budget is different, since the loop condition and
                // the final return both test it.
                read_shader_file(chain, joined, text, stack, budget, path, line_no);
                std::free(joined);
            }
        } else if (n > 16 && std::strncmp(cursor, "#pragma parameter", 17) == 0) {
            *line_end = 0;
            char* rest = cursor + 17;
            char* name = NextPossiblyQuotedString(&rest);
            NextPossiblyQuotedString(&rest);  // the description
            const char* initial = NextPossiblyQuotedString(&rest);
            const char* minimum = NextPossiblyQuotedString(&rest);
            const char* maximum = NextPossiblyQuotedString(&rest);
            if (name && *name) {
                if (GlslParam* p = add_param(chain, name)) {
                    float v = 0;
                    // A null or empty field fails to parse and leaves its part of the record
                    // alone. When several shaders declare the same name, the one read last decides
                    // the limits and, unless the preset set it, the value.
                    if (!p->set_by_preset && parse_float(initial, &v)) p->value = v;
                    if (parse_float(minimum, &v)) p->minimum = v;
                    if (parse_float(maximum, &v)) p->maximum = v;
                }
            }
        } else {
            ByteArray_AppendData(text, reinterpret_cast<const uint8_t*>(cursor), n);
            // Each line gets its newline back, the last one included, so the text after an
            // #include cannot run into the included file's final line.
            ByteArray_AppendData(text, reinterpret_cast<const uint8_t*>("\n"), 1);
        }
        cursor = next;
    }
    stack->files.pop_back();
    std::free(data);
    return !budget->refused;
}

}  // namespace

bool GlslShader_ReadShaderFile(GlslShader* chain, const char* path, ByteArray* text, GlslReadBudget* budget) {
    // Without a budget from the caller, this file and its includes get a fresh one that names the
    // file itself in messages.
    GlslReadBudget own = {path, 0, 0, false};
    IncludeStack stack;
    return read_shader_file(chain, path, text, &stack, budget ? budget : &own, nullptr, 0);
}

bool GlslShader_ReadPassSource(GlslShader* chain, int index, const char* folder_of, GlslReadBudget* budget,
                               ByteArray* text) {
    const GlslPass* pass = &chain->passes[index];
    // Only the size is reset, so the caller can pass the same buffer for pass after pass.
    text->size = 0;
    if (!pass->path) {
        // Presets number their passes from 0 and the records from 1, hence index - 1 in messages.
        platform_diag(kTag, "shader%d attribute missing\n", index - 1);
        return false;
    }
    char* joined = ReplaceFilenameWithNewPath(folder_of, pass->path);
    const bool read = GlslShader_ReadShaderFile(chain, joined, text, budget);
    std::free(joined);
    // The budget must not be null here, unlike in GlslShader_ReadShaderFile. A refusal has already
    // been reported, so it needs no second message.
    if (!read && budget->refused) return false;
    if (text->size == 0) {
        platform_diag(kTag, "Couldn't read shader in file '%s'\n", pass->path);
        return false;
    }
    return true;
}

// ---- building the passes -----------------------------------------------------------------------

bool GlslPass_Compile(GlslPass* pass, uint32_t stage, const char* text, size_t length) {
    const char* version = "#version 330\n";
    size_t version_length = std::strlen(version);
    const char* rest = text;
    size_t rest_length = length;
    // GLSL wants #version ahead of other code, so the defines have to go between the source's own
    // version line and the rest. For a source starting "#version 130\n" the first piece is 13
    // bytes long and the remainder starts after it. A source that does not begin with such a line
    // gets the default one above.
    if (length > 7 && std::strncmp(text, "#version", 8) == 0) {
        const char* nl = static_cast<const char*>(std::memchr(text, '\n', length));
        version = text;
        version_length = nl ? static_cast<size_t>(nl - text) + 1 : length;
        rest = text + version_length;
        rest_length = length - version_length;
    }
    const bool vertex = stage == GL_VERTEX_SHADER;
    // Both stages come from the same text: build_pass compiles it twice, and the define tells the
    // source which half to give. The parameters are later looked up as uniforms by read_locations.
    const char* prelude = vertex ? "#define VERTEX\n#define PARAMETER_UNIFORM\n"
                                 : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
    const GLchar* pieces[3] = {version, prelude, rest};
    // The lengths are needed because the version piece may point into the middle of `text`, where
    // no terminator follows it.
    const GLint lengths[3] = {static_cast<GLint>(version_length), static_cast<GLint>(std::strlen(prelude)),
                              static_cast<GLint>(rest_length)};
    const GLuint shader = g_gl.CreateShader(stage);
    g_gl.ShaderSource(shader, 3, pieces, lengths);
    g_gl.CompileShader(shader);
    GLint ok = 0;
    g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char log[GLSL_LOG_BYTES + 1] = "";
    GLsizei log_length = 0;
    g_gl.GetShaderInfoLog(shader, GLSL_LOG_BYTES, &log_length, log);
    const char* kind = vertex ? "vertex" : "fragment";
    const char* where = pass->path ? pass->path : "";
    if (!ok) {
        platform_diag(kTag, "%s compiling %s shader in file '%s':\n%s\n", "Error", kind, where, log);
    } else if (log[0]) {
        platform_diag(kTag, "%s compiling %s shader in file '%s':\n%s\n", "While", kind, where, log);
    }
    if (ok) g_gl.AttachShader(pass->program, shader);
    // An attached shader is only marked for deletion here and lives until its program goes; one
    // that failed to compile was not attached and goes at once.
    g_gl.DeleteShader(shader);
    return ok != 0;
}

// The prefix picks a family of names: "" gives Texture, InputSize, TextureSize and TexCoord, and
// "Pass2" gives Pass2Texture and so on. A name the linked program does not use answers -1, which
// rendering takes as nothing to set. The coordinates are a vertex attribute; the other three are
// uniforms.
void GlslTextureUniform_Read(uint32_t program, const char* prefix, GlslTextureUniform* out) {
    char name[64];
    std::snprintf(name, sizeof name, "%sTexture", prefix);
    out->texture = g_gl.GetUniformLocation(program, name);
    std::snprintf(name, sizeof name, "%sInputSize", prefix);
    out->input_size = g_gl.GetUniformLocation(program, name);
    std::snprintf(name, sizeof name, "%sTextureSize", prefix);
    out->texture_size = g_gl.GetUniformLocation(program, name);
    std::snprintf(name, sizeof name, "%sTexCoord", prefix);
    out->tex_coord = g_gl.GetAttribLocation(program, name);
}

namespace {

bool build_pass(GlslShader* chain, int index, const char* preset_path, GlslReadBudget* budget,
                ByteArray* text) {
    GlslPass* pass = &chain->passes[index];
    if (!GlslShader_ReadPassSource(chain, index, preset_path, budget, text)) return false;
    // The program is recorded in the pass at once, so a failure further down can simply return:
    // GlslShader_CreateFromFile then destroys the whole chain, and this program with it.
    pass->program = g_gl.CreateProgram();
    const char* source = reinterpret_cast<const char*>(text->data);
    const bool vertex = GlslPass_Compile(pass, GL_VERTEX_SHADER, source, text->size);
    const bool fragment = GlslPass_Compile(pass, GL_FRAGMENT_SHADER, source, text->size);
    // A program without its fragment stage still links, and then draws whatever the driver
    // leaves in the window: a stage that does not compile fails the load.
    if (!vertex || !fragment) return false;
    g_gl.LinkProgram(pass->program);
    GLint linked = 0;
    g_gl.GetProgramiv(pass->program, GL_LINK_STATUS, &linked);
    char log[GLSL_LOG_BYTES + 1] = "";
    GLsizei log_length = 0;
    g_gl.GetProgramInfoLog(pass->program, GLSL_LOG_BYTES, &log_length, log);
    if (!linked) {
        platform_diag(kTag, "%s linking shader in file '%s':\n%s\n", "Error", pass->path, log);
        return false;
    }
    if (log[0]) platform_diag(kTag, "%s linking shader in file '%s':\n%s\n", "While", pass->path, log);
    // Only names are made here. The texture gets its storage in GlslShader_Render, where the sizes
    // of the frame and the viewport are known.
    g_gl.GenFramebuffers(1, &pass->framebuffer);
    g_gl.GenTextures(1, &pass->output.name);
    return true;
}

void load_lookup_texture(GlslTexture* t, const char* preset_path) {
    g_gl.GenTextures(1, &t->texture);
    g_gl.BindTexture(GL_TEXTURE_2D, t->texture);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(t->wrap_mode));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(t->wrap_mode));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(t->filter));
    GLint min_filter = static_cast<GLint>(t->filter);
    // Magnification has no mipmap modes, so only the minifying filter changes. It relies on the
    // smaller levels generated after the upload.
    if (t->mipmap) min_filter = t->filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    // The texture object stays without an image, but it keeps its name and its place in the list,
    // so the indices of the other textures do not shift.
    if (!t->path) return;
    char* joined = ReplaceFilenameWithNewPath(preset_path, t->path);
    int w = 0, h = 0, channels = 0;
    // Files the decoder mishandles are refused before decoding, and lookup textures larger than
    // any preset uses before anything is allocated for them.
    uint8_t* pixels = image_file_load(joined, &w, &h, &channels, 0, GLSL_LUT_MAX_SIDE);
    if (!pixels) {
        platform_diag(kTag, "Unable to read PNG '%s'\n", joined);
        std::free(joined);
        return;
    }
    GLenum format = GL_RGBA;
    if (channels == 3) {
        format = GL_RGB;
    } else if (channels == 1 || channels == 2) {
        // A core context has no luminance formats: grey (and grey with alpha) are read from the red
        // (and green) channel through the texture's swizzle.
        format = channels == 1 ? GL_RED : GL_RG;
        const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, channels == 1 ? GL_ONE : GL_GREEN};
        g_gl.TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    // Rows of three-, two- and one-byte pixels are packed without padding.
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A row of five RGB pixels is 15 bytes; with an alignment of 4 the driver would step 16 and
    // skew the picture. The stored format is RGBA whatever the file had.
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
    // The alignment is state of the context and not of the texture, so it goes back to GL's
    // initial 4 for later uploads.
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (t->mipmap) g_gl.GenerateMipmap(GL_TEXTURE_2D);
    image_file_free(pixels);
    std::free(joined);
}

void read_locations(GlslShader* chain, int index) {
    // Column by column, this maps x to 2x - 1 and y likewise, taking the quad's corners from 0..1
    // to clip space: 0 becomes -1 and 1 stays 1. It is set only once, since a uniform's value
    // stays with its program.
    static const float kMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    GlslPass* pass = &chain->passes[index];
    const GLuint program = pass->program;
    g_gl.UseProgram(program);
    const GLint mvp = g_gl.GetUniformLocation(program, "MVPMatrix");
    if (mvp >= 0) g_gl.UniformMatrix4fv(mvp, 1, GL_FALSE, kMvp);
    GlslTextureUniform_Read(program, "", &pass->source);
    pass->output_size = g_gl.GetUniformLocation(program, "OutputSize");
    pass->frame_count = g_gl.GetUniformLocation(program, "FrameCount");
    pass->frame_direction = g_gl.GetUniformLocation(program, "FrameDirection");
    pass->lut_tex_coord = g_gl.GetAttribLocation(program, "LUTTexCoord");
    pass->vertex_coord = g_gl.GetAttribLocation(program, "VertexCoord");
    GlslTextureUniform_Read(program, "Orig", &pass->orig);
    char prefix[32];
    for (int k = 0; k < GLSL_MAX_PREV; k++) {
        if (k == 0) {
            std::snprintf(prefix, sizeof prefix, "Prev");
        } else {
            std::snprintf(prefix, sizeof prefix, "%s%u", "Prev", static_cast<unsigned>(k));
        }
        GlslTextureUniform_Read(program, prefix, &pass->prev[k]);
        // The deepest Prev sampler used by a pass decides how many old frames the chain keeps. A
        // shader that samples only Prev2Texture is found at k = 2 and gives a depth of 3. A pass
        // that uses just the size of an old frame does not raise the depth.
        if (pass->prev[k].texture >= 0) chain->history_depth = std::max(chain->history_depth, k + 1);
    }
    for (int j = 0; j < chain->pass_count; j++) {
        std::snprintf(prefix, sizeof prefix, "%s%u", "Pass", static_cast<unsigned>(j));
        GlslTextureUniform_Read(program, prefix, &pass->pass[j]);
        std::snprintf(prefix, sizeof prefix, "%s%u", "PassPrev", static_cast<unsigned>(j));
        GlslTextureUniform_Read(program, prefix, &pass->pass_prev[j]);
    }
    int t_index = 0;
    for (GlslTexture* t = chain->textures; t; t = t->next) {
        pass->texture_location[t_index++] = g_gl.GetUniformLocation(program, t->name);
    }
    // Each program has its own location for the same parameter, so a parameter keeps one per pass,
    // counted from 0.
    for (GlslParam* p = chain->params; p; p = p->next)
        p->location[index - 1] = g_gl.GetUniformLocation(program, p->name);
    g_gl.UseProgram(0);
}

bool build_chain(GlslShader* chain, const char* preset_path, GlslReadBudget* budget) {
    ByteArray text = {};
    // The order of these steps matters. Reading the sources completes the parameter list, which
    // the clamping and read_locations need, and read_locations finds the history depth that the
    // loop after it uses.
    for (int i = 1; i <= chain->pass_count; i++) {
        if (!build_pass(chain, i, preset_path, budget, &text)) {
            ByteArray_Destroy(&text);
            return false;
        }
    }
    ByteArray_Destroy(&text);
    for (GlslTexture* t = chain->textures; t; t = t->next) load_lookup_texture(t, preset_path);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    // Clamping waits until the sources are read, because each of them may declare or change the
    // limits. With limits 1 to 3, a preset value of 5 becomes 3.
    for (GlslParam* p = chain->params; p; p = p->next) {
        if (p->value < p->minimum) {
            p->value = p->minimum;
        } else if (p->value > p->maximum) {
            p->value = p->maximum;
        }
    }
    for (int i = 1; i <= chain->pass_count; i++) read_locations(chain, i);
    for (int k = 0; k < chain->history_depth; k++) {
        // These are the first textures that GlslShader_Render hands back to its caller. At frame
        // count 0 it steps history_depth slots back, and unsigned wraparound lands at the end of
        // the array; this needs GLSL_HISTORY_SLOTS to be a power of two. A width of 0 marks a slot
        // that holds no frame yet.
        GlTextureRecord* slot = &chain->history[GLSL_HISTORY_SLOTS - 1 - k];
        g_gl.GenTextures(1, &slot->name);
        slot->width = slot->height = 0;
    }
    GLint max_size = 0;
    g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // Falls back to 4096 when the driver gives no usable answer. output_extent caps each pass's
    // sides with this value.
    chain->max_texture_size = max_size > 0 ? max_size : 4096;
    // Positions of the quad's corners, then texture coordinates flipped upright for the last pass.
    static const float kQuad[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
    g_gl.GenVertexArrays(1, &chain->vertex_array);
    g_gl.GenBuffers(1, &chain->vertex_buffer);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, chain->vertex_buffer);
    // The first eight floats, 32 bytes, are the corners, and the flipped coordinates start at byte
    // 32. Passes before the last use the corners as texture coordinates too; the last one reads
    // from byte 32, so its corner (0, 0) samples (0, 1).
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

bool file_opens(const char* path) {
    FILE* f = platform_open_regular(path, nullptr);
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool ends_with_glsl(const char* path) {
    const size_t n = std::strlen(path);
    // The comparison is case-sensitive: a name ending in ".GLSL" is read as a preset.
    return n > 4 && std::strcmp(path + n - 5, ".glsl") == 0;
}

}  // namespace

GlslShader* GlslShader_CreateFromFile(const char* path) {
    if (!path || !*path) return nullptr;
    // Presets shipped with the program are looked for beside it first.
    std::string located = path;
    // When no copy beside the program can be opened, the path is used as it was given.
    if (SkipPrefix(path, "assets/shaders/")) {
        char beside[4096];
        if (pellory_exe_dir_path(path, beside, sizeof beside) && file_opens(beside)) located = beside;
    }
    GlslShader* chain = nullptr;
    std::string folder_of;  // pass paths are joined to this path's folder
    // The budget keeps a pointer into `located`, so that string must not change from here on. The
    // preset file, the passes' sources and their includes all count towards this one budget.
    GlslReadBudget budget = {located.c_str(), 0, 0, false};
    if (ends_with_glsl(located.c_str())) {
        chain = GlslShader_SingleFile(located.c_str());
        // The pass's path is already complete, so there is no preset folder to join it to.
        folder_of = "";
    } else {
        char* text = read_counted(&budget, nullptr, 0, located.c_str(), nullptr);
        if (!text) {
            if (!budget.refused) platform_diag(kTag, "Unable to read file '%s'\n", located.c_str());
            return nullptr;
        }
        chain = GlslShader_ParsePreset(located.c_str(), text);
        // The text goes right after parsing, so nothing in the chain may point into it.
        std::free(text);
        folder_of = located;
    }
    if (!chain) return nullptr;
    if (!build_chain(chain, folder_of.c_str(), &budget)) {
        GlslShader_Destroy(chain);
        return nullptr;
    }
    return chain;
}

void GlslShader_Destroy(GlslShader* chain) {
    if (!chain) return;
    // A half-built chain can come here, so GL names of 0 are skipped. The history slots hold
    // textures taken over from the caller while rendering; by now they belong to the chain.
    for (GlTextureRecord& slot : chain->history) {
        if (slot.name) g_gl.DeleteTextures(1, &slot.name);
    }
    if (chain->vertex_buffer) g_gl.DeleteBuffers(1, &chain->vertex_buffer);
    if (chain->vertex_array) g_gl.DeleteVertexArrays(1, &chain->vertex_array);
    // Starts at 1 because record 0's output is a copy of the caller's frame record, and that
    // texture is not the chain's to delete.
    for (int i = 1; i <= chain->pass_count; i++) {
        GlslPass* pass = &chain->passes[i];
        if (pass->program) g_gl.DeleteProgram(pass->program);
        if (pass->output.name) g_gl.DeleteTextures(1, &pass->output.name);
        if (pass->framebuffer) g_gl.DeleteFramebuffers(1, &pass->framebuffer);
        std::free(pass->path);
    }
    std::free(chain->passes);
    for (GlslParam* p = chain->params; p;) {
        GlslParam* next = p->next;
        std::free(p->name);
        std::free(p);
        p = next;
    }
    for (GlslTexture* t = chain->textures; t;) {
        GlslTexture* next = t->next;
        if (t->texture) g_gl.DeleteTextures(1, &t->texture);
        std::free(t->name);
        std::free(t->path);
        std::free(t);
        t = next;
    }
    std::free(chain);
}

// ---- rendering -----------------------------------------------------------------------------------

namespace {

// Scratch state for one pass: the next free texture unit, the byte offset of its texture
// coordinates, and the attributes it switched on, kept so that they can be switched off after the
// draw.
struct RenderCtx {
    int32_t unit;
    size_t tex_coord_offset;
    int32_t enabled[64];
    int32_t enabled_count;
};

void enable_attribute(RenderCtx* ctx, int32_t location, size_t offset) {
    // A stride of 0 means tightly packed pairs of floats. The offset counts bytes into the buffer
    // bound to GL_ARRAY_BUFFER, so the chain's vertex buffer has to be bound before this call.
    g_gl.VertexAttribPointer(static_cast<GLuint>(location), 2, GL_FLOAT, GL_FALSE, 0,
                             reinterpret_cast<const void*>(offset));
    g_gl.EnableVertexAttribArray(static_cast<GLuint>(location));
    if (ctx->enabled_count < static_cast<int32_t>(sizeof ctx->enabled / sizeof ctx->enabled[0]))
        ctx->enabled[ctx->enabled_count++] = location;
}

void RenderCtx_SetGlslTextureUniform(RenderCtx* ctx, const GlslTextureUniform* group,
                                     const GlTextureRecord* t) {
    // A unit is used up only when the program has the sampler. Both size uniforms below get the
    // record's size, since a picture is taken to fill its whole texture.
    if (group->texture >= 0) {
        g_gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(ctx->unit));
        g_gl.BindTexture(GL_TEXTURE_2D, t->name);
        g_gl.Uniform1i(group->texture, ctx->unit);
        ctx->unit++;
    }
    if (group->input_size >= 0) g_gl.Uniform2f(group->input_size, t->width, t->height);
    if (group->texture_size >= 0) g_gl.Uniform2f(group->texture_size, t->width, t->height);
    if (group->tex_coord >= 0) enable_attribute(ctx, group->tex_coord, ctx->tex_coord_offset);
}

uint64_t bytes_per_pixel(const GlslPass& p) {
    // sRGB wins when both flags are set, as it does where GlslShader_Render allocates the texture;
    // the two must agree or the memory bound would count wrongly. A float pixel is four channels
    // of 4 bytes.
    return !p.srgb_framebuffer && p.float_framebuffer ? 16 : 4;
}

uint64_t framebuffer_bytes(const GlslPass& p) {
    // Widened before the multiplication: 65535 x 65535 x 16 is about 69 billion, far beyond 32
    // bits.
    return uint64_t{p.output.width} * p.output.height * bytes_per_pixel(p);
}

const char* framebuffer_status_name(GLenum status) {
    switch (status) {
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "incomplete attachment";
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "missing attachment";
        case GL_FRAMEBUFFER_UNSUPPORTED: return "format not supported";
        case GL_FRAMEBUFFER_UNDEFINED: return "undefined";
        // The status query answers 0 when the call itself fails.
        case 0: return "status not given";
        default: return "incomplete";
    }
}

// Said when pass record `index` cannot have its framebuffer; the chain is then of no use.
void refuse_framebuffer(const GlslPass& p, int index, const char* verb, const char* reason) {
    platform_diag(
        kTag,
        "The driver could not %s the %u x %u%s framebuffer of shader%d ('%s'): %s; the preset is not "
        "used\n",
        verb, p.output.width, p.output.height, bytes_per_pixel(p) == 16 ? " float" : "", index - 1,
        p.path ? p.path : "", reason);
}

// Without a scale type the last pass fills the viewport and ignores its scale, while the others
// multiply their source. Fractions are cut off: a source of 255 at 1.5 gives 382.5 and so 382.
uint16_t output_extent(uint8_t type, float scale, int32_t viewport, uint16_t source, bool last, int32_t cap) {
    double v;
    switch (type) {
        case GLSL_SCALE_VIEWPORT: v = std::trunc(viewport * static_cast<double>(scale)); break;
        case GLSL_SCALE_ABSOLUTE: v = std::trunc(static_cast<double>(scale)); break;
        case GLSL_SCALE_SOURCE: v = std::trunc(source * static_cast<double>(scale)); break;
        default: v = last ? viewport : std::trunc(source * static_cast<double>(scale)); break;
    }
    // A scale from the preset may ask for more than any texture can hold.
    if (!(v > 0)) return 0;
    // The cap is applied while the value is still a double, because converting one that does not
    // fit uint16_t is undefined. A source of 256 at scale 300 asks for 76800 and gets 16384 when
    // that is the largest texture side.
    return static_cast<uint16_t>(std::min<double>(v, std::min(cap, 65535)));
}

}  // namespace

bool GlslShader_Render(GlslShader* chain, GlTextureRecord* frame, int32_t x, int32_t y, int32_t width,
                       int32_t height) {
    GlslPass* passes = chain->passes;
    // With the frame in record 0, the first pass finds its source in the same way as each later
    // one.
    passes[0].output = *frame;
    // Every pass's size first: a preset whose framebuffers would take more than the bound at this
    // frame's sizes is refused before anything is allocated for them.
    uint64_t total = 0;
    for (int i = 1; i <= chain->pass_count; i++) {
        GlslPass* P = &passes[i];
        const GlslPass* Q = &passes[i - 1];
        const bool last = i == chain->pass_count;
        P->output.width =
            output_extent(P->scale_type_x, P->scale_x, width, Q->output.width, last, chain->max_texture_size);
        P->output.height = output_extent(P->scale_type_y, P->scale_y, height, Q->output.height, last,
                                         chain->max_texture_size);
        if (last) break;  // it draws into the caller's framebuffer
        total += framebuffer_bytes(*P);
        if (total > GLSL_MAX_FRAMEBUFFER_BYTES) {
            // The total is rounded up to whole MiB, so a preset one byte over the bound is not
            // reported as taking exactly the bound.
            platform_diag(
                kTag,
                "shader%d ('%s') at %u x %u%s would bring the framebuffers of the preset to %llu MiB, "
                "more than the %llu MiB one preset may take; the preset is not used\n",
                i - 1, P->path ? P->path : "", P->output.width, P->output.height,
                bytes_per_pixel(*P) == 16 ? " in floats" : "",
                static_cast<unsigned long long>((total + (1u << 20) - 1) >> 20),
                static_cast<unsigned long long>(GLSL_MAX_FRAMEBUFFER_BYTES >> 20));
            // No GL state has been touched yet, so this return needs no restore.
            return false;
        }
    }
    GLint entry_framebuffer = 0, entry_vertex_array = 0;
    // The framebuffer bound on entry is the target: the last pass draws into it, so the caller
    // chooses the destination by binding it beforehand.
    g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &entry_framebuffer);
    g_gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &entry_vertex_array);
    // Each return from here on has to go through this. The framebuffer and vertex array get their
    // earlier bindings back, while program, texture and array buffer are set to 0 and the viewport
    // stays as last set.
    auto restore = [&]() {
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(entry_framebuffer));
        g_gl.UseProgram(0);
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        g_gl.BindVertexArray(static_cast<GLuint>(entry_vertex_array));
    };
    // The passes' attributes live in the chain's own vertex array, so the backend's stays as it is.
    g_gl.BindVertexArray(chain->vertex_array);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, chain->vertex_buffer);
    for (int i = 1; i <= chain->pass_count; i++) {
        GlslPass* P = &passes[i];
        const GlslPass* Q = &passes[i - 1];
        const bool last = i == chain->pass_count;
        if (last) {
            g_gl.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(entry_framebuffer));
            g_gl.Viewport(x, y, width, height);
        } else {
            g_gl.BindTexture(GL_TEXTURE_2D, P->output.name);
            // A pass never drawn has nothing allocated, whatever its size (0 x 0 included).
            const bool resized = !P->allocated_width || P->output.width != P->allocated_width ||
                                 P->output.height != P->allocated_height;
            // Errors left by earlier calls would be taken for this one's (a driver keeps a few).
            for (int n = 0; resized && n < 8; n++) {
                if (g_gl.GetError() == GL_NO_ERROR) break;
            }
            // The storage is specified anew on each frame with null data, so nothing of the last
            // frame's picture is kept. Only a change of size has the outcome checked afterwards.
            if (P->srgb_framebuffer) {
                g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, P->output.width, P->output.height, 0,
                                GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, nullptr);
            } else if (P->float_framebuffer) {
                g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, P->output.width, P->output.height, 0, GL_RGBA,
                                GL_FLOAT, nullptr);
            } else {
                g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, P->output.width, P->output.height, 0, GL_RGBA,
                                GL_UNSIGNED_INT_8_8_8_8, nullptr);
            }
            if (resized && g_gl.GetError() == GL_OUT_OF_MEMORY) {
                refuse_framebuffer(*P, i, "allocate", "out of memory");
                restore();
                return false;
            }
            g_gl.Viewport(0, 0, P->output.width, P->output.height);
            g_gl.BindFramebuffer(GL_FRAMEBUFFER, P->framebuffer);
            g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, P->output.name, 0);
            // Completeness follows from the attached image's size and format, so it is asked again
            // only when they change.
            if (resized) {
                // A pass whose scale came out as 0 is refused here, because an attached image
                // without width or height is not complete.
                const GLenum status = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
                if (status != GL_FRAMEBUFFER_COMPLETE) {
                    char reason[48];
                    std::snprintf(reason, sizeof reason, "%s (0x%04X)", framebuffer_status_name(status),
                                  static_cast<unsigned>(status));
                    refuse_framebuffer(*P, i, "complete", reason);
                    restore();
                    return false;
                }
                // Recorded only once the check has passed, so a size that was refused is checked
                // again on the next try.
                P->allocated_width = P->output.width;
                P->allocated_height = P->output.height;
            }
            // Switched on after the pass's last early return, so a refusal does not leave the
            // conversion enabled. It goes off again after the draw.
            if (P->srgb_framebuffer) g_gl.Enable(GL_FRAMEBUFFER_SRGB);
        }
        g_gl.ActiveTexture(GL_TEXTURE0);
        g_gl.BindTexture(GL_TEXTURE_2D, Q->output.name);
        GLint filter = static_cast<GLint>(P->filter);
        // Where the preset names no filter, the last pass follows the user's linear filtering
        // setting and the passes before it use nearest.
        if (!filter) filter = last && g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
        GLint min_filter = filter;
        if (P->mipmap_input) {
            min_filter = filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
            // The source holds a new picture each frame, so its smaller levels are rebuilt before
            // each draw that reads them. The call works on the texture just bound to unit 0.
            g_gl.GenerateMipmap(GL_TEXTURE_2D);
        }
        // Filter and wrap mode are state of the source texture although the reading pass chooses
        // them, so they are set before each draw. A later pass that samples this texture by name
        // sees them too, until they are set again.
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(P->wrap_mode));
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(P->wrap_mode));
        g_gl.UseProgram(P->program);
        RenderCtx ctx = {};
        ctx.tex_coord_offset = last ? 32 : 0;
        // This group must come first: the counter stands at 0, the unit on which the source was
        // bound above.
        RenderCtx_SetGlslTextureUniform(&ctx, &P->source, &Q->output);
        if (P->output_size >= 0) g_gl.Uniform2f(P->output_size, P->output.width, P->output.height);
        if (P->frame_count >= 0) {
            uint32_t count = chain->frame_count;
            // With a modulus of 60, frame 125 reaches the shader as 5. Zero means no modulus and
            // must not get to the division.
            if (P->frame_count_mod != 0) count = count % static_cast<uint32_t>(P->frame_count_mod);
            g_gl.Uniform1i(P->frame_count, static_cast<GLint>(count));
        }
        if (P->frame_direction >= 0) g_gl.Uniform1i(P->frame_direction, 1);
        if (P->lut_tex_coord >= 0) enable_attribute(&ctx, P->lut_tex_coord, ctx.tex_coord_offset);
        if (P->vertex_coord >= 0) enable_attribute(&ctx, P->vertex_coord, 0);
        RenderCtx_SetGlslTextureUniform(&ctx, &P->orig, &passes[0].output);
        for (int k = 0; k < chain->history_depth; k++) {
            // k = 0 is the frame before this one: at frame count 10, Prev reads the slot of frame
            // 9 and Prev1 that of frame 8. During the first frames some slots are still empty, and
            // their uniforms are then left alone.
            const GlTextureRecord* slot = &chain->history[(chain->frame_count - 1 - k) % GLSL_HISTORY_SLOTS];
            if (slot->width == 0) continue;
            RenderCtx_SetGlslTextureUniform(&ctx, &P->prev[k], slot);
        }
        int t_index = 0;
        for (GlslTexture* t = chain->textures; t; t = t->next, t_index++) {
            const GLint location = P->texture_location[t_index];
            if (location < 0) continue;
            g_gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(ctx.unit));
            g_gl.BindTexture(GL_TEXTURE_2D, t->texture);
            g_gl.Uniform1i(location, ctx.unit);
            ctx.unit++;
        }
        // The same outputs go by two names: Pass counts from the start of the chain and PassPrev
        // back from this pass. For i = 3, record 1 is Pass1 and PassPrev2, and record 2 is Pass2
        // and PassPrev1.
        for (int j = 1; j < i; j++) {
            RenderCtx_SetGlslTextureUniform(&ctx, &P->pass[j], &passes[j].output);
            RenderCtx_SetGlslTextureUniform(&ctx, &P->pass_prev[i - j], &passes[j].output);
        }
        for (GlslParam* p = chain->params; p; p = p->next) {
            if (p->location[i - 1] >= 0) g_gl.Uniform1f(p->location[i - 1], p->value);
        }
        g_gl.ActiveTexture(GL_TEXTURE0);
        g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // The passes share one vertex array but may place their attributes at different locations,
        // so this pass's are switched off before the next program draws.
        for (int k = 0; k < ctx.enabled_count; k++)
            g_gl.DisableVertexAttribArray(static_cast<GLuint>(ctx.enabled[k]));
        if (P->srgb_framebuffer && !last) g_gl.Disable(GL_FRAMEBUFFER_SRGB);
    }
    restore();
    if (chain->history_depth > 0) {
        // The chain takes over the caller's texture as its newest old frame and hands back the
        // oldest, so no pixels are copied. With a depth of 2, frame 5 is kept and the texture of
        // frame 3 goes back. The caller must upload its next picture to the name now in `frame`,
        // whose size is the old picture's, or 0 at first. The depth must stay below the slot
        // count, or both slots would be the same.
        chain->history[chain->frame_count % GLSL_HISTORY_SLOTS] = *frame;
        GlTextureRecord* older =
            &chain->history[(chain->frame_count - static_cast<uint32_t>(chain->history_depth)) %
                            GLSL_HISTORY_SLOTS];
        *frame = *older;
        *older = GlTextureRecord{};
    }
    // Counts only frames that were drawn: a refused render returns earlier and leaves the count,
    // the history and the caller's record as they were.
    chain->frame_count++;
    return true;
}
