// Builder of the decoration: a frame drawn around a group of controls, under
// them (the panel lowers it once every control is built).
#include "ui/ui_internal.h"

#include <QFrame>

namespace ui {

void BuildDecoration(Panel &panel, const ControlDef &def, Control &c) {
    auto *f = new QFrame(panel.window);
    f->setFrameShape(QFrame::StyledPanel);
    f->setFrameShadow(def.raised ? QFrame::Raised : QFrame::Sunken);
    c.box = c.input = f;
}

} // namespace ui
