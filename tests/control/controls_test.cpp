// The table of instrument controls: it and the panel resource describe the same
// controls, and its lookups find a control by id or by its one name.
#include "control/controls.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The controls of main.uir, as written there.
std::vector<QJsonObject> resourceControls() {
    // Reads main.uir from the test executable's directory. If the file cannot be opened, the parse
    // yields no panels and the list comes back empty, which the test rejects.
    QFile file(QDir(QCoreApplication::applicationDirPath()).filePath("main.uir"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<QJsonObject> out;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Only the panel whose constant is PANELMAIN contributes controls.
    for (const QJsonValue &panel : doc.object()["panels"].toArray())
        if (panel.toObject()["constant"].toString() == "PANELMAIN")
            for (const QJsonValue &control : panel.toObject()["controls"].toArray())
                out.push_back(control.toObject());
    return out;
}

// Ties a resource callback name to the kind the resource must give that control and the kind the
// table must hold for it.
struct Family {
    const char *callback;
    const char *resourceKind;
    ControlKind kind;
    const char *namePrefix; // a switch's name says what it switches
};

// A resource control whose callback matches none of these rows must be absent from the table.
constexpr Family kFamilies[] = {
    {"CB_DAC", "slide", ControlKind::Dac, ""},
    {"CB_POT", "slide", ControlKind::Pot, ""},
    {"CB_IO", "checkbox", ControlKind::OutputSwitch, "AMP_"},
};

TEST(InstrumentControls, AreTheResourcesAnalogControlsAndSwitchesWithTheirRanges) {
    const std::vector<QJsonObject> resource = resourceControls();
    ASSERT_FALSE(resource.empty());
    std::size_t matched = 0;
    for (const QJsonObject &r : resource) {
        const std::string constant = r["constant"].toString().toStdString();
        const std::string callback = r["callback"].toString().toStdString();
        const Family *family = nullptr;
        for (const Family &f : kFamilies)
            if (callback == f.callback) family = &f;
        const InstrumentControl *c = FindInstrumentControl(r["id"].toInt());
        SCOPED_TRACE(constant);
        if (family == nullptr) {
            EXPECT_EQ(c, nullptr) << "in the table, though its callback is " << callback;
            continue;
        }
        ASSERT_NE(c, nullptr);
        ++matched;
        EXPECT_EQ(r["kind"].toString().toStdString(), family->resourceKind);
        EXPECT_EQ(c->kind, family->kind);
        // A switch with constant 2633_ON_OFF must be named AMP_2633_ON_OFF; the two analog
        // families add no prefix.
        EXPECT_EQ(c->name, family->namePrefix + constant);
        // The comparisons are exact, so the table must hold the resource's numbers unrounded.
        EXPECT_EQ(c->defaultValue, r["default"].toDouble());
        if (c->kind == ControlKind::OutputSwitch) {
            // A check box: off or on, one step apart.
            EXPECT_EQ(c->minimum, 0.0);
            EXPECT_EQ(c->maximum, 1.0);
            EXPECT_EQ(c->increment, 1.0);
        } else {
            EXPECT_EQ(c->minimum, r["min"].toDouble());
            EXPECT_EQ(c->maximum, r["max"].toDouble());
            EXPECT_EQ(c->increment, r["increment"].toDouble());
        }
    }
    EXPECT_EQ(matched, InstrumentControls().size()); // no row without its control
    EXPECT_EQ(matched, 13u);
}

TEST(InstrumentControls, FoundByIdOrByNameInAnyCase) {
    // Each row is found by its own id and its own name, and the lookup returns the row's address
    // in the table.
    for (const InstrumentControl &c : InstrumentControls()) {
        EXPECT_EQ(FindInstrumentControl(c.id), &c);
        EXPECT_EQ(FindInstrumentControl(c.name), &c);
    }
    const struct {
        std::string_view name;
        int id; // 0: none
    } cases[] = {
        {"vbias", PANELMAIN_VBIAS},
        {"Amp_2633_On_Off", PANELMAIN_2633_ON_OFF},
        {"phs4_2611", PANELMAIN_PHS4_2611},
        {"2633_ON_OFF", 0}, // the resource's constant is not the control's name
        {"LISTBOX", 0},     // not an instrument control
        {"D", 0},
        {"D1 ", 0},
        {std::string_view("D1\0", 3), 0},
        {"", 0},
    };
    // Name lookup ignores case but not length. A prefix, a trailing blank, or the three-byte view
    // with an embedded NUL all find nothing, so the whole view is compared.
    for (const auto &c : cases) {
        const InstrumentControl *found = FindInstrumentControl(c.name);
        EXPECT_EQ(found ? found->id : 0, c.id) << c.name;
    }
    // The id of a control outside the table, zero and a negative id all give null.
    EXPECT_EQ(FindInstrumentControl(PANELMAIN_LISTBOX), nullptr);
    EXPECT_EQ(FindInstrumentControl(0), nullptr);
    EXPECT_EQ(FindInstrumentControl(-1), nullptr);
}

} // namespace
