// Builders of the command button and the check box: a click commits.
#include "ui/ui_internal.h"

#include <QCheckBox>
#include <QPushButton>

namespace ui {

void BuildCommand(Panel &panel, const ControlDef &def, Control &c) {
    const int h = panel.handle, id = c.id;
    QString shown = QString::fromStdString(def.label);
    shown.replace("__", "&"); // a double underscore marks the mnemonic
    auto *b = new QPushButton(shown, panel.window);
    QObject::connect(b, &QPushButton::clicked, [h, id] { Raise(h, id, EVENT_COMMIT); });
    c.box = c.input = b;
}

void BuildCheckBox(Panel &panel, const ControlDef &def, Control &c) {
    const int h = panel.handle, id = c.id;
    auto *b = new QCheckBox(QString::fromStdString(def.label), panel.window);
    b->setChecked(def.checked);
    QObject::connect(b, &QCheckBox::clicked, [h, id] { Raise(h, id, EVENT_COMMIT); });
    c.box = c.input = c.check = b;
}

} // namespace ui
