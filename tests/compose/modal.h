// Drives a modal dialog a test opens by clicking: the action runs on the dialog of the given
// type once it is the active modal window.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace pellora::test {

template <class Dialog>
void whenModal(std::function<void(Dialog*)> action, int triesLeft = 300) {
    QTimer::singleShot(10, [action = std::move(action), triesLeft]() mutable {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible())
            action(dialog);
        else if (triesLeft > 0)
            whenModal<Dialog>(std::move(action), triesLeft - 1);
    });
}

// Reads a check window and closes it once its check has finished. (The window checks while it
// is shown; waiting inside the action would hold the check up.)
template <class Form>
void acceptWhenDone(std::function<void(Form*)> read) {
    whenModal<Form>([read](Form* f) {
        if (!f->finished()) return acceptWhenDone<Form>(read);
        read(f);
        f->accept();
    });
}

}  // namespace pellora::test
