// The panel resource and the program's callback table belong together.
#include "app/callbacks.h"
#include "app/monitor.h"
#include "app/shell.h"
#include "control/analog.h"
#include "control/clock.h"
#include "control/datarate.h"
#include "control/divider.h"
#include "control/prbs.h"
#include "tests/support/ui_access.h"
#include "ui/main_panel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

std::map<std::string, CtrlCallbackPtr> tableByName() {
    std::map<std::string, CtrlCallbackPtr> byName;
    for (const CallbackBinding &b : ProgramCallbacks()) {
        EXPECT_NE(b.name, nullptr);
        EXPECT_NE(b.function, nullptr) << b.name;
        EXPECT_TRUE(byName.emplace(b.name, b.function).second) << b.name << " bound twice";
    }
    return byName;
}

// Callback names of every control of the resource, by control constant.
std::map<std::string, std::string> resourceCallbacks() {
    QFile file(QDir(QCoreApplication::applicationDirPath()).filePath("main.uir"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    std::map<std::string, std::string> out;
    for (const QJsonValue &panel : doc.object()["panels"].toArray())
        for (const QJsonValue &control : panel.toObject()["controls"].toArray()) {
            const QJsonObject c = control.toObject();
            if (c.contains("callback"))
                out[c["constant"].toString().toStdString()] =
                    c["callback"].toString().toStdString();
        }
    return out;
}

TEST(CallbackTable, EveryCallbackTheResourceNamesIsBoundToTheRightFunction) {
    const std::map<std::string, CtrlCallbackPtr> expected = {
        {"QuitAll", QuitAll},       {"CB_Debug", CB_Debug},
        {"prbs_reset", prbs_reset}, {"CB_DAC", CB_DAC},
        {"CB_POT", CB_POT},         {"program_frequency", program_frequency},
        {"edit_freq", edit_freq},   {"set_clock", set_clock},
        {"divider", divider},       {"CBTimer", CBTimer},
        {"CB_IO", CB_IO},           {"prbs_sel", prbs_sel},
    };
    const auto table = tableByName();
    const auto resource = resourceCallbacks();
    ASSERT_FALSE(resource.empty());
    std::set<std::string> named;
    for (const auto &[constant, name] : resource) {
        named.insert(name);
        const auto bound = table.find(name);
        ASSERT_NE(bound, table.end()) << constant << " names " << name << ", which is unbound";
        const auto want = expected.find(name);
        ASSERT_NE(want, expected.end()) << name;
        EXPECT_EQ(bound->second, want->second) << name;
    }
    for (const auto &[name, function] : expected)
        EXPECT_TRUE(named.count(name)) << name;
}

TEST(CallbackTable, TheLoadedPanelHasEveryCallbackBound) {
    SetCallbackTable(ProgramCallbacks());
    const int panel = LoadPanel(0, "main.uir", PANELMAIN);
    ASSERT_GT(panel, 0);
    int withCallback = 0;
    for (int control = PANELMAIN_CMDQUIT; control <= PANELMAIN_PRBS_SEL; ++control) {
        CtrlDescription d;
        ASSERT_TRUE(DescribeCtrl(panel, control, &d)) << control;
        if (d.callbackName.empty()) continue;
        ++withCallback;
        EXPECT_TRUE(d.bound) << d.constant << " " << d.callbackName;
    }
    EXPECT_EQ(withCallback, 28);
    DiscardPanel(panel);
}

} // namespace
