/*
 * Reads and writes the settings record through an IniFile. Reading takes every key with the
 * default-constructed record's value as its fallback, pulls a few out-of-range values back to a
 * default, and works out the first-run flag from the port key. Writing lays every field over an
 * IniFile loaded from the existing file, so sections the record does not hold survive the save.
 * The printing options use the same pattern for their own section. The path overloads wrap the
 * IniFile ones: reading accepts a missing or unreadable file, and writing goes through
 * loadForUpdate.
 */
#include "settings/settings.h"

#include "settings/fax_class.h"

namespace pellora::settings {
namespace fs = std::filesystem;

namespace {

constexpr const char* kReceive = "Receive";
constexpr const char* kUser = "User";
constexpr const char* kDialing = "Dialing";
constexpr const char* kModem = "Modem";
constexpr const char* kResetting = "Resetting";
constexpr const char* kDefaultFont = "Default Font";
constexpr const char* kHints = "Hints";
constexpr const char* kPorts = "Ports";
constexpr const char* kVersionSection = "Version";
constexpr const char* kPrinting = "Printing";

// Stored when the ComPort key is missing: the program has never been set up.
constexpr int kNoPort = -1;

// Key names are one-based: index 0 gives "Com1" and index 5 gives "Com6".
std::string portKey(int index) { return "Com" + std::to_string(index + 1); }

// Inclusive at both ends, so inRange(6, 0, 5) is false.
bool inRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

fs::path settingsFilePath(const fs::path& programFolder) {
    return programFolder / kSettingsFileName;
}

std::string Settings::deviceForPort(int index) const {
    // kSimulatedPort is 6 and falls outside 0..5, so the simulated line yields an empty device
    // name, just like a bad index.
    if (!inRange(index, 0, kPortCount - 1)) return {};
    return Ports[static_cast<std::size_t>(index)];
}

IniFile loadForUpdate(const fs::path& file) {
    IniFile ini;
    // Only an Unreadable result stops the update. Throwing here, before anything is saved, keeps a
    // writer from replacing a file whose other sections could not be loaded.
    if (ini.load(file) == IniFile::LoadResult::Unreadable) throw WriteError(file);
    return ini;
}

void Settings::read(const fs::path& file) {
    IniFile ini;
    // The load result is deliberately ignored; an empty IniFile makes read(IniFile) fill every
    // field from its defaults.
    ini.load(file);  // missing or unreadable: empty, so every key takes its default
    read(ini);
}

void Settings::read(const IniFile& ini) {
    // Each fallback comes from a default-constructed record, so the struct's initialisers are the
    // only place the defaults are defined.
    const Settings defaults;

    Wav = ini.readString(kReceive, "Wav", defaults.Wav);
    AtStartup = ini.readBool(kReceive, "AtStartup", defaults.AtStartup);
    AnswerOnRing = ini.readInteger(kReceive, "AnswerOnRing", defaults.AnswerOnRing);
    // The ring count picks an entry of a 1..8 list; anything else would select nothing.
    if (!inRange(AnswerOnRing, 1, 8)) AnswerOnRing = defaults.AnswerOnRing;
    PrintOnReceipt = ini.readBool(kReceive, "PrintOnReceipt", defaults.PrintOnReceipt);
    PrintOnReceiptPrinter =
        ini.readString(kReceive, "PrintOnReceiptPrinter", defaults.PrintOnReceiptPrinter);
    Notify = ini.readBool(kReceive, "Notify", defaults.Notify);

    Fax = ini.readString(kUser, "Fax", defaults.Fax);
    Name = ini.readString(kUser, "Name", defaults.Name);
    PrefixDisable = ini.readBool(kUser, "PrefixDisable", defaults.PrefixDisable);
    SuffixDisable = ini.readBool(kUser, "SuffixDisable", defaults.SuffixDisable);

    DialPrefix = ini.readString(kDialing, "DialPrefix", defaults.DialPrefix);
    DialSuffix = ini.readString(kDialing, "DialSuffix", defaults.DialSuffix);
    DialAttempts = ini.readInteger(kDialing, "DialAttempts", defaults.DialAttempts);
    RetryWait = ini.readInteger(kDialing, "RetryWait", defaults.RetryWait);
    Timeout = ini.readInteger(kDialing, "Timeout", defaults.Timeout);
    BlindDial = ini.readBool(kDialing, "BlindDial", defaults.BlindDial);
    IgnoreBusy = ini.readBool(kDialing, "IgnoreBusy", defaults.IgnoreBusy);
    ToneOrPulse = ini.readInteger(kDialing, "ToneOrPulse", defaults.ToneOrPulse);
    // Only 0 (tone) and 1 (pulse) are valid; a stored 2 becomes 0 again.
    if (!inRange(ToneOrPulse, 0, 1)) ToneOrPulse = defaults.ToneOrPulse;
    ECM = ini.readBool(kDialing, "ECM", defaults.ECM);
    // Receiving follows the sending setting until the user sets it apart.
    ECMReceive = ini.readBool(kReceive, "ECMReceive", ECM);

    // A port outside COM1..COM6 and the simulated line cannot be opened; like a missing key
    // it means the port has to be chosen first.
    ComPort = ini.readInteger(kModem, "ComPort", kNoPort);
    // A missing key reads as kNoPort (-1), which gives FirstRun true and ComPort 0. ComPort=6 is
    // outside 0..5 but equals kSimulatedPort, so it is not a first run. ComPort=7 is a first run.
    FirstRun = !inRange(ComPort, 0, kPortCount - 1) && ComPort != kSimulatedPort;
    if (FirstRun) ComPort = 0;
    FaxClass = ini.readInteger(kModem, "FaxClass", defaults.FaxClass);
    // kMaxFaxClassSetting comes from fax_class.h; a class above it, or a negative one, falls back
    // to the default of 1.
    if (!inRange(FaxClass, 0, kMaxFaxClassSetting)) FaxClass = defaults.FaxClass;
    MaximumBPS = ini.readInteger(kModem, "MaximumBPS", defaults.MaximumBPS);
    InitString = ini.readString(kModem, "InitString", defaults.InitString);
    // The receive values default to the sending values just read, so FaxClass, MaximumBPS and
    // InitString must be read first. For example, a file with FaxClass=2 and no FaxClassReceive
    // gives FaxClassReceive 2.
    FaxClassReceive = ini.readInteger(kModem, "FaxClassReceive", FaxClass);
    // An invalid receive class copies the already-checked sending class, not the struct default.
    if (!inRange(FaxClassReceive, 0, kMaxFaxClassSetting)) FaxClassReceive = FaxClass;
    // Neither rate is range-checked; whatever integer the file holds is kept.
    MaximumBPSReceive = ini.readInteger(kModem, "MaximumBPSReceive", MaximumBPS);
    InitStringReceive = ini.readString(kModem, "InitStringReceive", InitString);

    ResetString = ini.readString(kResetting, "String", defaults.ResetString);
    ResetAfterString = ini.readString(kResetting, "AfterString", defaults.ResetAfterString);

    FontName = ini.readString(kDefaultFont, "Name", defaults.FontName);
    // The font size is taken as stored, with no range check.
    FontSize = ini.readInteger(kDefaultFont, "Size", defaults.FontSize);
    FontBold = ini.readBool(kDefaultFont, "Bold", defaults.FontBold);
    FontItalic = ini.readBool(kDefaultFont, "Italic", defaults.FontItalic);
    FontUnderline = ini.readBool(kDefaultFont, "Underline", defaults.FontUnderline);

    HintsOn = ini.readBool(kHints, "On", defaults.HintsOn);

    for (int i = 0; i < kPortCount; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        Ports[slot] = ini.readString(kPorts, portKey(i), defaults.Ports[slot]);
        // An empty entry names no device at all; the standard one is the useful reading.
        if (Ports[slot].empty()) Ports[slot] = defaults.Ports[slot];
    }
}

void Settings::write(const fs::path& file) const {
    // Loading the current file first means the keys this record writes are changed in place and
    // everything else in the file is kept.
    IniFile ini = loadForUpdate(file);
    write(ini);
    ini.saveAs(file);
}

void Settings::write(IniFile& ini) const {
    // This order also gives the order of the sections in a new file.
    ini.writeString(kReceive, "Wav", Wav);
    ini.writeBool(kReceive, "AtStartup", AtStartup);
    ini.writeInteger(kReceive, "AnswerOnRing", AnswerOnRing);
    ini.writeString(kUser, "Fax", Fax);
    ini.writeString(kUser, "Name", Name);
    ini.writeString(kDialing, "DialPrefix", DialPrefix);
    ini.writeString(kDialing, "DialSuffix", DialSuffix);
    ini.writeString(kModem, "InitString", InitString);
    ini.writeInteger(kDialing, "DialAttempts", DialAttempts);
    ini.writeInteger(kDialing, "RetryWait", RetryWait);
    ini.writeBool(kDialing, "BlindDial", BlindDial);
    ini.writeBool(kDialing, "IgnoreBusy", IgnoreBusy);
    // After a first run, read has set ComPort to 0, so this write stores a real port and the next
    // read is no longer a first run.
    ini.writeInteger(kModem, "ComPort", ComPort);
    ini.writeInteger(kModem, "FaxClass", FaxClass);
    ini.writeInteger(kDialing, "ToneOrPulse", ToneOrPulse);
    ini.writeInteger(kDialing, "Timeout", Timeout);
    ini.writeBool(kDialing, "ECM", ECM);
    ini.writeBool(kReceive, "ECMReceive", ECMReceive);
    ini.writeString(kModem, "InitStringReceive", InitStringReceive);
    ini.writeInteger(kModem, "FaxClassReceive", FaxClassReceive);
    ini.writeInteger(kModem, "MaximumBPSReceive", MaximumBPSReceive);
    ini.writeBool(kReceive, "PrintOnReceipt", PrintOnReceipt);
    ini.writeString(kReceive, "PrintOnReceiptPrinter", PrintOnReceiptPrinter);
    ini.writeBool(kReceive, "Notify", Notify);
    ini.writeString(kDefaultFont, "Name", FontName);
    ini.writeInteger(kDefaultFont, "Size", FontSize);
    ini.writeBool(kDefaultFont, "Bold", FontBold);
    ini.writeBool(kDefaultFont, "Italic", FontItalic);
    ini.writeBool(kDefaultFont, "Underline", FontUnderline);
    ini.writeInteger(kModem, "MaximumBPS", MaximumBPS);
    ini.writeString(kResetting, "String", ResetString);
    ini.writeString(kResetting, "AfterString", ResetAfterString);
    ini.writeBool(kUser, "PrefixDisable", PrefixDisable);
    ini.writeBool(kUser, "SuffixDisable", SuffixDisable);
    ini.writeBool(kHints, "On", HintsOn);
    // The port devices come before the version so that Version stays the last section of a
    // new file.
    for (int i = 0; i < kPortCount; ++i) {
        ini.writeString(kPorts, portKey(i), Ports[static_cast<std::size_t>(i)]);
    }
    // The version key is always overwritten with the program's own kVersion.
    ini.writeString(kVersionSection, "Version", kVersion);
}

PrintingOptions readPrintingOptions(const IniFile& ini) {
    const PrintingOptions defaults;
    PrintingOptions options;
    options.MultiPage = ini.readBool(kPrinting, "MultiPage", defaults.MultiPage);
    options.Header = ini.readBool(kPrinting, "Header", defaults.Header);
    options.Footer = ini.readBool(kPrinting, "Footer", defaults.Footer);
    return options;
}

// Like Settings::read, a missing or unreadable file just gives the three defaults.
PrintingOptions readPrintingOptions(const fs::path& file) {
    IniFile ini;
    ini.load(file);
    return readPrintingOptions(ini);
}

void writePrintingOptions(IniFile& ini, const PrintingOptions& options) {
    ini.writeBool(kPrinting, "MultiPage", options.MultiPage);
    ini.writeBool(kPrinting, "Header", options.Header);
    ini.writeBool(kPrinting, "Footer", options.Footer);
}

void writePrintingOptions(const fs::path& file, const PrintingOptions& options) {
    // Goes through loadForUpdate so that saving the three Printing keys cannot replace a file
    // whose settings could not be read.
    IniFile ini = loadForUpdate(file);
    writePrintingOptions(ini, options);
    ini.saveAs(file);
}

}  // namespace pellora::settings
