// Files the benchmarks read their workloads from.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

#include "fax/image/mono_bitmap.h"

namespace pellora::bench {

// A raw PBM (P4) page of the T.4 corpus, as a one-bit bitmap (set bit black, like PBM).
inline fax::MonoBitmap readPbm(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    in >> magic >> w >> h;
    in.get();
    if (magic != "P4" || w <= 0 || h <= 0) throw std::runtime_error("not a raw PBM: " + name);
    fax::MonoBitmap bm(w, h);
    in.read(reinterpret_cast<char*>(bm.bits().data()), std::streamsize(bm.bits().size()));
    return bm;
}

}  // namespace pellora::bench
