/*
 * Finds a loaded panel's windows, controls and timers through Qt's object tree, using the
 * properties the user-interface library sets on them. A panel's window is the widget whose
 * panel-handle property matches. Its controls are the descendants that carry a control id and
 * whose nearest panel-handle ancestor is that window, which leaves out controls of another panel
 * held inside it. The typed getters narrow one such control with findChild or qobject_cast.
 */
#include "tests/support/ui_access.h"

#include "ui/object_tree.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QListWidget>
#include <QSlider>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace {

// The window of the panel an object belongs to: its nearest ancestor that
// carries a panel handle (a panel's window may hold another panel's).
const QObject *PanelOf(const QObject *object) {
    // Starts at the parent rather than the object itself, and returns null when no ancestor
    // carries a handle.
    for (const QObject *o = object->parent(); o; o = o->parent())
        if (o->property(kPanelHandleProperty).isValid()) return o;
    return nullptr;
}

// The panel's objects that stand for its controls.
template <typename T> std::vector<T *> Controls(int panel) {
    std::vector<T *> found;
    QWidget *window = PanelWindow(panel);
    if (!window) return found;
    // findChildren searches the whole subtree, so controls of a nested panel are reached too and
    // only the PanelOf check drops them.
    for (T *object : window->findChildren<T *>())
        if (object->property(kControlIdProperty).isValid() && PanelOf(object) == window)
            found.push_back(object);
    return found;
}

template <typename T> T *Control(int panel, int control) {
    // The first control with a matching id is the one returned.
    for (T *object : Controls<T>(panel))
        if (object->property(kControlIdProperty).toInt() == control) return object;
    return nullptr;
}

std::string Text(const QObject *object, const char *property) {
    return object->property(property).toString().toStdString();
}

} // namespace

QWidget *PanelWindow(int panel) {
    for (QWidget *w : QApplication::allWidgets()) {
        const QVariant handle = w->property(kPanelHandleProperty);
        if (handle.isValid() && handle.toInt() == panel) return w;
    }
    return nullptr;
}

QWidget *CtrlWidget(int panel, int control) {
    return Control<QWidget>(panel, control);
}

QSlider *CtrlSlider(int panel, int control) {
    QWidget *w = CtrlWidget(panel, control);
    // For a numeric slide the widget is the box holding both slider and display, so the slider is
    // looked up among its children.
    return w ? w->findChild<QSlider *>() : nullptr;
}

QDoubleSpinBox *CtrlDisplay(int panel, int control) {
    QWidget *w = CtrlWidget(panel, control);
    return w ? w->findChild<QDoubleSpinBox *>() : nullptr;
}

QComboBox *CtrlRing(int panel, int control) {
    // qobject_cast gives null for any other kind of control, so only rings yield a combo box.
    return qobject_cast<QComboBox *>(CtrlWidget(panel, control));
}

QListWidget *CtrlList(int panel, int control) {
    return qobject_cast<QListWidget *>(CtrlWidget(panel, control));
}

QTimer *CtrlTimer(int panel, int control) {
    return Control<QTimer>(panel, control);
}

std::vector<int> CtrlIds(int panel) {
    std::vector<int> ids;
    for (QObject *object : Controls<QObject>(panel))
        ids.push_back(object->property(kControlIdProperty).toInt());
    // findChildren returns the controls in tree order, so the sort is what makes the ids
    // ascending.
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool DescribeCtrl(int panel, int control, CtrlDescription *out) {
    const QObject *c = Control<QObject>(panel, control);
    // On false nothing is written to out.
    if (!c || !out) return false;
    out->constant = c->objectName().toStdString();
    out->kind = Text(c, kControlKindProperty);
    out->label = Text(c, kControlLabelProperty);
    out->callbackName = Text(c, kCallbackNameProperty);
    out->bound = c->property(kCallbackBoundProperty).toBool();
    return true;
}

void FireTimer(int panel, int control) {
    // What the timer's own interval does: its timeout, and the library decides.
    if (QTimer *timer = CtrlTimer(panel, control))
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

int EventLoopDepth() {
    // Only event loops that are direct children of the application and named kRunLoopName are
    // counted.
    return static_cast<int>(
        qApp->findChildren<QEventLoop *>(kRunLoopName, Qt::FindDirectChildrenOnly).size());
}
