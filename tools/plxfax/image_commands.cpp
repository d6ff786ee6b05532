// plxfax info / export / cat: looking into PLF fax files, exporting a page, joining files.
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "fax/image/fax_errors.h"
#include "fax/image/fax_export.h"
#include "fax/image/plf.h"
#include "fax/image/t4.h"
#include "fax/image/unpacker.h"

namespace plxfax {
namespace {

namespace fax = pellora::fax;

// Turns an error code into an exception whose text names the file and what was being done
// with it ("cannot read A.PLF: File not found").
void check(int code, const std::string& doing) {
    // Only negative codes are errors: zero and any positive value return quietly, so callers can
    // pass a count or a success code straight in.
    if (code >= 0) return;
    throw std::runtime_error(doing + ": " + fax::faxErrorText(code));
}

// Always names the resolution, the width and the line layout, so the result has at least three
// parts. Any bit above the lowest three adds "unknown bits".
std::string flagNames(uint16_t flags) {
    std::string s;
    // The separator goes only before the second and later names, so the first name has no leading
    // comma.
    auto add = [&](const char* n) { s += s.empty() ? n : std::string(", ") + n; };
    if (flags & fax::pfHighResolution)
        add("fine");
    else
        add("normal");
    add(flags & fax::pfWideWidth ? "2048 wide" : "1728 wide");
    if (flags & fax::pfLengthWords)
        add("line records");
    else
        add("raw stream");
    // Masking with the complement of 7 keeps every bit above the lowest three, so any one of them
    // is reported once, however many are set.
    if (flags & ~uint16_t(7)) add("unknown bits");
    return s;
}

// Unpacks an MS-DOS packed date and time. Bits 25 to 31 hold the years since 1980, 21 to 24 the
// month, 16 to 20 the day, 11 to 15 the hour, 5 to 10 the minute and 0 to 4 the seconds halved. A
// value of zero is shown as "-".
std::string dosDate(uint32_t v) {
    if (v == 0) return "-";
    char buf[32];
    // The seconds field counts two-second steps and is doubled here, so an odd second is never
    // printed.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (v >> 25),
                  (v >> 21) & 15, (v >> 16) & 31, (v >> 11) & 31, (v >> 5) & 63, (v & 31) * 2);
    return buf;
}

// Counts the lines a page decodes to, and its code errors.
int countLines(fax::PlfReader& r, unsigned page, unsigned* lines, unsigned* errors) {
    // A fresh decoder on each call keeps the line and error counts of one page out of the next.
    fax::T4Decoder dec;
    // A nonzero result from locatePage is returned unchanged, and the outputs are left untouched.
    if (int rc = r.locatePage(page)) return rc;
    for (;;) {
        std::span<const uint8_t> chunk;
        // A negative result is an error, zero means no more data, and a positive result means a
        // chunk was delivered.
        const int rc = r.readChunk(chunk);
        if (rc < 0) return rc;
        if (rc == 0) break;
        // The callback ignores each decoded line and returns true, since only the decoder's
        // counters are wanted here.
        dec.decode(chunk, [](std::span<const uint8_t>) { return true; });
        // Stopping at the page end keeps the next page's data out of the count. Running out of
        // chunks first still reports the partial page.
        if (dec.pageEnded()) break;
    }
    *lines = dec.linesDelivered();
    *errors = dec.codeErrors();
    // The outputs are written only on this path, so on an error the caller's zero-initialised
    // values stay as they were.
    return 0;
}

}  // namespace

int imageInfoCommand(const Args& args) {
    if (args.size() != 1) throw UsageError{"expected one PLF file"};
    const std::string& file = args[0];
    fax::PlfReader r;
    check(r.open(file), "cannot read " + file);
    const auto& h = r.header();
    std::printf("file:        %s (%llu bytes)\n", file.c_str(),
                static_cast<unsigned long long>(r.fileSize()));
    std::printf("completed:   %s\n", dosDate(h.dateTime).c_str());
    std::printf("station:     \"%s\"\n", h.stationId.c_str());
    std::printf("pages:       %u\n", h.pageCount);
    std::printf("first page:  offset %u\n", h.firstPageOffset);
    // Pages are numbered from 1 to pageCount inclusive. A count of zero prints only the file
    // lines.
    for (unsigned k = 1; k <= h.pageCount; ++k) {
        // The message is built for each page so that a failure names the page it happened on.
        const std::string doing = "cannot read page " + std::to_string(k) + " of " + file;
        fax::PlfPageHeader ph;
        check(r.locatePage(k, &ph), doing);
        unsigned lines = 0, errors = 0;
        // countLines locates the page again itself, then reads its image data to count the decoded
        // lines.
        check(countLines(r, k, &lines, &errors), doing);
        std::printf("page %u: flags 0x%04x (%s), length %u, lines %u", k, ph.pageFlags,
                    flagNames(ph.pageFlags).c_str(), ph.imageLength, lines);
        // Code errors are printed only when there are any, so a clean page ends at its line count.
        if (errors) std::printf(", code errors %u", errors);
        std::printf("\n");
    }
    return 0;
}

int imageExportCommand(const Args& args) {
    std::string file, format, out;
    // The page defaults to 1. pageGiven tells an explicit "--page 1" apart from that default,
    // which matters for the multi-page formats.
    unsigned page = 1;
    bool pageGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and advances i past it, so the loop does not read the option's
        // value again as a file name.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return args[++i];
        };
        if (a == "--page") {
            const std::string& v = value();
            try {
                std::size_t used = 0;
                unsigned long n = std::stoul(v, &used);
                // Checking `used` rejects trailing text, as in "3x". The range is 1 to 65535, so
                // "0" is refused.
                if (used != v.size() || n == 0 || n > 65535) throw std::invalid_argument(v);
                page = unsigned(n);
                pageGiven = true;
            } catch (const std::exception&) {
                // Also catches invalid_argument and out_of_range from stoul, so any bad page
                // number becomes one usage message.
                throw UsageError{"--page wants a page number from 1, not '" + v + "'"};
            }
        } else if (a == "--format") {
            format = value();
            // Lower-casing lets "PDF" and "Tiff" match the names below.
            for (char& c : format) c = char(std::tolower(static_cast<unsigned char>(c)));
        } else if (a == "-o") {
            out = value();
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"unknown option " + a};
        } else if (file.empty()) {
            file = a;
        } else {
            throw UsageError{"more than one input file"};
        }
    }
    if (file.empty()) throw UsageError{"no PLF file given"};
    if (format.empty()) throw UsageError{"--format bmp|pcx|dcx|tiff|pdf|png is missing"};
    if (format == "tif") format = "tiff";
    // These formats go through exportFaxFile, which reports failures by return code and fills in
    // `failure`. The others below throw instead.
    if (format == "tiff" || format == "pdf" || format == "png") {
        // Every page (or the one --page names) in one TIFF or PDF; PNG holds one page.
        const fax::TFaxExportFormat f = format == "tiff" ? fax::TFaxExportFormat::Tiff
                                        : format == "pdf" ? fax::TFaxExportFormat::Pdf
                                                          : fax::TFaxExportFormat::Png;
        fax::TFaxUnpacker u;
        u.SetInFileName(file);
        u.OutFileName = out;
        const std::string target = u.OutputName(format == "tiff" ? "TIF" : format == "pdf" ? "PDF" : "PNG");
        fax::FaxExportFailure failure;
        // Passes 0 as the chosen page when --page was not given. The synopsis describes that case
        // as exporting every page.
        const int rc = fax::exportFaxFile(file, target, f, page, pageGiven ? page : 0, &failure);
        if (rc) {
            // An output failure is reported under the target's name, not the input's.
            if (failure.writing)
                throw std::runtime_error("cannot write " + target + ": " + fax::faxErrorText(rc));
            fax::PlfReader r;
            // Reopens the file only to read its page count. For example, with 3 pages and "--page
            // 5" the message is "A.PLF: there is no page 5 (the file has 3)".
            if (rc == fax::ecFaxBadFormat && r.open(file) == 0 && page > r.header().pageCount)
                throw std::runtime_error(file + ": there is no page " + std::to_string(page) +
                                         " (the file has " + std::to_string(r.header().pageCount) +
                                         ")");
            throw std::runtime_error("cannot read " + file + ": " + fax::faxErrorText(rc));
        }
        // Prints the output name on success, so a script can pick up the file that was written.
        std::printf("%s\n", target.c_str());
        return 0;
    }
    if (format != "bmp" && format != "pcx" && format != "dcx")
        throw UsageError{"unknown format '" + format + "' (bmp, pcx, dcx, tiff, pdf or png)"};

    fax::TFaxUnpacker u;
    u.SetInFileName(file);
    u.OutFileName = out;
    const std::string upper = format == "bmp" ? "BMP" : format == "pcx" ? "PCX" : "DCX";
    const std::string target = u.OutputName(upper);
    // The single-page exporters signal failure by throwing EFaxException rather than by a return
    // code.
    try {
        if (format == "bmp")
            u.PageToBmpFile(page);
        else if (format == "pcx")
            u.PageToPcxFile(page);
        else
            u.PageToDcxFile(page);
    } catch (const fax::EFaxException& e) {
        // Checking OutputFailed first keeps a write error from being reported as a read error of
        // the input.
        if (u.OutputFailed()) throw std::runtime_error("cannot write " + target + ": " + e.what());
        if (e.code() == fax::ecFaxBadFormat) {
            fax::PlfReader r;
            if (r.open(file) == 0 && page > r.header().pageCount)
                throw std::runtime_error(file + ": there is no page " + std::to_string(page) +
                                         " (the file has " + std::to_string(r.header().pageCount) +
                                         ")");
        }
        throw std::runtime_error("cannot read " + file + ": " + e.what());
    }
    std::printf("%s\n", target.c_str());
    return 0;
}

int imageCatCommand(const Args& args) {
    // The first argument is the destination, and every later argument is a source appended in
    // order.
    if (args.size() < 2) throw UsageError{"expected DEST.PLF and at least one SRC.PLF"};
    const std::string& dest = args[0];
    // All or nothing: when any file fails, DEST stays as it was (or is not created).
    fax::PlfFileFailure failure;
    const int rc = fax::appendPlfFiles(dest, Args(args.begin() + 1, args.end()), &failure);
    // failure.file names the file that failed, and failure.writing picks whether the message says
    // read or write.
    check(rc, (failure.writing ? "cannot write " : "cannot read ") + failure.file);
    fax::PlfReader r;
    // The destination is reopened after the append to print its total page count.
    check(r.open(dest), "cannot read " + dest);
    std::printf("%s: %u pages\n", dest.c_str(), r.header().pageCount);
    return 0;
}

}  // namespace plxfax
