/*
 * Keeps the launcher's current ROM or disc and everything derived from it in step. Choices of
 * current media end in select_media, which stores the path, clears the old results, sizes and
 * hashes the file, maps it onto the disc set and then works out the patch offer. Disc slots have a
 * path override in the model that wins over the host's own path, and filling the selected slot
 * selects the media again. SBI files are never media themselves: the host attaches them to a disc
 * and answers with the path to use.
 */
#include <openssl/evp.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_checksum.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_steps.h"
#include "platform/platform_fs.h"
#include "runtime/checksum.h"
#include "shell/rom_resolve.h"

using launcher_steps::copy_text;

namespace {

constexpr const char kSbiNeedsDisc[] = "Select a supported disc first, then select its matching SBI file.";
// Given to a disc no probe identified; the console's usual serial form.
constexpr const char kDefaultDiscSerial[] = "SLUS-00000";
// Longer stems are cut to 127 characters before comparison, on both sides alike.
constexpr size_t kStemBytes = 128;
// Hashing runs over the file in pieces of this size, small enough to stay in the cache for the
// three digests that read each piece in turn.
constexpr size_t kHashChunk = size_t{64} << 10;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The result points into the path that was passed in and lives no longer than it does. A path that
// ends in a separator gives an empty name.
const char* file_name_part(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; p++) {
        if (is_separator(*p)) name = p + 1;
    }
    return name;
}

// Strictly less leaves room for the terminator. Null passes because callers treat it as an empty
// choice.
bool fits_path(const char* path) {
    return !path || std::strlen(path) < static_cast<size_t>(LAUNCHER_PATH_BYTES);
}

bool is_sbi_path(const char* path) {
    const size_t n = path ? std::strlen(path) : 0;
    return n >= 4 && path[n - 4] == '.' && std::tolower(static_cast<unsigned char>(path[n - 3])) == 's' &&
           std::tolower(static_cast<unsigned char>(path[n - 2])) == 'b' &&
           std::tolower(static_cast<unsigned char>(path[n - 1])) == 'i';
}

// Number of slots that may be indexed in both the host's list and the model's arrays. A missing
// list counts as no discs, whatever disc_count says.
int disc_total(const LauncherModel* m) {
    if (!m->disc_list || m->disc_count <= 0) return 0;
    return m->disc_count < LAUNCHER_MAX_DISCS ? m->disc_count : LAUNCHER_MAX_DISCS;
}

bool disc_index_valid(const LauncherModel* m, int index) {
    return m && index >= 0 && index < disc_total(m);
}

// The number people see on the disc, as opposed to its position: the host's value when positive,
// else index + 1. The caller must have checked the index, since disc_list is read unguarded.
int entry_number(const LauncherModel* m, int index) {
    const int32_t n = m->disc_list[index].number;
    return n > 0 ? n : index + 1;
}

// A text field of a host record copied with both limits: what the destination keeps and the
// source array's own size, so an unterminated field is never read past its end.
template <size_t N, size_t M>
void copy_field(char (&dst)[N], const char (&src)[M], size_t keep) {
    size_t n = 0;
    while (n < keep && n + 1 < N && n < M && src[n]) n++;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// ---- verification ----------------------------------------------------------------------------

struct RomDigests {
    uint32_t crc32;
    uint8_t sha256[32];
    uint8_t sha1[20];
};

// Null when the context can't be created or initialised, so callers need a single test.
DigestContext new_digest(const EVP_MD* md) {
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) ctx.reset();
    return ctx;
}

// Where the ROM body starts: after a copier header, or after an iNES header, which is looked
// for whenever there is a copier header or more than the 16 header bytes.
uint64_t rom_body_offset(FILE* file, uint64_t size) {
    // The header check reads from the current position, so the caller must have the file at its
    // start.
    uint64_t offset = rom_image_copier_header_size(size);
    uint8_t head[4] = {};
    if ((offset == 512 || size > 16) && std::fread(head, 1, 4, file) == 4 &&
        std::memcmp(head, "NES\x1A", 4) == 0)
        offset = 16;
    return offset;
}

// Streams the body through the digests, so a file of any size costs one small buffer. False
// when any read or digest step fails.
bool hash_rom_body(FILE* file, uint64_t size, bool want_sha1, RomDigests* out) {
    const uint64_t offset = rom_body_offset(file, size);
    // The header check has moved the file position, so the body start is always sought explicitly.
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    DigestContext sha256 = new_digest(EVP_sha256());
    // SHA-1 costs a pass over all the data and is skipped when there is nothing to compare it
    // with.
    DigestContext sha1 = want_sha1 ? new_digest(EVP_sha1()) : DigestContext(nullptr, &EVP_MD_CTX_free);
    if (!sha256 || (want_sha1 && !sha1)) return false;
    std::vector<uint8_t> chunk(kHashChunk);
    uint32_t crc = 0xFFFFFFFFu;
    // A body of 100,000 bytes is read as 65,536 and then 34,464. The file must deliver exactly the
    // size measured earlier; a short read fails the whole run instead of giving digests of a
    // partial body.
    for (uint64_t left = size - offset; left > 0;) {
        const size_t want = left < kHashChunk ? static_cast<size_t>(left) : kHashChunk;
        if (std::fread(chunk.data(), 1, want, file) != want) return false;
        crc = crc32_update(crc, chunk.data(), want);
        if (EVP_DigestUpdate(sha256.get(), chunk.data(), want) != 1) return false;
        if (sha1 && EVP_DigestUpdate(sha1.get(), chunk.data(), want) != 1) return false;
        left -= want;
    }
    // The running value starts as all ones and is inverted once here, after the last piece.
    // Inverting inside the loop would break the chaining between pieces.
    out->crc32 = ~crc;
    if (EVP_DigestFinal_ex(sha256.get(), out->sha256, nullptr) != 1) return false;
    return !sha1 || EVP_DigestFinal_ex(sha1.get(), out->sha1, nullptr) == 1;
}

// Twenty digest bytes make 40 hex digits, so an entry of any other length, or a null one, can't
// match.
bool sha1_text_matches(const char* expected, const char* actual) {
    return expected && std::strlen(expected) == 40 && lps_streq_ci(expected, actual);
}

// The SHA loops only ever raise their flags and stop at the first match. They rely on select_media
// having cleared the flags, or a pass from the previous ROM would carry over.
void judge_digests(LauncherModel* m, const RomDigests& d, bool with_sha1) {
    m->rom_crc_ok = m->expected_crc32_known && d.crc32 == m->expected_crc32;
    if (m->expected_sha256) {
        // The expected digests lie back to back, 32 bytes each, so entry 2 starts at byte 64.
        for (uint64_t i = 0; i < m->expected_sha256_count && !m->rom_sha256_ok; i++)
            m->rom_sha256_ok = std::memcmp(m->expected_sha256 + 32 * i, d.sha256, 32) == 0;
    }
    if (!with_sha1) return;
    vantrelui_sha1_hex(d.sha1, m->rom_sha1_hex);
    for (uint64_t i = 0; i < m->expected_sha1_count && !m->rom_sha1_ok; i++)
        m->rom_sha1_ok = sha1_text_matches(m->expected_sha1[i], m->rom_sha1_hex);
}

// Size text and, for a cartridge, the verdicts. The launcher's largest whole-file size bounds
// what is hashed: no cartridge comes near it, and a file picked by mistake is not read.
void verify_media(LauncherModel* m) {
    // Each early return leaves the size text empty and the verdicts at 0; select_media then shows
    // "--" for the size.
    if (platform_is_directory(m->rom_path)) return;
    FileHandle file(platform_open_regular(m->rom_path, nullptr), &std::fclose);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return;
    const long end = std::ftell(file.get());
    // An empty file counts as unmeasured. The rewind matters because the header check reads from
    // the current position.
    if (end <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return;
    const uint64_t size = static_cast<uint64_t>(end);
    // Shifting by 17 divides by 131,072, the bytes in one Mbit: a file of 1,048,576 bytes shows as
    // "1.00 MB (8 Mbit)".
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)",
                  static_cast<double>(size) / (1024.0 * 1024.0), static_cast<long>(size >> 17));
    if (lm_disc_media(m) || size > LM_MAX_FILE_BYTES) return;
    const bool with_sha1 = m->expected_sha1 && m->expected_sha1_count > 0;
    RomDigests digests{};
    if (hash_rom_body(file.get(), size, with_sha1, &digests)) judge_digests(m, digests, with_sha1);
}

// ---- disc set ------------------------------------------------------------------------------

void map_onto_disc_set(LauncherModel* m) {
    const int total = disc_total(m);
    if (total == 0) {
        m->disc_selected = -1;
        // The setting holds a disc number, not a position, so 0 can stand for no disc set.
        m->settings.disc_index = 0;
        return;
    }
    // The selection has to be a valid index before the search, because the fallback below writes
    // to that slot.
    if (m->disc_selected < 0 || m->disc_selected >= total) m->disc_selected = 0;
    bool matched = false;
    if (m->rom_path[0]) {
        char stem[kStemBytes];
        lm_path_stem(m->rom_path, stem, sizeof stem);
        for (int i = 0; i < total && !matched; i++) {
            const char* path = launcher_model_disc_path(m, i);
            if (!*path) continue;
            char entry_stem[kStemBytes];
            lm_path_stem(path, entry_stem, sizeof entry_stem);
            if (std::strcmp(path, m->rom_path) == 0 || std::strcmp(stem, entry_stem) == 0) {
                m->disc_selected = i;
                matched = true;
            }
        }
    }
    // Without selected media there is nothing to store, and the slot keeps the path it had.
    if (!matched && m->rom_selected) copy_text(m->disc_paths[m->disc_selected], m->rom_path);
    m->settings.disc_index = entry_number(m, m->disc_selected);
}

// Without selected media the identity stays all zero. The probe fills a separate record, so
// whatever a failing probe left there never reaches the model.
void identify_disc(LauncherModel* m) {
    std::memset(&m->disc_identity, 0, sizeof m->disc_identity);
    if (!m->rom_selected) return;
    LauncherDiscIdentity probe;
    std::memset(&probe, 0, sizeof probe);
    LauncherDiscIdentity& id = m->disc_identity;
    if (m->disc_id_probe && m->disc_id_probe(m->rom_path, &probe)) {
        copy_field(id.serial, probe.serial, 15);
        copy_field(id.region, probe.region, 7);
        id.header_ok = probe.header_ok ? 1 : 0;
        id.verdict = probe.verdict;
        id.track_count = probe.track_count;
        id.tracks_ok = probe.tracks_ok;
        copy_field(id.digest_hex, probe.digest_hex, 64);
        copy_field(id.detail, probe.detail, 159);
        id.sbi_state = probe.sbi_state;
        return;
    }
    // Reached when there is no probe or it reports failure. The fields not set below, such as the
    // track count and digest, keep the zeros from the start of the function.
    copy_text(id.serial, kDefaultDiscSerial);
    const char* region = m->region_label && *m->region_label ? m->region_label : "NTSC-U";
    copy_text(id.region, region);
    id.header_ok = 1;
    id.verdict = 1;
}

// Asks the host to attach an SBI file to `disc`; true with the path to use in `out`. The host
// writes the error line itself. An answer of success with no path keeps the current disc.
bool attach_sbi(LauncherModel* m, const char* disc, const char* sbi, char (&out)[LAUNCHER_PATH_BYTES]) {
    std::memset(out, 0, sizeof out);
    std::memset(m->job_error, 0, sizeof m->job_error);
    const int ok = m->sbi_attach(disc, sbi, out, LAUNCHER_PATH_BYTES, m->job_error, sizeof m->job_error);
    // The host fills both buffers, so their last bytes are forced to zero before either is read as
    // a string.
    out[LAUNCHER_PATH_BYTES - 1] = '\0';
    m->job_error[sizeof m->job_error - 1] = '\0';
    return ok && out[0];
}

// The order of steps matters: verdicts are cleared before verification, the path is stored before
// it is matched with the disc set, and the patch offer comes after the CRC result it needs. A null
// or empty path deselects the media and still runs through the steps, which resets the derived
// fields. sbi_allowed is false only for the path the host answered with, which limits the
// recursion to one level.
void select_media(LauncherModel* m, const char* path, bool sbi_allowed) {
    if (sbi_allowed && is_sbi_path(path)) {
        m->job_error[0] = '\0';
        // The SBI belongs to the disc that is selected now, so without one, or without a host
        // callback, only the message is set and the media stays as it is.
        if (!m->rom_selected || !m->sbi_attach) {
            copy_text(m->job_error, kSbiNeedsDisc);
            return;
        }
        char attached[LAUNCHER_PATH_BYTES];
        const std::string disc = m->rom_path;
        // The host's answer is the media; it is not sent back to the host as another SBI file.
        if (attach_sbi(m, disc.c_str(), path, attached)) select_media(m, attached, false);
        return;
    }
    // An overlong path is refused before anything changes, so the previous selection stays whole.
    if (!fits_path(path)) return;
    // The path may point into the model's own buffers.
    const std::string chosen = path ? path : "";

    m->job_error[0] = '\0';
    // A declined or applied MSU-1 offer holds for the ROM it was made for, not for the next one.
    if (chosen != m->rom_path) m->msu1_patch_applied = 0;
    m->rom_selected = !chosen.empty();
    copy_text(m->rom_path, chosen.c_str());
    // These results describe the previous file. An old patched path left here would still win in
    // launcher_model_effective_rom_path.
    m->rom_sha1_hex[0] = '\0';
    m->patched_rom_path[0] = '\0';
    m->patched_sha1[0] = '\0';

    // A long file name is cut to the field's 127 characters.
    safe_copy(m->rom_display_name, sizeof m->rom_display_name,
              m->rom_selected ? file_name_part(m->rom_path) : "(none)");
    // Verification may return early at several points, so the size and verdicts must already read
    // as unknown and failed.
    m->rom_size_text[0] = '\0';
    m->rom_crc_ok = 0;
    m->rom_sha256_ok = 0;
    m->rom_sha1_ok = 0;
    if (m->rom_selected) verify_media(m);
    if (!m->rom_size_text[0]) copy_text(m->rom_size_text, "--");
    lm_find_rom_save(m);

    map_onto_disc_set(m);
    // The identity is only refreshed for disc media; it uses the path and selection settled above.
    if (lm_disc_media(m)) identify_disc(m);

    // The offer needs a CRC match, so it can't appear for a ROM whose CRC-32 is not declared, nor
    // for disc media, which is never hashed.
    m->msu1_patch_offer = m->msu1_supported && m->msu1_patch_path && *m->msu1_patch_path && m->rom_selected &&
                          m->rom_crc_ok && !m->msu1_patch_applied;
    if (m->uses_bios && m->bios_check_ex) launcher_model_refresh_bios_status(m);
}

// The source path with every "<word><sep><from>" (word in any letter case, not followed by a
// further digit) turned into the same text with `to`; empty when nothing was replaced or the
// result would not fit.
std::string sibling_candidate(const char* source, const char* word, const char* sep, int from, int to) {
    char pattern[24];
    std::snprintf(pattern, sizeof pattern, "%s%s%d", word, sep, from);
    const size_t word_len = std::strlen(word);
    const size_t pattern_len = std::strlen(pattern);
    const std::string to_text = std::to_string(to);
    const size_t source_len = std::strlen(source);
    std::string out;
    int replaced = 0;
    for (size_t i = 0; i < source_len;) {
        // The separator and number are compared exactly here, the word letter by letter below. The
        // length test comes first; the character after the match is then at worst the terminator.
        bool hit = source_len - i >= pattern_len &&
                   std::memcmp(source + i + word_len, pattern + word_len, pattern_len - word_len) == 0 &&
                   !std::isdigit(static_cast<unsigned char>(source[i + pattern_len]));
        for (size_t k = 0; hit && k < word_len; k++)
            hit = std::tolower(static_cast<unsigned char>(source[i + k])) == word[k];
        if (!hit) {
            out += source[i++];
            continue;
        }
        // The word and separator are copied from the source, not from the pattern, so the file
        // name keeps its own letter case.
        out.append(source + i, word_len + std::strlen(sep));
        out += to_text;
        i += pattern_len;
        replaced++;
    }
    if (!replaced || out.size() >= static_cast<size_t>(LAUNCHER_PATH_BYTES)) return std::string();
    return out;
}

}  // namespace

// ---- shared helpers ------------------------------------------------------------------------

bool lm_disc_media(const LauncherModel* model) {
    return model && model->profile && model->profile->disc_media;
}

// Each kind of digest that is declared must pass, and a kind that is not declared is ignored. With
// nothing declared the answer is true, so callers that need proof must also check that an identity
// is declared.
bool lm_rom_digests_pass(const LauncherModel* model) {
    if (!model) return false;
    if (model->expected_crc32_known && !model->rom_crc_ok) return false;
    if (model->expected_sha256_count > 0 && !model->rom_sha256_ok) return false;
    if (model->expected_sha1_count > 0 && !model->rom_sha1_ok) return false;
    return true;
}

// File name without folder and last extension, in lower case: "/roms/Game.v2.CUE" gives "game.v2".
// A leading dot does not start an extension, so ".cue" stays whole. Null gives an empty stem, and
// long names are cut to capacity - 1.
void lm_path_stem(const char* path, char* out, size_t capacity) {
    if (!out || capacity == 0) return;
    const char* name = file_name_part(path ? path : "");
    const char* dot = std::strrchr(name, '.');
    size_t n = dot && dot != name ? static_cast<size_t>(dot - name) : std::strlen(name);
    if (n > capacity - 1) n = capacity - 1;
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    out[n] = '\0';
}

// ---- media ---------------------------------------------------------------------------------

void launcher_model_set_rom(LauncherModel* model, const char* path) {
    if (model) select_media(model, path, true);
}

void launcher_model_select_disc(LauncherModel* model, int index) {
    if (!disc_index_valid(model, index) || index == model->disc_selected) return;
    // Set before the media changes, so that a path matching no entry is filed under this slot. A
    // slot without a path deselects the ROM but remains the selected slot.
    model->disc_selected = index;
    const std::string path = launcher_model_disc_path(model, index);
    launcher_model_set_rom(model, path.c_str());
}

// An empty or null path removes the override, and the slot falls back to the host's path. An SBI
// file is attached to the slot's present disc, and the host's answer is stored in its place; if
// that fails, the slot keeps its path.
void launcher_model_set_disc_path(LauncherModel* model, int index, const char* path) {
    if (!model || index < 0 || index >= model->disc_count || index >= LAUNCHER_MAX_DISCS) return;
    std::string chosen = path ? path : "";
    if (is_sbi_path(chosen.c_str())) {
        const std::string disc = model->disc_list ? launcher_model_disc_path(model, index) : "";
        if (disc.empty() || !model->sbi_attach) {
            copy_text(model->job_error, kSbiNeedsDisc);
            return;
        }
        char attached[LAUNCHER_PATH_BYTES];
        if (!attach_sbi(model, disc.c_str(), chosen.c_str(), attached)) return;
        chosen = attached;
    }
    if (!fits_path(chosen.c_str())) return;
    copy_text(model->disc_paths[index], chosen.c_str());
    if (index == model->disc_selected) {
        // The path is looked up again because an emptied override exposes the host's path, which
        // then becomes the media.
        const std::string current = launcher_model_disc_path(model, index);
        launcher_model_set_rom(model, current.c_str());
    }
}

// Fills slots that have no readable file by changing the disc number in the path of the first
// ready disc. Slots that are already ready are left alone. Returns how many were filled.
int launcher_model_autofill_sibling_discs(LauncherModel* model) {
    static const char* const kWords[] = {"disc", "cd"};
    static const char* const kSeparators[] = {" ", ""};
    if (!model) return 0;
    const int total = disc_total(model);
    if (total <= 1) return 0;
    int source = -1;
    for (int i = 0; i < total && source < 0; i++) {
        if (launcher_model_disc_ready(model, i)) source = i;
    }
    if (source < 0) return 0;
    const std::string source_path = launcher_model_disc_path(model, source);
    const int from = entry_number(model, source);
    int filled = 0;
    for (int i = 0; i < total; i++) {
        if (i == source || launcher_model_disc_ready(model, i)) continue;
        const int to = entry_number(model, i);
        // An equal number would rebuild the source path and put the same file in two slots.
        if (to == from) continue;
        bool done = false;
        for (const char* word : kWords) {
            for (const char* sep : kSeparators) {
                if (done) break;
                // The forms are tried in the order "disc 1", "disc1", "cd 1", "cd1", and the first
                // whose result is a readable file wins.
                const std::string candidate = sibling_candidate(source_path.c_str(), word, sep, from, to);
                if (candidate.empty() || !lm_file_readable(candidate.c_str())) continue;
                // If this slot is the selected one, the call also makes the found file the current
                // media.
                launcher_model_set_disc_path(model, i, candidate.c_str());
                filled++;
                done = true;
            }
        }
    }
    return filled;
}

int launcher_model_disc_count(const LauncherModel* model) {
    return model ? model->disc_count : 0;
}

int launcher_model_disc_selected(const LauncherModel* model) {
    if (!model || model->disc_count <= 0) return -1;
    const int last = (model->disc_count < LAUNCHER_MAX_DISCS ? model->disc_count : LAUNCHER_MAX_DISCS) - 1;
    // A stored selection outside the range is reported as the nearest valid slot; the model itself
    // is not corrected here.
    return model->disc_selected < 0 ? 0 : model->disc_selected > last ? last : model->disc_selected;
}

int launcher_model_disc_number(const LauncherModel* model, int index) {
    return disc_index_valid(model, index) ? entry_number(model, index) : 0;
}

// A host label wins. Otherwise the text is built in a buffer belonging to the slot, so labels of
// different discs can be held at the same time.
const char* launcher_model_disc_label(LauncherModel* model, int index) {
    if (!disc_index_valid(model, index)) return "";
    const char* label = model->disc_list[index].label;
    if (label && *label) return label;
    std::snprintf(model->disc_label_text[index], sizeof model->disc_label_text[index], "Disc %d",
                  entry_number(model, index));
    return model->disc_label_text[index];
}

// Never null: the override, then the host's path, then an empty string. The pointer may lead into
// the model, so callers here copy it before changing the slot.
const char* launcher_model_disc_path(const LauncherModel* model, int index) {
    if (!model || index < 0 || index >= model->disc_count || index >= LAUNCHER_MAX_DISCS) return "";
    if (model->disc_paths[index][0]) return model->disc_paths[index];
    const char* host = model->disc_list ? model->disc_list[index].path : nullptr;
    return host ? host : "";
}

// Taken from the host's path even when an override is set, as it names the file the host expects.
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int index) {
    if (!disc_index_valid(model, index) || !model->disc_list[index].path) return "";
    return file_name_part(model->disc_list[index].path);
}

int launcher_model_disc_ready(const LauncherModel* model, int index) {
    const char* path = launcher_model_disc_path(model, index);
    return *path && lm_file_readable(path) ? 1 : 0;
}

int launcher_model_discs_ready_count(const LauncherModel* model) {
    if (!model || !model->disc_list) return 0;
    int ready = 0;
    for (int i = 0; i < disc_total(model); i++) ready += launcher_model_disc_ready(model, i);
    return ready;
}

const char* launcher_model_rom_path(const LauncherModel* model) {
    return model ? model->rom_path : "";
}

const char* launcher_model_effective_rom_path(const LauncherModel* model) {
    if (!model) return "";
    return model->patched_rom_path[0] ? model->patched_rom_path : model->rom_path;
}

int launcher_model_rom_verified(const LauncherModel* model) {
    if (!model || !model->rom_selected) return 0;
    // Both tests are needed, because the digest check passes when nothing is declared. Disc media
    // with declared digests is never verified, since its flags stay 0.
    return launcher_model_rom_identity_declared(model) && lm_rom_digests_pass(model) ? 1 : 0;
}

int launcher_model_rom_identity_declared(const LauncherModel* model) {
    if (!model) return 0;
    return model->expected_crc32_known || model->expected_sha256_count > 0 || model->expected_sha1_count > 0;
}
