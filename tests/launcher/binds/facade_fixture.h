// The bindings facade's tests run in a fresh working folder (the host names keybinds.ini there)
// with a model of a chosen console.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "binds_fixture.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "platform/platform_fs.h"

class Facade : public BindsDir {
   protected:
    void SetUp() override {
        BindsDir::SetUp();
        ASSERT_TRUE(platform_get_cwd(old_cwd_, sizeof old_cwd_));
        ASSERT_TRUE(platform_set_cwd(dir_.c_str()));
        // The SNES keyboard table is process-wide: start every test from the defaults.
        vantrelui_keybinds_reset_player(1);
        vantrelui_keybinds_reset_player(2);
        launcher_binds_install_model_ops(launcher_model_set_source, launcher_model_visible_player_count);
        model_ = std::make_unique<LauncherModel>();
        config_ = path("config.ini");
        keybinds_ = path("keybinds.ini");
    }
    void TearDown() override {
        platform_set_cwd(old_cwd_);
        BindsDir::TearDown();
    }
    void load(const char* id) {
        profile_ = LauncherSystemProfile{};
        profile_.id = id;
        model_->profile = &profile_;
        launcher_binds_load(model_.get(), config_.c_str(), keybinds_.c_str());
    }
    std::vector<std::string> pad_labels(int player) const {
        return std::vector<std::string>(model_->pad_labels[player - 1], model_->pad_labels[player - 1] + 12);
    }
    std::string read(const std::string& name) const { return pellory_test_read_file(path(name)); }

    char old_cwd_[1024] = {};
    std::unique_ptr<LauncherModel> model_;
    LauncherSystemProfile profile_{};
    std::string config_;
    std::string keybinds_;
};
