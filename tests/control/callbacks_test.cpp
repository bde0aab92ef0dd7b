// The panel resource and the program's callback table belong together.
#include "app/callbacks.h"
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

// The resource binds its controls to the program by callback name (the names
// are the resource's, so they cannot change): every name the resource gives is
// in the program's table once, and the table holds nothing the resource does
// not name. Which function each name reaches is what the callbacks' own tests
// show by driving the controls.
TEST(CallbackTable, EveryNameTheResourceGivesIsBoundAndNoOther) {
    const auto table = tableByName();
    const auto resource = resourceCallbacks();
    ASSERT_FALSE(resource.empty());
    std::set<std::string> named;
    for (const auto &[constant, name] : resource) {
        named.insert(name);
        EXPECT_TRUE(table.count(name)) << constant << " names " << name << ", which is unbound";
    }
    for (const auto &[name, function] : table)
        EXPECT_TRUE(named.count(name)) << name << " is bound but no control names it";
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
    EXPECT_EQ(withCallback, 29); // the name box commits on Return
    DiscardPanel(panel);
}

} // namespace
