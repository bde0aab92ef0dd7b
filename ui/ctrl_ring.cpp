// Builder of the ring: a drop-down list of (text, value) items; the user's
// choice commits.
#include "ui/ui_internal.h"

#include <QComboBox>

namespace ui {

void BuildRing(Panel &panel, const ControlSpec &spec, Control &c) {
    const int h = panel.handle, id = c.id;
    auto *ring = new QComboBox;
    for (const auto &[text, value] : spec.items)
        ring->addItem(text, value);
    ring->setCurrentIndex(ring->findData(spec.initialItem));
    ring->setMaxVisibleItems(spec.visibleItems);
    QObject::connect(ring, &QComboBox::activated, [h, id] { Raise(h, id, EVENT_COMMIT); });
    c.box = Boxed(panel.window, spec, ring);
    c.input = c.ring = ring;
}

} // namespace ui
