// The Tab key follows the panel's layout: the groups in reading order (a row of
// frames left to right, then the next row), and inside a group its controls the
// same way, top to bottom, side by side left to right. A group is the outermost
// frame (decoration) around a control; a control in no frame stands alone.
// Creation order, the toolkit's default, is the resource's id order, which
// jumps around the window.
#include "ui/slide_value.h"
#include "ui/ui_internal.h"

#include <QSlider>

#include <algorithm>
#include <numeric>

namespace ui {

namespace {

// Indexes of rects in reading order. Rects whose vertical extents overlap the
// first rect of a row (the topmost not yet placed) share that row.
std::vector<std::size_t> ReadingOrder(const std::vector<QRect> &rects) {
    std::vector<std::size_t> byTop(rects.size());
    std::iota(byTop.begin(), byTop.end(), std::size_t{0});
    std::stable_sort(byTop.begin(), byTop.end(),
                     [&](std::size_t a, std::size_t b) { return rects[a].top() < rects[b].top(); });
    std::vector<std::size_t> order;
    for (std::size_t first = 0; first < byTop.size();) {
        const int rowBottom = rects[byTop[first]].bottom();
        std::size_t end = first + 1;
        while (end < byTop.size() && rects[byTop[end]].top() <= rowBottom)
            ++end;
        std::stable_sort(
            byTop.begin() + static_cast<std::ptrdiff_t>(first),
            byTop.begin() + static_cast<std::ptrdiff_t>(end),
            [&](std::size_t a, std::size_t b) { return rects[a].left() < rects[b].left(); });
        order.insert(order.end(), byTop.begin() + static_cast<std::ptrdiff_t>(first),
                     byTop.begin() + static_cast<std::ptrdiff_t>(end));
        first = end;
    }
    return order;
}

// The frames that no other frame surrounds.
std::vector<QRect> OutermostFrames(const PanelDef &def) {
    std::vector<QRect> frames;
    for (const ControlDef &s : def.controls)
        if (s.kind == Kind::Decoration) frames.push_back(s.rect);
    std::vector<QRect> outer;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        bool inside = false;
        for (std::size_t j = 0; j < frames.size() && !inside; ++j)
            inside = j != i && frames[j].contains(frames[i]) && (frames[j] != frames[i] || j < i);
        if (!inside) outer.push_back(frames[i]);
    }
    return outer;
}

// What Tab stops at in one control: a slide's slider, then its display.
std::vector<QWidget *> TabStops(const Control &c) {
    if (c.slider) return {c.slider, c.display};
    if (c.input && (c.input->focusPolicy() & Qt::TabFocus)) return {c.input};
    return {};
}

} // namespace

void SetTabOrderFromLayout(Panel &panel, const PanelDef &def) {
    const std::vector<QRect> frames = OutermostFrames(def);

    struct Stop {
        QRect rect;
        std::vector<QWidget *> widgets;
    };
    // One group per outer frame, then one per control in no frame.
    std::vector<QRect> groupRects = frames;
    std::vector<std::vector<Stop>> groups(frames.size());
    for (const ControlDef &s : def.controls) {
        auto it = panel.controls.find(s.id);
        if (it == panel.controls.end()) continue;
        std::vector<QWidget *> widgets = TabStops(it->second);
        if (widgets.empty()) continue;
        const auto frame = std::find_if(frames.begin(), frames.end(), [&s](const QRect &f) {
            return f.contains(s.rect.center());
        });
        if (frame != frames.end()) {
            groups[static_cast<std::size_t>(frame - frames.begin())].push_back({s.rect, widgets});
        } else {
            groupRects.push_back(s.rect);
            groups.push_back({{s.rect, widgets}});
        }
    }

    QWidget *previous = nullptr;
    for (std::size_t g : ReadingOrder(groupRects)) {
        std::vector<QRect> rects;
        for (const Stop &stop : groups[g])
            rects.push_back(stop.rect);
        for (std::size_t k : ReadingOrder(rects)) {
            for (QWidget *w : groups[g][k].widgets) {
                if (previous) QWidget::setTabOrder(previous, w);
                previous = w;
            }
        }
    }
}

} // namespace ui
