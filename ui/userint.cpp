// The public operations on controls: values, attributes, focus and the list
// calls. Every change the program makes goes through a QSignalBlocker, so a
// value set by the program never raises an event; only the user's actions do
// (see the builders, ui/ctrl_*.cpp).
#include "ui/slide_value.h"
#include "ui/ui_internal.h"
#include "platform/text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace ui;

int GetCtrlVal(int panel, int control, int *value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!value) return UIE_NULL_ARGUMENT;
    switch (c->kind) {
    case Kind::CheckBox:
        *value = c->check->isChecked() ? 1 : 0;
        return 0;
    case Kind::Ring:
        *value = c->ring->currentData().toInt();
        return 0;
    case Kind::ListBox:
        *value = c->list->count() ? c->list->currentRow() : -1;
        return 0;
    default:
        return UIE_WRONG_TYPE;
    }
}

int GetCtrlVal(int panel, int control, float *value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!value) return UIE_NULL_ARGUMENT;
    if (c->kind != Kind::Slide) return UIE_WRONG_TYPE;
    *value = c->value;
    return 0;
}

namespace {

int CtrlStyle(Kind kind) {
    switch (kind) {
    case Kind::Command:
        return CTRL_COMMAND;
    case Kind::CheckBox:
        return CTRL_CHECKBOX;
    case Kind::Slide:
        return CTRL_SLIDE;
    case Kind::Ring:
        return CTRL_RING;
    case Kind::ListBox:
        return CTRL_LISTBOX;
    case Kind::String:
        return CTRL_STRING;
    case Kind::TextMsg:
        return CTRL_TEXTMSG;
    case Kind::Decoration:
        return CTRL_DECORATION;
    case Kind::Timer:
        return CTRL_TIMER;
    }
    return 0;
}

// A list item's label exactly as the program gave it: a name that is not UTF-8
// (written by the program's Windows ancestor) must come back byte for byte.
constexpr int kLabelBytesRole = Qt::UserRole + 1;

// Text the program hands over as bytes, as shown: UTF-8 where it is valid
// UTF-8, else Windows-1252, the code page such names were written in.
QString ShownText(const char *text) {
    return QString::fromStdString(NameAsUtf8(text ? text : ""));
}

// Copies bytes into a caller's buffer of the given size: always terminated,
// never past the end, and where they are UTF-8 cut at a whole character (any
// other byte is a character of its own).
void CopyBytes(const QByteArray &bytes, char *buffer, std::size_t size) {
    if (size == 0) return;
    const auto length = static_cast<std::size_t>(bytes.size());
    std::size_t n = std::min(length, size - 1);
    if (n < length && IsUtf8(std::string_view(bytes.constData(), length)))
        while (n > 0 &&
               (static_cast<unsigned char>(bytes[static_cast<qsizetype>(n)]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buffer, bytes.constData(), n);
    buffer[n] = '\0';
}

void CopyText(const QString &text, char *buffer, std::size_t size) {
    CopyBytes(text.toUtf8(), buffer, size);
}

} // namespace

int GetCtrlValText(int panel, int control, char *buffer, std::size_t size) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!buffer) return UIE_NULL_ARGUMENT;
    switch (c->kind) {
    case Kind::String:
        CopyText(c->edit->text(), buffer, size);
        return 0;
    case Kind::TextMsg:
        CopyText(c->text->text(), buffer, size);
        return 0;
    case Kind::Ring:
        CopyText(c->ring->currentText(), buffer, size);
        return 0;
    default:
        return UIE_WRONG_TYPE;
    }
}

namespace {
// -1: no item current (a list the program leaves without a selection).
int SetIndex(Control &c, int index) {
    if (index < -1 || index >= c.list->count()) return UIE_BAD_INDEX;
    KeepCurrent(c.list, index);
    return 0;
}
} // namespace

int SetCtrlVal(int panel, int control, int value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    switch (c->kind) {
    case Kind::CheckBox: {
        const QSignalBlocker block(c->check);
        c->check->setChecked(value != 0);
        return 0;
    }
    case Kind::Ring: {
        int index = c->ring->findData(value);
        if (index < 0) return UIE_BAD_INDEX;
        const QSignalBlocker block(c->ring);
        c->ring->setCurrentIndex(index);
        return 0;
    }
    case Kind::ListBox:
        return SetIndex(*c, value);
    case Kind::Slide:
        return SetSlide(*c, value);
    default:
        return UIE_WRONG_TYPE;
    }
}

int SetCtrlVal(int panel, int control, double value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (c->kind == Kind::Slide) return SetSlide(*c, value);
    if (std::isnan(value) || std::fabs(value) > 2e9) return UIE_WRONG_TYPE;
    return SetCtrlVal(panel, control, static_cast<int>(value));
}

int SetCtrlVal(int panel, int control, const char *text) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    const QString t = ShownText(text);
    switch (c->kind) {
    case Kind::String: {
        const QSignalBlocker block(c->edit);
        c->edit->setText(t);
        c->edit->setCursorPosition(0);
        FitText(*c);
        return 0;
    }
    case Kind::TextMsg:
        c->text->setText(t);
        return 0;
    default:
        return UIE_WRONG_TYPE;
    }
}

namespace {
// A control about to be dimmed while it has the keyboard focus hands it on to
// the next control of the tab order that takes it. Left to itself, Qt clears
// the focus of a widget whose parent is disabled, and the keys of a user who
// was tabbing through the panel would then reach nothing.
void HandOnFocus(QWidget &box) {
    QWidget *focus = box.window()->focusWidget();
    if (!focus || (focus != &box && !box.isAncestorOf(focus))) return;
    for (QWidget *w = focus->nextInFocusChain(); w && w != focus; w = w->nextInFocusChain()) {
        if (w == &box || box.isAncestorOf(w) || w->window() != box.window()) continue;
        if (!w->isEnabled() || !w->isVisibleTo(box.window()) ||
            (w->focusPolicy() & Qt::TabFocus) == 0)
            continue;
        w->setFocus(Qt::TabFocusReason);
        return;
    }
}
} // namespace

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    switch (attribute) {
    case ATTR_DIMMED:
        if (!c->box) return UIE_BAD_ATTRIBUTE;
        c->dimmed = value != 0;
        if (c->dimmed) HandOnFocus(*c->box);
        c->box->setEnabled(!c->dimmed);
        return 0;
    case ATTR_VISIBLE:
        if (!c->box) return UIE_BAD_ATTRIBUTE;
        c->visible = value != 0;
        c->box->setVisible(c->visible);
        return 0;
    case ATTR_STATUS_COLOR:
        if (!c->edit && !c->text) return UIE_BAD_ATTRIBUTE;
        c->color = value & 0xFFFFFF;
        ApplyColor(*c);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!value) return UIE_NULL_ARGUMENT;
    switch (attribute) {
    case ATTR_DIMMED:
        *value = c->dimmed ? 1 : 0;
        return 0;
    case ATTR_VISIBLE:
        *value = c->visible ? 1 : 0;
        return 0;
    case ATTR_STATUS_COLOR:
        *value = c->color;
        return 0;
    case ATTR_CTRL_STYLE:
        *value = CtrlStyle(c->kind);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int SetCtrlToolTip(int panel, int control, const char *text) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!text) return UIE_NULL_ARGUMENT;
    if (!c->box) return UIE_BAD_ATTRIBUTE;
    c->box->setToolTip(QString::fromUtf8(text));
    return 0;
}

int GetCtrlToolTipText(int panel, int control, char *buffer, std::size_t size) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!buffer) return UIE_NULL_ARGUMENT;
    if (!c->box) return UIE_BAD_ATTRIBUTE;
    CopyText(c->box->toolTip(), buffer, size);
    return 0;
}

namespace {
QWidget *FocusTarget(Control &c) {
    if (c.kind == Kind::Slide) return c.display;
    return c.input;
}
} // namespace

int SetActiveCtrl(int panel, int control) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    QWidget *target = FocusTarget(*c);
    if (!target) return UIE_BAD_CONTROL;
    target->setFocus(Qt::OtherFocusReason);
    return 0;
}

int GetActiveCtrl(int panel) {
    if (!R().app) return UIE_NO_RUNTIME;
    Panel *p = FindPanel(panel);
    if (!p || !p->window) return UIE_BAD_PANEL;
    QWidget *focus = p->window->focusWidget();
    for (auto &[id, c] : p->controls) {
        QWidget *target = FocusTarget(c);
        if (target && focus && (focus == target || target->isAncestorOf(focus))) return id;
    }
    return 0;
}

int CallCtrlCallback(int panel, int control, int event, int eventData1, int eventData2,
                     int *returnValue) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    const int result = Raise(panel, control, event, eventData1, eventData2);
    if (returnValue) *returnValue = result;
    return 0;
}

namespace {
int LookupList(int panel, int control, Control **c) {
    if (int e = Lookup(panel, control, c)) return e;
    return (*c)->kind == Kind::ListBox ? 0 : UIE_WRONG_TYPE;
}
} // namespace

int InsertListItem(int panel, int control, int position, const char *label, int value) {
    Control *c = nullptr;
    if (int e = LookupList(panel, control, &c)) return e;
    QListWidget *list = c->list;
    const int count = list->count();
    if (position == -1) position = count;
    if (position < 0 || position > count) return UIE_BAD_INDEX;
    const int current = list->currentRow();
    {
        const QSignalBlocker block(list);
        auto *item = new QListWidgetItem(ShownText(label));
        item->setData(Qt::UserRole, value);
        item->setData(kLabelBytesRole, QByteArray(label ? label : ""));
        list->insertItem(position, item);
    }
    // The same item stays current; a list without a current item (empty, or
    // left without one) gets the new one.
    KeepCurrent(list, current < 0 ? position : (position <= current ? current + 1 : current));
    return 0;
}

int DeleteListItem(int panel, int control, int position, int count) {
    Control *c = nullptr;
    if (int e = LookupList(panel, control, &c)) return e;
    QListWidget *list = c->list;
    const int n = list->count();
    if (position < 0 || position >= n) return UIE_BAD_INDEX;
    if (count < 0 || count > n - position) count = n - position; // -1: to the end
    const int current = list->currentRow();
    {
        const QSignalBlocker block(list);
        for (int i = 0; i < count; ++i)
            delete list->takeItem(position);
    }
    int next = current;
    if (current >= position + count)
        next = current - count;
    else if (current >= position)
        next = position; // the item that moved into its place, or the new last
    KeepCurrent(list, next);
    return 0;
}

int GetNumListItems(int panel, int control, int *count) {
    Control *c = nullptr;
    if (int e = LookupList(panel, control, &c)) return e;
    if (!count) return UIE_NULL_ARGUMENT;
    *count = c->list->count();
    return 0;
}

int GetCtrlIndex(int panel, int control, int *index) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!index) return UIE_NULL_ARGUMENT;
    if (c->kind == Kind::Ring) {
        *index = c->ring->currentIndex();
        return 0;
    }
    if (c->kind != Kind::ListBox) return UIE_WRONG_TYPE;
    *index = c->list->count() ? c->list->currentRow() : -1;
    return 0;
}

int SetCtrlIndex(int panel, int control, int index) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (c->kind == Kind::Ring) {
        if (index < 0 || index >= c->ring->count()) return UIE_BAD_INDEX;
        const QSignalBlocker block(c->ring);
        c->ring->setCurrentIndex(index);
        return 0;
    }
    if (c->kind != Kind::ListBox) return UIE_WRONG_TYPE;
    return SetIndex(*c, index);
}

int GetLabelFromIndexText(int panel, int control, int index, char *buffer, std::size_t size) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!buffer) return UIE_NULL_ARGUMENT;
    if (c->kind == Kind::Ring) {
        if (index < 0 || index >= c->ring->count()) return UIE_BAD_INDEX;
        CopyText(c->ring->itemText(index), buffer, size);
        return 0;
    }
    if (c->kind != Kind::ListBox) return UIE_WRONG_TYPE;
    if (index < 0 || index >= c->list->count()) return UIE_BAD_INDEX;
    CopyBytes(c->list->item(index)->data(kLabelBytesRole).toByteArray(), buffer, size);
    return 0;
}
