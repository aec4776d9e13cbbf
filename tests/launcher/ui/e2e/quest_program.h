// The program of the named test game ("Test Quest", pellory_test_quest) run as a player runs it,
// on the suite's X server: an install folder of its own holding the program, the launcher's fonts
// and the game's ROM; runs with an environment made for the test (the launcher's automation
// script in ZID_SCRIPT, the host's switches); the mod packages the tests make, as archives or
// installed by hand; the game's pictures (PPM) and the launcher's (PNG) read back for comparison
// with the reference pictures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#ifndef PELLORY_TEST_QUEST_PROGRAM
#define PELLORY_TEST_QUEST_PROGRAM ""
#endif

class QuestProgram {
   public:
    QuestProgram();
    ~QuestProgram();
    QuestProgram(const QuestProgram&) = delete;
    QuestProgram& operator=(const QuestProgram&) = delete;

    // Why the install is not usable ("" when it is): the program is not built, there is no X
    // server. Tests skip with it (a CI run fails).
    const std::string& unavailable() const { return m_unavailable; }

    const std::string& dir() const { return m_dir; }          // the test's folder
    const std::string& install() const { return m_install; }  // the program's folder
    const std::string& program() const { return m_program; }  // install()/pellory_test_quest
    const std::string& rom() const { return m_rom; }          // install()/test_quest.sfc
    std::string mods_root() const { return m_install + "/mods/preloaded"; }

    struct Run {
        int status = -1;  // -2: still running at the deadline (then stopped)
        std::string output;
        std::string output_path;  // where the program (and what it started) wrote it
    };
    // Runs the program with `args` and the environment of the test plus `env` ("NAME=value",
    // later entries win) until it ends, for at most ten minutes.
    Run run(const std::vector<std::string>& args, const std::vector<std::string>& env) const;
    // The environment a run starts from: this process's without the host's own switches, with
    // the folder as HOME, the dummy audio driver and leak checks off.
    std::vector<std::string> base_env() const;

    // A mod package of the test's making: `files` are (name, bytes) pairs beside manifest.toml.
    struct Package {
        std::string id;
        std::string manifest;
        std::vector<std::pair<std::string, std::string>> files;
    };
    // The package as a ".snesmod" archive in the test's folder; its path ("" when zip failed).
    std::string archive(const Package& package) const;
    // The package installed by hand in the program's mods folder as version 1.0.0, with the
    // state file enabling `features` ("feature" or "feature:option=value").
    void install_by_hand(const Package& package, const std::vector<std::string>& features) const;

    // The identity of the game's ROM (lower-case SHA-256 hex) and of any file.
    static std::string sha256_of(const std::string& path);

   private:
    std::string m_unavailable, m_dir, m_install, m_program, m_rom;
};

// The packages the tests install: the translation (feature "translation", option "language"), the
// narrator's voice (feature "narrator", option "gain") and the second form of the game as a variant
// (feature "alt", an IPS patch of the ROM into test_quest_alt).
QuestProgram::Package quest_translation_package();
QuestProgram::Package quest_voice_package();
QuestProgram::Package quest_variant_package();

// The launcher script's commands for a picture of its window in `file`: the pointer moves off every
// item first, so no hover or tooltip shows in it.
std::string quest_shot_command(const std::string& file);

// A binary PPM file ("P6", 8-bit) as 0RGB pixels; false when it is none.
bool quest_read_ppm(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height);
// The PNG file as 0RGB pixels; false when it is none.
bool quest_read_png(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height);
// Compares the picture file (PPM or PNG) with tests/launcher/ui/reference/NAME.png.
void quest_expect_picture(const std::string& path, const std::string& name);
