// The whole program run in process, in a working directory of the test's
// choosing: every message box is read and answered, and once start-up is over
// the test acts from inside the program's own event loop (by default it gives
// the quit command).
#pragma once

#include "app/shell.h"
#include "control/settings_model.h"
#include "control/presets.h"
#include "tests/support/ui_access.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

struct ProgramRun {
    std::vector<std::pair<QString, QString>> boxes; // title and text, in order
    int itemsAtQuit = -1; // items of the data-rate list when the test acted
    int status = -1;
    bool acted = false;
};

// answer answers a message box (by default it is accepted); act runs once, in
// the event loop, after start-up.
inline ProgramRun RunProgramIn(const QString &dir,
                               const std::function<void(QMessageBox *)> &answer = {},
                               const std::function<void()> &act = {}) {
    ProgramRun run;
    const QString previous = QDir::currentPath();
    if (!QDir::setCurrent(dir)) return run;
    ResetSettingsModel();

    QPointer<QMessageBox> answered;
    QTimer driver;
    driver.setInterval(0);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (box == answered) return;
            answered = box;
            run.boxes.emplace_back(box->windowTitle(), box->text());
            if (answer)
                answer(box);
            else
                box->accept();
            return;
        }
        if (run.acted || EventLoopDepth() != 1) return;
        run.acted = true;
        GetNumListItems(panelHandle, PANELMAIN_LISTBOX, &run.itemsAtQuit);
        // From the event loop itself, not from this slot: a timer does not fire
        // again while its own slot runs, and the act may open message boxes.
        QTimer::singleShot(0, [&act] {
            if (act)
                act();
            else
                QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0);
        });
    });
    // Ends a run that never got that far rather than hanging the suite.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
        QuitUserInterface(0);
    });
    driver.start();
    watchdog.start(20000);

    char name[] = "ztx880q";
    char *argv[] = {name, nullptr};
    run.status = RunPanelProgram(1, argv);
    driver.stop();
    watchdog.stop();
    QDir::setCurrent(previous);
    ResumeTimerCallbacks();
    panelHandle = -1;
    return run;
}

// What the program writes on stderr while an object of this class lives.
class CapturedStderr {
  public:
    CapturedStderr() {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~CapturedStderr() { Release(); }
    std::string Text() {
        Release();
        file_.seek(0);
        return file_.readAll().toStdString();
    }

  private:
    void Release() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

// The button of a message box that shows text.
inline QAbstractButton *ButtonOf(QMessageBox *box, const QString &text) {
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}
