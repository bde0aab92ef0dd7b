// Builder of the timer control: nothing on the window, a tick to its callback
// every interval while the event loop runs (see TimerTick).
#include "ui/ui_internal.h"

#include <QTimer>

#include <cmath>

namespace ui {

void BuildTimer(Panel &panel, const ControlDef &def, Control &c) {
    const int h = panel.handle, id = c.id;
    c.timer = new QTimer(panel.window);
    c.timer->setInterval(static_cast<int>(std::lround(def.intervalSeconds * 1000)));
    QObject::connect(c.timer, &QTimer::timeout, [h, id] { TimerTick(h, id); });
    if (def.enabled) c.timer->start();
}

} // namespace ui
