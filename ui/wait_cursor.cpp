/*
 * Counts nested wait-cursor requests, pushing one override cursor per request and popping one per
 * release, only when a Qt application exists.
 */
#include "ui/wait_cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace {
int depth = 0;
} // namespace

void SetWaitCursor(int on) {
    const bool app = QGuiApplication::instance() != nullptr;
    if (on != 0) {
        ++depth;
        if (app) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else if (depth > 0) {
        --depth;
        if (app) QGuiApplication::restoreOverrideCursor();
    }
}

int GetWaitCursorDepth() {
    return depth;
}
