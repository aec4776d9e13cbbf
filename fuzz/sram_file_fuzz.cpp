// save.srm, its backup save.srm.bak and the legacy saves/TITLE.srm lie in the save folder, where
// any file may have been dropped or damaged: reading SRAM takes the first file that is a whole
// save, exactly as long as SRAM (save.srm, else the backup, after a legacy file was copied to a
// missing save.srm), and nothing of a file of another size; then a write puts SRAM in save.srm,
// keeps the previous save.srm as the backup (moves a file too large to be one aside to it, or
// keeps a whole backup when save.srm is no whole save), leaves no temporary behind and reads
// back as itself.
//
// Before that, saves/rom.sha256, which names the ROM whose saves the shared folder holds, decides
// whether a program that names no game gives this ROM that folder: when the file names it (its
// first 64 characters are the ROM's SHA-256, in any case), or when there is no such file and
// either no SRAM file is there, or the SRAM files there can be its own (one of SRAM's size) and
// not the ROM's that ran last, another one they fit. A ROM that takes a folder with SRAM files
// leaves copies of them, byte for byte, under names of their own; when they fit the ROM that ran
// last, another one, the same copies are left and that ROM is named there.
//
// Input: u16 SRAM size (1 to 4,096 bytes), u8 which files exist (bit 0 save.srm, bit 1 the
// backup, bit 2 the legacy file, bit 3 rom.sha256) and what is known of the ROM that ran last
// (bit 4 known, bit 5 it is this ROM, bit 6 its SRAM is one byte larger than this ROM's), then
// the four files' bytes separated by "|||".
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

std::string read(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!platform_read_regular_file(path.c_str(), 1u << 20, &bytes)) return "(none)";
    return std::string(bytes.begin(), bytes.end());
}

const char kRom[] = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
const char kOtherRom[] = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// The ROM that ran last, as the input tells it.
bool s_last_known = false;
const char* s_last_rom = kRom;
int32_t s_last_size = 0;

bool last_rom(char hex[65], int32_t* sram_size) {
    if (!s_last_known) return false;
    std::memcpy(hex, s_last_rom, 65);
    *sram_size = s_last_size;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const size_t sram_size = 1 + in.u16() % 4096;
    const uint8_t present = in.u8();
    const std::vector<uint8_t> rest = in.rest();
    std::vector<std::string> files = fuzz_split(rest.data(), rest.size(), "|||");
    files.resize(4);
    const std::string& main_file = files[0];
    const std::string& backup_file = files[1];
    const std::string& legacy_file = files[2];
    const std::string& owner_file = files[3];

    fuzz_temp_clear();
    FuzzInTempDir in_temp;
    if (present & 1)
        FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("saves/save.srm"), main_file.data(), main_file.size()));
    if (present & 2)
        FUZZ_CHECK(
            fuzz_write_file(fuzz_temp_path("saves/save.srm.bak"), backup_file.data(), backup_file.size()));
    if (present & 4)
        FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("saves/Game.srm"), legacy_file.data(), legacy_file.size()));
    if (present & 8)
        FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("saves/rom.sha256"), owner_file.data(), owner_file.size()));

    static RtlGameInfo s_game = {};
    s_game.title = "Game";
    RtlRegisterGame(&s_game);
    RtlSetSaveRoot(nullptr);
    std::vector<uint8_t> sram(sram_size, 0xA5);
    g_sram = sram.data();
    g_sram_size = static_cast<int>(sram.size());

    // Whose the shared folder is.
    s_last_known = (present & 16) != 0;
    s_last_rom = (present & 32) ? kRom : kOtherRom;
    s_last_size = static_cast<int32_t>(sram_size + ((present & 64) ? 1 : 0));
    RtlSetLastRomFinder(last_rom);
    const auto fits = [&](size_t size) {
        return ((present & 1) && main_file.size() == size) || ((present & 2) && backup_file.size() == size);
    };
    bool named = false;
    bool copied = false;
    const char* owner_after = nullptr;  // the ROM the claim names in rom.sha256
    if (present & 8) {
        named = owner_file.size() >= 64 && owner_file.size() <= 256;
        for (size_t i = 0; named && i < 64; i++)
            named = std::tolower(static_cast<unsigned char>(owner_file[i])) ==
                    std::tolower(static_cast<unsigned char>(kRom[i]));
    } else if (!(present & 3)) {
        named = true;
        owner_after = kRom;
    } else if (s_last_known && s_last_rom == kOtherRom && fits(static_cast<size_t>(s_last_size))) {
        copied = true;
        owner_after = kOtherRom;
    } else {
        named = copied = fits(sram_size);
        if (named) owner_after = kRom;
    }
    RtlUseRomSaves(kRom);
    RtlSetLastRomFinder(nullptr);
    FUZZ_CHECK((std::strcmp(RtlSaveRoot(), "saves") == 0) == named);
    FUZZ_CHECK(named || std::strcmp(RtlSaveRoot(), "saves/0011223344556677") == 0);
    if (owner_after) FUZZ_CHECK(read("saves/rom.sha256").substr(0, 64) == std::string(owner_after, 64));
    if (!(present & 8) && !owner_after) FUZZ_CHECK(!platform_file_exists("saves/rom.sha256"));
    // The copies hold the files as they were found; without a claim that takes the folder or names
    // the ROM that ran last there are none.
    FUZZ_CHECK(read("saves/save-unowned-1.srm") == (copied && (present & 1) ? main_file : "(none)"));
    FUZZ_CHECK(read("saves/save-unowned-1-backup.srm") == (copied && (present & 2) ? backup_file : "(none)"));
    RtlSetDefaultSaveRoot(nullptr);
    RtlSetSaveIdentity(nullptr);

    // What the read must take: a missing save.srm is first replaced by the legacy file.
    const std::string main_taken = (present & 1) ? main_file : (present & 4) ? legacy_file : std::string();
    const bool main_there = (present & 1) || (present & 4);
    std::string expected(sram_size, static_cast<char>(0xA5));
    if (main_there && main_taken.size() == sram_size) {
        expected = main_taken;
    } else if ((present & 2) && backup_file.size() == sram_size) {
        expected = backup_file;
    }

    {
        FuzzGuard guard(1 << 20);
        RtlReadSram();
    }
    FUZZ_CHECK(std::string(sram.begin(), sram.end()) == expected);
    if (!(present & 1) && (present & 4)) FUZZ_CHECK(read("saves/save.srm") == legacy_file);

    const std::string before = read("saves/save.srm");
    const std::string backup_before = read("saves/save.srm.bak");
    for (size_t i = 0; i < sram.size(); i++) sram[i] = static_cast<uint8_t>(sram[i] ^ (i * 13 + 1));
    {
        FuzzGuard guard(1 << 20);
        FUZZ_CHECK(RtlTryWriteSram());
    }
    FUZZ_CHECK(read("saves/save.srm") == std::string(sram.begin(), sram.end()));
    // A whole backup outlives a save.srm that is none.
    const bool backup_kept =
        before.size() != sram_size && backup_before != "(none)" && backup_before.size() == sram_size;
    if (before != "(none)") FUZZ_CHECK(read("saves/save.srm.bak") == (backup_kept ? backup_before : before));
    std::vector<std::string> names;
    FUZZ_CHECK(platform_list_dir("saves", &names));
    for (const std::string& name : names)
        FUZZ_CHECK(name == "save.srm" || name == "save.srm.bak" || name == "Game.srm" ||
                   name == "rom.sha256" ||
                   (copied && (name == "save-unowned-1.srm" || name == "save-unowned-1-backup.srm")));

    const std::vector<uint8_t> written = sram;
    std::fill(sram.begin(), sram.end(), 0);
    RtlReadSram();
    FUZZ_CHECK(sram == written);

    g_sram = nullptr;
    g_sram_size = 0;
    RtlRegisterGame(nullptr);
    return 0;
}
