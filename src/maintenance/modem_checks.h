// The two modem checks the Preferences dialog and the send window offer: Find Modem tries
// every serial device for a modem that answers, Check Fax Class asks a modem which fax
// classes it supports. Each runs in its own small modal window and returns what it found.
#pragma once

#include <QString>
#include <string>

#include "fax/components/line_factory.h"
#include "settings/settings.h"

class QWidget;

namespace pellora::maintenance {

struct FoundModem {
    int portNumber = -1;  // 1..6 when the device is one of [Ports]' Com1..Com6, 0 for another
                          // device, -1 when no modem answered
    std::string device;   // the device that answered (empty when none did)
};

// Shows TFindModemForm modally over `parent`, tries the devices and returns the first that
// answered.
FoundModem runFindModem(const settings::Settings& settings, QWidget* parent);

struct FaxClassFound {
    int index = -1;  // the recommended class: 0 Class 1, 1 Class 2, 2 Class 2.0; -1 none
    QString name;    // "Class 1", "Class 2", "Class 2.0", or empty
};

// Shows TCheckFaxClassForm modally over `parent`, asks the modem on `line` for its classes
// and returns the recommended one.
FaxClassFound runCheckFaxClass(const fax::FaxLine& line, QWidget* parent);

}  // namespace pellora::maintenance
