// Builder of the numeric slide: a slider and its digital display, both showing
// the value the control holds (ui/slide_value.h). Dragging changes the value and
// commits on release; keys, clicks on the groove, the display's steps and a
// typed value commit at once; the wheel raises wheel events for the callback to
// decide on, and does not move the slide by itself.
#include "ui/slide_value.h"

#include <QBoxLayout>
#include <QEvent>
#include <QSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace ui {

namespace {

constexpr int kWheelNotch = 120; // angle delta of one notch, in eighths of a degree

// A user's change of a slide's value: store, show, then raise the events.
void UserSetSlide(int panel, int control, float v, bool valueChanged, bool commit,
                  bool moveSlider) {
    Control *c = FindControl(panel, control);
    if (!c) return;
    c->value = v;
    ShowSlide(*c, moveSlider);
    if (valueChanged) Raise(panel, control, EVENT_VAL_CHANGED);
    if (commit) Raise(panel, control, EVENT_COMMIT);
}

// Turns wheel turns over a slide into wheel events for its callback, one per
// notch; the slide does not step by itself (the callback decides).
class WheelToEvent : public QObject {
  public:
    WheelToEvent(QObject *parent, int panel, int control)
        : QObject(parent), panel_(panel), control_(control) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
        Control *c = FindControl(panel_, control_);
        if (!c || c->dimmed) return true;
        c->wheelAccumulated += static_cast<QWheelEvent *>(event)->angleDelta().y();
        int notches = c->wheelAccumulated / kWheelNotch;
        c->wheelAccumulated -= notches * kWheelNotch;
        const int action = notches > 0 ? MOUSE_WHEEL_SCROLL_UP : MOUSE_WHEEL_SCROLL_DOWN;
        for (int i = 0; i < std::abs(notches); ++i) {
            if (!FindControl(panel_, control_)) break;
            Raise(panel_, control_, EVENT_MOUSE_WHEEL_SCROLL, action);
        }
        return true;
    }

  private:
    int panel_, control_;
};

void ConnectSlide(Control &c, int h, int id) {
    QObject::connect(c.slider, &QSlider::sliderMoved, [h, id](int position) {
        if (Control *s = FindControl(h, id))
            UserSetSlide(h, id, PositionValue(*s, position), true, false, false);
    });
    QObject::connect(c.slider, &QSlider::sliderReleased, [h, id] { Raise(h, id, EVENT_COMMIT); });
    // Keys and clicks on the groove: one finished step each.
    QObject::connect(c.slider, &QSlider::actionTriggered, [h, id](int action) {
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction)
            return;
        Control *s = FindControl(h, id);
        if (!s) return;
        UserSetSlide(h, id, PositionValue(*s, s->slider->sliderPosition()), true, true, false);
    });
    c.display->onStep = [h, id](int steps) {
        Control *s = FindControl(h, id);
        if (!s || s->dimmed) return;
        UserSetSlide(h, id, Coerce(*s, double(s->value) + double(steps) * double(s->increment)),
                     true, true, true);
    };
    // A typed value: the display has already read it and coerced it to the
    // range, or refused it and shows the old value again.
    QObject::connect(c.display, &QDoubleSpinBox::editingFinished, [h, id] {
        Control *s = FindControl(h, id);
        if (!s) return;
        double typed = s->display->value();
        QString shownNow = s->display->textFromValue(double(s->value));
        if (s->display->textFromValue(typed) == shownNow) return; // nothing new typed
        UserSetSlide(h, id, Coerce(*s, typed), false, true, true);
    });
    auto *wheel = new WheelToEvent(c.box, h, id);
    c.slider->installEventFilter(wheel);
    c.display->installEventFilter(wheel);
}

} // namespace

void BuildSlide(Panel &panel, const ControlDef &def, Control &c) {
    c.min = def.min;
    c.max = def.max;
    c.increment = def.increment;
    c.positions = SlidePositions(c);
    c.value = Coerce(c, def.initialValue);

    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    c.slider = new QSlider(Qt::Horizontal, row);
    c.slider->setRange(0, c.positions);
    c.slider->setSingleStep(1);
    c.slider->setPageStep(std::max(1, c.positions / 20));
    c.display = new SlideDisplay(c, row);
    c.display->setButtonSymbols(QAbstractSpinBox::NoButtons);
    c.display->setKeyboardTracking(false);
    // What cannot be read as a number leaves the value as it was (ui/slide_value.h).
    c.display->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    c.display->setAlignment(Qt::AlignRight);
    c.display->setFixedWidth(def.displayWidth);
    rowLayout->addWidget(c.slider, 1);
    rowLayout->addWidget(c.display, 0);
    c.box = Boxed(panel.window, def, row);
    c.input = c.box;
    ShowSlide(c);
    ConnectSlide(c, panel.handle, c.id);
}

} // namespace ui
