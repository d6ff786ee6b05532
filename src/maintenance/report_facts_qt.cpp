/*
 * Fills the window-system part of SystemFacts from Qt: the Qt version with its platform name, each
 * screen's size in device pixels with its depth, dpi and scale, and the names and formats of the
 * user and system locales. todayLongDate formats the current date in the default locale.
 */
#include "maintenance/report_facts_qt.h"

#include <QDate>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>

namespace pellora::maintenance {

namespace {

std::string str(const QString& s) { return s.toStdString(); }

}  // namespace

void addWindowSystemFacts(SystemFacts& facts) {
    facts.qtVersion = std::string(qVersion()) + " (" + str(QGuiApplication::platformName()) + ")";
    // The offscreen platform invents a screen; it says nothing about this machine's.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        for (QScreen* screen : QGuiApplication::screens()) {
            ScreenFacts s;
            s.name = str(screen->name());
            // Qt reports screen size in logical pixels, and multiplying by the ratio gives device
            // pixels: 1280 x 800 at ratio 2 becomes 2560 x 1600.
            const QSize size = screen->size() * screen->devicePixelRatio();
            s.width = size.width();
            s.height = size.height();
            s.depth = screen->depth();
            s.dpi = screen->logicalDotsPerInch();
            s.scale = screen->devicePixelRatio();
            facts.screens.push_back(s);
        }
    // A default-constructed QLocale is the application default, which differs from
    // QLocale::system() only after QLocale::setDefault.
    const QLocale user;
    const QLocale system = QLocale::system();
    facts.userLanguage = str(QLocale::languageToString(user.language())) + " (" + str(user.name()) + ")";
    facts.systemLanguage = str(QLocale::languageToString(system.language())) + " (" + str(system.name()) + ")";
    facts.userCountry = str(QLocale::territoryToCode(user.territory()));
    facts.systemCountry = str(QLocale::territoryToCode(system.territory()));
    facts.shortDate = str(user.dateFormat(QLocale::ShortFormat));
    facts.longDate = str(user.dateFormat(QLocale::LongFormat));
    facts.shortTime = str(user.timeFormat(QLocale::ShortFormat));
    facts.longTime = str(user.timeFormat(QLocale::LongFormat));
    facts.groupSeparator = str(user.groupSeparator());
}

std::string todayLongDate() { return str(QLocale().toString(QDate::currentDate(), QLocale::LongFormat)); }

}  // namespace pellora::maintenance
