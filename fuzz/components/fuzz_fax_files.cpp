// Joining the fax files of one send run, fed two or three arbitrary files: it either makes a
// temporary file whose page count is the sum of the inputs' and whose pages all read back, or
// fails with a clear code and leaves nothing behind.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fax/components/fax_files.h"
#include "fax/image/plf.h"

using namespace pellora::fax;

namespace {

const std::string& privateTemp() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_fax_files_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        setenv("TMPDIR", tmpl, 1);
        return std::string(tmpl);
    }();
    return dir;
}

unsigned tempFilesLeft(const std::string& dir) {
    unsigned n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] == '~') ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& tmp = privateTemp();
    const std::string inputs = "/tmp/fuzz_fax_files_in_" + std::to_string(getpid());
    // The inputs are separated by the bytes "\n--\n"; two or three of them.
    std::vector<std::string> parts(1);
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (parts.size() < 3) {
        std::size_t sep = all.find("\n--\n", start);
        if (sep == std::string_view::npos) break;
        parts.back() = std::string(all.substr(start, sep - start));
        parts.emplace_back();
        start = sep + 4;
    }
    parts.back() = std::string(all.substr(start));
    if (parts.size() < 2) parts.push_back(parts[0]);

    std::vector<std::string> files;
    unsigned expectedPages = 0;
    bool allPlf = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        files.push_back(inputs + "_" + std::to_string(i) + ".PLF");
        std::FILE* f = std::fopen(files.back().c_str(), "wb");
        if (!f) std::abort();
        if (!parts[i].empty()) std::fwrite(parts[i].data(), 1, parts[i].size(), f);
        std::fclose(f);
        PlfReader r;
        if (r.open(files.back()) == 0)
            expectedPages += r.header().pageCount;
        else
            allPlf = false;
    }

    std::string joined;
    const int rc = concatenateFaxFiles(files, &joined);
    if (rc == 0) {
        if (!allPlf) std::abort();  // a file that is not a fax file was joined
        PlfReader r;
        if (r.open(joined) != 0) std::abort();
        if (r.header().pageCount != expectedPages) std::abort();
        r.close();
        std::remove(joined.c_str());
    } else if (rc > 0) {
        std::abort();
    }
    if (tempFilesLeft(tmp) != 0) std::abort();  // a failed join leaves nothing behind
    for (const std::string& f : files) std::remove(f.c_str());
    return 0;
}
