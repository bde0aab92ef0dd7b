// Message boxes a piece of code opens, read and accepted as they come, with
// where each one stood on the screen.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

struct SeenBox {
    QString title, text;
    QRect frame; // the box's place on the screen while it was open
};

// Runs act; every message box it opens is recorded and accepted.
inline std::vector<SeenBox> BoxesDuring(const std::function<void()> &act) {
    std::vector<SeenBox> seen;
    QPointer<QMessageBox> answered, settling;
    QTimer driver;
    driver.setInterval(0);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == answered) return;
        // Read on the next round, once what the box does as it opens is done.
        if (box != settling) {
            settling = box;
            return;
        }
        answered = box;
        seen.push_back({box->windowTitle(), box->text(), box->frameGeometry()});
        box->accept();
    });
    driver.start();
    act();
    driver.stop();
    return seen;
}
