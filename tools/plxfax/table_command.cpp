// plxfax table: create, list and change the program's tables from the command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "store/cdx.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "store/windows1252.h"

namespace plxfax {

namespace fs = std::filesystem;
using pellora::store::FaxStore;
using pellora::store::FaxTableId;
using pellora::store::Table;
using pellora::store::TableEnvironment;
using pellora::store::TableError;

namespace {

// The tables keep their text in Windows-1252 (code page mark 0x03; an unmarked table is
// taken to be the same); the command line reads and prints the locale's encoding, UTF-8.
bool holdsWindows1252(const Table& t) { return t.codePage() == 0x03 || t.codePage() == 0; }

// Text from the table as the terminal shows it: control characters as '.', the rest in
// UTF-8 (bytes of a code page we cannot convert as '?').
std::string shown(const Table& t, std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        const bool undefined = u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D;
        if (u < 0x20 || u == 0x7F || undefined) out += '.';
        else if (u >= 0x80 && !holdsWindows1252(t)) out += '?';
        else out += c;
    }
    return holdsWindows1252(t) ? pellora::store::windows1252ToUtf8(out) : out;
}

// Text from the command line as the table stores it. `what` names the field or expression
// in the message when a character has no place in the table's code page.
std::string stored(const Table& t, const std::string& what, const std::string& text) {
    if (!holdsWindows1252(t)) {
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) {
                char mark[8];
                std::snprintf(mark, sizeof mark, "0x%02X", t.codePage());
                throw std::runtime_error(what + ": the table's code page (mark " + mark +
                                         ") is not Windows-1252; only ASCII text can be stored");
            }
        return text;
    }
    auto r = pellora::store::utf8ToWindows1252(text);
    if (r.ok) return r.bytes;
    if (r.unmappable == 0) throw std::runtime_error(what + ": the text is not valid UTF-8");
    throw std::runtime_error(what + ": '" + text + "' holds a character (" +
                             pellora::store::codePointName(r.unmappable) +
                             ") that Windows-1252, the table's code page, cannot hold");
}

std::string readFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw std::runtime_error("cannot read " + path.string() + ": not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void openTable(Table& t, const std::string& path) {
    if (!fs::exists(path)) throw std::runtime_error(path + ": no such table");
    t.open(path);
}

// Returns 0 only when all four tables open; any failure gives 1, but the remaining tables are
// still tried.
int init(const Args& a) {
    if (a.size() != 2) throw UsageError{"init takes one folder"};
    fs::path dir = a[1];
    std::error_code ec;
    // The error code is not checked here; whether the folder exists afterwards is what decides.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) throw std::runtime_error(dir.string() + " is not a folder");
    FaxStore store(dir);
    Table cover, phone;
    // Each open call runs while the array is built, in the order listed, before anything is
    // printed. A failed open does not stop the ones after it. Cover and phone stay open until the
    // function returns.
    struct Step {
        const char* what;
        bool ok;
    } steps[] = {{"PLX.DBF", store.OpenFaxDBF()},
                 {"PLXREC.DBF", store.OpenRecFaxDBF()},
                 {"PLXCOV.DBF", store.OpenCoverDBF(cover)},
                 {"PLXPB.DBF", store.OpenPhoneDBF(phone)}};
    int failed = 0;
    for (const auto& s : steps) {
        if (s.ok) {
            std::printf("%s ready\n", (dir / s.what).c_str());
        } else {
            std::fprintf(stderr, "plxfax table: unable to open or create %s\n",
                         (dir / s.what).c_str());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}

int dump(const Args& a) {
    // The table file is a[1]; the options start at a[2].
    if (a.size() < 2) throw UsageError{"dump needs a table file"};
    std::string tag, query;
    bool natural = false, withDeleted = false;
    for (std::size_t i = 2; i < a.size(); ++i) {
        // An option that needs a value but comes last falls through to the unknown-option error.
        // For example, a trailing "--tag" gives "unknown option '--tag'".
        if (a[i] == "--tag" && i + 1 < a.size()) tag = a[++i];
        else if (a[i] == "--query" && i + 1 < a.size()) query = a[++i];
        else if (a[i] == "--natural") natural = true;
        else if (a[i] == "--deleted") withDeleted = true;
        else throw UsageError{"unknown option '" + a[i] + "'"};
    }
    if (natural && !tag.empty()) throw UsageError{"--tag and --natural exclude each other"};
    TableEnvironment env;
    // With --deleted the table stops skipping deleted records, so they appear in the listing
    // marked '*'.
    env.skipDeleted = !withDeleted;
    Table t(env);
    openTable(t, a[1]);

    auto tags = t.tags();
    // Order and query first, so that a wrong one is reported before anything is listed.
    int order = 0;
    if (!tag.empty()) {
        order = t.tagNumber(tag);
        if (order == 0) throw std::runtime_error("no tag named " + tag);
    } else if (!natural && !tags.empty()) {
        order = 1;
    }
    // A tag with a FOR condition (the program's own say ".not. deleted()") holds no key for
    // records it leaves out, so listing deleted records in its order would show none of them.
    if (withDeleted && order > 0 && !tags[static_cast<std::size_t>(order - 1)].forExpression.empty()) {
        if (!tag.empty())
            throw UsageError{"--deleted cannot list in the order of tag " +
                             tags[static_cast<std::size_t>(order - 1)].name +
                             ": its FOR condition leaves records out; use --natural"};
        // Falling back to record order is done only when the order came from the default; a tag
        // named with --tag is refused above instead.
        order = 0;  // record order
    }
    t.setOrder(order);
    // The query goes through the table's code page like any stored text, so a character it cannot
    // hold is reported before listing starts.
    t.setQuery(stored(t, "query", query));

    std::printf("table: %s\n", a[1].c_str());
    // Each header value is printed on a line of its own. The version is shown as two hex digits.
    std::printf("version: 0x%02X\nrecords: %u\nheader length: %d\nrecord length: %d\n",
                t.version(), t.recCount(), t.headerLength(), t.recordLength());
    std::printf("fields:");
    for (const auto& f : t.fields()) {
        // A field prints as, for example, " AMOUNT N(10,2)"; the ",decimals" part appears only
        // when decimals is nonzero.
        std::printf(" %s %c(%d", f.name.c_str(), f.type, f.width);
        if (f.decimals) std::printf(",%d", f.decimals);
        std::printf(")");
    }
    std::printf("\n");
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const auto& g = tags[i];
        std::printf("tag %zu: %s key \"%s\"%s%s%s%s keys %zu\n", i + 1, g.name.c_str(),
                    g.keyExpression.c_str(), g.descending ? " descending" : " ascending",
                    g.forExpression.empty() ? "" : " for \"", g.forExpression.c_str(),
                    g.forExpression.empty() ? "" : "\"", g.keyCount);
    }
    // The name shown comes from the table's own order after setOrder, not from the local variable.
    std::printf("order: %s\n", t.order() ? tags[static_cast<std::size_t>(t.order() - 1)].name.c_str()
                                         : "record number");
    for (bool ok = t.first(); ok; ok = t.next()) {
        std::printf("%u%s", t.recNo(), t.deleted() ? "*" : "");
        for (int f = 0; f < static_cast<int>(t.fields().size()); ++f) {
            const auto& fl = t.fields()[static_cast<std::size_t>(f)];
            if (fl.type == 'M') {
                std::string memo = t.getMemo(f);
                // The bracketed number is the whole memo's length in bytes, and only its first 40
                // bytes are shown. A 100-byte memo prints "|[100] " followed by 40 characters.
                std::printf("|[%zu] %s", memo.size(), shown(t, memo.substr(0, 40)).c_str());
            } else {
                std::printf("|%s", shown(t, t.fieldBytes(f)).c_str());
            }
        }
        std::printf("\n");
    }
    return 0;
}

int add(const Args& a) {
    // Needs the table and at least one FIELD=VALUE pair.
    if (a.size() < 3) throw UsageError{"add needs a table file and FIELD=VALUE pairs"};
    Table t;
    openTable(t, a[1]);
    // Every argument is checked before the record is begun, and a value refused on the way
    // drops the record: a failed add leaves the table as it was.
    struct Value {
        int field;
        std::string text;
    };
    std::vector<Value> values;
    for (std::size_t i = 2; i < a.size(); ++i) {
        auto eq = a[i].find('=');
        // An empty field name ("=x") is refused. The value is everything after the first '=', so
        // "NOTE=a=b" stores "a=b" in NOTE.
        if (eq == std::string::npos || eq == 0)
            throw UsageError{"'" + a[i] + "' is not FIELD=VALUE"};
        std::string name = a[i].substr(0, eq);
        int f = t.fieldIndex(name);
        if (f < 0) throw std::runtime_error("no field named " + name);
        // Values are applied later in the order they were given on the command line.
        values.push_back({f, a[i].substr(eq + 1)});
    }
    // The blank record exists only from here on. Everything that can fail before this point throws
    // without touching the table.
    t.appendBlank();
    try {
        for (const auto& v : values) {
            const auto& field = t.fields()[static_cast<std::size_t>(v.field)];
            if (field.type == 'M') {
                // A memo value must be '@' followed by a path; the file's bytes are stored as they
                // are, without conversion.
                if (v.text.empty() || v.text[0] != '@')
                    throw std::runtime_error(field.name + " is a memo field: give its text as @FILE");
                t.setMemo(v.field, readFile(v.text.substr(1)));
            } else if (field.type == 'C') {
                // Refused rather than cut: a name or number cut short is worse than an error.
                std::string bytes = stored(t, field.name, v.text);
                // The width is checked against the converted bytes, not the UTF-8 input. In
                // Windows-1252 "é" counts as one byte, so a 10-wide field takes ten such letters.
                if (bytes.size() > static_cast<std::size_t>(field.width))
                    throw std::runtime_error(field.name + ": '" + v.text + "' is " +
                                             std::to_string(bytes.size()) +
                                             " characters long; the field holds " +
                                             std::to_string(field.width));
                t.setField(v.field, bytes);
            } else {
                // Fields other than character and memo get the command-line text unconverted.
                t.setField(v.field, v.text);
            }
        }
        t.post();
    } catch (...) {
        // Drops the half-filled record, then rethrows, so the error still reaches the caller.
        t.cancel();
        throw;
    }
    // After post, recNo is the number of the record just added.
    std::printf("record %u added.\n", t.recNo());
    t.close();
    return 0;
}

int del(const Args& a) {
    // The form is exactly "delete FILE --where EXPR"; any other argument count or option is a
    // usage error.
    if (a.size() != 4 || a[2] != "--where") throw UsageError{"delete needs --where EXPR"};
    TableEnvironment env;
    // Deleted records are still visited so the loop sees every record, but the check below skips
    // them. The count therefore covers only records newly deleted by this run.
    env.skipDeleted = false;
    Table t(env);
    openTable(t, a[1]);
    // Record order is used so that each record is visited once, whatever tags exist.
    t.setOrder(0);
    unsigned count = 0;
    // The condition is converted once and reused for every record.
    const std::string where = stored(t, "condition", a[3]);
    t.evalLogical(where);  // a malformed condition stops here, before anything is deleted
    for (bool ok = t.first(); ok; ok = t.next()) {
        if (!t.deleted() && t.evalLogical(where)) {
            t.deleteRecord();
            ++count;
        }
    }
    t.close();
    std::printf("%u deleted.\n", count);
    return 0;
}

int pack(const Args& a) {
    if (a.size() != 2) throw UsageError{"pack takes one table file"};
    Table t;
    openTable(t, a[1]);
    // The difference between the counts before and after the pack is the number of records
    // removed.
    std::uint32_t before = t.recCount();
    t.pack();
    // For example, 12 records with 3 deleted print "3 records removed, 9 remain."
    std::printf("%u records removed, %u remain.\n", before - t.recCount(), t.recCount());
    t.close();
    return 0;
}

int reindex(const Args& a) {
    if (a.size() != 2) throw UsageError{"reindex takes one table file"};
    Table t;
    std::vector<pellora::store::TagInfo> tags;
    // Only a bad index is recovered from here; every other table error goes to the caller
    // unchanged.
    try {
        openTable(t, a[1]);
        tags = t.tags();
    } catch (const TableError& e) {
        if (e.kind() != TableError::Kind::BadIndex) throw;
        std::fprintf(stderr, "plxfax table: %s; building the index anew\n", e.what());
        // The unreadable index file is removed so that the second open succeeds without it. The
        // tag list then stays empty, and the definitions come from the schemas below.
        fs::remove(pellora::store::indexPathFor(a[1]));
        openTable(t, a[1]);
    }
    if (tags.empty()) {
        // A table of the program's own without an index gets the tag it always has.
        std::string name = fs::path(a[1]).filename().string();
        // The file name is compared in upper case.
        for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (auto id : {FaxTableId::Outgoing, FaxTableId::Received, FaxTableId::Cover,
                        FaxTableId::PhoneBook}) {
            const auto& schema = pellora::store::faxTableSchema(id);
            if (name == schema.fileName)
                tags.push_back({schema.tagName, schema.keyExpression, schema.forExpression,
                                schema.descending, 0, 0});
        }
    }
    // The index is closed before its file is removed, then every tag is created anew from the
    // saved definitions, in their old order.
    t.closeIndexes();
    fs::remove(t.indexPath());
    for (const auto& g : tags) t.createTag(g.name, g.keyExpression, g.descending, g.forExpression);
    // For example, one tag prints "1 tag rebuilt.". A table that matches no schema and had no tags
    // prints "0 tags rebuilt.".
    std::printf("%zu tag%s rebuilt.\n", tags.size(), tags.size() == 1 ? "" : "s");
    t.close();
    return 0;
}

}  // namespace

int tableCommand(const Args& a) {
    // a[0] is the subcommand, and each handler gets the whole list, so its own arguments start at
    // a[1].
    if (a.empty()) throw UsageError{"missing subcommand"};
    const std::string& sub = a[0];
    try {
        if (sub == "init") return init(a);
        if (sub == "dump") return dump(a);
        if (sub == "add") return add(a);
        if (sub == "delete") return del(a);
        if (sub == "pack") return pack(a);
        if (sub == "reindex") return reindex(a);
    } catch (const TableError& e) {
        // Only table errors are caught here and turned into exit status 1; usage errors and other
        // exceptions propagate to the caller.
        std::fprintf(stderr, "plxfax table: %s\n", e.what());
        return 1;
    }
    throw UsageError{"unknown subcommand '" + sub + "'"};
}

}  // namespace plxfax
