#include "ui/slide_value.h"

#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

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

std::optional<double> ReadTypedNumber(const QString &text) {
    const QByteArray typed = text.trimmed().toLatin1();
    std::string number;
    int digits = 0, separators = 0;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const char ch = typed[i];
        if (ch >= '0' && ch <= '9') {
            ++digits;
            number += ch;
        } else if (ch == '.' || ch == ',') {
            if (++separators > 1) return std::nullopt;
            number += '.';
        } else if ((ch == '-' || ch == '+') && i == 0) {
            if (ch == '-') number += ch;
        } else {
            return std::nullopt; // a letter, a blank inside, a character we do not read
        }
    }
    if (digits == 0) return std::nullopt;
    double value = 0;
    const char *end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// While the user types, any text may stand; on Enter (or when the display loses
// the focus) a number outside the range is brought to the nearest limit by
// fixup, and anything that is no number in full is refused as a whole: the
// display goes back to the value it showed. Refusing keystroke by keystroke
// would quietly turn "1a5" into 15.
QValidator::State SlideDisplay::validate(QString &text, int &) const {
    const std::optional<double> v = ReadTypedNumber(text);
    if (v && *v >= minimum() && *v <= maximum()) return QValidator::Acceptable;
    return QValidator::Intermediate;
}

void SlideDisplay::fixup(QString &input) const {
    if (const std::optional<double> v = ReadTypedNumber(input))
        input = textFromValue(std::clamp(*v, minimum(), maximum()));
}

double SlideDisplay::valueFromText(const QString &text) const {
    return ReadTypedNumber(text).value_or(value());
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
