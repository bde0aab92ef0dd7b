#include "ui/slide_value.h"

#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
constexpr int kSlideDecimals = 4;
} // namespace

float Coerce(const Control &c, double v) {
    if (std::isnan(v) || v <= double(c.min)) return c.min;
    if (v >= double(c.max)) return c.max;
    return std::clamp(static_cast<float>(v), c.min, c.max);
}

int SlidePositions(const Control &c) {
    return static_cast<int>(
        std::ceil((double(c.max) - double(c.min)) / double(c.increment) - 1e-6));
}

float PositionValue(const Control &c, int position) {
    return Coerce(c, double(c.min) + double(position) * double(c.increment));
}

int ValuePosition(const Control &c, float v) {
    double k = std::round((double(v) - double(c.min)) / double(c.increment));
    return static_cast<int>(std::clamp(k, 0.0, double(c.positions)));
}

SlideDisplay::SlideDisplay(const Control &c, QWidget *parent) : QDoubleSpinBox(parent) {
    setLocale(QLocale::c());
    setDecimals(kSlideDecimals);
    setRange(double(c.min), double(c.max));
}

// A number outside the range is taken and brought to the nearest limit on
// Enter, rather than refused keystroke by keystroke.
QValidator::State SlideDisplay::validate(QString &text, int &pos) const {
    QValidator::State state = QDoubleSpinBox::validate(text, pos);
    if (state != QValidator::Invalid) return state;
    bool number = false;
    locale().toDouble(text.trimmed(), &number);
    return number ? QValidator::Intermediate : QValidator::Invalid;
}

void SlideDisplay::fixup(QString &input) const {
    bool number = false;
    double v = locale().toDouble(input.trimmed(), &number);
    if (number && !std::isnan(v))
        input = textFromValue(std::clamp(v, minimum(), maximum()));
    else
        QDoubleSpinBox::fixup(input);
}

void ShowSlide(Control &c, bool moveSlider) {
    const QSignalBlocker blockDisplay(c.display);
    c.display->setValue(double(c.value));
    if (moveSlider) {
        const QSignalBlocker blockSlider(c.slider);
        c.slider->setValue(ValuePosition(c, c.value));
    }
}

int SetSlide(Control &c, double value) {
    c.value = Coerce(c, value);
    ShowSlide(c);
    return 0;
}

} // namespace ui
