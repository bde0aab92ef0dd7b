/*
 * A Qt window that shows one simulated instrument: the USB devices with their plug and board
 * supply, the clock path, output stages, wipers, DAC voltages and expander pins, the I2C
 * transaction listing and a VCD save. A timer calls refresh every kRefreshMs; refresh reads the
 * World (plug state, the open handle, the instrument view, bus events, VCD coverage) and rewrites
 * labels, most of them only when their text changed. Choosing another instrument in the list
 * redirects the World's view and restarts the bus listing. PlaceBesidePanel computes where the
 * panel and this window go on the screen, placeBeside applies that with frame margins added, and
 * OnScreenKeeper corrects the positions again once the window manager has framed the windows.
 */
#include "simapp/simulator_window.h"

#include "sim/board.h"
#include "sim/bridge.h"
#include "sim/sim.h"
#include "sim/usb_host.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr int kGap = 8; // pixels between the panel and this window

// The VCO's bands, as the instrument's front plate labels them.
constexpr std::array<const char *, 10> kBandRanges = {
    "4.95-6.05 GHz", "5.5-6.45 GHz", "6.05-6.875 GHz", "6.325-6.925 GHz", "6.875-8.025 GHz",
    "9.9-12.1 GHz",  "11-12.9 GHz",  "12.1-13.75 GHz", "12.9-13.85 GHz",  "13.75-16.05 GHz",
};

// The expander numbers shown, one row each; a row's index into pins_ is its position here, while
// v.expanderPins is indexed by the number itself (0, 1 or 3).
constexpr std::array<int, 3> kExpanders = {0, 1, 3};

constexpr const char *kGreen = "color: #008000; font-weight: bold;";
constexpr const char *kRed = "color: #800000; font-weight: bold;";
constexpr const char *kPlain = "";

// Band n, from 1 up to the number of ranges, reads kBandRanges[n - 1]: band 10 gives "Internal
// VCO, band 10 (13.75-16.05 GHz)", and band 0 or 11 gives the "no valid band" text.
QString sourceText(const InstrumentView &v) {
    switch (v.source) {
    case InstrumentView::Source::External:
        return QStringLiteral("External clock");
    case InstrumentView::Source::Vco:
        if (v.band >= 1 && v.band <= static_cast<int>(kBandRanges.size()))
            return QStringLiteral("Internal VCO, band %1 (%2)")
                .arg(v.band)
                .arg(QLatin1String(kBandRanges[v.band - 1]));
        return QStringLiteral("Internal VCO, no valid band");
    case InstrumentView::Source::Unknown:
        break;
    }
    // Reached by Source::Unknown and by any value the switch does not list.
    return QStringLiteral("Unknown (clock path not set)");
}

// Each value label gets an object name so it can be found by name, and selectable text so the user
// can copy a value.
QLabel *valueLabel(const QString &name, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void setOnOff(QLabel *label, bool on) {
    const QString text = on ? QStringLiteral("ON") : QStringLiteral("OFF");
    // An unchanged state returns here, so the repaint every refresh costs nothing.
    if (label->text() == text) return; // a style sheet costs a re-polish: only on a change
    label->setText(text);
    label->setStyleSheet(QLatin1String(on ? kGreen : kPlain));
}

// A span of simulated time as the window words it: "850.0 ms", "12.3 s".
QString duration(std::uint64_t from, std::uint64_t to) {
    // A span whose end lies before its start shows as 0 instead of wrapping; 850,000,000 ns gives
    // "850.0 ms", 12,300,000,000 ns gives "12.3 s".
    const double ns = static_cast<double>(to > from ? to - from : 0);
    if (ns < 1e9) return QStringLiteral("%1 ms").arg(QString::number(ns / 1e6, 'f', 1));
    return QStringLiteral("%1 s").arg(QString::number(ns / 1e9, 'f', 1));
}

} // namespace

// n = 1 gives "ZTX880Q-0001"; the buffer holds the eight-character prefix, up to seven digits and
// the terminator, and snprintf cuts anything longer.
std::string SimulatedSerial(int n) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "ZTX880Q-%04d", n);
    return serial;
}

// Rebuilds the World from nothing: the other device is attached first, then the instruments
// numbered from 1, and the id returned is the instrument to show.
int AttachSimulatedUsb(int instruments, std::string_view serial) {
    World &w = world();
    w.reset();
    DeviceInfo other;
    other.description = kOtherDeviceDescription;
    other.serial = kOtherDeviceSerial;
    w.attach(other);
    // Without a serial number the program opens the last instrument listed.
    int shown = -1;
    // A count of zero or less still attaches one instrument.
    for (int n = 1; n <= std::max(instruments, 1); ++n) {
        const std::string number = SimulatedSerial(n);
        const int id = w.attachInstrument(number);
        // With no serial, shown is overwritten on every pass, so the last instrument attached
        // wins; a serial matching none leaves -1, and the World's own instrument id is returned
        // instead.
        if (serial.empty() || serial == number) shown = id;
    }
    if (shown >= 0) w.showInstrument(shown);
    return shown >= 0 ? shown : w.instrumentId();
}

// keeper_ takes this window as its QObject parent, so it is destroyed with the window.
SimulatorWindow::SimulatorWindow(int instrumentId, QWidget *parent)
    : QWidget(parent), instrumentId_(instrumentId), keeper_(new OnScreenKeeper(this)) {
    setWindowTitle(QStringLiteral("ZTX880Q - simulated instrument"));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    // Everything scrolls: on a small screen (or large fonts) the window stays
    // usable at a fraction of its full size.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("content"));
    auto *top = new QVBoxLayout(content);

    // USB: the instruments (the program holds one of them), the one chosen
    // here with its plug and its board's supply, and the other device that
    // shares the bus. Left-aligned, so a narrow window shows them first.
    auto *usb = new QGroupBox(QStringLiteral("USB"), content);
    auto *usbGrid = new QGridLayout(usb);
    instrumentList_ = new QListWidget(usb);
    instrumentList_->setObjectName(QStringLiteral("instruments"));
    instrumentList_->setToolTip(QStringLiteral(
        "The simulated instruments on USB; the program holds the one marked *. The plug and the "
        "board supply below act on the one chosen here, and the window shows it."));
    instrumentList_->setSelectionMode(QAbstractItemView::SingleSelection);
    instrumentList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    usbGrid->addWidget(instrumentList_, 0, 0, 1, 3);
    chosen_ = valueLabel(QStringLiteral("chosen"), usb);
    usbGrid->addWidget(chosen_, 1, 0);
    plugState_ = valueLabel(QStringLiteral("plugState"), usb);
    usbGrid->addWidget(plugState_, 1, 1);
    plugButton_ = new QPushButton(usb);
    plugButton_->setObjectName(QStringLiteral("plugButton"));
    usbGrid->addWidget(plugButton_, 1, 2);
    // The board has its own supply: a user can take it away with the bridge
    // still on USB, as a board powered late or a loose supply lead would.
    boardPower_ = new QCheckBox(QStringLiteral("Board supply on (the chips answer)"), usb);
    boardPower_->setObjectName(QStringLiteral("boardPower"));
    boardPower_->setToolTip(QStringLiteral(
        "Switch the board's own supply: off, its chips stop answering while the USB bridge "
        "stays connected; on, they restart at their power-up values"));
    boardPower_->setChecked(true);
    usbGrid->addWidget(boardPower_, 2, 0, 1, 3);
    usbGrid->addWidget(new QLabel(QStringLiteral("Opened by"), usb), 3, 0);
    opened_ = valueLabel(QStringLiteral("opened"), usb);
    usbGrid->addWidget(opened_, 3, 1, 1, 2);
    auto *other = new QLabel(QStringLiteral("Also attached: %1   SN %2 (not the instrument)")
                                 .arg(QLatin1String(kOtherDeviceDescription),
                                      QLatin1String(kOtherDeviceSerial)),
                             usb);
    other->setWordWrap(true);
    usbGrid->addWidget(other, 4, 0, 1, 3);
    usbGrid->setColumnStretch(1, 1);
    top->addWidget(usb);
    connect(plugButton_, &QPushButton::clicked, this, &SimulatorWindow::togglePlug);
    connect(boardPower_, &QCheckBox::clicked, this, &SimulatorWindow::setBoardPowered);
    // currentRowChanged also fires with -1 when the list is cleared; the bounds check ignores
    // that, and showInstruments blocks signals while it rebuilds or reselects.
    connect(instrumentList_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < static_cast<int>(instruments_.size()))
            chooseInstrument(instruments_[static_cast<std::size_t>(row)]);
    });

    // Clock and pattern, then output stages and wipers side by side.
    const auto addRow = [](QGridLayout *grid, int r, const QString &name, QLabel *value) {
        grid->addWidget(new QLabel(name, value->parentWidget()), r, 0);
        grid->addWidget(value, r, 1);
    };
    auto *clock = new QGroupBox(QStringLiteral("Clock and pattern"), content);
    auto *clockGrid = new QGridLayout(clock);
    source_ = valueLabel(QStringLiteral("source"), clock);
    divideRatio_ = valueLabel(QStringLiteral("divideRatio"), clock);
    prbs_ = valueLabel(QStringLiteral("prbs"), clock);
    resets_ = valueLabel(QStringLiteral("resets"), clock);
    // Room for the longest texts from the start, so the window does not
    // outgrow the place it was given as the instrument changes.
    source_->setMinimumWidth(
        source_->fontMetrics().horizontalAdvance(QStringLiteral("Internal VCO, band 10 (13.75-16.05 GHz)")));
    resets_->setMinimumWidth(
        resets_->fontMetrics().horizontalAdvance(QStringLiteral("99999 (last 40.000 ms low)")));
    addRow(clockGrid, 0, QStringLiteral("Source"), source_);
    addRow(clockGrid, 1, QStringLiteral("Sync divide ratio"), divideRatio_);
    addRow(clockGrid, 2, QStringLiteral("PRBS pattern"), prbs_);
    addRow(clockGrid, 3, QStringLiteral("PRBS resets"), resets_);
    clockGrid->setColumnStretch(1, 1);
    top->addWidget(clock);

    auto *row = new QHBoxLayout;
    auto *stages = new QGroupBox(QStringLiteral("Output stages"), content);
    auto *stageGrid = new QGridLayout(stages);
    constexpr std::array<const char *, 3> stageNames = {
        "Data Output 1 (2633)", "Clock Output 1 (2611)", "Data Output 2 (2622)"};
    constexpr std::array<const char *, 3> stageIds = {"output2633", "output2611", "output2622"};
    // The order of outputs_ is the order showView fills them in: 2633, 2611, then 2622.
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        outputs_[i] = valueLabel(QLatin1String(stageIds[i]), stages);
        addRow(stageGrid, static_cast<int>(i), QLatin1String(stageNames[i]), outputs_[i]);
    }
    row->addWidget(stages, 3);

    auto *pots = new QGroupBox(QStringLiteral("Amplitude wipers"), content);
    auto *potGrid = new QGridLayout(pots);
    for (std::size_t i = 0; i < wipers_.size(); ++i) {
        wipers_[i] = valueLabel(QStringLiteral("wiper%1").arg(i), pots);
        addRow(potGrid, static_cast<int>(i), QStringLiteral("MCP4561 #%1").arg(i), wipers_[i]);
    }
    row->addWidget(pots, 2);
    top->addLayout(row);

    // DAC outputs and expander pins, one under the other.
    auto *dacs = new QGroupBox(QStringLiteral("DAC outputs (V)"), content);
    auto *dacGrid = new QGridLayout(dacs);
    for (int ch = 0; ch < 4; ++ch) {
        auto *head = new QLabel(QString(QChar('A' + ch)), dacs);
        head->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        dacGrid->addWidget(head, 0, ch + 1);
    }
    for (int chip = 0; chip < 2; ++chip) {
        dacGrid->addWidget(new QLabel(QStringLiteral("MCP4728 #%1").arg(chip), dacs), chip + 1, 0);
        for (int ch = 0; ch < 4; ++ch) {
            QLabel *v = valueLabel(QStringLiteral("dac%1%2").arg(chip).arg(QChar('A' + ch)), dacs);
            v->setFont(fixed);
            v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            dac_[chip][ch] = v;
            dacGrid->addWidget(v, chip + 1, ch + 1);
        }
    }
    top->addWidget(dacs);

    auto *expanders = new QGroupBox(QStringLiteral("Expander pins"), content);
    auto *pinGrid = new QGridLayout(expanders);
    pinGrid->setHorizontalSpacing(6);
    // Pins run from P8 in column 1 down to P0 in column 9, so a row reads highest pin first;
    // column 0 holds the chip's name.
    for (int p = 8; p >= 0; --p) {
        auto *head = new QLabel(QStringLiteral("P%1").arg(p), expanders);
        head->setAlignment(Qt::AlignCenter);
        pinGrid->addWidget(head, 0, 9 - p);
    }
    for (std::size_t e = 0; e < kExpanders.size(); ++e) {
        pinGrid->addWidget(new QLabel(QStringLiteral("DS4520 #%1").arg(kExpanders[e]), expanders),
                           static_cast<int>(e) + 1, 0);
        for (int p = 8; p >= 0; --p) {
            QLabel *v = valueLabel(QStringLiteral("pin%1_%2").arg(kExpanders[e]).arg(p), expanders);
            v->setFont(fixed);
            v->setAlignment(Qt::AlignCenter);
            // 8 - p puts P8 at index 0 and P0 at index 8, matching the columns 9 - p used for the
            // heads.
            pins_[e][8 - p] = v;
            pinGrid->addWidget(v, static_cast<int>(e) + 1, 9 - p);
        }
    }
    top->addWidget(expanders);

    // The bus.
    auto *busBox =
        new QGroupBox(QStringLiteral("I2C transactions (newest last; + ACK, - NACK)"), content);
    auto *busLayout = new QVBoxLayout(busBox);
    bus_ = new QPlainTextEdit(busBox);
    bus_->setObjectName(QStringLiteral("busTransactions"));
    bus_->setReadOnly(true);
    bus_->setFont(fixed);
    bus_->setLineWrapMode(QPlainTextEdit::NoWrap);
    bus_->setMinimumHeight(140);
    busLayout->addWidget(bus_);
    busCount_ = valueLabel(QStringLiteral("busCount"), busBox);
    busLayout->addWidget(busCount_);
    auto *busButtons = new QHBoxLayout;
    auto *save = new QPushButton(QStringLiteral("Save bus as VCD..."), busBox);
    save->setObjectName(QStringLiteral("saveVcd"));
    busButtons->addWidget(save);
    saveStatus_ = valueLabel(QStringLiteral("saveStatus"), busBox);
    saveStatus_->setWordWrap(true);
    busButtons->addWidget(saveStatus_, 1);
    busLayout->addLayout(busButtons);
    vcdCoverage_ = valueLabel(QStringLiteral("vcdCoverage"), busBox);
    busLayout->addWidget(vcdCoverage_);
    top->addWidget(busBox, 1);
    connect(save, &QPushButton::clicked, this, &SimulatorWindow::chooseVcdFile);

    scroll->setWidget(content);
    // The window can shrink to leastSize; below its full size the scroll area takes up the rest.
    setMinimumSize(leastSize());
    // Its full size, until it is placed beside the panel.
    resize(content->sizeHint() + QSize(scroll->verticalScrollBar()->sizeHint().width(), 0));

    // The list is filled before refresh runs, and lastPlugged_ is taken from the World first, so
    // the first refresh finds no plug change to report.
    showInstruments();
    lastPlugged_ = world().plugged(instrumentId_);
    showPlugState(lastPlugged_);
    refresh();

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &SimulatorWindow::refresh);
    timer_->start(kRefreshMs);
}

QSize SimulatorWindow::leastSize() {
    return {360, 320};
}

SimulatorWindow::~SimulatorWindow() = default;

void SimulatorWindow::refresh() {
    // The plug state is redrawn, and logged by showPlugState, only when it changed since the last
    // refresh.
    const bool plugged = world().plugged(instrumentId_);
    if (plugged != lastPlugged_) {
        lastPlugged_ = plugged;
        showPlugState(plugged);
    }
    const QString opened = host::liveHandleOf(instrumentId_) != nullptr
                               ? QStringLiteral("the program (device open)")
                               : QStringLiteral("nobody");
    if (opened_->text() != opened) opened_->setText(opened);
    showInstruments();
    showView();
    showBus();
    showVcdCoverage();
}

// An instrument with a live handle comes first; otherwise, while the handle is gone (unplugged,
// say), the instrument whose serial matches heldSerial_ is named. -1 when neither applies.
int SimulatorWindow::heldInstrument() const {
    for (int id : instruments_)
        if (host::liveHandleOf(id) != nullptr) return id;
    const std::string serial = heldSerial_ ? heldSerial_() : std::string();
    if (!serial.empty())
        for (int id : instruments_)
            if (world().bridge(id)->serial() == serial) return id;
    return -1;
}

// The list: every attached instrument, its plug, and the program's mark.
void SimulatorWindow::showInstruments() {
    std::vector<int> ids;
    // Device ids are walked from 0 until world().bridge returns null; the other device has no bus
    // and is left out.
    for (int id = 0; Bridge *b = world().bridge(id); ++id)
        if (b->bus() != nullptr) ids.push_back(id); // an instrument's bridge carries its bus
    // The list is rebuilt only when the set of instruments changes; its items start empty and get
    // their text in the loop below. The blocker keeps clear() from choosing an instrument.
    if (ids != instruments_) {
        instruments_ = std::move(ids);
        const QSignalBlocker quiet(instrumentList_);
        instrumentList_->clear();
        for (std::size_t i = 0; i < instruments_.size(); ++i)
            instrumentList_->addItem(QString());
    }
    const int held = heldInstrument();
    for (std::size_t i = 0; i < instruments_.size(); ++i) {
        const int id = instruments_[i];
        QString text = QStringLiteral("%1   %2")
                           .arg(QString::fromStdString(world().bridge(id)->serial()),
                                world().plugged(id) ? QStringLiteral("plugged")
                                                    : QStringLiteral("unplugged"));
        if (id == held)
            text += host::liveHandleOf(id) != nullptr
                        ? QStringLiteral("   * the program's (open)")
                        : QStringLiteral("   * the program's (not open)");
        QListWidgetItem *item = instrumentList_->item(static_cast<int>(i));
        // Text and bold font are written only when they differ, so an unchanged list is not
        // redrawn every refresh.
        if (item->text() != text) item->setText(text);
        QFont font = item->font();
        if (font.bold() != (id == held)) {
            font.setBold(id == held);
            item->setFont(font);
        }
        // The selection follows instrumentId_ with signals blocked, so correcting it does not call
        // chooseInstrument again.
        if (id == instrumentId_ && instrumentList_->currentRow() != static_cast<int>(i)) {
            const QSignalBlocker quiet(instrumentList_);
            instrumentList_->setCurrentRow(static_cast<int>(i));
        }
    }
    // A list of one or two needs no more room than that.
    const int rows = std::max<int>(1, static_cast<int>(instruments_.size()));
    // Row height from the list's own hint, or from the font when the list has no rows to measure.
    const int rowHeight = instrumentList_->sizeHintForRow(0) > 0 ? instrumentList_->sizeHintForRow(0)
                                                                 : fontMetrics().height() + 4;
    // Up to four rows are shown before the list scrolls; two rows of 20 px with a 1 px frame give
    // 2 * 20 + 2 + 4 = 46 px.
    instrumentList_->setFixedHeight(std::min(rows, 4) * rowHeight +
                                    2 * instrumentList_->frameWidth() + 4);
}

void SimulatorWindow::chooseInstrument(int id) {
    // Ids not in the list and the instrument already shown are ignored.
    if (std::find(instruments_.begin(), instruments_.end(), id) == instruments_.end()) return;
    if (id == instrumentId_) return;
    instrumentId_ = id;
    // The view, the bus listing and the VCD follow the instrument chosen.
    world().showInstrument(id);
    // The listing belonged to the previous instrument's trace. An empty busCount_ makes showBus
    // redraw even when update reports no change, and an empty lastDescription_ makes the new
    // instrument's state get logged.
    busLog_ = BusLog{};
    busCount_->clear();
    lastDescription_.clear();
    lastPlugged_ = world().plugged(id);
    showPlugState(lastPlugged_);
    if (log_) *log_ << "sim: showing instrument " << world().bridge(id)->serial() << std::endl;
    refresh();
}

void SimulatorWindow::showPlugState(bool plugged) {
    // A null bridge for this id leaves the label as "SN " with no number.
    chosen_->setText(QStringLiteral("SN %1").arg(
        QString::fromStdString(world().bridge(instrumentId_) ? world().bridge(instrumentId_)->serial()
                                                             : std::string())));
    plugState_->setText(plugged ? QStringLiteral("PLUGGED") : QStringLiteral("UNPLUGGED"));
    plugState_->setStyleSheet(QLatin1String(plugged ? kGreen : kRed));
    plugButton_->setText(plugged ? QStringLiteral("Unplug") : QStringLiteral("Plug in"));
    if (log_) *log_ << "usb: instrument " << (plugged ? "plugged" : "unplugged") << std::endl;
}

void SimulatorWindow::showView() {
    const InstrumentView v = world().view();
    // The checkbox follows the board's real supply; setChecked does not emit clicked, so
    // setBoardPowered is not called back.
    if (boardPower_->isChecked() != v.boardPowered) boardPower_->setChecked(v.boardPowered);
    source_->setText(sourceText(v));
    divideRatio_->setText(v.divideRatio > 0 ? QString::number(v.divideRatio) : QStringLiteral("-"));
    prbs_->setText(v.prbsPattern > 0 ? QStringLiteral("PRBS%1").arg(v.prbsPattern)
                                     : QStringLiteral("-"));
    // lastResetWidth is multiplied by 1e3 and shown with three decimals; 0.04 gives "(last 40.000
    // ms low)".
    resets_->setText(v.resetPulses > 0 ? QStringLiteral("%1 (last %2 ms low)")
                                             .arg(v.resetPulses)
                                             .arg(v.lastResetWidth * 1e3, 0, 'f', 3)
                                       : QStringLiteral("none"));
    setOnOff(outputs_[0], v.output2633);
    setOnOff(outputs_[1], v.output2611);
    setOnOff(outputs_[2], v.output2622);
    for (int chip = 0; chip < 2; ++chip)
        for (int ch = 0; ch < 4; ++ch)
            dac_[chip][ch]->setText(QString::number(v.dacVolts[chip][ch], 'f', 4));
    for (std::size_t i = 0; i < wipers_.size(); ++i)
        wipers_[i]->setText(QStringLiteral("%1 / 256").arg(v.wiper[i]));
    for (std::size_t e = 0; e < kExpanders.size(); ++e) {
        // Nine pin levels, P0 in bit 0 up to P8 in bit 8, looked up by the expander's number.
        const unsigned levels = v.expanderPins[kExpanders[e]];
        for (int p = 8; p >= 0; --p) {
            const bool high = (levels >> p) & 1U;
            pins_[e][8 - p]->setText(high ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }
    if (log_) {
        // showView runs on every refresh, so only a changed description is written to the log.
        std::string description = v.describe();
        if (description != lastDescription_) {
            *log_ << "instrument: " << description << std::endl;
            lastDescription_ = std::move(description);
        }
    }
}

void SimulatorWindow::showBus() {
    // The events are read before any clearing below; clearing first would lose the events since
    // the last refresh.
    const bool changed = busLog_.update(world().busEvents());
    // With dropTraces_, the World's bus events and call log are emptied once read. rebase starts
    // the next update at the new beginning while keeping the half-read transaction, since every
    // event was read.
    if (dropTraces_) {
        world().clearBusEvents();
        busLog_.rebase();
        world().clearCalls();
        // The instruments not shown keep no trace either.
        for (int id : instruments_)
            if (id != instrumentId_) world().bridge(id)->bus()->decoder().clearEvents();
    }
    // Nothing new and a count already shown: the listing is left alone. An empty count, as after
    // chooseInstrument, forces one redraw.
    if (!changed && !busCount_->text().isEmpty()) return;
    QScrollBar *bar = bus_->verticalScrollBar();
    // Follow the newest line unless the user has scrolled back to read.
    const bool atEnd = bar->value() >= bar->maximum();
    const int keep = bar->value();
    bus_->setPlainText(QString::fromStdString(busLog_.render()));
    bar->setValue(atEnd ? bar->maximum() : keep);
    busCount_->setText(QStringLiteral("%1 transactions, last %2 shown")
                           .arg(busLog_.total())
                           .arg(busLog_.transactions().size()));
}

void SimulatorWindow::showVcdCoverage() {
    const World::VcdCoverage c = world().vcdCoverage();
    // The session spans from its start to c.end; once changes were dropped, the dump covers only
    // dumpStart to end.
    const QString session = duration(c.sessionStart, c.end);
    const QString text = c.dropped == 0
                             ? QStringLiteral("VCD covers the whole session (%1)").arg(session)
                             : QStringLiteral("VCD covers the last %1 of the session (%2)")
                                   .arg(duration(c.dumpStart, c.end), session);
    // The text and tooltip are set only when the coverage text changed.
    if (vcdCoverage_->text() == text) return;
    vcdCoverage_->setText(text);
    vcdCoverage_->setToolTip(
        QStringLiteral("The VCD keeps the newest %1 changes of the bridge's pins; older ones are "
                       "dropped so that a long session holds no more memory than a short one.")
            .arg(world().vcdCapacity()));
}

void SimulatorWindow::setPlugged(bool plugged) {
    if (plugged)
        world().plug(instrumentId_);
    else
        world().unplug(instrumentId_);
    // The refresh shows the new plug state at once instead of at the next timer tick.
    refresh();
}

void SimulatorWindow::setBoardPowered(bool on) {
    world().board().setPowered(on);
    if (log_) *log_ << "board: supply " << (on ? "on" : "off") << std::endl;
    // The refresh brings the checkbox and the view up to date with the new supply state at once.
    refresh();
}

void SimulatorWindow::togglePlug() {
    setPlugged(!world().plugged(instrumentId_));
}

bool SimulatorWindow::saveVcd(const QString &path) {
    const std::string vcd = world().vcd();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open, short write or commit leaves the old file as it was and its errorString is shown.
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(vcd.data(), static_cast<qint64>(vcd.size())) ==
                        static_cast<qint64>(vcd.size()) &&
                    file.commit();
    if (ok) {
        saveStatus_->setStyleSheet(QLatin1String(kPlain));
        saveStatus_->setText(QStringLiteral("Saved %1").arg(path));
    } else {
        saveStatus_->setStyleSheet(QLatin1String(kRed));
        saveStatus_->setText(QStringLiteral("Not saved: %1").arg(file.errorString()));
    }
    return ok;
}

void SimulatorWindow::chooseVcdFile() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save the bus as VCD"),
                                     QDir::current().filePath(QLatin1String(kDefaultVcdName)),
                                     QStringLiteral("Value change dump (*.vcd);;All files (*)"));
    // An empty path means the dialog was cancelled: nothing is saved and the status stays as it
    // was.
    if (!path.isEmpty()) saveVcd(path);
}

namespace {

// The frame's width on each side: the window's frame geometry less its client geometry, all zero
// while the window manager has not framed it.
QMargins FrameMargins(const QWidget *w) {
    const QRect outer = w->frameGeometry(), inner = w->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// rect of at most `wanted` (and at least what fits) inside region, at `near`
// as far as the region allows.
QRect FitIn(const QRect &region, QSize wanted, QPoint near) {
    // The size is cut to the region, then the position clamped so the rect stays inside; region x
    // 0..999, width 400 and near.x 800 give x = 600.
    const QSize size = wanted.boundedTo(region.size());
    const int x = std::clamp(near.x(), region.left(), region.right() + 1 - size.width());
    const int y = std::clamp(near.y(), region.top(), region.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

// The four free sides of the screen around the panel, in the order tried:
// right, below, left, above; each with the window's place nearest the panel.
std::array<std::pair<QRect, QPoint>, 4> Sides(const QRect &room, const QRect &p, int gap,
                                               QSize wanted) {
    // Each region runs from gap pixels past one edge of the panel to the screen's edge; with the
    // panel's right edge at 499 and a gap of 8, the right region starts at x 508. The left and
    // above places are set so the window ends gap pixels before the panel.
    return {{
        {QRect(QPoint(p.right() + 1 + gap, room.top()), room.bottomRight()),
         QPoint(p.right() + 1 + gap, p.top())},
        {QRect(QPoint(room.left(), p.bottom() + 1 + gap), room.bottomRight()),
         QPoint(p.left(), p.bottom() + 1 + gap)},
        {QRect(room.topLeft(), QPoint(p.left() - 1 - gap, room.bottom())),
         QPoint(p.left() - gap - wanted.width(), p.top())},
        {QRect(room.topLeft(), QPoint(room.right(), p.top() - 1 - gap)),
         QPoint(p.left(), p.top() - gap - wanted.height())},
    }};
}

} // namespace

PairPlacement PlaceBesidePanel(const QRect &room, const QRect &panel, QSize wanted, QSize least,
                               bool panelMayMove) {
    // wanted is raised to at least least, so a window placed whole is never below its smallest
    // size.
    wanted = wanted.expandedTo(least);
    const auto fits = [](const QRect &region, QSize size) {
        return region.width() >= size.width() && region.height() >= size.height();
    };
    // Where it fits whole beside the panel as it stands.
    for (const auto &[region, near] : Sides(room, panel, kGap, wanted))
        if (fits(region, wanted)) return {panel, FitIn(region, wanted, near)};

    QRect p = panel;
    if (panelMayMove) {
        // Side by side, or one above the other, the pair centred on the screen.
        const QSize tall(wanted.width(), std::min(wanted.height(), room.height()));
        if (p.width() + kGap + wanted.width() <= room.width()) {
            // The pair is centred across: a 1920 px screen, an 800 px panel and a 600 px window
            // give left 256, and the window at 256 + 800 + 8 = 1064.
            const int left = room.left() + (room.width() - p.width() - kGap - wanted.width()) / 2;
            const int height = std::max(p.height(), tall.height());
            const int topY = room.top() + std::max(0, (room.height() - height) / 2);
            p.moveTopLeft(QPoint(left, topY));
            // Side by side is taken only when the panel, moved to the centre, still ends on the
            // screen; otherwise stacking is tried.
            if (fits(room, tall) && p.bottom() <= room.bottom())
                return {p, QRect(QPoint(p.right() + 1 + kGap, topY), tall)};
        }
        if (p.height() + kGap + wanted.height() <= room.height() && wanted.width() <= room.width()) {
            // Stacked: the panel centred horizontally, the pair centred vertically, the window
            // under the panel.
            const int topY = room.top() + (room.height() - p.height() - kGap - wanted.height()) / 2;
            p.moveTopLeft(QPoint(room.left() + (room.width() - p.width()) / 2, topY));
            return {p, FitIn(room, wanted, QPoint(p.left(), p.bottom() + 1 + kGap))};
        }
        // Neither arrangement fits: the panel goes to the screen's top-left corner and the window
        // takes the best side left around it.
        p.moveTopLeft(room.topLeft());
    }
    // The largest free side where it is still usable, scrolling the rest.
    QRect best;
    for (const auto &[region, near] : Sides(room, p, kGap, wanted)) {
        // Sides that cannot hold even the least size are skipped; of the rest, the one giving the
        // largest area wins.
        if (!fits(region, least)) continue;
        const QRect r = FitIn(region, wanted, near);
        if (best.isNull() || r.width() * r.height() > best.width() * best.height()) best = r;
    }
    if (best.isNull()) // a screen too small for both: over the panel, on the screen
        best = FitIn(room, wanted, QPoint(room.right() + 1 - wanted.width(), room.top()));
    return {p, best};
}

void SimulatorWindow::placeBeside(QWidget *panel, bool panelMayMove) {
    const QScreen *screen = panel->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // Before a window is mapped its frame is not known: the other's frame, or
    // none, is the guess.
    QMargins mine = FrameMargins(this);
    const QMargins panels = FrameMargins(panel);
    if (mine.isNull()) mine = panels;
    const auto *scroll = findChild<QScrollArea *>(QStringLiteral("scroll"));
    QWidget *content = scroll ? scroll->widget() : nullptr;
    // Before the window is first shown its widgets are not yet styled, and
    // their size hints are those of unstyled, empty widgets.
    ensurePolished();
    if (content)
        for (QLayout *layout : content->findChildren<QLayout *>())
            layout->invalidate();
    QSize full = content ? content->sizeHint() : sizeHint();
    if (scroll) full += QSize(scroll->verticalScrollBar()->sizeHint().width(), 0);
    // Sizes are grown by the frame margins because PlaceBesidePanel works with frame rectangles;
    // the resize below shrinks the result back to the client size.
    const PairPlacement placed =
        PlaceBesidePanel(screen->availableGeometry(), panel->frameGeometry(), full.grownBy(mine),
                         leastSize().grownBy(mine), panelMayMove);
    if (panelMayMove && placed.panel.topLeft() != panel->frameGeometry().topLeft()) {
        panel->move(placed.panel.topLeft()); // a window's move() places its frame
        // A window manager may take that for the client area's place instead
        // (the panel's title bar then above the screen): the panel is looked
        // at again with this window.
        if (!panelKeeper_ || panelKeeper_->parent() != panel)
            panelKeeper_ = new OnScreenKeeper(panel, this);
        panelKeeper_->restart();
    }
    // Not yet mapped: a move() places the frame.
    resize(placed.window.size().shrunkBy(mine));
    move(placed.window.topLeft());
    // The keeper starts with fresh counts, so keepOnScreen corrects this placement as a new one.
    keeper_->restart();
}

OnScreenKeeper::OnScreenKeeper(QWidget *window, const QWidget *framedAlike)
    : QObject(window), window_(window), framedAlike_(framedAlike) {}

QMargins OnScreenKeeper::margins() const {
    const QMargins own = FrameMargins(window_);
    // The window's own margins, or those of framedAlike_ while its own are still zero.
    return own.isNull() && framedAlike_ ? FrameMargins(framedAlike_) : own;
}

// Counts, the last asked position and the measured offset are cleared, so the next keep starts
// with its full number of tries.
void OnScreenKeeper::restart() {
    tries_ = 0;
    unframedLooks_ = 0;
    asked_.reset();
    offset_ = {};
}

void OnScreenKeeper::keep() {
    const QScreen *screen = window_->screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    // Not framed yet (a loaded machine, a slow window manager): the frame that
    // will be is unknown, so it is looked at again a little later. Without a
    // window manager no frame ever comes, hence the bound.
    const QMargins margins = this->margins();
    // Up to kUnframedLooks looks, kSettleMs apart, wait for a frame; after that the zero margins
    // are taken as they are.
    if (margins.isNull() && unframedLooks_ < kUnframedLooks) {
        ++unframedLooks_;
        QTimer::singleShot(kSettleMs, this, [this] { keep(); });
        return;
    }
    const QRect frame = window_->geometry().marginsAdded(margins);
    // Done when the frame lies inside the available area, or after kTries corrections.
    if (room.contains(frame) || tries_ >= kTries) return;
    ++tries_;
    // Window managers differ in what a request's position means for a framed
    // window (its frame or its client area): the offset the last request came
    // out at is taken into account, and the result looked at again.
    const QRect fitted = FitIn(room, frame.size(), frame.topLeft());
    // A top-left that FitIn leaves in place means the frame was only too large, so it is shrunk
    // where it stands.
    if (fitted.topLeft() == frame.topLeft()) {
        // Only too large: a resize leaves the frame where it is.
        window_->resize(fitted.size().shrunkBy(margins));
        return;
    }
    // The offset is where the window landed less where it was asked to go; asked (100, 50) and
    // landed (100, 78) give (0, 28), subtracted from the next request.
    if (asked_) offset_ = window_->geometry().topLeft() - *asked_;
    const QRect client = fitted.marginsRemoved(margins);
    asked_ = client.topLeft() - offset_;
    window_->setGeometry(QRect(*asked_, client.size()));
    // The result is looked at again after kSettleMs; another correction is made if the frame is
    // still off the screen.
    QTimer::singleShot(kSettleMs, this, [this] { keep(); });
}

void SimulatorWindow::keepOnScreen() {
    keeper_->keep();
    if (panelKeeper_) panelKeeper_->keep();
}

void SimulatorWindow::closeEvent(QCloseEvent *event) {
    // After the base close handling, the log says how to bring the window back from the panel.
    QWidget::closeEvent(event);
    if (log_)
        *log_ << "sim: window closed; " << kReopenShortcut
              << " on the panel (or its right-click menu) shows it again" << std::endl;
}

void SimulatorWindow::showBeside(QWidget *panel) {
    // A hidden window is placed again beside the panel without moving the panel; one already
    // visible is only raised and activated.
    if (!isVisible()) {
        placeBeside(panel, false);
        show();
    }
    raise();
    activateWindow();
}

} // namespace sim
