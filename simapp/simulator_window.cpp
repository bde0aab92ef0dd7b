#include "simapp/simulator_window.h"

#include "sim/board.h"
#include "sim/bridge.h"
#include "sim/sim.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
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

constexpr std::array<int, 3> kExpanders = {0, 1, 3};

constexpr const char *kGreen = "color: #008000; font-weight: bold;";
constexpr const char *kRed = "color: #800000; font-weight: bold;";
constexpr const char *kPlain = "";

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
    return QStringLiteral("Unknown (clock path not set)");
}

QLabel *valueLabel(const QString &name, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void setOnOff(QLabel *label, bool on) {
    const QString text = on ? QStringLiteral("ON") : QStringLiteral("OFF");
    if (label->text() == text) return; // a style sheet costs a re-polish: only on a change
    label->setText(text);
    label->setStyleSheet(QLatin1String(on ? kGreen : kPlain));
}

// A span of simulated time as the window words it: "850.0 ms", "12.3 s".
QString duration(std::uint64_t from, std::uint64_t to) {
    const double ns = static_cast<double>(to > from ? to - from : 0);
    if (ns < 1e9) return QStringLiteral("%1 ms").arg(QString::number(ns / 1e6, 'f', 1));
    return QStringLiteral("%1 s").arg(QString::number(ns / 1e9, 'f', 1));
}

} // namespace

std::string SimulatedSerial(int n) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "ZTX880Q-%04d", n);
    return serial;
}

int AttachSimulatedUsb(int instruments, std::string_view serial) {
    World &w = world();
    w.reset();
    DeviceInfo other;
    other.description = kOtherDeviceDescription;
    other.serial = kOtherDeviceSerial;
    w.attach(other);
    // Without a serial number the program opens the last instrument listed.
    int shown = -1;
    for (int n = 1; n <= std::max(instruments, 1); ++n) {
        const std::string number = SimulatedSerial(n);
        const int id = w.attachInstrument(number);
        if (serial.empty() || serial == number) shown = id;
    }
    if (shown >= 0) w.showInstrument(shown);
    return shown >= 0 ? shown : w.instrumentId();
}

SimulatorWindow::SimulatorWindow(int instrumentId, QWidget *parent)
    : QWidget(parent), instrumentId_(instrumentId) {
    setWindowTitle(QStringLiteral("ZTX880Q - simulated instrument"));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    auto *top = new QVBoxLayout(this);

    // USB: the plug and the other device that shares the bus.
    auto *usb = new QGroupBox(QStringLiteral("USB"), this);
    auto *usbGrid = new QGridLayout(usb);
    usbGrid->addWidget(new QLabel(QStringLiteral("Instrument"), usb), 0, 0);
    usbGrid->addWidget(
        new QLabel(QStringLiteral("ORVA_ZTX880Q   SN %1")
                       .arg(QString::fromStdString(world().bridge(instrumentId)
                                                       ? world().bridge(instrumentId)->serial()
                                                       : std::string())),
                   usb),
        0, 1);
    plugState_ = valueLabel(QStringLiteral("plugState"), usb);
    usbGrid->addWidget(plugState_, 0, 2);
    plugButton_ = new QPushButton(usb);
    plugButton_->setObjectName(QStringLiteral("plugButton"));
    usbGrid->addWidget(plugButton_, 0, 3);
    usbGrid->addWidget(new QLabel(QStringLiteral("Opened by"), usb), 1, 0);
    opened_ = valueLabel(QStringLiteral("opened"), usb);
    usbGrid->addWidget(opened_, 1, 1, 1, 3);
    usbGrid->addWidget(new QLabel(QStringLiteral("Also attached"), usb), 2, 0);
    usbGrid->addWidget(new QLabel(QStringLiteral("%1   SN %2 (not the instrument)")
                                      .arg(QLatin1String(kOtherDeviceDescription),
                                           QLatin1String(kOtherDeviceSerial)),
                                  usb),
                       2, 1, 1, 3);
    // The board has its own supply: a user can take it away with the bridge
    // still on USB, as a board powered late or a loose supply lead would.
    usbGrid->addWidget(new QLabel(QStringLiteral("Board supply"), usb), 3, 0);
    boardPower_ = new QCheckBox(QStringLiteral("On (the chips answer)"), usb);
    boardPower_->setObjectName(QStringLiteral("boardPower"));
    boardPower_->setToolTip(QStringLiteral(
        "Switch the board's own supply: off, its chips stop answering while the USB bridge "
        "stays connected; on, they restart at their power-up values"));
    boardPower_->setChecked(true);
    usbGrid->addWidget(boardPower_, 3, 1, 1, 3);
    usbGrid->setColumnStretch(1, 1);
    top->addWidget(usb);
    connect(plugButton_, &QPushButton::clicked, this, &SimulatorWindow::togglePlug);
    connect(boardPower_, &QCheckBox::clicked, this, &SimulatorWindow::setBoardPowered);

    // Clock, pattern, output stages and wipers side by side.
    auto *row = new QHBoxLayout;
    auto *clock = new QGroupBox(QStringLiteral("Clock and pattern"), this);
    auto *clockGrid = new QGridLayout(clock);
    const auto addRow = [](QGridLayout *grid, int r, const QString &name, QLabel *value) {
        grid->addWidget(new QLabel(name, value->parentWidget()), r, 0);
        grid->addWidget(value, r, 1);
    };
    source_ = valueLabel(QStringLiteral("source"), clock);
    divideRatio_ = valueLabel(QStringLiteral("divideRatio"), clock);
    prbs_ = valueLabel(QStringLiteral("prbs"), clock);
    resets_ = valueLabel(QStringLiteral("resets"), clock);
    addRow(clockGrid, 0, QStringLiteral("Source"), source_);
    addRow(clockGrid, 1, QStringLiteral("Sync divide ratio"), divideRatio_);
    addRow(clockGrid, 2, QStringLiteral("PRBS pattern"), prbs_);
    addRow(clockGrid, 3, QStringLiteral("PRBS resets"), resets_);
    clockGrid->setColumnStretch(1, 1);
    row->addWidget(clock, 3);

    auto *stages = new QGroupBox(QStringLiteral("Output stages"), this);
    auto *stageGrid = new QGridLayout(stages);
    constexpr std::array<const char *, 3> stageNames = {
        "Data Output 1 (2633)", "Clock Output 1 (2611)", "Data Output 2 (2622)"};
    constexpr std::array<const char *, 3> stageIds = {"output2633", "output2611", "output2622"};
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        outputs_[i] = valueLabel(QLatin1String(stageIds[i]), stages);
        addRow(stageGrid, static_cast<int>(i), QLatin1String(stageNames[i]), outputs_[i]);
    }
    row->addWidget(stages, 2);

    auto *pots = new QGroupBox(QStringLiteral("Amplitude wipers"), this);
    auto *potGrid = new QGridLayout(pots);
    for (std::size_t i = 0; i < wipers_.size(); ++i) {
        wipers_[i] = valueLabel(QStringLiteral("wiper%1").arg(i), pots);
        addRow(potGrid, static_cast<int>(i), QStringLiteral("MCP4561 #%1").arg(i), wipers_[i]);
    }
    row->addWidget(pots, 2);
    top->addLayout(row);

    // DAC outputs and expander pins.
    auto *analog = new QHBoxLayout;
    auto *dacs = new QGroupBox(QStringLiteral("DAC outputs (V)"), this);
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
    analog->addWidget(dacs, 1);

    auto *expanders = new QGroupBox(QStringLiteral("Expander pins"), this);
    auto *pinGrid = new QGridLayout(expanders);
    pinGrid->setHorizontalSpacing(6);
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
            pins_[e][8 - p] = v;
            pinGrid->addWidget(v, static_cast<int>(e) + 1, 9 - p);
        }
    }
    analog->addWidget(expanders, 1);
    top->addLayout(analog);

    // The bus.
    auto *busBox =
        new QGroupBox(QStringLiteral("I2C transactions (newest last; + ACK, - NACK)"), this);
    auto *busLayout = new QVBoxLayout(busBox);
    bus_ = new QPlainTextEdit(busBox);
    bus_->setObjectName(QStringLiteral("busTransactions"));
    bus_->setReadOnly(true);
    bus_->setFont(fixed);
    bus_->setLineWrapMode(QPlainTextEdit::NoWrap);
    bus_->setMinimumHeight(260);
    busLayout->addWidget(bus_);
    auto *busButtons = new QHBoxLayout;
    busCount_ = valueLabel(QStringLiteral("busCount"), busBox);
    busButtons->addWidget(busCount_, 1);
    saveStatus_ = valueLabel(QStringLiteral("saveStatus"), busBox);
    busButtons->addWidget(saveStatus_, 2);
    auto *save = new QPushButton(QStringLiteral("Save bus as VCD..."), busBox);
    save->setObjectName(QStringLiteral("saveVcd"));
    busButtons->addWidget(save);
    busLayout->addLayout(busButtons);
    vcdCoverage_ = valueLabel(QStringLiteral("vcdCoverage"), busBox);
    vcdCoverage_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    busLayout->addWidget(vcdCoverage_);
    top->addWidget(busBox, 1);
    connect(save, &QPushButton::clicked, this, &SimulatorWindow::chooseVcdFile);

    resize(780, 720);
    lastPlugged_ = world().plugged(instrumentId_);
    showPlugState(lastPlugged_);
    refresh();

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &SimulatorWindow::refresh);
    timer_->start(kRefreshMs);
}

SimulatorWindow::~SimulatorWindow() = default;

void SimulatorWindow::refresh() {
    const bool plugged = world().plugged(instrumentId_);
    if (plugged != lastPlugged_) {
        lastPlugged_ = plugged;
        showPlugState(plugged);
    }
    opened_->setText(world().openHandles() > 0 ? QStringLiteral("the program (device open)")
                                               : QStringLiteral("nobody"));
    showView();
    showBus();
    showVcdCoverage();
}

void SimulatorWindow::showPlugState(bool plugged) {
    plugState_->setText(plugged ? QStringLiteral("PLUGGED") : QStringLiteral("UNPLUGGED"));
    plugState_->setStyleSheet(QLatin1String(plugged ? kGreen : kRed));
    plugButton_->setText(plugged ? QStringLiteral("Unplug") : QStringLiteral("Plug in"));
    if (log_) *log_ << "usb: instrument " << (plugged ? "plugged" : "unplugged") << std::endl;
}

void SimulatorWindow::showView() {
    const InstrumentView v = world().view();
    if (boardPower_->isChecked() != v.boardPowered) boardPower_->setChecked(v.boardPowered);
    source_->setText(sourceText(v));
    divideRatio_->setText(v.divideRatio > 0 ? QString::number(v.divideRatio) : QStringLiteral("-"));
    prbs_->setText(v.prbsPattern > 0 ? QStringLiteral("PRBS%1").arg(v.prbsPattern)
                                     : QStringLiteral("-"));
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
        const unsigned levels = v.expanderPins[kExpanders[e]];
        for (int p = 8; p >= 0; --p) {
            const bool high = (levels >> p) & 1U;
            pins_[e][8 - p]->setText(high ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }
    if (log_) {
        std::string description = v.describe();
        if (description != lastDescription_) {
            *log_ << "instrument: " << description << std::endl;
            lastDescription_ = std::move(description);
        }
    }
}

void SimulatorWindow::showBus() {
    const bool changed = busLog_.update(world().busEvents());
    if (dropTraces_) {
        world().clearBusEvents();
        busLog_.rebase();
        world().clearCalls();
    }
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
    const QString session = duration(c.sessionStart, c.end);
    const QString text = c.dropped == 0
                             ? QStringLiteral("VCD covers the whole session (%1)").arg(session)
                             : QStringLiteral("VCD covers the last %1 of the session (%2)")
                                   .arg(duration(c.dumpStart, c.end), session);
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
    refresh();
}

void SimulatorWindow::setBoardPowered(bool on) {
    world().board().setPowered(on);
    if (log_) *log_ << "board: supply " << (on ? "on" : "off") << std::endl;
    refresh();
}

void SimulatorWindow::togglePlug() {
    setPlugged(!world().plugged(instrumentId_));
}

bool SimulatorWindow::saveVcd(const QString &path) {
    const std::string vcd = world().vcd();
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
    if (!path.isEmpty()) saveVcd(path);
}

void SimulatorWindow::placeBeside(const QWidget *other) {
    const QRect frame = other->frameGeometry();
    QPoint at(frame.right() + 1 + kGap, frame.top());
    if (const QScreen *screen = other->screen()) {
        const QRect room = screen->availableGeometry();
        const int width = frameGeometry().width();
        at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - width)));
        at.setY(std::max(at.y(), room.top()));
    }
    move(at);
}

} // namespace sim
