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

}  // namespace pellora::test
