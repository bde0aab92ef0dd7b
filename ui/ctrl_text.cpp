// Builders of the texts: the string (a line edit, read-only for a status
// display) and the text message (a label). Neither raises events.
#include "ui/ui_internal.h"

#include <QLabel>
#include <QLineEdit>

namespace ui {

namespace {

QColor ColorOf(int rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

void ApplyFont(QWidget *w, const FontSpec &font) {
    if (!font.given) return;
    QFont f = w->font();
    if (font.family) f.setFamily(*font.family);
    if (font.size) f.setPointSizeF(*font.size);
    if (font.bold) f.setBold(*font.bold);
    w->setFont(f);
}

} // namespace

void ApplyColor(Control &c) {
    QWidget *w = c.edit ? static_cast<QWidget *>(c.edit) : c.text;
    if (!w) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Text, ColorOf(c.color));
    pal.setColor(QPalette::WindowText, ColorOf(c.color));
    w->setPalette(pal);
}

void BuildString(Panel &panel, const ControlSpec &spec, Control &c) {
    auto *edit = new QLineEdit(spec.text);
    if (spec.readOnly) {
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
    }
    if (spec.maxLength) edit->setMaxLength(*spec.maxLength);
    edit->setAlignment(spec.align == "center" ? Qt::AlignCenter : Qt::AlignLeft);
    ApplyFont(edit, spec.font);
    c.box = Boxed(panel.window, spec, edit);
    c.input = c.edit = edit;
}

void BuildTextMsg(Panel &panel, const ControlSpec &spec, Control &c) {
    auto *t = new QLabel(QString::fromStdString(spec.label), panel.window);
    ApplyFont(t, spec.font);
    if (spec.align == "right") t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    c.box = c.input = c.text = t;
}

} // namespace ui
