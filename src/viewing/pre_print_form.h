// TPrePrintForm ("Print"): the print options the fax viewer asks before printing: the page
// range and whether to print four faxes to a sheet, a header and a footer.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace pellora::viewing {

class TPrePrintForm : public QDialog {
    Q_OBJECT
public:
    explicit TPrePrintForm(QWidget* parent = nullptr);

    QSpinBox* FromPage = nullptr;
    QSpinBox* ToPage = nullptr;
    QCheckBox* PrintMultiPage = nullptr;
    QCheckBox* PrintHeader = nullptr;
    QCheckBox* PrintFooter = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "Ok"
    QPushButton* BitBtn2 = nullptr;  // "Cancel"

public slots:
    // Closes with OK unless the range runs backwards (then only a beep).
    void BitBtn1Click();
};

}  // namespace pellora::viewing
