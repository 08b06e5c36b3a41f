// A scratch folder for the fuzz targets that hand their input to the file
// layer as a file: made once per process under the system's temporary
// folder, removed with all it holds when the process ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vesko::fuzz {

inline const std::filesystem::path& ScratchFolder(const char* tag) {
    static const std::filesystem::path dir = [tag] {
        std::random_device rd;
        auto d = std::filesystem::temp_directory_path() /
                 ("vesko-fuzz-" + std::string(tag) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchFolder(""), ec);
        });
        return d;
    }();
    return dir;
}

}  // namespace vesko::fuzz
