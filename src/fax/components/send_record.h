// What a finished send leaves in the outgoing fax's record, shared by the send window and
// `plxfax fax send` so that both record a fax the same way.
#pragma once

#include <string>

#include "store/table.h"

namespace pellora::fax {

// The outcome text of a send that finished with `errorCode`: "Sent", or the error's text.
std::string sendResultText(int errorCode);
// Whether an outcome text counts as sent ("Sent" or "OK" in any case).
bool isSentResult(const std::string& result);

// The header line of a send: "Sent", " by" when a name or station ID is given, the name, the
// station ID's $I tag, the date and time as given, and "Page $P of $N".
std::string buildSendHeader(const std::string& name, const std::string& stationId,
                            const std::string& date, const std::string& time);

// Stores the outcome in the current record of the outgoing table: PAGES, LASTRESULT (cut to
// 100 characters), PHONE, and for a sent fax SENT, DATESENT ("YYYYMMDD") and TIMESENT
// ("hh:mm"). A fax not sent keeps SENT, DATESENT and TIMESENT as they were. Texts are in the
// table's code page. Throws the table's errors; the record is then unchanged.
void recordSendResult(store::Table& outgoing, int pages, const std::string& result,
                      const std::string& phone, const std::string& date, const std::string& time);

}  // namespace pellora::fax
