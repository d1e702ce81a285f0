#pragma once
// The one host of a test program and fresh copies of the test add-ins: each copy is a new
// library to the loader, so every test starts from an add-in that was never opened.

#include <excel/host.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace excel_test {

inline excel::Host& host() {
    static excel::Host instance;
    return instance;
}

inline std::filesystem::path scratch_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("sarnova-excel-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline std::string fresh_copy(const std::string& library) {
    static int serial = 0;
    const std::filesystem::path from(library);
    std::filesystem::create_directories(scratch_dir());
    const auto to = scratch_dir() / (std::to_string(++serial) + "-" + from.filename().string());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to.string();
}

// Records of the stand-in forgotten before each test; the scratch folder removed at the end.
class StandInTest : public ::testing::Test {
protected:
    void SetUp() override { host().excel().reset(); }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_dir(), ignored);
    }
    excel::StandIn& excel() { return host().excel(); }
};

}  // namespace excel_test
