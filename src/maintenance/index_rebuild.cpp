#include "maintenance/index_rebuild.h"

#include <filesystem>
#include <system_error>

#include "store/fax_store.h"
#include "store/table.h"

namespace pellora::maintenance {

namespace fs = std::filesystem;

void rebuildTable(store::Table& table, store::FaxTableId id, const std::string& packCaption,
                  const std::string& indexCaption, const RebuildStep& step) {
    const store::FaxTableSchema& schema = store::faxTableSchema(id);
    // The index file is written out whole before it goes, so the table never points into a
    // half-written one.
    table.closeIndexes();
    std::error_code ec;
    fs::remove(table.indexPath(), ec);
    if (step) step(packCaption);
    try {
        table.pack();
    } catch (const std::exception&) {
        try {
            table.pack();
        } catch (const std::exception&) {
            // The marked records stay for now; the index is still built.
        }
    }
    if (step) step(indexCaption);
    // The same tag the table gets when its index is first made: the outgoing list keeps its
    // faxes of one day in time order after a rebuild too.
    table.createTag(schema.tagName, schema.keyExpression, schema.descending, schema.forExpression);
    table.setOrder(table.tagNumber(schema.tagName));
}

void rebuildIndexes(store::FaxStore& store, store::Table& phoneBook, store::Table& coverSheets,
                    const RebuildStep& step) {
    using store::FaxTableId;
    if (step) step(kRemovingFaxRecords);
    {
        store::Table& t = store.faxTable();
        const std::string query = t.query();
        rebuildTable(t, FaxTableId::Outgoing, kRemovingFaxRecords, kRebuildingFaxIndexes, step);
        t.setQuery(query);
    }
    {
        store::Table& t = store.recTable();
        const std::string query = t.query();
        rebuildTable(t, FaxTableId::Received, kRemovingReceivedRecords, kRebuildingReceivedIndexes, step);
        t.setQuery(query);
    }
    if (store.OpenPhoneDBF(phoneBook)) {
        struct Closer {
            store::Table& t;
            ~Closer() { t.close(); }
        } closer{phoneBook};
        rebuildTable(phoneBook, FaxTableId::PhoneBook, kRemovingPhoneRecords, kRebuildingPhoneIndexes, step);
    }
    if (!store.OpenCoverDBF(coverSheets)) return;
    struct Closer {
        store::Table& t;
        ~Closer() { t.close(); }
    } closer{coverSheets};
    rebuildTable(coverSheets, FaxTableId::Cover, kRemovingCoverRecords, kRebuildingCoverIndexes, step);
}

}  // namespace pellora::maintenance
