// Files the fuzz targets write their input to and read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pellora::fuzz {

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> readAll(const std::string& name) {
    std::vector<uint8_t> out;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace pellora::fuzz
