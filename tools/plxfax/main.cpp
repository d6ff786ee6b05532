// plxfax: Pellora's fax machinery from the command line.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "commands.h"

namespace {

// Each entry has a name matched against the command line (one or two words), the handler to run,
// and the synopsis shown in help and after a usage error.
struct Command {
    const char* name;
    int (*run)(const plxfax::Args&);
    const char* synopsis;
};

// Commands are matched in this order, and the first entry that matches runs. Help also lists them
// in this order.
const Command kCommands[] = {
    {"table", plxfax::tableCommand,
     "table init DIR | dump FILE.DBF [--tag NAME|--natural] [--query EXPR] [--deleted]\n"
     "             | add FILE.DBF FIELD=VALUE... | delete FILE.DBF --where EXPR\n"
     "             | pack FILE.DBF | reindex FILE.DBF"},
    {"info", plxfax::imageInfoCommand, "info FILE.PLF"},
    {"export", plxfax::imageExportCommand,
     "export FILE.PLF [--page N] --format bmp|pcx|dcx|tiff|pdf|png [-o OUT]   (TIFF and PDF:\n"
     "             every page unless --page names one; TIFF is Class F)"},
    {"cat", plxfax::imageCatCommand, "cat DEST.PLF SRC.PLF..."},
    {"convert", plxfax::convertCommand,
     "convert INPUT [-o OUT.PLF] [--type text|textex|tiff|pcx|dcx|bmp|pdf|png|jpeg]\n"
     "             [--fine] [--wide]\n"
     "             [--font standard|small] [--font-name NAME --font-size PT]\n"
     "             [--lines-per-page N] [--top-margin N] [--left-margin N] [--station ID]\n"
     "             [--encoding auto|utf-8|windows-1252]"},
#ifdef PLXFAX_RICHTEXT
    {"rtf", plxfax::rtfCommand,
     "rtf INPUT -o OUT [--from rtf|text|html] [--to rtf|text|html]   (OUT's extension tells\n"
     "             the format; - is standard input or output)"},
    {"fax build", plxfax::faxBuildCommand, "fax build DIR RECNO -o OUT.PLF"},
    {"fax send", plxfax::faxSendCommand,
     "fax send DIR RECNO [--device DEV] [--class auto|1|2|2.0] [--bps N] [--station ID]\n"
     "             [--header TEXT] [--ecm] [--pulse] [--prefix DIGITS] [--attempts N]\n"
     "             [--retry-wait S] [--init CMD] [--history FILE]   (settings from DIR/PLX.INI)"},
#endif
    {"send", plxfax::sendCommand,
     "send --device DEV [--class auto|1|2|2.0] [--bps N] [--station ID] [--header TEXT]\n"
     "             [--cover FILE] [--ecm] [--pulse] [--prefix DIGITS] [--attempts N]\n"
     "             [--retry-wait S] [--init CMD] [--history FILE] NUMBER FILE.PLF..."},
    {"receive", plxfax::receiveCommand,
     "receive --device DEV [--class auto|1|2|2.0] [--dir DIR] [--rings N] [--one]\n"
     "             [--station ID] [--init CMD] [--history FILE] [--test-call]"},
    {"modem-check", plxfax::modemCheckCommand, "modem-check --device DEV [--class auto|1|2|2.0] [--far-dir DIR]"},
    {"modem-find", plxfax::modemFindCommand,
     "modem-find [DEVICE...]   (a line per device tried; the one that answered alone last)"},
    {"report", plxfax::reportCommand, "report [DIR] [--no-probe]   (configuration report; DIR/PLX.INI)"},
};

void printHelp(std::FILE* out) {
    std::fprintf(out,
                 "plxfax - Pellora's fax tables, files and modems from the command line\n\n"
                 "usage: plxfax COMMAND [ARGS...]\n\ncommands:\n");
    // Continuation lines of a synopsis carry their own indentation, so they line up under the
    // first line.
    for (const auto& c : kCommands) std::fprintf(out, "  %s\n", c.synopsis);
    std::fprintf(out,
                 "\n  --device simulated is the simulated fax line (no modem needed): the far fax\n"
                 "  machine files what it receives in --far-dir DIR (default ./simulated-line);\n"
                 "  --fault busy[:N]|no-answer|rtn[:PAGE]|carrier-lost[:PAGE] tries a fault,\n"
                 "  --line-speed N runs the line N times faster, receive --test-call has the far\n"
                 "  machine call in with a test page.\n");
    std::fprintf(out, "\n  plxfax help         this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 marks a usage error, 1 a failure while running, and 0 success.
    if (argc < 2) {
        printHelp(stderr);
        return 2;
    }
    std::string_view name = argv[1];
    // Asking for help prints to stdout and succeeds, unlike the missing-command case above.
    if (name == "help" || name == "--help" || name == "-h") {
        printHelp(stdout);
        return 0;
    }
    for (const auto& c : kCommands) {
        // A two-word command ("fax build") takes its arguments after the second word.
        const std::string_view full = c.name;
        const bool twoWords = full.find(' ') != std::string_view::npos;
        // A two-word entry needs argv[2], and "name argv[2]" must equal its name. So "plxfax fax
        // build D 3" matches "fax build", while "plxfax fax" alone matches nothing.
        if (twoWords ? argc < 3 || full != std::string(name) + " " + argv[2] : name != full)
            continue;
        // The handler receives only the words after the command, for example "D 3" above.
        plxfax::Args args(argv + (twoWords ? 3 : 2), argv + argc);
        try {
            return c.run(args);
        } catch (const plxfax::UsageError& e) {
            std::fprintf(stderr, "plxfax %s: %s\nusage: plxfax %s\n", c.name, e.message.c_str(),
                         c.synopsis);
            return 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plxfax %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    // Reached only when no entry matched. argv[1] is quoted so the mistyped word is visible.
    std::fprintf(stderr, "plxfax: unknown command '%s' (try 'plxfax help')\n", argv[1]);
    return 2;
}
