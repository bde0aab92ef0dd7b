// Builders of the texts: the string (a line edit, read-only for a status
// display; Return in an editable one commits) and the text message (a label,
// which raises no event).
#include "ui/ui_internal.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

namespace ui {

namespace {

QColor ColorOf(int rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

void ApplyFont(QWidget *w, const FontDef &font) {
    if (!font.given) return;
    QFont f = w->font();
    if (font.family) f.setFamily(*font.family);
    if (font.size) f.setPointSizeF(*font.size);
    if (font.bold) f.setBold(*font.bold);
    w->setFont(f);
}

// A string's length limit counts UTF-8 bytes, the unit of the buffers its
// text goes through: an edit that would pass it (a key, a paste) is refused
// whole, so what the user sees typed is what the program keeps.
class Utf8ByteLimit : public QValidator {
  public:
    Utf8ByteLimit(int bytes, QObject *parent) : QValidator(parent), bytes_(bytes) {}
    State validate(QString &input, int &) const override {
        return input.toUtf8().size() <= bytes_ ? Acceptable : Invalid;
    }

  private:
    int bytes_;
};

// A status display's texts differ in length ("USB CONNECTED - NO RESPONSE" is
// the longest): one that would be cut off at its edges is shown in a smaller
// size of its font, so the whole state is always read.
class StatusLine : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    void SetBaseFont(const QFont &font) {
        base_ = font;
        Fit();
    }

    void Fit() {
        const qreal size = base_.pointSizeF();
        if (size <= 0) return; // a pixel-sized font: left as the resource gives it
        QStyleOptionFrame option;
        initStyleOption(&option);
        const int room =
            style()->subElementRect(QStyle::SE_LineEditContents, &option, this).width() -
            2 * kTextMargin;
        QFont f = base_;
        for (qreal s = size; s >= size * kSmallest; s -= kStep) {
            f.setPointSizeF(s);
            if (QFontMetrics(f).horizontalAdvance(text()) <= room) break;
        }
        if (f != font()) setFont(f);
    }

  protected:
    void resizeEvent(QResizeEvent *e) override {
        QLineEdit::resizeEvent(e);
        Fit();
    }

  private:
    static constexpr qreal kSmallest = 0.6; // of the resource's size: still readable
    static constexpr qreal kStep = 0.5;     // points
    static constexpr int kTextMargin = 2;   // the line edit's own, at each side

    QFont base_;
};

} // namespace

void FitText(Control &c) {
    if (auto *status = dynamic_cast<StatusLine *>(c.edit)) status->Fit();
}

void ApplyColor(Control &c) {
    QWidget *w = c.edit ? static_cast<QWidget *>(c.edit) : c.text;
    if (!w) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Text, ColorOf(c.color));
    pal.setColor(QPalette::WindowText, ColorOf(c.color));
    w->setPalette(pal);
}

void BuildString(Panel &panel, const ControlDef &def, Control &c) {
    auto *status = def.readOnly ? new StatusLine(def.text) : nullptr;
    QLineEdit *edit = status ? status : new QLineEdit(def.text);
    if (status) {
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
    }
    if (def.maxLength) {
        // A character is at least one byte: the toolkit's own limit (in
        // characters) cuts a long paste of plain letters to what fits.
        edit->setMaxLength(*def.maxLength);
        edit->setValidator(new Utf8ByteLimit(*def.maxLength, edit));
    }
    // Return in an editable string commits it, as a click on a button does.
    if (!def.readOnly) {
        const int h = panel.handle, id = c.id;
        QObject::connect(edit, &QLineEdit::returnPressed, [h, id] { Raise(h, id, EVENT_COMMIT); });
    }
    edit->setAlignment(def.align == "center" ? Qt::AlignCenter : Qt::AlignLeft);
    ApplyFont(edit, def.font);
    if (status) status->SetBaseFont(edit->font());
    c.box = Boxed(panel.window, def, edit);
    c.input = c.edit = edit;
}

void BuildTextMsg(Panel &panel, const ControlDef &def, Control &c) {
    auto *t = new QLabel(QString::fromStdString(def.label), panel.window);
    ApplyFont(t, def.font);
    if (def.align == "right") t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    c.box = c.input = c.text = t;
}

} // namespace ui
