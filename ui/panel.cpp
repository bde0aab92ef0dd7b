// Panels: built from the resource's description, one control at a time by the
// builder of its kind, then placed; shown, and discarded.
//
// Callbacks may discard the very panel that raised them, so the widgets' handlers
// keep only the (panel handle, control id) pair and look the control up again
// after every callback they raise.
#include "ui/object_tree.h"
#include "ui/ui_internal.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

namespace ui {

// The close request is always refused, so the window manager never hides or destroys the panel. It
// becomes a commit on the resource's close control, whose callback decides what happens; with no
// close control, nothing happens.
void PanelWidget::closeEvent(QCloseEvent *event) {
    event->ignore();
    Panel *p = FindPanel(handle_);
    if (p && p->closeControl) Raise(handle_, p->closeControl, EVENT_COMMIT);
}

// With the label at the left, the row is spaced 6; with it above, 1. The label is the input's
// buddy, so its mnemonic moves focus to the input. The input gets stretch 1 so it fills the box.
QWidget *Boxed(QWidget *window, const ControlDef &def, QWidget *input) {
    auto *box = new QWidget(window);
    const QString label = QString::fromStdString(def.label);
    auto *layout =
        new QBoxLayout(def.labelLeft ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(def.labelLeft ? 6 : 1);
    if (!label.isEmpty()) {
        auto *l = new QLabel(label, box);
        l->setBuddy(input);
        layout->addWidget(l, 0);
    }
    input->setParent(box);
    layout->addWidget(input, 1);
    return box;
}

namespace {

struct KindBuilder {
    Kind kind;
    void (*build)(Panel &, const ControlDef &, Control &);
};
constexpr std::array kBuilders{
    KindBuilder{Kind::Command, BuildCommand}, KindBuilder{Kind::CheckBox, BuildCheckBox},
    KindBuilder{Kind::Slide, BuildSlide},     KindBuilder{Kind::Ring, BuildRing},
    KindBuilder{Kind::ListBox, BuildListBox}, KindBuilder{Kind::String, BuildString},
    KindBuilder{Kind::TextMsg, BuildTextMsg}, KindBuilder{Kind::Decoration, BuildDecoration},
    KindBuilder{Kind::Timer, BuildTimer},
};

// Names the control in Qt's object tree (ui/object_tree.h).
void Tag(QObject *object, const ControlDef &def, bool bound) {
    object->setObjectName(QString::fromStdString(def.constant));
    object->setProperty(kControlIdProperty, def.id);
    object->setProperty(kControlKindProperty, QString::fromUtf8(KindName(def.kind)));
    object->setProperty(kControlLabelProperty, QString::fromStdString(def.label));
    object->setProperty(kCallbackNameProperty, QString::fromStdString(def.callbackName));
    object->setProperty(kCallbackBoundProperty, bound);
}

// Builds one control and puts it where the resource says, as it says.
void BuildControl(Panel &panel, const ControlDef &def, Control &c) {
    // The builder is found by kind, so every Kind the resource reader yields must have an entry in
    // kBuilders.
    std::find_if(kBuilders.begin(), kBuilders.end(), [&c](const KindBuilder &b) {
        return b.kind == c.kind;
    })->build(panel, def, c);
    // A timer has no box, so colour, geometry, tooltip, visibility and dimming all apply only to
    // the other kinds.
    if (c.kind == Kind::Timer) return;
    if (def.color) {
        c.color = *def.color;
        ApplyColor(c);
    }
    // Controls are placed at the resource's absolute rectangles; the window has no layout.
    c.box->setGeometry(def.rect);
    // On a slide's box, the tooltip covers its label, slider and display.
    if (!def.tooltip.isEmpty()) c.box->setToolTip(def.tooltip);
    c.visible = def.visible;
    c.box->setVisible(c.visible);
    // The flag is kept in the Control as well, because the slide's wheel and step handlers check
    // c.dimmed.
    if (def.dimmed) {
        c.dimmed = true;
        c.box->setEnabled(false);
    }
}

// Table entries with a null name are skipped. Returns null when no entry has the name.
CtrlCallbackPtr FindCallback(const std::string &name) {
    for (const CallbackBinding &b : R().callbacks)
        if (b.name && name == b.name) return b.function;
    return nullptr;
}

void BuildPanel(Panel &panel, const PanelDef &def) {
    panel.window->setWindowTitle(def.title);
    panel.window->setFixedSize(def.width, def.height);

    std::set<std::string> missing;
    std::vector<QWidget *> decorations;
    for (const ControlDef &cs : def.controls) {
        Control c;
        c.id = cs.id;
        c.kind = cs.kind;
        if (!cs.callbackName.empty()) {
            c.callback = FindCallback(cs.callbackName);
            // The set reports each missing name once, however many controls use it. Those controls
            // are still built, but without a callback.
            if (!c.callback && missing.insert(cs.callbackName).second)
                std::fprintf(stderr, "LoadPanel: no callback named %s; its controls have none\n",
                             cs.callbackName.c_str());
        }
        // The control is built in place in the panel's map, so the entry the builder fills is the
        // one later looked up by id.
        Control &placed = panel.controls.emplace(c.id, std::move(c)).first->second;
        BuildControl(panel, cs, placed);
        // A timer has no input widget, so its QTimer carries the tag.
        Tag(placed.input ? static_cast<QObject *>(placed.input) : placed.timer, cs,
            placed.callback != nullptr);
        if (placed.kind == Kind::Decoration) decorations.push_back(placed.box);
    }
    // Frames lie under the controls they surround.
    for (QWidget *d : decorations)
        d->lower();
    SetTabOrderFromLayout(panel, def);
    panel.closeControl = def.closeControl;
}

void DeletePanel(std::unique_ptr<Panel> panel) {
    // Without a window there is nothing to hide, stop or delete.
    if (!panel->window) return;
    // The handle property is cleared first, so code searching the object tree sees the panel as
    // gone even while deleteLater keeps the window alive.
    panel->window->setProperty(kPanelHandleProperty, QVariant());
    panel->window->hide();
    // Timers are stopped so that no tick reaches a panel that is no longer in the runtime's map.
    for (auto &[id, c] : panel->controls)
        if (c.timer) c.timer->stop();
    // A callback of this panel may still be on the stack.
    if (R().callbackDepth > 0 || R().popupDepth > 0)
        panel->window->deleteLater();
    else
        delete panel->window.data();
}

} // namespace

} // namespace ui

using namespace ui;

int LoadPanel(int parentPanel, const char *resourceFile, int panelResourceId) {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    if (!resourceFile) return UIE_NULL_ARGUMENT;
    Panel *parent = nullptr;
    // A parent handle of 0 means a top-level window; any other handle must name a loaded panel.
    if (parentPanel != 0 && !(parent = FindPanel(parentPanel))) return UIE_BAD_PANEL;

    std::string why;
    const std::optional<PanelDef> def = ReadPanelResource(resourceFile, panelResourceId, &why);
    if (!def) {
        // The reason goes only to stderr; the caller gets just the error code.
        std::fprintf(stderr, "LoadPanel: %s: %s\n", resourceFile, why.c_str());
        return UIE_BAD_RESOURCE;
    }

    auto panel = std::make_unique<Panel>();
    // The handle is taken before building because handlers capture it. The panel enters r.panels
    // only after BuildPanel, and nextHandle only grows, so handles are never reused.
    panel->handle = r.nextHandle;
    panel->window = new PanelWidget(panel->handle);
    if (parent) panel->window->setParent(parent->window);
    panel->window->setObjectName(def->constant);
    panel->window->setProperty(kPanelHandleProperty, panel->handle);
    BuildPanel(*panel, *def);
    int handle = r.nextHandle++;
    r.panels.emplace(handle, std::move(panel));
    return handle;
}

int DisplayPanel(int panel) {
    if (!R().app) return UIE_NO_RUNTIME;
    Panel *p = FindPanel(panel);
    if (!p || !p->window) return UIE_BAD_PANEL;
    p->window->show();
    p->window->activateWindow();
    return 0;
}

int DiscardPanel(int panel) {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    auto it = r.panels.find(panel);
    if (it == r.panels.end()) return UIE_BAD_PANEL;
    // The panel leaves the map before its widgets go, so a handler running meanwhile finds no
    // panel for this handle.
    std::unique_ptr<Panel> gone = std::move(it->second);
    r.panels.erase(it);
    DeletePanel(std::move(gone));
    return 0;
}
