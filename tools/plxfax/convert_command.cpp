// plxfax convert: a text file or an image (TIFF, PCX, DCX, BMP) to a PLF fax file.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <io.h>
// The Windows C runtime names these calls _isatty and _fileno, so the progress check further down
// is written once through this macro.
#define PLXFAX_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define PLXFAX_ISATTY(f) isatty(fileno(f))
#endif

#include "commands.h"
#include "fax/image/convert/fax_converter.h"
#include "fax/image/fax_errors.h"
#include "fax/image/plf.h"
#include "fax/image/t4.h"
#ifdef PLXFAX_RICHTEXT
#include "fax/image/qt/document_pages.h"
#endif

namespace plxfax {
namespace {

namespace fax = pellora::fax;

std::string lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127 where char is
    // signed.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Parses an unsigned option value and turns every parse failure into a UsageError that names the
// option.
unsigned number(const std::string& opt, const std::string& v) {
    try {
        std::size_t used = 0;
        const unsigned long n = std::stoul(v, &used);
        // For "12pt" only 2 of 4 characters are used, so trailing text is refused. An empty value
        // never reaches v.front() because stoul throws on it first. The bound matters where
        // unsigned long is 64 bits, and the minus check catches "-1", which stoul accepts and
        // wraps to a huge value.
        if (used != v.size() || n > 0xFFFFFFFFul || v.front() == '-') throw std::out_of_range(v);
        return unsigned(n);
    } catch (const std::exception&) {
        throw UsageError{opt + " needs a number, not '" + v + "'"};
    }
}

fax::TFaxTextEncoding encodingNamed(const std::string& name) {
    // Names compare case-insensitively, so "UTF-8" and "CP1252" are accepted too.
    const std::string n = lower(name);
    if (n == "auto") return fax::teAuto;
    if (n == "utf-8" || n == "utf8") return fax::teUtf8;
    if (n == "windows-1252" || n == "cp1252") return fax::teWindows1252;
    throw UsageError{"--encoding is auto, utf-8 or windows-1252"};
}

// The failure's text, naming the file it happened to and what was being done with it.
std::string failureText(const fax::TFaxConverter& cvt, const fax::EFaxException& e) {
    const std::string what = std::string(e.what()) + " (" + std::to_string(e.code()) + ")";
    // The stage the converter records picks which file the message names: a read failure names the
    // input, and a create or write failure names the output. With no stage recorded, the text
    // falls back to the input name.
    switch (cvt.FailedStage()) {
        case fax::TFaxConvertStage::ReadInput:
            return "cannot read " + cvt.InputName() + ": " + what;
        case fax::TFaxConvertStage::CreateOutput:
            return "cannot create " + cvt.OutputName() + ": " + what;
        case fax::TFaxConvertStage::WriteOutput:
            return "cannot write " + cvt.OutputName() + ": " + what;
        case fax::TFaxConvertStage::None:
            break;
    }
    return cvt.InputName() + ": " + what;
}

// Serves both a --type value and a file extension without its dot. idNone means "none of these",
// which lets the caller try the picture names next.
fax::TFaxInputDocumentType typeNamed(const std::string& name) {
    const std::string n = lower(name);
    if (n == "text" || n == "txt") return fax::idText;
    if (n == "textex") return fax::idTextEx;
    if (n == "tiff" || n == "tif") return fax::idTiff;
    if (n == "pcx") return fax::idPcx;
    if (n == "dcx") return fax::idDcx;
    if (n == "bmp") return fax::idBmp;
    if (n == "pdf") return fax::idPdf;
    return fax::idNone;
}

// Pictures read through QImage (PNG, JPEG and the other formats Qt knows).
bool isPicture(const std::string& name) {
    // Consulted only after typeNamed has returned idNone; the result selects the QImage page path
    // instead of a converter input type.
    const std::string n = lower(name);
    return n == "png" || n == "jpg" || n == "jpeg" || n == "gif" || n == "webp" ||
           n == "picture";
}

}  // namespace

int convertCommand(const Args& args) {
    std::string input, output, type, fontName;
    bool fine = false, wide = false;
    fax::TFaxConverter cvt;
    bool haveFontSize = false;
    int fontSize = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances i past the value it returns, so the loop's ++i lands on the next option; an
        // option given last has no value and is refused.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return args[++i];
        };
        if (a == "-o") {
            output = value();
        } else if (a == "--type") {
            type = value();
        } else if (a == "--fine") {
            fine = true;
        } else if (a == "--wide") {
            wide = true;
        } else if (a == "--font") {
            const std::string f = lower(value());
            if (f == "standard")
                cvt.FontType = fax::ffStandard;
            else if (f == "small")
                cvt.FontType = fax::ffSmall;
            else
                throw UsageError{"--font is standard or small"};
        } else if (a == "--font-name") {
            fontName = value();
        } else if (a == "--font-size") {
            // Held back with a flag rather than written into the converter, because the enhanced
            // font is only adjusted once the input type is known.
            fontSize = int(number(a, value()));
            haveFontSize = true;
        } else if (a == "--lines-per-page") {
            cvt.LinesPerPage = number(a, value());
        } else if (a == "--top-margin") {
            cvt.TopMargin = number(a, value());
            if (cvt.TopMargin > fax::TFaxConverter::kMaxTopMargin)
                throw UsageError{"--top-margin is at most " +
                                 std::to_string(fax::TFaxConverter::kMaxTopMargin) + " lines"};
        } else if (a == "--encoding") {
            cvt.TextEncoding = encodingNamed(value());
        } else if (a == "--left-margin") {
            cvt.LeftMargin = number(a, value());
        } else if (a == "--station") {
            cvt.StationID = value();
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            throw UsageError{"unknown option " + a};
        } else if (input.empty()) {
            input = a;
        } else {
            throw UsageError{"one input file only"};
        }
    }
    if (input.empty()) throw UsageError{"expected an input file"};

    fax::TFaxInputDocumentType kind = fax::idNone;
    bool picture = false;
    // An explicit --type wins over the extension.
    if (!type.empty()) {
        kind = typeNamed(type);
        picture = kind == fax::idNone && isPicture(type);
        if (kind == fax::idNone && !picture) throw UsageError{"unknown --type " + type};
    } else {
        // "MEMO.TXT" gives ".TXT", which is lowered and stripped of its dot to "txt" and so maps
        // to idText. A name with no extension gives "", which is neither a type nor a picture and
        // is refused.
        std::string ext = lower(std::filesystem::path(input).extension().string());
        if (!ext.empty()) ext.erase(0, 1);
        kind = typeNamed(ext);
        picture = kind == fax::idNone && isPicture(ext);
        if (kind == fax::idNone && !picture)
            throw UsageError{"cannot tell the input type from '" + input + "'; give --type"};
        // Only a type guessed from the extension is raised to textex by --font-name; an explicit
        // --type text keeps idText, although the font below is still changed.
        if (kind == fax::idText && !fontName.empty()) kind = fax::idTextEx;
    }
    if (kind == fax::idTextEx || !fontName.empty() || haveFontSize) {
        // Starts from the converter's current enhanced font, so a field not given on the command
        // line keeps its value.
        fax::TFont font = cvt.EnhFont();
        if (!fontName.empty()) font.Name = fontName;
        if (haveFontSize) font.Size = fontSize;
        cvt.SetEnhFont(font);
    }

    // The limit follows --wide, so a margin accepted with --wide can be refused without it.
    const unsigned lineWidth = wide ? fax::kWideWidth : fax::kNormalWidth;
    if (cvt.LeftMargin >= lineWidth)
        throw UsageError{"--left-margin must be below the line width (" +
                         std::to_string(lineWidth) + ")"};

#ifndef PLXFAX_RICHTEXT
    if (picture) throw UsageError{"this plxfax is built without pictures (PNG, JPEG)"};
#endif
    // A picture goes in as idUser and is converted through ConvertPagesToFile with
    // openPicturePages instead of ConvertToFile.
    cvt.InputDocumentType = picture ? fax::idUser : kind;
    cvt.Resolution = fine ? fax::frHigh : fax::frNormal;
    cvt.Width = wide ? fax::fwWide : fax::fwNormal;
    cvt.SetDocumentFile(input);
    // Without -o the output name stays as the converter sets it, and OutputName() reports it
    // below.
    if (!output.empty()) cvt.OutFileName = output;

    // Progress on a terminal, a few times a second.
    const bool terminal = PLXFAX_ISATTY(stderr);
    auto last = std::chrono::steady_clock::now();
    bool shown = false;
    if (terminal) {
        cvt.OnStatus = [&](fax::TCustomFaxConverter&, bool, bool ending, unsigned pages,
                           unsigned lines, uint64_t done, uint64_t all, bool&) {
            const auto now = std::chrono::steady_clock::now();
            // Calls within 200 ms of the last one shown are dropped, except the ending call, so
            // the final figures always appear.
            if (!ending && now - last < std::chrono::milliseconds(200)) return;
            last = now;
            // For example, 3 of 8 bytes done gives 37%. A total of 0 shows 0%, and anything past
            // 100% is clamped.
            const unsigned pct = all ? unsigned(done * 100 / all) : 0;
            std::fprintf(stderr, "\rconverting: page %u, line %u, %u%%   ", pages, lines,
                         pct > 100 ? 100 : pct);
            std::fflush(stderr);
            // Records that a "\r" line is open, so a newline ends it before any later output.
            shown = true;
        };
    }
    try {
#ifdef PLXFAX_RICHTEXT
        if (picture)
            cvt.ConvertPagesToFile(fax::openPicturePages);
        else
#endif
            cvt.ConvertToFile();
    } catch (const fax::EFaxException& e) {
        if (shown) std::fputc('\n', stderr);
        // Built while the converter still holds the failed stage and the file names; main prints
        // the runtime_error.
        throw std::runtime_error(failureText(cvt, e));
    }
    if (shown) std::fputc('\n', stderr);

    fax::PlfReader r;
    const std::string out = cvt.OutputName();
    // If the written file cannot be reopened, 0 pages are reported and the exit code is still 0.
    const unsigned pages = r.open(out) == 0 ? r.header().pageCount : 0;
    std::printf("%s: %u page%s\n", out.c_str(), pages, pages == 1 ? "" : "s");
    return 0;
}

}  // namespace plxfax
