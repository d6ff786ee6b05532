// plxfax fax build: makes the fax file of an outgoing record exactly as the Send command
// does (cover sheet pages, then the document's), so that scripts and tests get the pages the
// modem would send. The tables are only read.
#include <QByteArray>
#include <QGuiApplication>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "commands.h"
#include "richtext/fax_document_builder.h"
#include "store/fax_store.h"
#include "store/table.h"

namespace plxfax {
namespace {

namespace fs = std::filesystem;

// from_chars takes no sign, no spaces and no trailing text, so "+3", " 3" and "3x" are refused,
// and a value above the 32-bit range fails with an error code. 0 is refused because record numbers
// start at 1.
std::uint32_t recordNumber(const std::string& text) {
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n == 0)
        throw UsageError{"'" + text + "' is not a record number (1, 2, ...)"};
    return n;
}

// The record's two RTF memos as raw bytes, in the form buildFaxFile takes them.
struct FaxParts {
    QByteArray cover;
    QByteArray document;
};

FaxParts readRecord(const fs::path& dir, std::uint32_t recno) {
    using pellora::store::FaxTableId;
    const fs::path dbf = dir / pellora::store::faxTableSchema(FaxTableId::Outgoing).fileName;
    std::error_code ec;
    // The error_code form turns an unreadable path into "no such table" instead of a thrown
    // filesystem_error.
    if (!fs::exists(dbf, ec)) throw std::runtime_error(dbf.string() + ": no such table");
    pellora::store::Table table;
    table.open(dbf);
    const std::string record = dbf.filename().string() + " record " + std::to_string(recno);
    // go fails for a number past the end, and the message then gives the table's record count.
    if (!table.go(recno))
        throw std::runtime_error(record + " does not exist (the table has " +
                                 std::to_string(table.recCount()) + ")");
    if (table.deleted()) throw std::runtime_error(record + " is deleted");
    FaxParts parts;
    parts.cover = QByteArray::fromStdString(table.getMemo(table.fieldIndex("RTFCOVER")));
    parts.document = QByteArray::fromStdString(table.getMemo(table.fieldIndex("RTFDOC")));
    return parts;
}

}  // namespace

int faxBuildCommand(const Args& args) {
    std::string dir, recnoText, output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o") {
            if (i + 1 >= args.size()) throw UsageError{"-o needs a value"};
            output = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"unknown option " + a};
        } else if (dir.empty()) {
            dir = a;
        } else if (recnoText.empty()) {
            recnoText = a;
        } else {
            throw UsageError{"too many arguments"};
        }
    }
    if (dir.empty() || recnoText.empty()) throw UsageError{"needs a folder and a record number"};
    if (output.empty()) throw UsageError{"no output file (-o OUT.PLF)"};
    const std::uint32_t recno = recordNumber(recnoText);
    const FaxParts parts = readRecord(dir, recno);

    std::unique_ptr<QGuiApplication> app;
    // app owns the application it may create and keeps it alive until the command returns.
    ensureGuiApplication(app);
    // Built beside the output and renamed into place, so a failure leaves no part of a fax.
    const fs::path out = fs::absolute(output);
    std::error_code ec;
    if (!fs::is_directory(out.parent_path(), ec))
        throw std::runtime_error(out.parent_path().string() + ": no such folder");
    const auto built =
        pellora::richtext::buildFaxFile(parts.cover, parts.document, out.parent_path());
    if (built.file.empty()) throw std::runtime_error(built.message);
    // The work file is built in the output's own folder, which lets the rename replace the output
    // directly. On failure the reason is saved before ec is reused by remove.
    fs::rename(built.file, out, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(built.file, ec);
        throw std::runtime_error("cannot write " + out.string() + ": " + why);
    }
    std::printf("%s: %d page%s\n", out.string().c_str(), built.pages, built.pages == 1 ? "" : "s");
    return 0;
}

}  // namespace plxfax
