/*
 * Turns a send's error code into an outcome text, builds a header line template with $ tags, and
 * writes the outcome into the current record of the outgoing table. The record is put in edit mode
 * and its fields are set. Any exception cancels the edit and is rethrown, so post runs only after
 * every field was set.
 */
#include "fax/components/send_record.h"

#include <algorithm>
#include <cctype>

#include "fax/image/fax_errors.h"
#include "store/fax_store.h"

namespace pellora::fax {

namespace {
// LASTRESULT takes at most this many characters of the result.
constexpr std::size_t kLastResultLength = 100;

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}
}  // namespace

std::string sendResultText(int errorCode) {
    const std::string text = faxErrorText(errorCode);
    // An error text reading "OK" in any case also becomes "Sent", matching what isSentResult
    // accepts.
    return errorCode == 0 || upper(text) == "OK" ? "Sent" : text;
}

bool isSentResult(const std::string& result) {
    const std::string u = upper(result);
    return u == "SENT" || u == "OK";
}

std::string buildSendHeader(const std::string& name, const std::string& stationId,
                            const std::string& date, const std::string& time) {
    const auto blank = [](const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; };
    std::string header = "Sent";
    // blank checks the name and the ID joined together, so " by" is added when either has a
    // character other than a space or tab. The two tests below check only emptiness, so an ID of
    // spaces still adds $I.
    if (!blank(name + stationId)) header += " by";
    if (!name.empty()) header += ": " + name + "    ";
    if (!stationId.empty()) header += "         $I          ";
    header += "           " + date + "    " + time;
    header += "              Page $P of $N";
    return header;
}

void recordSendResult(store::Table& outgoing, int pages, const std::string& result,
                      const std::string& phone, const std::string& date, const std::string& time) {
    outgoing.edit();
    try {
        outgoing.setField(outgoing.fieldIndex("PAGES"), store::pagesFieldValue(pages));
        // substr leaves a shorter result unchanged.
        outgoing.setField(outgoing.fieldIndex("LASTRESULT"), result.substr(0, kLastResultLength));
        outgoing.setField(outgoing.fieldIndex("PHONE"), phone);
        // Only a sent result writes SENT, DATESENT and TIMESENT; a failed send leaves them as they
        // were.
        if (isSentResult(result)) {
            outgoing.setField(outgoing.fieldIndex("SENT"), "T");
            outgoing.setField(outgoing.fieldIndex("DATESENT"), date);
            outgoing.setField(outgoing.fieldIndex("TIMESENT"), time);
        }
    } catch (...) {
        outgoing.cancel();
        throw;
    }
    outgoing.post();
}

}  // namespace pellora::fax
