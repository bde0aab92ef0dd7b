// The numbers of a numeric slide: the control holds the exact single-precision
// value it was given, the slider's positions are min + k * increment, and the
// digital display rounds to four decimals while the value never does. Values
// are coerced into the control's range.
#pragma once

#include "ui/ui_internal.h"

#include <QDoubleSpinBox>

#include <functional>
#include <optional>

namespace ui {

// The value nearest v inside the control's range; a value that is not a number
// goes to the minimum.
float Coerce(const Control &c, double v);
// The number of increments from min to max, the last one possibly short.
int SlidePositions(const Control &c);
float PositionValue(const Control &c, int position);
int ValuePosition(const Control &c, float v);

// What a number typed into a slide's display means: a decimal number with at
// most one decimal separator, '.' or ',' alike (so "0,7" and "0.7" are both
// 0.7), an optional sign, blanks around it. A separator is never read as a
// thousands mark: "1,234.5" is no number. Nothing for anything that is not such
// a number in full.
std::optional<double> ReadTypedNumber(const QString &text);

// The digital display of a slide. Its own value is only what it shows (rounded
// to the shown decimals); its steps go to the control so they keep every bit.
class SlideDisplay : public QDoubleSpinBox {
  public:
    std::function<void(int)> onStep;
    // Shows the control's range with four decimals, in the C locale.
    SlideDisplay(const Control &c, QWidget *parent);
    void stepBy(int steps) override {
        if (onStep) onStep(steps);
    }
    QValidator::State validate(QString &text, int &pos) const override;
    void fixup(QString &input) const override;
    double valueFromText(const QString &text) const override;
};

// Shows the control's value on its display and, unless told not to, its slider;
// raises nothing.
void ShowSlide(Control &c, bool moveSlider = true);
// The program's setting of a slide's value: coerced, shown, no event.
int SetSlide(Control &c, double value);

} // namespace ui
