// TDMForm, the "Fax Log Cleanup Utility": clears old faxes out of the two fax lists, one at a
// time, before a date, sent or unsent, by sender, recipient or number, or all of a list. A
// deleted fax is marked deleted (a received fax's file goes too); the caller runs the index
// rebuild afterwards when faxesDeleted() says so, which removes the marked records for good.
//
// TDateSelector ("Select Date") and TDeleteForConditions ("Delete Faxes Where....") are its
// two small dialogs.
#pragma once

#include <QDate>
#include <QDialog>
#include <filesystem>
#include <string>

#include "maintenance/fax_cleanup.h"

class QAction;
class QCalendarWidget;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableView;

namespace pellora::store {
class FaxStore;
class Table;
}  // namespace pellora::store

namespace pellora::ui {
class TableModel;
}

namespace pellora::maintenance {

inline constexpr int kDataManagerHelpTopic = 21071;

class TDateSelector : public QDialog {
    Q_OBJECT
public:
    explicit TDateSelector(QDate date, QWidget* parent = nullptr);
    QDate date() const;
    void setDate(QDate date);

    QCalendarWidget* Calendar = nullptr;
    QLabel* Panel = nullptr;

public slots:
    void YearBackClick();
    void MonthBackClick();
    void TodayClick();
    void MonthForwardClick();
    void YearForwardClick();

private:
    void showDate();
};

class TDeleteForConditions : public QDialog {
    Q_OBJECT
public:
    explicit TDeleteForConditions(QWidget* parent = nullptr);

    // Which line is chosen, and its text as typed.
    MatchField chosen() const;
    QString chosenText() const;

    QRadioButton* FromChoice = nullptr;       // "Fax is FROM:"
    QRadioButton* RecipientChoice = nullptr;  // "RECIPIENT is:"
    QRadioButton* PhoneChoice = nullptr;      // "FAX # is:"
    QLineEdit* FromEdit = nullptr;
    QLineEdit* RecipientEdit = nullptr;
    QLineEdit* PhoneEdit = nullptr;
    QCheckBox* ExactMatch = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

public slots:
    void OKButtonClick();

private:
    QLineEdit* chosenEdit() const;
};

class TDMForm : public QDialog {
    Q_OBJECT
public:
    enum Tab { outgoing = 0, incoming = 1 };

    // Works on the store's two fax tables; received faxes' files lie in `receiveFolder`.
    TDMForm(store::FaxStore& store, std::filesystem::path receiveFolder, QWidget* parent = nullptr);
    ~TDMForm() override;

    // At least one fax was deleted while the window was open.
    bool faxesDeleted() const { return faxesDeleted_; }
    Tab activeTab() const;
    void setActiveTab(Tab tab);

    QTabWidget* PageControl1 = nullptr;
    QTableView* SendGrid = nullptr;
    QTableView* RecGrid = nullptr;
    ui::TableModel* sendModel() const { return sendModel_; }
    ui::TableModel* recModel() const { return recModel_; }
    QMenu* mnuActions = nullptr;
    QAction* mnuToggleDeletedState = nullptr;
    QAction* mnuAllBeforeDate = nullptr;
    QAction* mnuDeleteAllthatHaveBeenSent = nullptr;
    QAction* mnuDeleteAllThatHaveNOTBeenSent = nullptr;
    QAction* mnuDeleteAllFaxesMeetingCertainConditions = nullptr;
    QAction* DeleteAllFaxes1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QPushButton* Helpbutton = nullptr;
    QPushButton* Button1 = nullptr;  // Close

public slots:
    void FormActivate();
    void PageControl1Change();
    void ToggleDeletedStateClick();
    void DeleteSome();
    void DeleteAllSentClick();
    void DeleteAllUnsentClick();
    void DeleteForConditionsClick();
    void DeleteAllFaxesClick();
    void HelpbuttonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    store::Table& activeTable() const;
    FaxList activeList() const;
    QTableView* activeGrid() const;
    ui::TableModel* activeModel() const;
    void UpdateCommands();
    // Asks `question`, then deletes every fax `condition` selects and shows the count.
    void deleteMatchingAsked(const std::string& condition, const QString& question, const QString& caption);
    void deleteMatching(const std::string& condition);
    void refresh();

    store::FaxStore& store_;
    std::filesystem::path receiveFolder_;
    ui::TableModel* sendModel_ = nullptr;
    ui::TableModel* recModel_ = nullptr;
    bool firstActivation_ = true;
    std::string savedFaxQuery_, savedRecQuery_;
    bool faxesDeleted_ = false;
};

}  // namespace pellora::maintenance
