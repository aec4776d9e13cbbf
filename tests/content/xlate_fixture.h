// Translation tables written to a scratch folder for one test, and the small font the engine
// tests share.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

class XlateTableFiles {
   public:
    XlateTableFiles() : m_dir(pellory_test_temp_dir("xlate")) {}
    XlateTableFiles(const XlateTableFiles&) = delete;
    XlateTableFiles& operator=(const XlateTableFiles&) = delete;

    // Writes `text` byte for byte and gives the file's path.
    std::string write(const std::string& text, const char* name = "table.toml") const {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const std::string& dir() const { return m_dir; }

   private:
    std::string m_dir;
};

// Native glyph bytes of the test font: H $10, E $11, L $12, O $13 are the game's own text;
// S $20, A $21, L $22, U $23, T $24 its French letters; "É" is two bytes, "ß" three.
inline const std::string kXlateFont =
    "[[glyph]]\nchar = \"S\"\nhex = \"20\"\n"
    "[[glyph]]\nchar = \"A\"\nhex = \"21\"\n"
    "[[glyph]]\nchar = \"L\"\nhex = \"22\"\n"
    "[[glyph]]\nchar = \"U\"\nhex = \"23\"\n"
    "[[glyph]]\nchar = \"T\"\nhex = \"24\"\n"
    "[[glyph]]\nutf8 = \"\xC3\x89\"\nbytes_hex = \"30 31\"\n"
    "[[glyph]]\nchar = \"\xC3\x9F\"\nhex = \"40 41 42\"\n";
