/*
 * Builds and drives the main window: a button bar, two stacked lists of outgoing and incoming
 * faxes switched by a tab strip, a status line and the File and Help menus. The constructor builds
 * the widgets and menus, then FormCreate opens both tables through store_, puts table models over
 * them and gives each command object (record commands, sending, viewing, receive mode, print
 * queue, maintenance, simulated line) a set of hooks, the only way those objects reach back into
 * the window. FormActivate runs once after the event loop starts: it places and shows the window,
 * then starts the print queue, first-run preferences and receive mode. SetButtons recomputes every
 * button and item from list emptiness, the visible list and receive mode, and closeEvent runs
 * FormCloseQuery and FormClose once.
 */
#include "app/main_screen.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/about_box.h"
#include "app/fax_columns.h"
#include "app/graphic_panel.h"
#include "app/print_queue.h"
#include "app/receive_mode.h"
#include "app/record_commands.h"
#include "app/sending.h"
#include "app/simulated_line_commands.h"
#include "app/view_command.h"
#include "compose/cover_browse.h"
#include "compose/phone_book.h"
#include "maintenance/maintenance_commands.h"
#include "settings/ini_file.h"
#include "settings/preferences_wizard.h"
#include "ui/help_window.h"
#include "ui/qt_message_pump.h"
#include "ui/table_grid.h"
#include "ui/table_model.h"
#include "ui/window_placement.h"
#include "ui/windows.h"

// The window's resources (help file, icons) are compiled into a static library; a library's
// resources must be registered by hand, or the linker drops them.
static void initResources() { Q_INIT_RESOURCE(app); }

namespace pellora::app {

namespace fs = std::filesystem;

namespace {

// kHintDelayMs is the tool-tip wake-up delay HintStyle reports; kHintHideMs keeps a button's tool
// tip up for 30 seconds.
constexpr int kHintDelayMs = 1200;
constexpr int kHintHideMs = 30000;

// Design sizes at 96 pixels per inch.
constexpr int kClientWidth = 592;
constexpr int kClientHeight = 383;
// The bar and the status line keep these heights; the lists between them take the rest of the
// window.
constexpr int kButtonBarHeight = 45;
constexpr int kStatusLineHeight = 32;

// Blue colours the outgoing caption bar and the status line text, green the incoming caption bar.
const QColor kClBlue(0, 0, 255);
const QColor kClGreen(0, 128, 0);

// Hints appear after 1.2 seconds of resting on a control.
class HintStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Only the tool-tip wake-up delay is changed; every other hint comes from the wrapped style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return kHintDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// The window draws in the desktop's font, as its menus and message boxes do, so that sizes
// never mix. The caption bars keep their larger type: 13 to the window's 11, as designed.
QFont windowFont() { return QApplication::font(); }

// Scales by 13/11 and rounds to quarter points: 11 pt gives 13 pt, 10 pt gives 11.818 * 4 = 47.27,
// rounded to 47, so 11.75 pt. A pixel-sized font of 14 px gives 16.5, rounded to 17 px; a font
// with neither size set is returned unchanged.
QFont captionFont() {
    QFont font = windowFont();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::round(font.pointSizeF() * 13.0 / 11.0 * 4.0) / 4.0);
    else if (font.pixelSize() > 0)
        font.setPixelSize(int(std::lround(font.pixelSize() * 13.0 / 11.0)));
    return font;
}

}  // namespace

TMainScreen::TMainScreen(fs::path programFolder, QWidget* parent)
    : QMainWindow(parent), folder_(std::move(programFolder)), store_(folder_) {
    initResources();
    setObjectName(QStringLiteral("MainScreen"));
    ui::setMainWindow(this);
    // pump_ must exist before the store's pump callback is set, because that callback calls it.
    pump_ = std::make_unique<ui::QtMessagePump>();
    store_.setMessagePump([this] { pump_->processPending(); });
    // Kept as a replaceable function; the website command and the simulated line's folder opening
    // both go through it and treat false as failure.
    openUrl_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    buildWindow();
    buildMenus();
    // The design size is the client area, below the menu bar.
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    // Runs last, because it uses the grids, buttons and menu items built above.
    FormCreate();
}

TMainScreen::~TMainScreen() {
    // Undoes the application-wide filter installed in FormCreate and stops both models following
    // their tables before the members go.
    qApp->removeEventFilter(this);
    if (outgoingModel_) outgoingModel_->setFollowing(false);
    if (incomingModel_) incomingModel_->setFollowing(false);
    // Cleared only when the registered main window is still this one.
    if (ui::mainWindow() == this) ui::setMainWindow(nullptr);
}

fs::path TMainScreen::settingsFile() const { return settings::settingsFilePath(folder_); }

// ---- building the window ----

QToolButton* TMainScreen::addButton(const char* name, const QString& caption,
                                    const QString& hint) {
    // The hint goes to both the tool tip and the status tip; the status tip reaches the status
    // line through event().
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setText(caption);
    button->setToolTip(hint);
    button->setStatusTip(hint);
    button->setToolTipDuration(kHintHideMs);
    button->setAutoRaise(false);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Tab focus only, so clicking a button leaves the keyboard focus where it was, usually on a
    // list.
    button->setFocusPolicy(Qt::TabFocus);
    // buttons_ keeps every bar button by its object name.
    buttons_[button->objectName()] = button;
    return button;
}

void TMainScreen::buildWindow() {
    setWindowTitle(QString::fromLatin1(kMainCaption));

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Button bar.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("ButtonBar"));
    bar->setFixedHeight(kButtonBarHeight);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 4, 4, 4);
    barLayout->setSpacing(3);
    NewButton = addButton("NewButton", QStringLiteral("&New"), QStringLiteral("Create a new fax"));
    EditButton = addButton("EditButton", QStringLiteral("&Edit"),
                           QStringLiteral("Edit the currently selected fax"));
    CloneButton = addButton("CloneButton", QStringLiteral("&Clone"),
                            QStringLiteral("Clone the currently selected fax"));
    DeleteButton = addButton("DeleteButton", QStringLiteral("&Delete"),
                             QStringLiteral("Delete  the currently selected fax"));
    SendButton = addButton("SendButton", QStringLiteral("&Send"),
                           QStringLiteral("Send the currently selected fax"));
    ReceiveButton = addButton("ReceiveButton", QStringLiteral("&Receive"),
                              QStringLiteral("Start receiving faxes"));
    ViewButton = addButton("ViewButton", QStringLiteral("&View"),
                           QStringLiteral("See a preview of and optionally  print the fax"));
    ExitButton = addButton("ExitButton", QStringLiteral("E&xit"), QStringLiteral("Exit the program"));
    for (QToolButton* b : {NewButton, EditButton, CloneButton, DeleteButton, SendButton,
                           ReceiveButton, ViewButton, ExitButton}) {
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        // Every bar button is at least as wide as "Receive" plus 16 pixels, so the Receive button
        // keeps its width when its text changes to STOP.
        b->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("Receive")) + 16);
        barLayout->addWidget(b);
    }
    barLayout->addStretch(1);
    connect(NewButton, &QToolButton::clicked, this, &TMainScreen::NewButtonClick);
    connect(EditButton, &QToolButton::clicked, this, &TMainScreen::EditButtonClick);
    connect(CloneButton, &QToolButton::clicked, this, &TMainScreen::CloneButtonClick);
    connect(DeleteButton, &QToolButton::clicked, this, &TMainScreen::DeleteButtonClick);
    connect(SendButton, &QToolButton::clicked, this, &TMainScreen::SendButtonClick);
    connect(ReceiveButton, &QToolButton::clicked, this, &TMainScreen::ReceiveButtonClick);
    connect(ViewButton, &QToolButton::clicked, this, &TMainScreen::ViewButtonClick);
    connect(ExitButton, &QToolButton::clicked, this, &TMainScreen::ExitButtonClick);
    layout->addWidget(bar);

    // The two lists, one page each.
    notebook_ = new QStackedWidget;
    notebook_->setObjectName(QStringLiteral("Notebook"));
    // Pages are added in call order, so the outgoing list is index 0 and the incoming list index
    // 1, matching the order of the tabs added below.
    auto makePage = [this](const QString& caption, const QColor& colour, TGraphicPanel*& panel,
                           QTableView*& grid, const char* gridName) {
        auto* page = new QWidget;
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->setSpacing(0);
        panel = new TGraphicPanel;
        panel->setCaption(caption);
        panel->setColor(colour);
        panel->setBevelOuter(TGraphicPanel::bvNone);
        panel->setFont(captionFont());
        QPalette pal = panel->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        panel->setPalette(pal);
        // The caption bar is one line of the caption font plus 8 pixels.
        panel->setFixedHeight(QFontMetrics(captionFont()).height() + 8);
        panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        grid = new QTableView;
        grid->setObjectName(QString::fromLatin1(gridName));
        pageLayout->addWidget(panel);
        pageLayout->addWidget(grid, 1);
        notebook_->addWidget(page);
    };
    makePage(QStringLiteral("Outgoing Faxes"), kClBlue, outgoingCaption_, outgoingGrid_,
             "OutgoingGrid");
    makePage(QStringLiteral("Incoming Faxes"), kClGreen, incomingCaption_, incomingGrid_,
             "IncomingGrid");
    outgoingCaption_->setObjectName(QStringLiteral("OutgoingCaption"));
    incomingCaption_->setObjectName(QStringLiteral("IncomingCaption"));
    layout->addWidget(notebook_, 1);

    // Tab strip under the lists.
    tabSet_ = new QTabBar;
    tabSet_->setObjectName(QStringLiteral("TabSet"));
    tabSet_->setShape(QTabBar::RoundedSouth);
    tabSet_->setDrawBase(true);
    tabSet_->setExpanding(false);
    tabSet_->addTab(QStringLiteral("Outgoing"));
    tabSet_->addTab(QStringLiteral("Incoming"));
    // A click on a tab arrives first; TabSetClick switches the list, so the currentChanged that
    // follows finds the index already shown and does nothing. A click on the tab already current
    // still runs TabSetClick.
    connect(tabSet_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0) TabSetClick(index);
    });
    connect(tabSet_, &QTabBar::currentChanged, this, [this](int index) {
        // currentChanged also covers tab changes made from the keyboard; -1 means no tab is
        // current.
        if (index >= 0 && index != visiblePage()) TabSetClick(index);
    });
    layout->addWidget(tabSet_);

    // The keys every tabbed window knows switch between the lists: Ctrl+Tab and Ctrl+Shift+Tab
    // go to the other list, Ctrl+PgUp to the list on the left, Ctrl+PgDn to the one on the right.
    auto addSwitch = [this](const QKeySequence& keys, auto pageOf) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, pageOf] {
            const int page = pageOf(visiblePage());
            if (page != visiblePage()) TabSetClick(page);
        });
    };
    // With two pages this toggles: 0 goes to 1, 1 goes to 0. Shift+Tab arrives as Backtab, so
    // Ctrl+Shift+Tab is written with Key_Backtab.
    const auto other = [this](int page) { return (page + 1) % notebook_->count(); };
    addSwitch(QKeySequence(Qt::CTRL | Qt::Key_Tab), other);
    addSwitch(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), other);
    // Clamped, so Ctrl+PgUp on the first list and Ctrl+PgDn on the last one change nothing.
    addSwitch(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [](int page) { return std::max(page - 1, 0); });
    addSwitch(QKeySequence(Qt::CTRL | Qt::Key_PageDown),
              [this](int page) { return std::min(page + 1, notebook_->count() - 1); });

    // Status line.
    statusLine_ = new QLabel;
    statusLine_->setObjectName(QStringLiteral("StatusLine"));
    statusLine_->setAlignment(Qt::AlignCenter);
    statusLine_->setFixedHeight(kStatusLineHeight);
    statusLine_->setFrameShape(QFrame::Panel);
    statusLine_->setFrameShadow(QFrame::Sunken);
    // Plain text, so status messages with markup characters are shown as they are.
    statusLine_->setTextFormat(Qt::PlainText);
    QPalette pal = statusLine_->palette();
    pal.setColor(QPalette::WindowText, kClBlue);
    statusLine_->setPalette(pal);
    layout->addWidget(statusLine_);

    setCentralWidget(central);
}

QAction* TMainScreen::addItem(QMenu* menu, const char* name, const QString& caption,
                              const QString& hint, const QKeySequence& shortcut) {
    // An empty hint or shortcut leaves the action's default untouched.
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) action->setStatusTip(hint);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    return action;
}

void TMainScreen::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    newFaxItem_ = addItem(file, "NewFaxItem", QStringLiteral("&New Fax"),
                          QStringLiteral("Create a new fax"));
    editFaxItem_ = addItem(file, "EditFaxItem", QStringLiteral("&Edit Fax"),
                           QStringLiteral("Edit the currently selected fax"));
    cloneFaxItem_ = addItem(file, "CloneFaxItem", QStringLiteral("Clone Fax"),
                            QStringLiteral("Clone the currently selected fax"));
    deleteFaxItem_ = addItem(file, "DeleteFaxItem", QStringLiteral("Delete Fax"),
                             QStringLiteral("Delete the currently selected fax"));
    faxLogCleanupItem_ = addItem(file, "FaxLogCleanupItem", QStringLiteral("Fax Log Cleanup"));
    file->addSeparator();
    sendFaxItem_ = addItem(file, "SendFaxItem", QStringLiteral("Send Fax"),
                           QStringLiteral("Send the currently selected fax"),
                           QKeySequence(Qt::CTRL | Qt::Key_S));
    receiveFaxesItem_ = addItem(file, "ReceiveFaxesItem", QStringLiteral("Receive Faxes"), {},
                                QKeySequence(Qt::CTRL | Qt::Key_R));
    viewFaxItem_ = addItem(file, "ViewFaxItem", QStringLiteral("View/Print Fax"),
                           QStringLiteral("See a preview of and optionally  print the fax"),
                           QKeySequence(Qt::CTRL | Qt::Key_V));
    file->addSeparator();
    coverSheetsItem_ = addItem(file, "CoverSheetsItem", QStringLiteral("C&over Sheets"),
                               QStringLiteral("Create or modify cover page templates"));
    phoneBookItem_ = addItem(file, "PhoneBookItem", QStringLiteral("&Phone Book"),
                             QStringLiteral("Create or modify phone book entries"));
    rebuildIndexesItem_ = addItem(file, "RebuildIndexesItem", QStringLiteral("Rebuild &Indexes"),
                                  QStringLiteral("Do this every 2 weeks "));
    preferencesItem_ = addItem(file, "PreferencesItem", QStringLiteral("P&references"),
                               QStringLiteral("Set Pellora preferences"));
    file->addSeparator();
    QAction* exitItem = addItem(file, "ExitItem", QStringLiteral("E&xit"),
                                QStringLiteral("Exit to Windows"), QKeySequence(Qt::CTRL | Qt::Key_X));

    // The list commands of the menu act by clicking their button, so they do exactly what
    // the button does.
    connect(newFaxItem_, &QAction::triggered, NewButton, &QToolButton::click);
    // click() does nothing on a disabled button, so these menu items obey the same enabled state
    // as their buttons.
    connect(editFaxItem_, &QAction::triggered, EditButton, &QToolButton::click);
    connect(cloneFaxItem_, &QAction::triggered, CloneButton, &QToolButton::click);
    connect(deleteFaxItem_, &QAction::triggered, DeleteButton, &QToolButton::click);
    connect(sendFaxItem_, &QAction::triggered, SendButton, &QToolButton::click);
    // Receive and View go straight to the slots, which do their own checks.
    connect(receiveFaxesItem_, &QAction::triggered, this, &TMainScreen::ReceiveButtonClick);
    connect(viewFaxItem_, &QAction::triggered, this, &TMainScreen::ViewButtonClick);
    connect(faxLogCleanupItem_, &QAction::triggered, this, &TMainScreen::FaxLogCleanupClick);
    connect(coverSheetsItem_, &QAction::triggered, this, &TMainScreen::CoverSheetsClick);
    connect(phoneBookItem_, &QAction::triggered, this, &TMainScreen::PhoneBookClick);
    connect(rebuildIndexesItem_, &QAction::triggered, this, &TMainScreen::RebuildIndexesClick);
    connect(preferencesItem_, &QAction::triggered, this, &TMainScreen::PreferencesClick);
    connect(exitItem, &QAction::triggered, this, &TMainScreen::ExitButtonClick);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    QAction* contents = addItem(help, "ContentsItem", QStringLiteral("Contents"),
                                QStringLiteral("Open the Pellora help file"));
    QAction* faq = addItem(help, "FaqItem", QStringLiteral("Frequently Asked Questions (FAQ)"));
    QAction* config =
        addItem(help, "ConfigurationInformationItem", QStringLiteral("Configuration Information"));
    QAction* support = addItem(help, "TechnicalSupportItem", QStringLiteral("Technical Support"));
    QAction* about = addItem(help, "AboutItem", QStringLiteral("About"),
                             QStringLiteral("Information about Pellora"));
    help->addSeparator();
    QAction* tips = addItem(help, "TroubleshootingTipsItem", QStringLiteral("Troubleshooting Tips"));
    QAction* website =
        addItem(help, "VisitWebsiteItem", QStringLiteral("Visit Our Internet Website"));
    help->addSeparator();
    showHintsItem_ = addItem(help, "ShowHintsItem", QStringLiteral("Show Hints"));
    // The check toggles before triggered is emitted, so ShowHintsClick reads the new state.
    showHintsItem_->setCheckable(true);

    connect(contents, &QAction::triggered, this, &TMainScreen::ContentsClick);
    connect(faq, &QAction::triggered, this, &TMainScreen::FaqClick);
    connect(config, &QAction::triggered, this, &TMainScreen::ConfigurationInformationClick);
    connect(support, &QAction::triggered, this, &TMainScreen::TechnicalSupportClick);
    connect(about, &QAction::triggered, this, &TMainScreen::AboutClick);
    connect(tips, &QAction::triggered, this, &TMainScreen::TroubleshootingTipsClick);
    connect(website, &QAction::triggered, this, &TMainScreen::VisitWebsiteClick);
    connect(showHintsItem_, &QAction::triggered, this, &TMainScreen::ShowHintsClick);
}

// ---- start-up ----

void TMainScreen::FormCreate() {
    // The lists fill their space; the outgoing list shows first.
    notebook_->setCurrentIndex(OutgoingPage);
    // Both the stack and the tab strip are set, so they agree from the start.
    tabSet_->setCurrentIndex(OutgoingPage);

    // Both tables are tried, so both messages can appear; the close waits for the event loop.
    const bool faxOk = OpenFaxDBF();
    if (!faxOk) ui::informationBox(QStringLiteral("Unable to open/create the FAX datafile - closing program"));
    const bool recOk = OpenRecFaxDBF();
    if (!recOk)
        ui::informationBox(
            QStringLiteral("Unable to open/create the FAX RECEIVE datafile - closing program"));
    if (!faxOk || !recOk) {
        startFailed_ = true;
        // Queued because FormCreate runs inside the constructor: main connects closed to quit only
        // after construction, and the close must come after that.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }

    // Grids over the tables as they are now.
    outgoingModel_ = new ui::TableModel(store_.faxTable(), outgoingColumns(store_.faxTable()), this);
    incomingModel_ = new ui::TableModel(store_.recTable(), receivedColumns(store_.recTable()), this);
    // A double click or Enter on a row views the fax, as the View button does.
    connect(ui::configureGrid(outgoingGrid_, outgoingModel_), &ui::GridBehaviour::rowActivated,
            this, &TMainScreen::ViewButtonClick);
    connect(ui::configureGrid(incomingGrid_, incomingModel_), &ui::GridBehaviour::rowActivated,
            this, &TMainScreen::ViewButtonClick);

    // Settings; a file without a port means the program has not been set up yet.
    settings_.read(settingsFile());
    // Kept apart from settings_ because PreferencesClick clears it after the first opening.
    firstRun_ = settings_.FirstRun;

    // The simulated fax line (no modem needed): its commands and where its faxes go.
    SimulatedLineCommands::Hooks lineHooks;
    lineHooks.receiveModeOn = [this] { return receiveMode_; };
    lineHooks.startReceiveMode = [this] {
        // Receive mode is started only when it is off, so the line never toggles it off again.
        if (!receiveMode_) ReceiveButtonClick();
    };
    lineHooks.setStatusText = [this](const QString& text) { setStatusText(text); };
    lineHooks.openFolder = [this](const QString& folder) { return openUrl_(QUrl::fromLocalFile(folder)); };
    simLine_ = new SimulatedLineCommands(settings_, folder_, std::move(lineHooks), this);
    simLine_->applySettings();
    // The simulated line's items go into the File menu, found by the object name given in
    // buildMenus, next to the cover sheets item.
    if (auto* file = menuBar()->findChild<QMenu*>(QStringLiteral("FileMenu")))
        simLine_->addTo(file, coverSheetsItem_);

    // The record commands work on the tables and reach the lists only through these.
    RecordCommands::ListHooks hooks;
    hooks.outgoingShown = [this] { return visiblePage() == OutgoingPage; };
    hooks.setFollowing = [this](bool on) { setGridsFollowing(on); };
    hooks.faxTableCloseAndOpen = [this] { FaxTableCloseAndOpen(); };
    hooks.reload = [this] {
        outgoingModel_->reload();
        incomingModel_->reload();
    };
    hooks.setButtons = [this] { SetButtons(); };
    hooks.pump = [this] { pump_->processPending(); };
    commands_ = new RecordCommands(store_, settings_, folder_, std::move(hooks), this);

    // Print to fax: each document printed to the fax queue opens as a new outgoing fax.
    PrintQueue::Hooks printHooks;
    printHooks.newFax = [this](const std::function<bool(compose::TFaxEditor&)>& prepare) {
        bringToFront();
        switch (commands_->NewFaxWith(prepare)) {
        case RecordCommands::NewFaxResult::Posted: return PrintQueue::Outcome::Posted;
        case RecordCommands::NewFaxResult::Cancelled: return PrintQueue::Outcome::Cancelled;
        case RecordCommands::NewFaxResult::NotStored: return PrintQueue::Outcome::NotStored;
        // NotShown ends the switch, so every result path reaches a return.
        case RecordCommands::NewFaxResult::NotShown: break;
        }
        return PrintQueue::Outcome::NotShown;
    };
    // Not while another dialog is up, nor while a command holds the button bar (sending).
    printHooks.canOpen = [this] {
        // ExitButton is enabled only while no command holds the button bar, because the bar hooks
        // disable all eight buttons and SetButtons never turns Exit off.
        return !closing_ && !QApplication::activeModalWidget() && ExitButton->isEnabled();
    };
    printHooks.setStatusText = [this](const QString& text) { setStatusText(text); };
    printQueue_ = new PrintQueue(PrintQueue::defaultFolder(), std::move(printHooks), this);

    // The Send command builds the fax, runs the send window and updates the record.
    Sending::Hooks sendHooks;
    sendHooks.setStatusText = [this](const QString& text) { setStatusText(text); };
    // Turning the bar back on runs SetButtons, so the buttons that should stay off are turned off
    // again.
    sendHooks.setButtonBarEnabled = [this](bool on) {
        for (QToolButton* b : {NewButton, EditButton, CloneButton, DeleteButton, SendButton,
                               ReceiveButton, ViewButton, ExitButton})
            b->setEnabled(on);
        if (on) SetButtons();
    };
    sendHooks.setButtons = [this] { SetButtons(); };
    sendHooks.refresh = [this] { outgoingModel_->reload(); };
    sendHooks.pump = [this] { pump_->processPending(); };
    sending_ = new Sending(store_, settings_, folder_, std::move(sendHooks), this);

    // The View command shows the current fax, built first when it is an outgoing one.
    ViewCommand::Hooks viewHooks;
    viewHooks.outgoingShown = [this] { return visiblePage() == OutgoingPage; };
    viewHooks.setStatusText = [this](const QString& text) { setStatusText(text); };
    // The same bar switch as Sending's, with the same SetButtons pass on re-enabling.
    viewHooks.setButtonBarEnabled = [this](bool on) {
        for (QToolButton* b : {NewButton, EditButton, CloneButton, DeleteButton, SendButton,
                               ReceiveButton, ViewButton, ExitButton})
            b->setEnabled(on);
        if (on) SetButtons();
    };
    viewHooks.pump = [this] { pump_->processPending(); };
    viewing_ = new ViewCommand(store_, folder_, *commands_, *sending_, std::move(viewHooks), this);
    maintenance::MaintenanceCommands::Hooks maintenanceHooks;
    maintenanceHooks.setGridsFollowing = [this](bool on) { setGridsFollowing(on); };
    maintenanceHooks.setButtons = [this] { SetButtons(); };
    // Maintenance gets the same receive folder that receive mode stores faxes in.
    maintenance_ = new maintenance::MaintenanceCommands(store_, settings_, folder_, folder_ / "receive",
                                                        std::move(maintenanceHooks), this);

    helpFile_ = ui::helpFileLocation(folder_);

    // Both flags are false before receive mode exists, so the first SetButtons treats the window
    // as idle.
    receiveMode_ = false;
    faxInProgress_ = false;

    // Received faxes go to their own folder. It usually exists; a failure shows later, when a
    // fax arrives and cannot be stored.
    receiveFolder_ = folder_ / "receive";
    std::error_code ec;
    // The error_code form never throws; a failure is left for the first fax that needs the folder.
    fs::create_directories(receiveFolder_, ec);

    // Receive mode answers calls on the window's own port and lists what arrives.
    ReceiveMode::Hooks receiveHooks;
    receiveHooks.setStatusText = [this](const QString& text) { setStatusText(text); };
    receiveHooks.setReceiveMode = [this](bool on) { setReceiveMode(on); };
    receiveHooks.setFaxInProgress = [this](bool on) { faxInProgress_ = on; };
    receiveHooks.setButtons = [this] { SetButtons(); };
    receiveHooks.showIncoming = [this] { TabSetClick(IncomingPage); };
    receiveHooks.recTableCloseAndOpen = [this] { RecTableCloseAndOpen(); };
    receiveHooks.pump = [this] { pump_->processPending(); };
    receive_ = new ReceiveMode(store_, settings_, folder_, receiveFolder_, std::move(receiveHooks), this);
    // Open on the desktop notice of a received fax shows it in the viewer.
    connect(receive_, &ReceiveMode::openFaxRequested, this, &TMainScreen::openFaxFile);

    // Hints.
    if (!dynamic_cast<HintStyle*>(QApplication::style()))
        QApplication::setStyle(new HintStyle(QApplication::style()->name()));
    // Installed on the application, so tool tips of every widget and dialog pass through
    // eventFilter.
    qApp->installEventFilter(this);
    // The menu check takes the stored value before applyHints acts on it.
    showHintsItem_->setChecked(settings_.HintsOn);
    applyHints();
}

void TMainScreen::FormActivate(StartShow show) {
    // Only the first activation does anything; later ones return at once.
    if (!firstActivation_) return;
    firstActivation_ = false;
    // A failed start never shows the window; the queued close from FormCreate ends it.
    if (startFailed_ || closing_) return;

    // The saved placement is restored before the window is first shown, so it never appears in the
    // wrong place.
    ui::restoreWindowPlacement(this, QString::fromLatin1(kPlacementClass), settingsFile(), false);
    // From here on FormClose saves the placement.
    placed_ = true;
    SetButtons();

    if (show == StartShow::Minimized)
        showMinimized();
    else
        this->show();
    // Pending events run once the window is up; one of them may be a close, hence the check after
    // it.
    pump_->processPending();
    if (closing_) return;

    // Documents printed to fax while the program was not running open now.
    printQueue_->start();

    // A first run (no port in the settings): the Preferences dialog, before anything uses the
    // modem.
    if (firstRun_) PreferencesClick();
    // The preferences dialog runs its own loop, during which the window may have been closed.
    if (closing_) return;

    // With AtStartup set, receive mode starts as if Receive had been clicked.
    if (settings_.AtStartup) ReceiveButtonClick();
}

void TMainScreen::bringToFront() {
    // Clears only the minimized bit and keeps any other state bits, such as maximized.
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// ---- tables ----

bool TMainScreen::OpenFaxDBF() {
    // The model stops following while the table reopens and follows again after; during FormCreate
    // the models do not exist yet, so both steps are skipped.
    if (outgoingModel_) outgoingModel_->setFollowing(false);
    const bool ok = store_.OpenFaxDBF();
    if (outgoingModel_) outgoingModel_->setFollowing(true);
    return ok;
}

bool TMainScreen::OpenRecFaxDBF() {
    if (incomingModel_) incomingModel_->setFollowing(false);
    const bool ok = store_.OpenRecFaxDBF();
    if (incomingModel_) incomingModel_->setFollowing(true);
    return ok;
}

bool TMainScreen::OpenCoverDBF(store::Table& table) { return store_.OpenCoverDBF(table); }

bool TMainScreen::OpenPhoneDBF(store::Table& table) { return store_.OpenPhoneDBF(table); }

// A reopening error is shown as a message, and following is turned back on in either case.
void TMainScreen::FaxTableCloseAndOpen() {
    outgoingModel_->setFollowing(false);
    try {
        store_.FaxTableCloseAndOpen();
    } catch (const std::exception& e) {
        ui::informationBox(QString::fromLocal8Bit(e.what()));
    }
    outgoingModel_->setFollowing(true);
}

void TMainScreen::RecTableCloseAndOpen() {
    incomingModel_->setFollowing(false);
    try {
        store_.RecTableCloseAndOpen();
    } catch (const std::exception& e) {
        ui::informationBox(QString::fromLocal8Bit(e.what()));
    }
    incomingModel_->setFollowing(true);
}

// Lets the record and maintenance commands stop both lists reading their tables while they rework
// them.
void TMainScreen::setGridsFollowing(bool on) {
    outgoingModel_->setFollowing(on);
    incomingModel_->setFollowing(on);
}

// ---- command states ----

bool TMainScreen::listEmpty(store::Table& table) {
    // A closed table counts as empty.
    if (!table.isOpen()) return true;
    // A list that has records but whose pointer ran off its end (past the last record) still
    // shows records; put it on the first one rather than calling it empty.
    if (table.recNo() > table.recCount() && !table.editing()) table.first();
    // Empty means the pointer stands one past the last record, recNo == recCount + 1; a table
    // being edited is never moved by this check.
    return table.recNo() == table.recCount() + 1;
}

// For each list: its emptiness, then its order. An empty list drops to order 0; a non-empty list
// in order 0 moves to its date tag (DATESENT or DATETIME) and to its first record, if that tag
// exists. The model reloads only when the order changed. Then every command's enabled state
// follows: for example, the outgoing list shown with records while receiving gives New, Clone,
// Edit, Delete and View on but Send off.
void TMainScreen::SetButtons() {
    struct List {
        store::Table& table;
        const char* tag;
        ui::TableModel* model;
        QTableView* grid;
        bool empty = true;
    };
    List lists[] = {{store_.faxTable(), "DATESENT", outgoingModel_, outgoingGrid_},
                    {store_.recTable(), "DATETIME", incomingModel_, incomingGrid_}};
    for (List& list : lists) {
        list.empty = listEmpty(list.table);
        // A closed table, or one being edited, keeps its order and position.
        if (list.table.isOpen() && !list.table.editing()) {
            bool reordered = false;
            try {
                if (list.empty && list.table.order() > 0) {
                    list.table.setOrder(0);
                    reordered = true;
                } else if (!list.empty && list.table.order() == 0) {
                    // Only a tag number above zero is used; otherwise the list stays in order 0.
                    if (const int tag = list.table.tagNumber(list.tag); tag > 0) {
                        list.table.setOrder(tag);
                        list.table.first();
                        reordered = true;
                    }
                }
            } catch (const std::exception&) {
                // The list stays in the order it has.
            }
            if (reordered && list.model) list.model->reload();
        }
        // An empty list's grid is disabled, so it cannot take rows or focus.
        list.grid->setEnabled(!list.empty);
    }
    const bool eo = lists[0].empty;
    const bool ei = lists[1].empty;
    const bool outgoing = visiblePage() == OutgoingPage;
    const bool r = receiveMode_;

    // On the incoming list, Edit and Delete also need receive mode off; View needs only a
    // non-empty list.
    const bool editDelete = outgoing ? !eo : (!r && !ei);
    const bool view = outgoing ? !eo : !ei;

    NewButton->setEnabled(outgoing);
    newFaxItem_->setEnabled(outgoing);
    CloneButton->setEnabled(outgoing && !eo);
    cloneFaxItem_->setEnabled(outgoing && !eo);
    SendButton->setEnabled(outgoing && !r && !eo);
    sendFaxItem_->setEnabled(outgoing && !r && !eo);
    EditButton->setEnabled(editDelete);
    editFaxItem_->setEnabled(editDelete);
    DeleteButton->setEnabled(editDelete);
    deleteFaxItem_->setEnabled(editDelete);
    ViewButton->setEnabled(view);
    viewFaxItem_->setEnabled(view);
    // Index rebuilding and preferences are off while receiving, as in their own slots.
    rebuildIndexesItem_->setEnabled(!r);
    // Clearing deletes received faxes and ends in an index rebuild that packs the tables, which
    // must not happen while a fax may be arriving.
    faxLogCleanupItem_->setEnabled(!r);
    preferencesItem_->setEnabled(!r);
    // A new modem class restarts the simulated line, which receive mode holds open.
    if (simLine_) simLine_->settingsItem()->setEnabled(!r);
    // Receive stays on in every state, because in receive mode it is the STOP button.
    ReceiveButton->setEnabled(true);
    receiveFaxesItem_->setEnabled(true);
}

// The stack's index is the visible list; the tab strip follows it through TabSetClick.
int TMainScreen::visiblePage() const { return notebook_->currentIndex(); }

void TMainScreen::TabSetClick(int page) {
    // An index outside the stack is ignored.
    if (page < 0 || page >= notebook_->count()) return;
    notebook_->setCurrentIndex(page);
    if (tabSet_->currentIndex() != page) {
        // Blocked so the tab strip's currentChanged does not call TabSetClick a second time.
        const QSignalBlocker block(tabSet_);
        tabSet_->setCurrentIndex(page);
    }
    SetButtons();
}

void TMainScreen::setReceiveMode(bool on) {
    // The flag is set before SetButtons runs, which reads it.
    receiveMode_ = on;
    ReceiveButton->setText(on ? QStringLiteral("STOP") : QStringLiteral("Receive"));
    const QString hint = on ? QStringLiteral("Stop receiving faxes") : QStringLiteral("Start receiving faxes");
    ReceiveButton->setToolTip(hint);
    ReceiveButton->setStatusTip(hint);
    SetButtons();
}

void TMainScreen::stopReceiveMode() {
    // The receive object stops first; the window's state is then reset whatever that stop did.
    receive_->stopReceiveMode();
    // Whatever happened on the line, the window is back to its idle state.
    faxInProgress_ = false;
    // setReceiveMode runs only when the flag is still on, and the status line is cleared in both
    // cases.
    if (receiveMode_) setReceiveMode(false);
    setStatusText(QString());
}

bool TMainScreen::visibleListEmpty() {
    return listEmpty(visiblePage() == OutgoingPage ? store_.faxTable() : store_.recTable());
}

// ---- status line and hints ----

void TMainScreen::setStatusText(const QString& text) {
    // statusText_ keeps the program's own message apart from the label, so event() can bring it
    // back after a hint.
    statusText_ = text;
    statusLine_->setText(text);
}

// Returns what the label shows now, which may be a hint rather than statusText_.
QString TMainScreen::statusText() const { return statusLine_->text(); }

void TMainScreen::applyHints() {
    // Tool tips are filtered in eventFilter; the status line shows hints only while they are on.
    if (!settings_.HintsOn) QToolTip::hideText();
}

bool TMainScreen::event(QEvent* event) {
    // Status tips from the bar buttons and the menu items arrive here; an empty tip comes when the
    // pointer leaves. With hints off the label always shows statusText_.
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        // A hint shows while the pointer rests on its control; leaving it brings back what
        // the program had to say.
        statusLine_->setText(settings_.HintsOn && !tip.isEmpty() ? tip : statusText_);
        // Handled here, so QMainWindow does not pass the tip on to its own status bar.
        return true;
    }
    return QMainWindow::event(event);
}

bool TMainScreen::eventFilter(QObject* watched, QEvent* event) {
    // With hints off, tool tips are swallowed for every watched object; with hints on they pass
    // through.
    if (event->type() == QEvent::ToolTip && !settings_.HintsOn) return true;
    return QMainWindow::eventFilter(watched, event);
}

void TMainScreen::ShowHintsClick() {
    // The new value is used even when writing the settings file fails; only the error is shown.
    settings_.HintsOn = showHintsItem_->isChecked();
    try {
        settings_.write(settingsFile());
    } catch (const std::exception& e) {
        ui::errorBox(QString::fromLocal8Bit(e.what()));
    }
    applyHints();
    setStatusText(QString());
}

// ---- commands ----

void TMainScreen::featureNotAvailable(const QString& feature) {
    ui::informationBox(QStringLiteral("\"%1\" is not available yet in this version of Pellora.")
                           .arg(feature));
}

void TMainScreen::NewButtonClick() { commands_->NewButtonClick(); }

void TMainScreen::EditButtonClick() {
    // A received fax's note is not edited while faxes are being received.
    if (visiblePage() == IncomingPage && receiveMode_) return;
    commands_->EditButtonClick();
}

void TMainScreen::CloneButtonClick() { commands_->CloneButtonClick(); }

void TMainScreen::DeleteButtonClick() {
    if (visiblePage() == IncomingPage && receiveMode_) return;
    commands_->DeleteButtonClick();
}

void TMainScreen::SendButtonClick() {
    // Sending needs the outgoing list shown and receive mode off; an empty list gets a beep.
    if (visiblePage() != OutgoingPage || receiveMode_) return;
    if (listEmpty(store_.faxTable())) {
        QApplication::beep();
        return;
    }
    sending_->SendButtonClick();
}

void TMainScreen::ReceiveButtonClick() {
    // STOP always brings the window back to idle, whatever state the line is in.
    if (receiveMode_ && !receive_->active()) {
        stopReceiveMode();
        return;
    }
    receive_->ReceiveButtonClick();
}

void TMainScreen::ViewButtonClick() {
    // Row activation lands here too, so an empty list beeps instead of viewing.
    if (visibleListEmpty()) {
        QApplication::beep();
        return;
    }
    viewing_->ViewButtonClick();
    // The buttons are recomputed once the view command has returned.
    SetButtons();
}

void TMainScreen::openFaxFile(const QString& path) { viewing_->openFile(path); }

// close() leads to closeEvent, where the exit checks run.
void TMainScreen::ExitButtonClick() { close(); }

void TMainScreen::FaxLogCleanupClick() {
    // Cleanup deletes received faxes, so it is refused while receiving.
    if (receiveMode_) return;
    maintenance_->FaxLogCleanupClick();
}

void TMainScreen::CoverSheetsClick() { compose::manageCoverSheets(store_, settings_, this); }

void TMainScreen::PhoneBookClick() { compose::managePhoneBook(store_, this); }

void TMainScreen::RebuildIndexesClick() {
    if (receiveMode_) return;
    maintenance_->RebuildIndexesClick();
}

void TMainScreen::PreferencesClick() {
    // Refused while receiving, as SetButtons also disables the item then.
    if (receiveMode_) return;
    // Only the first opening counts as the first run; the dialog takes the record's flag.
    firstRun_ = false;
    settings::runPreferences(settings_, folder_, this);
}

void TMainScreen::ConfigurationInformationClick() { maintenance_->ConfigurationInformationClick(); }

void TMainScreen::showHelp(int topic) { ui::showHelpTopic(helpFile_, topic); }

void TMainScreen::ContentsClick() { showHelp(kHelpContents); }
void TMainScreen::FaqClick() { showHelp(kHelpFaq); }
void TMainScreen::TroubleshootingTipsClick() { showHelp(kHelpTroubleshooting); }
void TMainScreen::TechnicalSupportClick() { showHelp(kHelpTechnicalSupport); }

void TMainScreen::AboutClick() {
    // Modal: the about box runs its own loop until it is closed.
    TSplashform about(this);
    about.exec();
}

void TMainScreen::VisitWebsiteClick() {
    const QUrl url(QString::fromLatin1(kWebsiteUrl));
    // An empty openUrl_ or a failed open both give the same message.
    if (!openUrl_ || !openUrl_(url))
        ui::informationBox(QStringLiteral("Unable to open %1").arg(url.toString()));
}

// ---- closing ----

bool TMainScreen::FormCloseQuery() {
    // Asks only while a fax is arriving; answering no keeps the program running.
    if (faxInProgress_ &&
        !ui::questionYes(QStringLiteral("You are receiving a fax. Exit the program?"),
                         QStringLiteral("Exit")))
        return false;
    // Receive mode ends while the tables are still open, so that a fax the exit cuts short is
    // listed with the pages that had arrived.
    if (receiveMode_) {
        // Receive mode ends before the tables close, so a fax cut short is still listed with the
        // pages that arrived.
        receive_->stopForExit();
        stopReceiveMode();
    }
    // The models stop following before the tables close, so they never read a closed table.
    setGridsFollowing(false);
    store_.faxTable().close();
    store_.recTable().close();
    return true;
}

void TMainScreen::FormClose() {
    // Normally FormCloseQuery has already ended receive mode; this covers a close that reaches
    // here with it still on.
    if (receiveMode_) stopReceiveMode();
    if (auto* help = ui::helpWindow()) help->close();
    try {
        // A window that was never placed (start-up failed) has no place worth remembering.
        if (placed_) ui::saveWindowPlacement(this, QString::fromLatin1(kPlacementClass), settingsFile());
        settings_.write(settingsFile());
    } catch (const std::exception& e) {
        ui::errorBox(QString::fromLocal8Bit(e.what()));
    }
}

void TMainScreen::closeEvent(QCloseEvent* event) {
    // After a completed close, a further close is accepted without asking or saving again.
    if (closedForGood_) {
        event->accept();
        return;
    }
    // closing_ is set while the query runs, so the print queue's canOpen and FormActivate see the
    // exit in progress.
    closing_ = true;
    if (!FormCloseQuery()) {
        // On refusal the window stays open and closing_ returns to false.
        closing_ = false;
        event->ignore();
        return;
    }
    FormClose();
    closedForGood_ = true;
    event->accept();
    // main connects this signal to quit with a queued connection.
    emit closed();
}

}  // namespace pellora::app
