// Subcommands of plxfax. Each takes the arguments after its own name and returns the exit code.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QGuiApplication;

namespace plxfax {

using Args = std::vector<std::string>;

int tableCommand(const Args& args);

// PLF fax files: header and pages; one page as BMP, PCX or DCX; appending files.
int imageInfoCommand(const Args& args);
int imageExportCommand(const Args& args);
int imageCatCommand(const Args& args);

// A text file or an image to a PLF fax file.
int convertCommand(const Args&);

#ifdef PLXFAX_RICHTEXT
// Rich text between RTF, plain text and HTML through the program's RTF reader and writer.
int rtfCommand(const Args& args);
// The fax file of an outgoing record, built as the Send command builds it.
int faxBuildCommand(const Args& args);
// Builds the fax of an outgoing record, sends it and records the outcome as the send window does.
int faxSendCommand(const Args& args);
// Makes the offscreen QGuiApplication the rich-text commands need, unless one exists.
void ensureGuiApplication(std::unique_ptr<QGuiApplication>& app);
#endif

// Faxes over a modem: sending, receiving, asking the modem for its fax classes.
int sendCommand(const Args& args);
int receiveCommand(const Args& args);
int modemCheckCommand(const Args& args);

// The configuration report on standard output; Find Modem over the given or the found devices.
int reportCommand(const Args& args);
int modemFindCommand(const Args& args);

// Thrown for a wrong command line; main prints the text and the usage hint.
struct UsageError {
    std::string message;
};

}  // namespace plxfax
