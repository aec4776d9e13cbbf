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
// first 64 characters are the ROM's SHA-256, in any case), or when there is no such file and the
// SRAM files there can be its own (none, or one of SRAM's size).
//
// Input: u16 SRAM size (1 to 4,096 bytes), u8 which files exist (bit 0 save.srm, bit 1 the
// backup, bit 2 the legacy file, bit 3 rom.sha256), then the four files' bytes separated by
// "|||".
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
    static const char kRom[] = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    bool named = false;
    if (present & 8) {
        named = owner_file.size() >= 64 && owner_file.size() <= 256;
        for (size_t i = 0; named && i < 64; i++)
            named = std::tolower(static_cast<unsigned char>(owner_file[i])) ==
                    std::tolower(static_cast<unsigned char>(kRom[i]));
    } else {
        named = !(present & 3) || ((present & 1) && main_file.size() == sram_size) ||
                ((present & 2) && backup_file.size() == sram_size);
    }
    RtlUseRomSaves(kRom);
    FUZZ_CHECK((std::strcmp(RtlSaveRoot(), "saves") == 0) == named);
    FUZZ_CHECK(named || std::strcmp(RtlSaveRoot(), "saves/0011223344556677") == 0);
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
                   name == "rom.sha256");

    const std::vector<uint8_t> written = sram;
    std::fill(sram.begin(), sram.end(), 0);
    RtlReadSram();
    FUZZ_CHECK(sram == written);

    g_sram = nullptr;
    g_sram_size = 0;
    RtlRegisterGame(nullptr);
    return 0;
}
