// A fresh folder per binding-file test, with the file helpers every such test needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support.h"

inline void binds_write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// `text` without its first line that starts with `prefix`.
inline std::string binds_without_line(std::string text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return text;
    return text.erase(at, text.find('\n', at) + 1 - at);
}

class BindsDir : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = pellory_test_temp_dir("binds"); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};
