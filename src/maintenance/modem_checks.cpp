#include "maintenance/modem_checks.h"

namespace pellora::maintenance {

FoundModem runFindModem(const settings::Settings&, QWidget*) { return {}; }

FaxClassFound runCheckFaxClass(const fax::FaxLine&, QWidget*) { return {}; }

}  // namespace pellora::maintenance
