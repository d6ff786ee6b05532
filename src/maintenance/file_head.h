// The first bytes of a small system file (/proc entries, lock files, os-release): read with a
// limit, since /proc files report no size and a damaged or hostile file may be huge.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace pellora::maintenance {

// At most `limit` bytes from the start of `path`; empty when it cannot be opened.
inline std::string readFileHead(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace pellora::maintenance
