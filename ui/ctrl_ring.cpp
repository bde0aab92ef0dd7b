// Builder of the ring: a drop-down list of (text, value) items; the user's
// choice commits. The wheel changes a ring only while it has the keyboard
// focus: scrolling the mouse past a ring on the way to another control must not
// change the instrument.
#include "ui/ui_internal.h"

#include <QComboBox>
#include <QEvent>

namespace ui {

namespace {

class WheelOnlyWithFocus : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
        auto *ring = static_cast<QWidget *>(watched);
        if (ring->hasFocus()) return false;
        event->ignore();
        return true;
    }
};

} // namespace

void BuildRing(Panel &panel, const ControlDef &def, Control &c) {
    const int h = panel.handle, id = c.id;
    auto *ring = new QComboBox;
    for (const auto &[text, value] : def.items)
        ring->addItem(text, value);
    ring->setCurrentIndex(ring->findData(def.initialItem));
    ring->setMaxVisibleItems(def.visibleItems);
    // Nor does the wheel give it the focus (the toolkit's default would).
    ring->setFocusPolicy(Qt::StrongFocus);
    ring->installEventFilter(new WheelOnlyWithFocus(ring));
    QObject::connect(ring, &QComboBox::activated, [h, id] { Raise(h, id, EVENT_COMMIT); });
    c.box = Boxed(panel.window, def, ring);
    c.input = c.ring = ring;
}

} // namespace ui
