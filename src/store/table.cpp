/*
 * Implements Table, an xBase table engine that loads a whole .DBF into memory, writes each change
 * through to disk, and keeps every tag of the companion .CDX as an in-memory ordered set of keys
 * rebuilt from the records. Impl holds the header, the record bytes, the memo file state, the
 * tags, the current position and a pending append or edit buffer. Field setters write only into
 * that buffer; post() commits it to the file first and then to memory and the tag sets. Navigation
 * walks either record order or the controlling tag, skipping records hidden by the deleted flag or
 * the query. The index file is rewritten whole through a temporary file and a rename, and pack
 * commits its new files through a marker that the next open completes.
 */
#include "store/table.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "store/cdx.h"
#include "store/file_io.h"
#include "store/xbase_expr.h"

namespace pellora::store {

namespace fs = std::filesystem;

// A function-local static: built on the first call and the same object for every caller.
TableEnvironment& defaultEnvironment() {
    static TableEnvironment env;
    return env;
}

namespace {

// End-of-file byte written after the header of a new table and again after each appended record.
constexpr std::uint8_t kEof = 0x1A;
constexpr std::uint32_t kMemoBlockSize = 64;
// With 64-byte blocks, the 512-byte memo header fills blocks 0 to 7, so the first memo of a new
// file goes to block 8.
constexpr std::uint32_t kMemoHeaderSize = 512;
// More records than any sane desktop table; keeps a damaged count from exhausting memory.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t(1) << 32;

// The table header stores counts and offsets little-endian, while the memo file stores block
// pointers and lengths big-endian, so both byte orders are needed.
std::uint32_t get32le(const std::uint8_t* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
void put32le(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32be(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
           (std::uint32_t(p[2]) << 8) | p[3];
}
void put32be(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

std::string upper(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Only the last character of the extension decides: an empty extension, or one ending in a digit,
// gives the upper-case form.
fs::path withExtension(const fs::path& dbf, const char* upperExt) {
    // Keep the case style of the table's own extension: PLX.DBF -> PLX.CDX, plx.dbf -> plx.cdx.
    std::string ext = dbf.extension().string();
    bool lower = !ext.empty() && std::islower(static_cast<unsigned char>(ext.back()));
    std::string e = upperExt;
    if (lower)
        for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::path p = dbf;
    p.replace_extension(e);
    return p;
}

// Appends the suffix to the whole file name instead of replacing the extension, so T.DBF with
// ".pack" becomes T.DBF.pack and each helper file keeps the table's full name.
fs::path sibling(const fs::path& dbf, const char* suffix) {
    fs::path p = dbf;
    p += suffix;
    return p;
}

void todayYmd(std::uint8_t out[3]) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // FoxPro keeps the year as its last two digits (YYMMDD). Readers that follow dBase add
    // 1900 to it; those that know FoxPro tables add 2000.
    out[0] = static_cast<std::uint8_t>(tm.tm_year % 100);
    // tm_mon counts from 0, so it is raised to 1..12; tm_mday is already 1..31.
    out[1] = static_cast<std::uint8_t>(tm.tm_mon + 1);
    out[2] = static_cast<std::uint8_t>(tm.tm_mday);
}

// Creates or empties the file, writes every byte and flushes it to the device before returning, so
// a rename that follows publishes complete contents.
void writeWholeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    File f = File::open(path, File::Mode::CreateTruncate);
    f.writeAt(0, bytes.data(), bytes.size());
    f.sync();
}

// A query or condition: it must compile and be logical. `what` names it in the message.
Expression compileLogical(const std::string& text, const std::vector<FieldLayout>& fields,
                          const char* what) {
    // A compile error and a non-logical result both become BadExpression quoting the text, so
    // callers handle a single error kind.
    Expression e;
    try {
        e = Expression::compile(text, fields);
    } catch (const ExpressionError& err) {
        throw TableError(TableError::Kind::BadExpression,
                         std::string(what) + " '" + text + "': " + err.what());
    }
    if (e.type() != XType::Logical)
        throw TableError(TableError::Kind::BadExpression,
                         std::string(what) + " '" + text + "' is not a logical expression");
    return e;
}

struct Entry {
    std::string key;
    std::uint32_t recno;
};

// Every tag keeps its keys in ascending order, equal keys by record number, as the file
// stores them; a descending tag is the same set walked from its end.
struct EntryLess {
    // std::string::compare orders bytes as unsigned values, so fixed-width keys sort as raw bytes.
    // Ties go to the record number, which makes every (key, recno) pair unique in the set.
    bool operator()(const Entry& a, const Entry& b) const {
        int c = a.key.compare(b.key);
        if (c != 0) return c < 0;
        return a.recno < b.recno;
    }
};

using EntrySet = std::set<Entry, EntryLess>;

// One index tag as held in memory: its texts, the compiled key and optional FOR condition, and one
// entry for each record the condition accepts.
struct Tag {
    std::string name;
    std::string keyText;
    std::string forText;
    bool descending = false;
    Expression key;
    Expression condition;  // invalid when the tag has no FOR condition
    EntrySet entries;

    explicit Tag(bool desc) : descending(desc) {}

    // Without a condition every record gets a key, deleted ones included.
    bool includes(const std::uint8_t* rec) const {
        return !condition.valid() || condition.evaluateLogical(rec);
    }
    // The key comes from the record bytes passed in, so an entry can be found again only while
    // those bytes are unchanged.
    Entry entryFor(const std::uint8_t* rec, std::uint32_t recno) const {
        return Entry{key.evaluateKey(rec), recno};
    }
};

}  // namespace

struct Table::Impl {
    fs::path dbfPath;
    File dbf;
    File fpt;
    bool open = false;

    std::uint8_t version = 0x03;
    int headerLength = 0;
    int recordLength = 0;
    std::uint32_t recCount = 0;
    std::vector<std::uint8_t> header;  // the whole header as read (rewritten in place)
    std::vector<FieldLayout> fields;
    bool hasMemoFields = false;
    std::vector<std::uint8_t> records;  // recCount * recordLength
    // All spaces: an empty record, and what field reads return when there is no current record.
    std::vector<std::uint8_t> blank;    // a blank record

    std::uint32_t memoBlockSize = kMemoBlockSize;
    // Block number where the next memo is written, kept equal to the first four bytes of the memo
    // file.
    std::uint32_t memoNextFree = 0;

    std::vector<std::unique_ptr<Tag>> tags;
    bool indexAttached = false;  // the compound index is open
    bool indexChanged = false;   // in-memory keys differ from the index file
    // 0 means record order; n means tags[n-1] controls navigation.
    int order = 0;

    std::string queryText;
    Expression query;
    // Mutable so that the const evalLogical can keep its last compiled condition between calls.
    mutable std::string conditionCacheText;
    mutable Expression conditionCache;

    std::uint32_t current = 0;  // 0: no current record
    enum class Pending { None, Append, Edit } pending = Pending::None;
    // Working copy of the record being appended or edited; the field setters write only here.
    std::vector<std::uint8_t> buffer;
    // Set once the header date has been stamped, so later count updates leave the date alone.
    bool headerDateWritten = false;

    // Cached position of `current` in the controlling tag.
    EntrySet::const_iterator pos;
    // Cleared by every change to the keys or the position; seekTag then works pos out again from
    // the current record's key.
    bool posValid = false;

    // Record numbers count from 1; callers keep recno within 1..recCount.
    std::uint8_t* rec(std::uint32_t recno) {
        return records.data() + std::size_t(recno - 1) * std::size_t(recordLength);
    }
    const std::uint8_t* rec(std::uint32_t recno) const {
        return records.data() + std::size_t(recno - 1) * std::size_t(recordLength);
    }
    // What field reads see: the pending buffer while appending or editing, the blank record past
    // the end, and otherwise the stored record.
    const std::uint8_t* currentBytes() const {
        if (pending != Pending::None) return buffer.data();
        if (current == 0) return blank.data();
        return rec(current);
    }

    void requireOpen() const {
        if (!open) throw TableError(TableError::Kind::State, "the table is not open");
    }
    const FieldLayout& field(int index) const {
        if (index < 0 || index >= static_cast<int>(fields.size()))
            throw TableError(TableError::Kind::Argument,
                             "no field number " + std::to_string(index + 1));
        return fields[static_cast<std::size_t>(index)];
    }

    // A record is shown when it is not marked deleted (if the environment hides deleted records)
    // and it satisfies the query, when one is set.
    bool visible(std::uint32_t recno, const TableEnvironment& env) const {
        const std::uint8_t* r = rec(recno);
        if (env.skipDeleted && r[0] == '*') return false;
        if (query.valid() && !query.evaluateLogical(r)) return false;
        return true;
    }

    Tag* controlling() const {
        return order > 0 ? tags[static_cast<std::size_t>(order - 1)].get() : nullptr;
    }

    // ---- header and records on disk ----

    void writeCountAndDate() {
        if (!headerDateWritten) {
            todayYmd(&header[1]);
            headerDateWritten = true;
        }
        put32le(&header[4], recCount);
        dbf.writeAt(1, &header[1], 7);
    }

    void setTableFlags() {
        // Bit 0x01 of header byte 28 is set only while a compound index with at least one tag is
        // attached. Other bits, such as the memo bit set by create, are kept, and the byte is
        // written only when it changes.
        std::uint8_t flags = header[28] & static_cast<std::uint8_t>(~0x01);
        if (indexAttached && !tags.empty()) flags |= 0x01;
        if (flags != header[28]) {
            header[28] = flags;
            dbf.writeAt(28, &header[28], 1);
        }
    }

    // ---- memo file ----

    void openMemo() {
        // Bytes 0..3 of the memo header hold the next free block and bytes 6..7 the block size,
        // both big-endian.
        fs::path p = withExtension(dbfPath, "FPT");
        if (!fs::exists(p))
            throw TableError(TableError::Kind::BadFormat,
                             "memo file " + p.string() + " is missing");
        fpt = File::open(p, File::Mode::ReadWrite);
        std::uint8_t h[8];
        fpt.readAt(0, h, sizeof h);
        memoNextFree = get32be(h);
        memoBlockSize = (std::uint32_t(h[6]) << 8) | h[7];
        if (memoBlockSize == 0) memoBlockSize = kMemoBlockSize;  // very old files leave it out
        std::uint64_t size = fpt.size();
        // With 64-byte blocks and a 1000-byte file, endBlock is 16 and firstBlock is 8, so a
        // stored pointer of 3 or of 20 becomes 16.
        std::uint64_t endBlock = (size + memoBlockSize - 1) / memoBlockSize;
        std::uint32_t firstBlock = (kMemoHeaderSize + memoBlockSize - 1) / memoBlockSize;
        // A next-free pointer inside the header or beyond the file end is repaired, so new
        // memos neither overwrite the header nor leave a hole.
        if (memoNextFree < firstBlock || memoNextFree > endBlock)
            memoNextFree = static_cast<std::uint32_t>(std::max<std::uint64_t>(endBlock, firstBlock));
    }

    // The 10-byte field holds a right-aligned decimal block number. Blanks are skipped, and any
    // other non-digit or an all-blank field gives 0, meaning no memo: "        17" yields 17.
    std::uint32_t memoBlock(const std::uint8_t* r, const FieldLayout& f) const {
        std::string_view s(reinterpret_cast<const char*>(r + f.offset), static_cast<std::size_t>(f.width));
        std::uint32_t v = 0;
        bool any = false;
        for (char c : s) {
            if (c == ' ') continue;
            if (c < '0' || c > '9') return 0;
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
            any = true;
        }
        return any ? v : 0;
    }

    // Each memo starts with an 8-byte big-endian header, a type and then a length. The length is
    // clipped to the bytes left in the file, so a damaged length gives a shortened memo instead of
    // a failed read. Block 0 or a missing memo file gives empty text.
    std::string readMemo(std::uint32_t block) const {
        if (block == 0 || !fpt.isOpen()) return {};
        std::uint64_t at = std::uint64_t(block) * memoBlockSize;
        std::uint8_t h[8];
        if (fpt.readSome(at, h, 8) != 8) return {};
        std::uint32_t length = get32be(h + 4);
        std::uint64_t size = fpt.size();
        if (at + 8 > size) return {};
        length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - at - 8));
        std::string out(length, '\0');
        fpt.readAt(at + 8, out.data(), length);
        return out;
    }

    // Always appends at nextFree; the blocks of a replaced memo are not reused, and only a pack
    // leaves them behind. For example, 100 bytes with 64-byte blocks need 8 + 100 = 108 bytes, so
    // 2 blocks, written zero-filled as 128 bytes.
    std::uint32_t writeMemo(File& file, std::uint32_t& nextFree, std::uint32_t blockSize,
                            std::string_view bytes) {
        std::uint32_t block = nextFree;
        std::uint64_t at = std::uint64_t(block) * blockSize;
        std::uint64_t total = 8 + bytes.size();
        std::uint64_t blocks = (total + blockSize - 1) / blockSize;
        std::vector<std::uint8_t> data(blocks * blockSize, 0);
        put32be(data.data(), 1);  // text
        put32be(data.data() + 4, static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(data.data() + 8, bytes.data(), bytes.size());
        file.writeAt(at, data.data(), data.size());
        nextFree = static_cast<std::uint32_t>(block + blocks);
        std::uint8_t h[4];
        put32be(h, nextFree);
        file.writeAt(0, h, 4);  // before any record points at the new blocks
        return block;
    }

    // ---- index ----

    void insertKeys(std::uint32_t recno) {
        // Adds the record's entry to each tag whose condition accepts it. The cached position is
        // dropped so the next step finds the current record again.
        const std::uint8_t* r = rec(recno);
        for (auto& t : tags)
            if (t->includes(r)) t->entries.insert(t->entryFor(r, recno));
        if (!tags.empty()) indexChanged = true;
        posValid = false;
    }

    // Must run before the record bytes change, because the entry to remove is recomputed from the
    // current bytes. Erasing an entry that a condition had kept out does nothing.
    void eraseKeys(std::uint32_t recno) {
        const std::uint8_t* r = rec(recno);
        for (auto& t : tags) t->entries.erase(t->entryFor(r, recno));
        if (!tags.empty()) indexChanged = true;
        posValid = false;
    }

    // Keys are gathered and sorted first, so the set receives them already in order.
    void rebuildTag(Tag& t) {
        t.entries.clear();
        std::vector<Entry> all;
        all.reserve(recCount);
        for (std::uint32_t n = 1; n <= recCount; ++n) {
            const std::uint8_t* r = rec(n);
            if (t.includes(r)) all.push_back(t.entryFor(r, n));
        }
        std::sort(all.begin(), all.end(), EntryLess{});
        t.entries.insert(std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
        posValid = false;
    }

    // Names are upper-cased and cut to 10 characters, the width of the directory entry. Every
    // check raises ExpressionError inside the try, so each failure comes out as BadExpression
    // naming the tag.
    std::unique_ptr<Tag> makeTag(const std::string& name, const std::string& keyText,
                                 bool descending, const std::string& forText) {
        auto t = std::make_unique<Tag>(descending);
        t->name = upper(name).substr(0, 10);
        t->keyText = keyText;
        t->forText = forText;
        try {
            t->key = Expression::compile(keyText, fields);
            if (t->key.type() == XType::Logical)
                throw ExpressionError("an index key cannot be a logical expression", 0);
            const int width = t->key.keyWidth();
            if (width < 1 || width > cdx::kMaxKeyLength)
                throw ExpressionError("the key is " + std::to_string(width) +
                                          " bytes wide; an index key holds 1 to " +
                                          std::to_string(cdx::kMaxKeyLength),
                                      0);
            if (!forText.empty()) {
                t->condition = Expression::compile(forText, fields);
                if (t->condition.type() != XType::Logical)
                    throw ExpressionError("a FOR condition must be a logical expression", 0);
            }
        } catch (const ExpressionError& e) {
            throw TableError(TableError::Kind::BadExpression,
                             "tag " + t->name + ": " + e.what());
        }
        return t;
    }

    // The TagImage entries view the strings held by the tag sets, so the image is built and turned
    // into bytes while the tags stay untouched. Character keys use a blank pad and other types a
    // '\0' pad.
    std::vector<std::uint8_t> indexImage() const {
        std::vector<cdx::TagImage> images;
        images.reserve(tags.size());
        for (const auto& t : tags) {
            cdx::TagImage im;
            im.name = t->name;
            im.keyExpression = t->keyText;
            im.forExpression = t->forText;
            im.descending = t->descending;
            im.keyLength = t->key.keyWidth();
            im.padByte = t->key.type() == XType::Character ? ' ' : '\0';
            im.entries.reserve(t->entries.size());
            for (const auto& e : t->entries) im.entries.emplace_back(e.key, e.recno);
            images.push_back(std::move(im));
        }
        return cdx::build(images);
    }

    // Written under a .tmp name and then renamed, so the index file on disk is always either the
    // old one or the complete new one. Nothing happens while no index is attached.
    void writeIndex() {
        if (!indexAttached) return;
        fs::path p = withExtension(dbfPath, "CDX");
        fs::path tmp = sibling(p, ".tmp");
        writeWholeFile(tmp, indexImage());
        replaceFile(tmp, p);
        indexChanged = false;
    }

    // Only the tag definitions are taken from the file; the keys of every tag are rebuilt from the
    // records in memory.
    void loadIndex() {
        fs::path p = withExtension(dbfPath, "CDX");
        tags.clear();
        indexAttached = false;
        if (!fs::exists(p)) return;
        std::vector<std::uint8_t> bytes;
        {
            File f = File::open(p, File::Mode::ReadWrite);
            std::uint64_t size = f.size();
            // A 2 GiB cap keeps a damaged or foreign file from exhausting memory.
            if (size > (std::uint64_t(1) << 31))
                throw TableError(TableError::Kind::BadIndex, "index file too large");
            bytes.resize(size);
            f.readAt(0, bytes.data(), bytes.size());
        }
        std::vector<std::unique_ptr<Tag>> loaded;
        // A tag whose expression no longer compiles against these fields turns the whole index
        // into BadIndex, and open then closes the table and fails.
        for (const auto& d : cdx::readDefinitions(bytes.data(), bytes.size())) {
            std::unique_ptr<Tag> t;
            try {
                t = makeTag(d.name, d.keyExpression, d.descending, d.forExpression);
            } catch (const TableError& e) {
                throw TableError(TableError::Kind::BadIndex, e.what());
            }
            // The header's key length and the expression's width must agree: the file was
            // written for other keys (or damaged), and keys of another width do not fit it.
            if (t->key.keyWidth() != d.keyLength)
                throw TableError(TableError::Kind::BadIndex,
                                 "tag " + t->name + ": the index declares keys of " +
                                     std::to_string(d.keyLength) + " bytes, its expression makes " +
                                     std::to_string(t->key.keyWidth()));
            rebuildTag(*t);
            loaded.push_back(std::move(t));
        }
        tags = std::move(loaded);
        indexAttached = true;
        // Keys come from the records, never from the file: a stale file (a crash after a
        // change) is mended here.
        if (indexImage() != bytes) writeIndex();
        indexChanged = false;
    }

    // ---- navigation ----

    // From `it` on (forward) or before it (backward), to the first visible record of the tag.
    // Directions here are physical: ascending key order.
    bool landInTag(const Tag& t, EntrySet::const_iterator it, bool forward,
                   const TableEnvironment& env);
    // The first visible record at one end of the tag, in the tag's own order.
    bool landAtEnd(const Tag& t, bool top, const TableEnvironment& env) {
        // top != descending picks the physical end: the top of an ascending tag, or the bottom of
        // a descending one, starts at begin() and walks forward.
        const bool fromBegin = top != t.descending;
        return landInTag(t, fromBegin ? t.entries.begin() : t.entries.end(), fromBegin, env);
    }
    // The next (or previous) visible record from the current one, in the tag's own order.
    bool stepInTag(const Tag& t, bool onward, const TableEnvironment& env) {
        // pos is the lower bound of the current record's entry. A forward step skips it only when
        // it really is that record, because a record now kept out of the tag has no entry there. A
        // backward step starts just before pos.
        seekTag(t);
        if (onward != t.descending) {
            auto it = pos;
            if (it != t.entries.end() && it->recno == current) ++it;
            return landInTag(t, it, true, env);
        }
        return landInTag(t, pos, false, env);
    }
    // From record `from` on, up or down, to the first visible record in record order.
    bool landInRecords(std::uint32_t from, bool forward, const TableEnvironment& env);

    // Returns false only when there is no current record. pos can be end(), or the entry after the
    // current record's key, when that record has no entry in this tag.
    bool seekTag(const Tag& t) {
        if (posValid) return true;
        if (current == 0) return false;
        Entry probe = t.entryFor(rec(current), current);
        pos = t.entries.lower_bound(probe);
        posValid = true;
        return true;
    }
};

// ---------------------------------------------------------------------------

Table::Table(TableEnvironment& env)
    : env_(env), d_(std::make_unique<Impl>()), uncaughtAtBirth_(std::uncaught_exceptions()) {}

Table::~Table() {
    // Destroyed while an error unwinds the stack: the change being made is the one that
    // failed, and posting it would leave half a record behind.
    if (std::uncaught_exceptions() > uncaughtAtBirth_) cancel();
    // close() posts whatever is still pending and writes changed keys.
    close();
}

// Every definition is checked before anything on disk is touched.
void Table::create(const fs::path& path, const std::vector<FieldDef>& defs) {
    if (defs.empty() || defs.size() > 255)
        throw TableError(TableError::Kind::Argument, "a table needs 1 to 255 fields");
    // Byte 0 of each record is the deletion flag, so the length starts at 1.
    int recordLength = 1;
    bool memo = false;
    std::set<std::string> names;
    for (const auto& f : defs) {
        std::string name = upper(f.name);
        if (name.empty() || name.size() > 10 || !names.insert(name).second)
            throw TableError(TableError::Kind::Argument, "bad or repeated field name '" + f.name + "'");
        int width = f.width;
        switch (f.type) {
            case 'C': if (width < 1 || width > 254) width = -1; break;
            case 'N':
                // A numeric field with decimals needs room for the point and at least one digit
                // before it: width 8 allows at most 6 decimals.
                if (width < 1 || width > 20 || f.decimals < 0 ||
                    (f.decimals != 0 && f.decimals > width - 2))
                    width = -1;
                break;
            case 'L': width = 1; break;
            case 'D': width = 8; break;
            case 'M': width = 10; memo = true; break;
            default:
                throw TableError(TableError::Kind::Argument,
                                 std::string("field type '") + f.type + "' is not supported");
        }
        if (width < 0)
            throw TableError(TableError::Kind::Argument, "bad width for field " + name);
        recordLength += width;
    }
    // The record length is stored in two header bytes, which caps it at 65535.
    if (recordLength > 65535) throw TableError(TableError::Kind::Argument, "record too long");

    // The header is 32 bytes, plus 32 per field descriptor, plus the 0x0D terminator: 3 fields
    // give 32 + 96 + 1 = 129.
    const int headerLength = 32 + 32 * static_cast<int>(defs.size()) + 1;
    // One extra byte past the header holds the end-of-file marker of the still empty table.
    std::vector<std::uint8_t> h(static_cast<std::size_t>(headerLength) + 1, 0);
    h[0] = memo ? 0xF5 : 0x03;
    todayYmd(&h[1]);
    h[8] = static_cast<std::uint8_t>(headerLength);
    h[9] = static_cast<std::uint8_t>(headerLength >> 8);
    h[10] = static_cast<std::uint8_t>(recordLength);
    h[11] = static_cast<std::uint8_t>(recordLength >> 8);
    // Bit 0x02 of byte 28 marks a table with a memo file; open later adds or clears bit 0x01 for
    // the index.
    h[28] = memo ? 0x02 : 0x00;
    h[29] = 0x03;  // Windows ANSI code page
    // Field offsets start at 1, after the deletion flag.
    int offset = 1;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        std::uint8_t* fd = &h[32 + 32 * i];
        std::string name = upper(defs[i].name);
        std::memcpy(fd, name.data(), name.size());
        fd[11] = static_cast<std::uint8_t>(defs[i].type);
        // Fixed-width types get the same width here as in the checking pass above.
        int width = defs[i].type == 'L' ? 1 : defs[i].type == 'D' ? 8 : defs[i].type == 'M' ? 10 : defs[i].width;
        put32le(fd + 12, static_cast<std::uint32_t>(offset));
        fd[16] = static_cast<std::uint8_t>(width);
        fd[17] = static_cast<std::uint8_t>(defs[i].type == 'N' ? defs[i].decimals : 0);
        offset += width;
    }
    h[static_cast<std::size_t>(headerLength) - 1] = 0x0D;
    h[static_cast<std::size_t>(headerLength)] = kEof;

    // This check comes after all validation and before any file is removed, so a call naming an
    // existing table leaves that table and its files untouched.
    if (fs::exists(path))
        throw TableError(TableError::Kind::Argument, path.string() + " already exists");
    // Index and memo files left behind by an earlier table of the same name belong to nothing.
    std::error_code ec;
    fs::remove(withExtension(path, "CDX"), ec);
    if (memo) {
        std::vector<std::uint8_t> m(kMemoHeaderSize, 0);
        // The next-free pointer of a new memo file is 512 / 64 = 8, the first block past its
        // header.
        put32be(m.data(), kMemoHeaderSize / kMemoBlockSize);
        m[6] = static_cast<std::uint8_t>(kMemoBlockSize >> 8);
        m[7] = static_cast<std::uint8_t>(kMemoBlockSize);
        writeWholeFile(withExtension(path, "FPT"), m);
    } else {
        fs::remove(withExtension(path, "FPT"), ec);
    }
    // Written under a temporary name and renamed, so a half-made table never exists.
    fs::path tmp = sibling(path, ".new");
    writeWholeFile(tmp, h);
    replaceFile(tmp, path);
    syncDirectory(path.parent_path());
}

namespace {

// Finishes or undoes a pack that was interrupted. Runs only under the table's lock: the
// files it completes or removes may otherwise be a running pack's. Returns true when it put
// a new table file in place (the caller's open file and lock are then the old file's).
bool recoverPack(const fs::path& dbf) {
    fs::path marker = sibling(dbf, ".pack");
    fs::path newDbf = sibling(dbf, ".pk-dbf");
    fs::path newFpt = sibling(dbf, ".pk-fpt");
    std::error_code ec;
    bool replaced = false;
    // With the marker present, the new files are complete, because pack syncs them before writing
    // the marker, so the pack is carried forward. Without the marker, any leftovers are half-built
    // and are deleted.
    if (fs::exists(marker)) {
        // The memo file goes first, in the same order pack itself uses.
        if (fs::exists(newFpt)) replaceFile(newFpt, withExtension(dbf, "FPT"));
        if (fs::exists(newDbf)) {
            replaceFile(newDbf, dbf);
            replaced = true;
        }
        syncDirectory(dbf.parent_path());
        fs::remove(marker, ec);
    } else {
        fs::remove(newDbf, ec);
        fs::remove(newFpt, ec);
    }
    return replaced;
}

// Opens the table file and takes its exclusive lock, then (and only then) repairs an
// interrupted pack. A pack renames a new file over the table while holding the lock of both,
// so a lock is worth something only on the file the name still points to.
File openLocked(const fs::path& path) {
    // Each attempt reopens by name. When the locked file is no longer the one the path names, or
    // recovery renamed a new file over it, the loop locks the replacement instead. At most nine
    // attempts are made before InUse.
    for (int attempt = 0;; ++attempt) {
        File f = File::open(path, File::Mode::ReadWrite);
        if (!f.tryLockExclusive())
            throw TableError(TableError::Kind::InUse,
                             path.string() + " is in use by another program or window");
        const bool current = f.isAt(path);
        if (current && !recoverPack(path)) return f;
        // Replaced under us (a pack that just finished) or by the recovery: lock the new file.
        if (attempt >= 8)
            throw TableError(TableError::Kind::InUse,
                             path.string() + " is in use by another program or window");
    }
}

}  // namespace

void Table::open(const fs::path& path) {
    close();
    Impl& d = *d_;
    // Impl is reset whole, so nothing from a previous table survives.
    d = Impl{};
    d.dbfPath = path;
    if (!fs::exists(path))
        throw TableError(TableError::Kind::NotFound, path.string() + " does not exist");
    File f = openLocked(path);
    std::uint64_t size = f.size();
    std::uint8_t h32[32];
    if (size < 32) throw TableError(TableError::Kind::BadFormat, path.string() + " is not a table");
    f.readAt(0, h32, 32);
    d.version = h32[0];
    if (d.version != 0x03 && d.version != 0xF5 && d.version != 0x83 && d.version != 0x30)
        throw TableError(TableError::Kind::BadFormat,
                         path.string() + " is not a dBase or FoxPro table");
    d.headerLength = h32[8] | (h32[9] << 8);
    d.recordLength = h32[10] | (h32[11] << 8);
    // 65 is the smallest possible header: 32 bytes, one field descriptor and the terminator.
    if (d.headerLength < 65 || static_cast<std::uint64_t>(d.headerLength) > size ||
        d.recordLength < 2)
        throw TableError(TableError::Kind::BadFormat, path.string() + ": damaged table header");
    d.header.resize(static_cast<std::size_t>(d.headerLength));
    f.readAt(0, d.header.data(), d.header.size());

    int end = 1;
    // Descriptors are read until the 0x0D terminator or the end of the header. Offsets come from
    // adding up the widths, not from descriptor bytes 12..15.
    for (int at = 32; at + 32 <= d.headerLength; at += 32) {
        const std::uint8_t* fd = &d.header[static_cast<std::size_t>(at)];
        if (fd[0] == 0x0D) break;
        FieldLayout fl;
        // A field name takes at most 11 bytes and ends at the first NUL.
        fl.name.assign(reinterpret_cast<const char*>(fd), strnlen(reinterpret_cast<const char*>(fd), 11));
        fl.name = upper(fl.name);
        fl.type = static_cast<char>(std::toupper(fd[11]));
        fl.width = fd[16];
        fl.decimals = fd[17];
        fl.offset = end;
        // Type F fields are read and written exactly like N fields.
        if (fl.type == 'F') fl.type = 'N';
        if (std::string("CLDNM").find(fl.type) == std::string::npos || fl.width == 0)
            throw TableError(TableError::Kind::BadFormat,
                             path.string() + ": field " + fl.name + " has type '" +
                                 std::string(1, static_cast<char>(fd[11])) +
                                 "', which this program does not handle");
        if (fl.type == 'M') {
            if (d.version != 0xF5 || fl.width != 10)
                throw TableError(TableError::Kind::BadFormat,
                                 path.string() + ": only FoxPro 2 memo fields are handled");
            d.hasMemoFields = true;
        }
        end += fl.width;
        d.fields.push_back(std::move(fl));
    }
    // The field widths plus the deletion flag must add up to the stored record length, or records
    // could not be cut apart correctly.
    if (d.fields.empty() || end != d.recordLength)
        throw TableError(TableError::Kind::BadFormat,
                         path.string() + ": field list does not match the record length");

    // The record count stored in header bytes 4..7.
    std::uint32_t count = get32le(h32 + 4);
    std::uint64_t available = (size - static_cast<std::uint64_t>(d.headerLength)) /
                              static_cast<std::uint64_t>(d.recordLength);
    // A count beyond the file's end (a damaged header) is cut to the records really there.
    d.recCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, available));
    std::uint64_t bytes = std::uint64_t(d.recCount) * static_cast<std::uint64_t>(d.recordLength);
    if (bytes > kMaxRecordBytes) throw TableError(TableError::Kind::BadFormat, "table too large");
    d.records.resize(bytes);
    if (bytes) f.readAt(static_cast<std::uint64_t>(d.headerLength), d.records.data(), bytes);
    // A blank record is all spaces, deletion flag included.
    d.blank.assign(static_cast<std::size_t>(d.recordLength), ' ');

    d.dbf = std::move(f);
    if (d.hasMemoFields) d.openMemo();
    d.open = true;
    // A bad index fails the whole open; close() then releases the files and the lock taken above.
    try {
        d.loadIndex();
    } catch (...) {
        close();
        throw;
    }
    // Like FoxPro, a table opens in record order; the caller chooses a tag.
    d.order = 0;
    // Puts the table on its first visible record, or at end of file when there is none.
    first();
}

// noexcept so it can run in destructors. The pending change and the changed keys are written when
// possible, and their failures are swallowed.
void Table::close() noexcept {
    Impl& d = *d_;
    if (!d.open) return;
    try {
        if (d.pending != Impl::Pending::None) post();
    } catch (...) {
    }
    try {
        if (d.indexChanged) d.writeIndex();
    } catch (...) {
    }
    d.dbf.close();
    d.fpt.close();
    d.open = false;
    // The tags and the record bytes are freed, and the query is dropped, so a closed Table holds
    // no table data.
    d.tags.clear();
    d.records.clear();
    d.records.shrink_to_fit();
    d.query = Expression();
    d.queryText.clear();
    d.current = 0;
}

bool Table::isOpen() const { return d_->open; }
const fs::path& Table::path() const { return d_->dbfPath; }
fs::path Table::indexPath() const { return withExtension(d_->dbfPath, "CDX"); }
fs::path Table::memoPath() const { return withExtension(d_->dbfPath, "FPT"); }
fs::path indexPathFor(const fs::path& dbf) { return withExtension(dbf, "CDX"); }
fs::path memoPathFor(const fs::path& dbf) { return withExtension(dbf, "FPT"); }
const std::vector<FieldLayout>& Table::fields() const { return d_->fields; }
std::uint8_t Table::version() const { return d_->version; }
int Table::headerLength() const { return d_->headerLength; }
int Table::recordLength() const { return d_->recordLength; }
// Header byte 29, or 0 when no header is loaded.
std::uint8_t Table::codePage() const { return d_->header.size() > 29 ? d_->header[29] : 0; }

// Matching ignores case because stored names are upper-cased; -1 means no such field.
int Table::fieldIndex(std::string_view name) const {
    std::string n = upper(name);
    for (std::size_t i = 0; i < d_->fields.size(); ++i)
        if (d_->fields[i].name == n) return static_cast<int>(i);
    return -1;
}

// ---- navigation ----

// Navigation. Moving off a record posts a pending insert or edit first, as the grids expect:
// nothing typed into a record is dropped by scrolling.

bool Table::Impl::landInTag(const Tag& t, EntrySet::const_iterator it, bool forward,
                            const TableEnvironment& env) {
    // A forward search examines `it` itself first. A backward search examines only the entries
    // before `it`, so passing end() starts at the last entry.
    if (forward) {
        for (; it != t.entries.end(); ++it)
            if (visible(it->recno, env)) {
                current = it->recno;
                pos = it;
                posValid = true;
                return true;
            }
        return false;
    }
    while (it != t.entries.begin()) {
        --it;
        if (visible(it->recno, env)) {
            current = it->recno;
            pos = it;
            posValid = true;
            return true;
        }
    }
    return false;
}

bool Table::Impl::landInRecords(std::uint32_t from, bool forward, const TableEnvironment& env) {
    // The loop ends as soon as n leaves 1..recCount, so an empty table gives false at once, since
    // last() starts at 0. Stepping below 1 stops at 0.
    for (std::uint32_t n = from; n >= 1 && n <= recCount; forward ? ++n : --n)
        if (visible(n, env)) {
            current = n;
            return true;
        }
    return false;
}

bool Table::first() {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    // The position is cleared before landing, so a search that finds nothing leaves the table at
    // end of file.
    d.current = 0;
    d.posValid = false;
    if (Tag* t = d.controlling()) return d.landAtEnd(*t, true, env_);
    return d.landInRecords(1, true, env_);
}

bool Table::last() {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    d.current = 0;
    d.posValid = false;
    if (Tag* t = d.controlling()) return d.landAtEnd(*t, false, env_);
    return d.landInRecords(d.recCount, false, env_);
}

bool Table::next() {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    // At end of file, next() stays there and reports false.
    if (d.current == 0) return false;
    bool found;
    if (Tag* t = d.controlling()) {
        found = d.stepInTag(*t, true, env_);
    } else {
        found = d.landInRecords(d.current + 1, true, env_);
    }
    if (!found) {
        d.current = 0;  // past the end
        d.posValid = false;
    }
    return found;
}

bool Table::previous() {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    // previous() from end of file lands on the last visible record.
    if (d.current == 0) return last();
    // At the top the record stays where it is, as at the top of a list.
    if (Tag* t = d.controlling()) return d.stepInTag(*t, false, env_);
    return d.landInRecords(d.current - 1, false, env_);
}

bool Table::go(std::uint32_t recno) {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    // No visibility check is made: go() can make a deleted or filtered record current.
    if (recno < 1 || recno > d.recCount) return false;
    d.current = recno;
    d.posValid = false;
    return true;
}

// A pending append counts as a record position, so it is not end of file even with no current
// record.
bool Table::eof() const { return d_->current == 0 && d_->pending != Impl::Pending::Append; }

std::uint32_t Table::recNo() const {
    const Impl& d = *d_;
    // The record being appended, and the end-of-file position, both report the number after the
    // last record.
    if (d.pending == Impl::Pending::Append) return d.recCount + 1;
    return d.current == 0 ? d.recCount + 1 : d.current;
}

std::uint32_t Table::recCount() const { return d_->recCount; }

// ---- tags ----

void Table::createTag(const std::string& name, const std::string& keyExpression, bool descending,
                      const std::string& forExpression) {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    auto t = d.makeTag(name, keyExpression, descending, forExpression);
    // The name is empty only when the caller gave an empty name, since makeTag just upper-cases it
    // and cuts it to 10 characters.
    if (t->name.empty()) throw TableError(TableError::Kind::Argument, "a tag needs a name");
    d.rebuildTag(*t);
    // A tag of the same name is replaced in place and keeps its number; otherwise the new tag goes
    // last. Either way it becomes the controlling order.
    int number = tagNumber(t->name);
    if (number > 0) {
        d.tags[static_cast<std::size_t>(number - 1)] = std::move(t);
    } else {
        d.tags.push_back(std::move(t));
        number = static_cast<int>(d.tags.size());
    }
    // Creating a tag attaches the index even if none was open, so the file is written and bit 0x01
    // in the header is set.
    d.indexAttached = true;
    d.writeIndex();
    d.setTableFlags();
    d.order = number;
    d.posValid = false;
}

int Table::tagNumber(std::string_view name) const {
    std::string n = upper(name);
    for (std::size_t i = 0; i < d_->tags.size(); ++i)
        if (d_->tags[i]->name == n) return static_cast<int>(i + 1);
    return 0;
}

void Table::setOrder(int tag) {
    Impl& d = *d_;
    d.requireOpen();
    // 0 is allowed and means record order.
    if (tag < 0 || tag > static_cast<int>(d.tags.size()))
        throw TableError(TableError::Kind::Argument, "no index tag number " + std::to_string(tag));
    d.order = tag;
    d.posValid = false;
}

int Table::order() const { return d_->order; }

std::vector<TagInfo> Table::tags() const {
    std::vector<TagInfo> out;
    for (const auto& t : d_->tags)
        out.push_back({t->name, t->keyText, t->forText, t->descending, t->key.keyWidth(),
                       t->entries.size()});
    return out;
}

// Pending key changes are written first, and then the tags are forgotten. The CDX file stays on
// disk and is no longer kept up to date; the next open rebuilds its keys from the records.
void Table::closeIndexes() {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    if (d.indexChanged) d.writeIndex();
    d.tags.clear();
    d.indexAttached = false;
    d.indexChanged = false;
    d.order = 0;
    d.posValid = false;
}

void Table::flush() {
    Impl& d = *d_;
    d.requireOpen();
    // Records and memos are written at post time, so only the index can be behind.
    if (d.indexChanged) d.writeIndex();
}

// ---- query ----

void Table::setQuery(const std::string& expression) {
    Impl& d = *d_;
    d.requireOpen();
    // Blank text removes the query. The trimmed text is compiled, while query() returns the text
    // exactly as the caller gave it.
    std::string trimmed = expression;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    if (trimmed.empty()) {
        d.query = Expression();
        d.queryText.clear();
        return;
    }
    Expression e = compileLogical(trimmed, d.fields, "query");
    d.query = std::move(e);
    d.queryText = expression;
}

const std::string& Table::query() const { return d_->queryText; }

std::uint32_t Table::queryCount() {
    Impl& d = *d_;
    d.requireOpen();
    std::uint32_t count = 0;
    // With a controlling tag, only its entries are counted, so records its FOR condition leaves
    // out are not counted.
    if (Tag* t = d.controlling()) {
        for (const auto& e : t->entries)
            if (d.visible(e.recno, env_)) ++count;
        return count;
    }
    for (std::uint32_t n = 1; n <= d.recCount; ++n)
        if (d.visible(n, env_)) ++count;
    return count;
}

// ---- fields ----

std::string_view Table::fieldBytes(int index) const {
    // While a change is pending, this views the buffer; the view is valid only until the next
    // change of record or buffer.
    const FieldLayout& f = d_->field(index);
    return {reinterpret_cast<const char*>(d_->currentBytes() + f.offset),
            static_cast<std::size_t>(f.width)};
}

std::string Table::getString(int index) const {
    std::string_view s = fieldBytes(index);
    // Trailing blanks are removed; a field of all blanks gives an empty string.
    std::size_t end = s.find_last_not_of(' ');
    return std::string(s.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

bool Table::getLogical(int index) const {
    char c = fieldBytes(index)[0];
    return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

// A blank or invalid date, one for which julianFromDtos gives 0, reads as an empty string; a valid
// one comes back as its eight YYYYMMDD characters.
std::string Table::getDate(int index) const {
    std::string_view s = fieldBytes(index);
    return julianFromDtos(s) == 0 ? std::string() : std::string(s);
}

double Table::getNumber(int index) const {
    std::string_view s = fieldBytes(index);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

std::string Table::getMemo(int index) const {
    const FieldLayout& f = d_->field(index);
    if (f.type != 'M') throw TableError(TableError::Kind::Argument, f.name + " is not a memo field");
    return d_->readMemo(d_->memoBlock(d_->currentBytes(), f));
}

// While editing, this reflects the flag byte in the buffer.
bool Table::deleted() const { return d_->currentBytes()[0] == '*'; }

bool Table::evalLogical(const std::string& expression) const {
    const Impl& d = *d_;
    d.requireOpen();
    // Loops evaluate one condition on record after record: compile it once.
    if (!d.conditionCache.valid() || d.conditionCacheText != expression) {
        d.conditionCache = compileLogical(expression, d.fields, "condition");
        d.conditionCacheText = expression;
    }
    // With no current record and nothing pending, the condition is not evaluated and the result is
    // false.
    if (d.current == 0 && d.pending == Impl::Pending::None) return false;
    return d.conditionCache.evaluateLogical(d.currentBytes());
}

// ---- changes ----

void Table::appendBlank() {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    // The new record lives only in the buffer until post(); recCount and the file are unchanged
    // until then.
    d.buffer = d.blank;
    d.pending = Impl::Pending::Append;
}

void Table::edit() {
    Impl& d = *d_;
    d.requireOpen();
    // Calling edit() while a change is pending keeps that change instead of reloading the stored
    // record.
    if (d.pending != Impl::Pending::None) return;
    if (d.current == 0) throw TableError(TableError::Kind::State, "no current record to edit");
    d.buffer.assign(d.rec(d.current), d.rec(d.current) + d.recordLength);
    d.pending = Impl::Pending::Edit;
}

bool Table::editing() const { return d_->pending != Impl::Pending::None; }

void Table::setField(int index, std::string_view value) {
    Impl& d = *d_;
    const FieldLayout& f = d.field(index);
    if (d.pending == Impl::Pending::None)
        throw TableError(TableError::Kind::State, "append or edit a record before setting " + f.name);
    char* out = reinterpret_cast<char*>(d.buffer.data() + f.offset);
    const auto width = static_cast<std::size_t>(f.width);
    auto bad = [&](const char* why) {
        throw TableError(TableError::Kind::Argument,
                         f.name + ": '" + std::string(value) + "' " + why);
    };
    switch (f.type) {
        case 'C': {
            // Text longer than the field is cut to its width, and shorter text is padded with
            // blanks.
            std::size_t n = std::min(width, value.size());
            std::memcpy(out, value.data(), n);
            std::memset(out + n, ' ', width - n);
            break;
        }
        case 'L': {
            std::string v = upper(value);
            // Input is upper-cased first, so "true" and "y" are accepted too. An empty value or
            // "?" stores a blank, meaning unknown.
            if (v == "T" || v == ".T." || v == "Y" || v == "TRUE" || v == "1") *out = 'T';
            else if (v == "F" || v == ".F." || v == "N" || v == "FALSE" || v == "0") *out = 'F';
            else if (v.empty() || v == "?") *out = ' ';
            else bad("is not a logical value (T or F)");
            break;
        }
        case 'D': {
            std::string v(value);
            // An all-blank value clears the date; any other value must be a valid eight-character
            // YYYYMMDD date.
            if (v.find_first_not_of(' ') == std::string::npos) {
                std::memset(out, ' ', 8);
            } else {
                if (v.size() != 8 || julianFromDtos(v) == 0) bad("is not a date (YYYYMMDD)");
                std::memcpy(out, v.data(), 8);
            }
            break;
        }
        case 'N': {
            std::string v(value);
            v.erase(0, v.find_first_not_of(' '));
            v.erase(v.find_last_not_of(' ') + 1);
            if (v.empty()) {
                std::memset(out, ' ', width);
                break;
            }
            double num = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), num);
            if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(num))
                bad("is not a number");
            char text[64];
            // Formatted with the field's decimals and right-aligned: 3.14159 in an N(6,2) field
            // becomes "  3.14". A result longer than the width is refused, not shortened.
            int n = std::snprintf(text, sizeof text, "%.*f", f.decimals, num);
            if (n < 0 || static_cast<std::size_t>(n) > width) bad("does not fit the field");
            std::memset(out, ' ', width);
            std::memcpy(out + width - static_cast<std::size_t>(n), text, static_cast<std::size_t>(n));
            break;
        }
        case 'M':
            // Memo fields go through setMemo, which writes the memo and stores its block number.
            bad("cannot be set directly: it is a memo field");
    }
}

// The memo is written to the memo file at once, although the record that points at it is posted
// later. A cancelled change leaves those blocks unreferenced until a pack.
void Table::setMemo(int index, std::string_view bytes) {
    Impl& d = *d_;
    const FieldLayout& f = d.field(index);
    if (f.type != 'M') throw TableError(TableError::Kind::Argument, f.name + " is not a memo field");
    if (d.pending == Impl::Pending::None)
        throw TableError(TableError::Kind::State, "append or edit a record before setting " + f.name);
    char* out = reinterpret_cast<char*>(d.buffer.data() + f.offset);
    // Empty bytes blank the pointer, which reads back as "no memo".
    if (bytes.empty()) {
        std::memset(out, ' ', 10);
        return;
    }
    if (bytes.size() > 0x7FFFFFF0u)
        throw TableError(TableError::Kind::Argument, f.name + ": memo too large");
    std::uint32_t block = d.writeMemo(d.fpt, d.memoNextFree, d.memoBlockSize, bytes);
    char text[16];
    // A right-aligned block number in the 10-byte field, the form memoBlock reads back.
    std::snprintf(text, sizeof text, "%10u", block);
    std::memcpy(out, text, 10);
}

void Table::post() {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending == Impl::Pending::Append) {
        // A post that fails drops the pending record: it is not in the table, and a later
        // post (the one at close, say) must not write it after all.
        d.pending = Impl::Pending::None;
        // With a 129-byte header, 20-byte records and 5 records, the new record goes to 129 + 5 *
        // 20 = 229.
        const std::uint32_t recno = d.recCount + 1;
        const std::uint64_t at = static_cast<std::uint64_t>(d.headerLength) +
                                 std::uint64_t(recno - 1) * static_cast<std::uint64_t>(d.recordLength);
        std::vector<std::uint8_t>& b = d.buffer;
        // The end-of-file marker rides along in this one write so the file ends just after the new
        // record, then it is taken off the buffer again.
        b.push_back(kEof);
        d.dbf.writeAt(at, b.data(), b.size());  // the record first ...
        b.pop_back();
        d.recCount = recno;
        try {
            d.writeCountAndDate();  // ... then the count that makes it visible
        } catch (...) {
            d.recCount = recno - 1;
            throw;
        }
        // Memory and the keys change only once both disk writes have succeeded.
        d.records.insert(d.records.end(), b.begin(), b.end());
        d.current = recno;
        d.insertKeys(recno);
    } else if (d.pending == Impl::Pending::Edit) {
        const std::uint32_t recno = d.current;
        d.pending = Impl::Pending::None;
        // An edit that changed nothing writes nothing.
        if (std::memcmp(d.rec(recno), d.buffer.data(), d.buffer.size()) == 0) return;
        const std::uint64_t at = static_cast<std::uint64_t>(d.headerLength) +
                                 std::uint64_t(recno - 1) * static_cast<std::uint64_t>(d.recordLength);
        d.dbf.writeAt(at, d.buffer.data(), d.buffer.size());
        // The old entries are removed while the stored bytes are still the old ones; the new
        // entries are then computed from the copied bytes.
        d.eraseKeys(recno);
        std::memcpy(d.rec(recno), d.buffer.data(), d.buffer.size());
        d.insertKeys(recno);
        // The first change made in a session also stamps the header date.
        if (!d.headerDateWritten) d.writeCountAndDate();
    }
}

// Memo blocks already written by setMemo stay in the memo file.
void Table::cancel() { d_->pending = Impl::Pending::None; }

namespace {
// Only byte 0 changes on disk. The entries are removed with the old byte and put back with the new
// one, because keys and FOR conditions are computed from the record bytes.
void setDeletedFlag(Table& t, Table::Impl& d, std::uint8_t flag) {
    if (d.pending != Table::Impl::Pending::None) t.post();
    if (d.current == 0) throw TableError(TableError::Kind::State, "no current record");
    std::uint8_t* r = d.rec(d.current);
    if (r[0] == flag) return;
    const std::uint64_t at = static_cast<std::uint64_t>(d.headerLength) +
                             std::uint64_t(d.current - 1) * static_cast<std::uint64_t>(d.recordLength);
    d.dbf.writeAt(at, &flag, 1);
    d.eraseKeys(d.current);
    r[0] = flag;
    d.insertKeys(d.current);
}
}  // namespace

void Table::deleteRecord() {
    d_->requireOpen();
    setDeletedFlag(*this, *d_, '*');
}

void Table::recallRecord() {
    d_->requireOpen();
    setDeletedFlag(*this, *d_, ' ');
}

// The memo is written to a .part sibling that is then renamed over the target, so the target is
// either its old self or the whole memo. Any failure returns false instead of throwing.
bool Table::memoToFile(int index, const fs::path& file) {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    try {
        std::string bytes = getMemo(index);
        fs::path tmp = sibling(file, ".part");
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.close();
            if (!out) {
                std::error_code ec;
                fs::remove(tmp, ec);
                return false;
            }
        }
        replaceFile(tmp, file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The whole file is read before the table is touched, so a failed read changes nothing. A pending
// change is posted first, the memo is set and posted as its own edit, and editing resumes
// afterwards if it was active.
void Table::fileToMemo(int index, const fs::path& file) {
    Impl& d = *d_;
    d.requireOpen();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        throw TableError(fs::exists(file, ec) ? TableError::Kind::Argument : TableError::Kind::NotFound,
                         "cannot read " + file.string() + ": not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw TableError(TableError::Kind::NotFound, "cannot read " + file.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw TableError(TableError::Kind::Io, "cannot read " + file.string());
    const bool wasEditing = d.pending != Impl::Pending::None;
    if (wasEditing) post();
    edit();
    try {
        setMemo(index, bytes);
        post();
    } catch (...) {
        // On failure the edit is dropped, so the blanked or half-set pointer is never posted.
        cancel();
        throw;
    }
    if (wasEditing) edit();
}

// Builds the kept records and their memos in memory, writes them to .pk-dbf and .pk-fpt, then
// commits through the marker and the renames.
void Table::pack() {
    Impl& d = *d_;
    d.requireOpen();
    if (d.pending != Impl::Pending::None) post();
    const fs::path newDbfPath = sibling(d.dbfPath, ".pk-dbf");
    const fs::path newFptPath = sibling(d.dbfPath, ".pk-fpt");
    const fs::path marker = sibling(d.dbfPath, ".pack");

    std::vector<std::uint8_t> kept;
    std::uint32_t keptCount = 0;
    for (std::uint32_t n = 1; n <= d.recCount; ++n)
        if (d.rec(n)[0] != '*') ++keptCount;
    kept.reserve(std::size_t(keptCount) * std::size_t(d.recordLength));

    // Memos are copied from one read of the old memo file into the new one through a write
    // buffer: a pack touches every memo, and a few large I/O calls beat many small ones.
    File newFpt;
    // The first block past the 512-byte header, which is 8 for 64-byte blocks.
    std::uint32_t nextFree = (kMemoHeaderSize + d.memoBlockSize - 1) / d.memoBlockSize;
    std::vector<std::uint8_t> oldMemo, pendingOut;
    std::uint64_t flushedTo = 0;
    if (d.hasMemoFields) {
        newFpt = File::open(newFptPath, File::Mode::CreateTruncate);
        oldMemo.resize(d.fpt.size());
        d.fpt.readAt(0, oldMemo.data(), oldMemo.size());
        // The header block carries the block size in bytes 6..7; the next-free pointer is filled
        // in after the last memo.
        pendingOut.assign(std::size_t(nextFree) * d.memoBlockSize, 0);
        pendingOut[6] = static_cast<std::uint8_t>(d.memoBlockSize >> 8);
        pendingOut[7] = static_cast<std::uint8_t>(d.memoBlockSize);
    }
    for (std::uint32_t n = 1; n <= d.recCount; ++n) {
        const std::uint8_t* r = d.rec(n);
        if (r[0] == '*') continue;
        std::size_t start = kept.size();
        kept.insert(kept.end(), r, r + d.recordLength);
        for (const auto& f : d.fields) {
            if (f.type != 'M') continue;
            std::uint32_t block = d.memoBlock(r, f);
            if (block == 0) continue;
            char* out = reinterpret_cast<char*>(kept.data() + start + static_cast<std::size_t>(f.offset));
            std::uint64_t at = std::uint64_t(block) * d.memoBlockSize;
            // A pointer past the end of the old file, or a length running past it, is clipped; an
            // empty result blanks the pointer in the kept record.
            std::uint64_t length = at + 8 <= oldMemo.size() ? get32be(&oldMemo[at + 4]) : 0;
            length = std::min<std::uint64_t>(length, at + 8 <= oldMemo.size() ? oldMemo.size() - at - 8 : 0);
            if (length == 0) {
                std::memset(out, ' ', 10);
                continue;
            }
            // Blocks needed for the 8-byte header plus the text, rounded up: 120 bytes of text
            // take 2 blocks of 64.
            std::uint64_t blocks = (8 + length + d.memoBlockSize - 1) / d.memoBlockSize;
            std::size_t from = pendingOut.size();
            pendingOut.resize(from + blocks * d.memoBlockSize, 0);
            put32be(&pendingOut[from], 1);
            put32be(&pendingOut[from + 4], static_cast<std::uint32_t>(length));
            std::memcpy(&pendingOut[from + 8], &oldMemo[at + 8], length);
            char num[16];
            std::snprintf(num, sizeof num, "%10u", nextFree);
            std::memcpy(out, num, 10);
            nextFree = static_cast<std::uint32_t>(nextFree + blocks);
            // The buffer is written out whenever it reaches 1 MiB, which bounds its memory.
            if (pendingOut.size() >= (1u << 20)) {
                newFpt.writeAt(flushedTo, pendingOut.data(), pendingOut.size());
                flushedTo += pendingOut.size();
                pendingOut.clear();
            }
        }
    }
    if (newFpt.isOpen()) {
        newFpt.writeAt(flushedTo, pendingOut.data(), pendingOut.size());
        std::uint8_t h[4];
        put32be(h, nextFree);
        // The next-free pointer covers every copied memo.
        newFpt.writeAt(0, h, 4);
    }

    std::vector<std::uint8_t> header = d.header;
    put32le(&header[4], keptCount);
    todayYmd(&header[1]);
    File newDbf = File::open(newDbfPath, File::Mode::CreateTruncate);
    // The new table file is locked before it is renamed into place, so other openers find the
    // table already locked once the rename happens (see openLocked).
    if (!newDbf.tryLockExclusive())
        throw TableError(TableError::Kind::Io, "cannot lock " + newDbfPath.string());
    newDbf.writeAt(0, header.data(), header.size());
    kept.push_back(kEof);
    newDbf.writeAt(header.size(), kept.data(), kept.size());
    kept.pop_back();
    // Both new files are on the device before the marker exists, which is what lets recoverPack
    // trust them.
    newDbf.sync();
    if (newFpt.isOpen()) newFpt.sync();

    // Commit: from the marker on, an interrupted pack is completed by the next open.
    writeWholeFile(marker, {'p', 'a', 'c', 'k'});
    syncDirectory(d.dbfPath.parent_path());
    if (newFpt.isOpen()) replaceFile(newFptPath, withExtension(d.dbfPath, "FPT"));
    replaceFile(newDbfPath, d.dbfPath);
    syncDirectory(d.dbfPath.parent_path());
    std::error_code ec;
    fs::remove(marker, ec);

    // Assigning closes the old descriptors, releasing their locks; the new table's descriptor
    // already holds its own lock.
    d.dbf = std::move(newDbf);
    if (newFpt.isOpen()) {
        d.fpt = std::move(newFpt);
        d.memoNextFree = nextFree;
    }
    d.header = std::move(header);
    // The date was stamped into the new header above.
    d.headerDateWritten = true;
    d.records = std::move(kept);
    d.recCount = keptCount;
    // Record numbers have shifted, so every tag is rebuilt from the kept records.
    for (auto& t : d.tags) d.rebuildTag(*t);
    d.indexChanged = !d.tags.empty();
    if (d.indexChanged) d.writeIndex();
    // The old position means nothing after packing, so the table returns to its first visible
    // record.
    first();
}

}  // namespace pellora::store
