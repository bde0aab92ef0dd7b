// The panel resource reader: JSON read with Qt's own parser, turned into a
// plain description. Every rule a resource must meet is checked here, so the
// builders never meet a bad entry.
#include "ui/resource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <set>

namespace ui {

namespace {

struct KindEntry {
    Kind kind;
    std::string_view name;
};
constexpr std::array kKindNames{
    KindEntry{Kind::Command, "command"}, KindEntry{Kind::CheckBox, "checkbox"},
    KindEntry{Kind::Slide, "slide"},     KindEntry{Kind::Ring, "ring"},
    KindEntry{Kind::ListBox, "listbox"}, KindEntry{Kind::String, "string"},
    KindEntry{Kind::TextMsg, "textmsg"}, KindEntry{Kind::Decoration, "decoration"},
    KindEntry{Kind::Timer, "timer"},
};

QString ResolveResource(const char *name) {
    QString file = QString::fromUtf8(name);
    if (QDir::isAbsolutePath(file)) return file;
    QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(file);
    if (QFile::exists(beside)) return beside;
    return QDir(QStringLiteral(ZTX_DATA_DIR)).filePath(file);
}

bool ParseKind(const QString &name, Kind *kind) {
    for (const KindEntry &k : kKindNames) {
        if (name.toStdString() == k.name) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

FontSpec ReadFont(const QJsonObject &font) {
    FontSpec f;
    if (font.isEmpty()) return f;
    f.given = true;
    if (font.contains("family")) f.family = font["family"].toString();
    if (font.contains("size")) f.size = font["size"].toDouble();
    if (font.contains("bold")) f.bold = font["bold"].toBool();
    return f;
}

bool ReadSlide(const QJsonObject &json, ControlSpec &s) {
    if (!json["min"].isDouble() || !json["max"].isDouble() || !json["increment"].isDouble())
        return false;
    s.min = static_cast<float>(json["min"].toDouble());
    s.max = static_cast<float>(json["max"].toDouble());
    s.increment = static_cast<float>(json["increment"].toDouble());
    if (!(s.min < s.max) || !(s.increment > 0)) return false;
    s.initialValue = json["default"].toDouble(s.min);
    s.displayWidth = json["displayWidth"].toInt(64);
    return true;
}

bool ReadRing(const QJsonObject &json, ControlSpec &s) {
    const QJsonArray items = json["items"].toArray();
    if (items.isEmpty()) return false;
    for (const QJsonValue &item : items) {
        QJsonArray pair = item.toArray();
        if (pair.size() != 2 || !pair[0].isString() || !pair[1].isDouble()) return false;
        s.items.emplace_back(pair[0].toString(), pair[1].toInt());
    }
    s.initialItem = json["default"].toInt(items[0].toArray()[1].toInt());
    if (std::none_of(s.items.begin(), s.items.end(),
                     [&s](const auto &item) { return item.second == s.initialItem; }))
        return false;
    s.visibleItems = json["visibleItems"].toInt(16);
    return true;
}

// The parts of one kind; false when they are missing or out of their range.
bool ReadKindParts(const QJsonObject &json, ControlSpec &s) {
    switch (s.kind) {
    case Kind::CheckBox:
        s.checked = json["default"].toInt(0) != 0;
        return true;
    case Kind::Slide:
        return ReadSlide(json, s);
    case Kind::Ring:
        return ReadRing(json, s);
    case Kind::String:
        s.text = json["default"].toString();
        s.readOnly = json["readOnly"].toBool(false);
        if (json.contains("maxLength")) s.maxLength = json["maxLength"].toInt();
        s.align = json["align"].toString();
        s.font = ReadFont(json["font"].toObject());
        return true;
    case Kind::TextMsg:
        s.align = json["align"].toString();
        s.font = ReadFont(json["font"].toObject());
        return true;
    case Kind::Decoration:
        s.raised = json["shadow"].toString() == "raised";
        return true;
    case Kind::Timer:
        s.intervalSeconds = json["interval"].toDouble(-1);
        s.enabled = json["enabled"].toBool(true);
        return s.intervalSeconds > 0;
    case Kind::Command:
    case Kind::ListBox:
        return true;
    }
    return false;
}

// Where a control sits and how it starts; the timer has no place.
bool ReadPlacement(const QJsonObject &json, ControlSpec &s) {
    if (s.kind == Kind::Timer) return true;
    s.labelLeft = json["labelPos"].toString("top") == "left";
    s.tooltip = json["tooltip"].toString();
    if (json.contains("color")) s.color = json["color"].toString().mid(1).toInt(nullptr, 16);
    const QJsonArray rect = json["rect"].toArray();
    if (rect.size() != 4) return false;
    s.rect = QRect(rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt());
    s.visible = json["visible"].toBool(true);
    s.dimmed = json["dimmed"].toBool(false);
    return true;
}

bool ReadControl(const QJsonObject &json, ControlSpec &s) {
    if (!json["id"].isDouble() || !json["constant"].isString()) return false;
    s.id = json["id"].toInt();
    s.constant = json["constant"].toString().toStdString();
    if (s.id <= 0) return false;
    if (!ParseKind(json["kind"].toString(), &s.kind)) return false;
    s.label = json["label"].toString().toStdString();
    s.callbackName = json["callback"].toString().toStdString();
    return ReadKindParts(json, s) && ReadPlacement(json, s);
}

bool ReadPanel(const QJsonObject &json, PanelSpec &panel) {
    if (!json["width"].isDouble() || !json["height"].isDouble()) return false;
    panel.constant = json["constant"].toString();
    panel.title = json["title"].toString();
    panel.width = json["width"].toInt();
    panel.height = json["height"].toInt();

    const QJsonArray controls = json["controls"].toArray();
    if (controls.isEmpty()) return false;
    std::set<int> ids;
    for (const QJsonValue &value : controls) {
        ControlSpec s;
        if (!ReadControl(value.toObject(), s) || !ids.insert(s.id).second) return false;
        panel.controls.push_back(std::move(s));
    }

    if (json.contains("closeControl")) {
        // Of several controls with that constant, the one with the highest id.
        std::string name = json["closeControl"].toString().toStdString();
        for (const ControlSpec &s : panel.controls)
            if (s.constant == name) panel.closeControl = std::max(panel.closeControl, s.id);
        if (!panel.closeControl) return false;
    }
    return true;
}

} // namespace

std::string_view KindName(Kind kind) {
    return std::find_if(kKindNames.begin(), kKindNames.end(),
                        [kind](const KindEntry &k) { return k.kind == kind; })
        ->name;
}

std::optional<PanelSpec> ReadPanelResource(const char *resourceFile, int panelResourceId) {
    QFile file(ResolveResource(resourceFile));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;

    QJsonObject panelJson;
    for (const QJsonValue &p : doc.object()["panels"].toArray())
        if (p.toObject()["id"].toInt(-1) == panelResourceId) panelJson = p.toObject();
    if (panelJson.isEmpty()) return std::nullopt;

    PanelSpec panel;
    if (!ReadPanel(panelJson, panel)) return std::nullopt;
    return panel;
}

} // namespace ui
