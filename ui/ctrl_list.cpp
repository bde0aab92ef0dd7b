// Builder of the list box: moving to another item changes its value, a double
// click or Enter commits. A list with items always has a current item, shown
// selected.
#include "ui/ui_internal.h"

#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>

namespace ui {

namespace {

// Enter on the list commits its current item.
class ListEnterToCommit : public QObject {
  public:
    ListEnterToCommit(QObject *parent, int panel, int control)
        : QObject(parent), panel_(panel), control_(control) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                Raise(panel_, control_, EVENT_COMMIT);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    int panel_, control_;
};

} // namespace

void KeepCurrent(QListWidget *list, int preferred) {
    const QSignalBlocker block(list);
    if (list->count() == 0) return;
    if (preferred < 0) {
        list->setCurrentRow(-1);
        list->clearSelection();
        return;
    }
    list->setCurrentRow(std::clamp(preferred, 0, list->count() - 1));
}

void BuildListBox(Panel &panel, const ControlDef &def, Control &c) {
    const int h = panel.handle, id = c.id;
    auto *list = new QListWidget;
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(list, &QListWidget::currentRowChanged, [h, id](int row) {
        if (row >= 0) Raise(h, id, EVENT_VAL_CHANGED);
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked,
                     [h, id] { Raise(h, id, EVENT_COMMIT); });
    // A click on the empty part of the list or a Ctrl-click on the current
    // item would leave nothing shown selected while the current item stays,
    // and the delete command would then remove an item the user cannot see.
    QObject::connect(list, &QListWidget::itemSelectionChanged, [list] {
        if (list->selectedItems().isEmpty()) KeepCurrent(list, list->currentRow());
    });
    list->installEventFilter(new ListEnterToCommit(list, h, id));
    c.box = Boxed(panel.window, def, list);
    c.input = c.list = list;
}

} // namespace ui
