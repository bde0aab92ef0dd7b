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
#include <climits>
#include <cmath>
#include <set>
#include <string>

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

// A name that is already absolute is used as it stands. A relative one is tried beside the
// executable first; otherwise the data directory path is returned without checking that it exists,
// so a missing file only shows up as the open error in ReadPanelResource.
QString ResolveResource(const char *name) {
    QString file = QString::fromUtf8(name);
    if (QDir::isAbsolutePath(file)) return file;
    QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(file);
    if (QFile::exists(beside)) return beside;
    return QDir(QStringLiteral(ZTX_DATA_DIR)).filePath(file);
}

// The match is exact and case-sensitive, so "Slide" is refused. On no match `*kind` is left as it
// was and false is returned.
bool ParseKind(const QString &name, Kind *kind) {
    for (const KindEntry &k : kKindNames) {
        if (name.toStdString() == k.name) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

// The limits every number of a resource must keep. They are far beyond what a
// panel needs and well inside what the toolkit and the program can hold: a
// number past them is damage, and believing it would mean an int overflow, a
// float cast out of range, a timer firing without pause or never, or a stack
// exhausted by controls.
constexpr int kMaxControls = 1000;
// Each entry in "controls" becomes one ControlDef, and items are the [text, value] pairs of a
// ring.
constexpr int kMaxItems = 1000;
constexpr int kMaxCoordinate = 10000; // pixels, for places and sizes
constexpr double kMaxMagnitude = 1e6; // slide ranges and values
// Example: a slide from 0 to 10 with increment 0.5 has 20 positions, while increment 1e-5 would
// give 1e6.
constexpr double kMaxPositions = 1e6; // slide positions, (max - min) / increment
constexpr double kMinInterval = 0.01; // seconds: a timer of 0 ms would spin a core
constexpr double kMaxInterval = 3600; // seconds
constexpr int kMaxTextLength = 10000; // a string's maxLength
constexpr double kMaxFontSize = 200;  // points

// What is wrong with the resource, in one line: the first rule it breaks.
struct Problem {
    std::string text;
    // The message is stored and false is returned, so a reader can `return problem.Fail(...)`.
    // Every caller returns at once, so the first broken rule is the one reported.
    bool Fail(const std::string &what) {
        text = what;
        return false;
    }
};

// Six significant digits in 'g' form, so 0.1 prints as "0.1" rather than a long binary expansion.
std::string Number(double value) {
    return QString::number(value, 'g', 6).toStdString();
}

// An integer entry within [low, high]; a missing entry takes fallback.
bool ReadInt(const QJsonObject &json, const char *key, int low, int high, int fallback, int &out,
             Problem &problem, const std::string &where) {
    // Only a missing key takes the fallback. A key that is present but null or a string fails the
    // isDouble test below.
    if (!json.contains(key)) {
        out = fallback;
        return true;
    }
    const QJsonValue value = json[key];
    const double d = value.toDouble();
    // A fraction such as 2.5 is refused by the floor test. The range is checked while the value is
    // still a double, so the int cast that follows is always in range.
    if (!value.isDouble() || d != std::floor(d) || d < low || d > high)
        return problem.Fail(where + key + " must be a whole number from " + std::to_string(low) +
                            " to " + std::to_string(high));
    out = static_cast<int>(d);
    return true;
}

// A number entry within [low, high].
bool ReadNumber(const QJsonObject &json, const char *key, double low, double high, double &out,
                Problem &problem, const std::string &where) {
    // There is no fallback here: a missing key reads as undefined, which is not a double and so
    // fails. Callers test contains() first for optional entries.
    const QJsonValue value = json[key];
    if (!value.isDouble()) return problem.Fail(where + key + " must be a number");
    out = value.toDouble();
    // The comparison is written negated so that any value that is not within [low, high] fails.
    if (!(out >= low && out <= high))
        return problem.Fail(where + key + " " + Number(out) + " is outside " + Number(low) +
                            " to " + Number(high));
    return true;
}

bool ReadColor(const QJsonObject &json, ControlDef &s, Problem &problem, const std::string &where) {
    if (!json.contains("color")) return true;
    const QString text = json["color"].toString();
    bool ok = false;
    // The hex parse runs before the shape check but is only used after it. Example: "#00ff00" has
    // 7 characters and the '#', so color becomes 0x00FF00.
    const int rgb = text.mid(1).toInt(&ok, 16);
    if (text.size() != 7 || !text.startsWith('#') || !ok)
        return problem.Fail(where + "color must be #RRGGBB");
    s.color = rgb;
    return true;
}

bool ReadFont(const QJsonObject &json, FontDef &f, Problem &problem, const std::string &where) {
    const QJsonObject font = json["font"].toObject();
    // A missing or non-object "font" reads as an empty object and leaves the toolkit font. Any
    // non-empty object sets given, even one without family, size or bold.
    if (font.isEmpty()) return true;
    f.given = true;
    if (font.contains("family")) f.family = font["family"].toString();
    if (font.contains("size")) {
        double size = 0;
        if (!ReadNumber(font, "size", 1, kMaxFontSize, size, problem, where + "font "))
            return false;
        f.size = size;
    }
    if (font.contains("bold")) f.bold = font["bold"].toBool();
    return true;
}

bool ReadSlide(const QJsonObject &json, ControlDef &s, Problem &problem, const std::string &where) {
    double min = 0, max = 0, increment = 0;
    // Checked as doubles before they become floats: a cast out of range is undefined.
    if (!ReadNumber(json, "min", -kMaxMagnitude, kMaxMagnitude, min, problem, where) ||
        !ReadNumber(json, "max", -kMaxMagnitude, kMaxMagnitude, max, problem, where) ||
        !ReadNumber(json, "increment", 0, kMaxMagnitude, increment, problem, where))
        return false;
    s.min = static_cast<float>(min);
    s.max = static_cast<float>(max);
    s.increment = static_cast<float>(increment);
    // The comparisons are made on the floats, since those are the values the slide will use.
    if (!(s.min < s.max)) return problem.Fail(where + "min must be below max");
    if (!(s.increment > 0)) return problem.Fail(where + "increment must be above 0");
    // The span is measured in double from the stored floats. Example: min 0, max 1, increment 1e-7
    // gives 1e7 positions, which fails.
    if ((double(s.max) - double(s.min)) / double(s.increment) > kMaxPositions)
        return problem.Fail(where + "increment " + Number(increment) + " gives more than " +
                            Number(kMaxPositions) + " positions");
    // Without "default" the slide starts at min. A given default is only held to ±kMaxMagnitude,
    // not to min..max.
    s.initialValue = s.min;
    if (json.contains("default") &&
        !ReadNumber(json, "default", -kMaxMagnitude, kMaxMagnitude, s.initialValue, problem, where))
        return false;
    return ReadInt(json, "displayWidth", 1, kMaxCoordinate, 64, s.displayWidth, problem, where);
}

bool ReadRing(const QJsonObject &json, ControlDef &s, Problem &problem, const std::string &where) {
    const QJsonArray items = json["items"].toArray();
    if (items.isEmpty() || items.size() > kMaxItems)
        return problem.Fail(where + "items must be 1 to " + std::to_string(kMaxItems));
    for (const QJsonValue &item : items) {
        const QJsonArray pair = item.toArray();
        // Each item must be a two-element array whose first element is a string.
        if (pair.size() != 2 || !pair[0].isString())
            return problem.Fail(where + "an item must be [text, value]");
        int value = 0;
        // The value is wrapped in a one-key object so that ReadInt's whole-number and int-range
        // checks apply. The key is always present, so the fallback is never taken.
        if (!ReadInt(QJsonObject{{"value", pair[1]}}, "value", INT_MIN, INT_MAX, 0, value, problem,
                     where + "item "))
            return false;
        s.items.emplace_back(pair[0].toString(), value);
    }
    // The fallback is the first item's value; the emptiness check above guarantees front() exists.
    // Duplicate values are not refused.
    if (!ReadInt(json, "default", INT_MIN, INT_MAX, s.items.front().second, s.initialItem, problem,
                 where))
        return false;
    if (std::none_of(s.items.begin(), s.items.end(),
                     [&s](const auto &item) { return item.second == s.initialItem; }))
        return problem.Fail(where + "default is none of the items");
    return ReadInt(json, "visibleItems", 1, kMaxItems, 16, s.visibleItems, problem, where);
}

// The parts of one kind; false when they are missing or out of their range.
bool ReadKindParts(const QJsonObject &json, ControlDef &s, Problem &problem,
                   const std::string &where) {
    switch (s.kind) {
    case Kind::CheckBox:
        // A missing or non-numeric "default" leaves the check box unchecked.
        s.checked = json["default"].toInt(0) != 0;
        return true;
    case Kind::Slide:
        return ReadSlide(json, s, problem, where);
    case Kind::Ring:
        return ReadRing(json, s, problem, where);
    case Kind::String:
        s.text = json["default"].toString();
        s.readOnly = json["readOnly"].toBool(false);
        if (json.contains("maxLength")) {
            int length = 0;
            if (!ReadInt(json, "maxLength", 1, kMaxTextLength, 0, length, problem, where))
                return false;
            s.maxLength = length;
        }
        s.align = json["align"].toString();
        return ReadFont(json, s.font, problem, where);
    case Kind::TextMsg:
        s.align = json["align"].toString();
        return ReadFont(json, s.font, problem, where);
    case Kind::Decoration:
        // Only the exact string "raised" raises; any other value or none gives sunken.
        s.raised = json["shadow"].toString() == "raised";
        return true;
    case Kind::Timer:
        s.enabled = json["enabled"].toBool(true);
        // "interval" is required and must lie between 0.01 and 3600 seconds.
        return ReadNumber(json, "interval", kMinInterval, kMaxInterval, s.intervalSeconds, problem,
                          where);
    case Kind::Command:
    case Kind::ListBox:
        return true;
    }
    // Reached only for a Kind value that none of the cases name.
    return false;
}

// Where a control sits and how it starts; the timer has no place.
bool ReadPlacement(const QJsonObject &json, ControlDef &s, Problem &problem,
                   const std::string &where) {
    // A timer reads no rect, colour or tooltip, so its rect stays empty.
    if (s.kind == Kind::Timer) return true;
    // Without "labelPos" the default "top" applies; anything but "left" puts the label above.
    s.labelLeft = json["labelPos"].toString("top") == "left";
    s.tooltip = json["tooltip"].toString();
    if (!ReadColor(json, s, problem, where)) return false;
    const QJsonArray rect = json["rect"].toArray();
    if (rect.size() != 4) return problem.Fail(where + "rect must be [left, top, width, height]");
    int r[4] = {};
    // Each corner and size goes through ReadInt via a one-key object, so every entry is a whole
    // number from 0 to kMaxCoordinate. Width and height may therefore be 0.
    for (int i = 0; i < 4; ++i)
        if (!ReadInt(QJsonObject{{"rect", rect[i]}}, "rect", 0, kMaxCoordinate, 0, r[i], problem,
                     where))
            return false;
    s.rect = QRect(r[0], r[1], r[2], r[3]);
    s.visible = json["visible"].toBool(true);
    s.dimmed = json["dimmed"].toBool(false);
    return true;
}

bool ReadControl(const QJsonObject &json, ControlDef &s, Problem &problem) {
    if (!json["constant"].isString() || json["constant"].toString().isEmpty())
        return problem.Fail("a control has no constant");
    s.constant = json["constant"].toString().toStdString();
    // Until the id is known the message is prefixed with the constant. The fallback 0 lies outside
    // [1, INT_MAX], so it can only mean "missing", which the next line reports.
    if (!ReadInt(json, "id", 1, INT_MAX, 0, s.id, problem, s.constant + ": ")) return false;
    if (s.id == 0) return problem.Fail(s.constant + ": id missing");
    const std::string where = "control " + std::to_string(s.id) + " (" + s.constant + "): ";
    if (!ParseKind(json["kind"].toString(), &s.kind))
        return problem.Fail(where + "kind \"" + json["kind"].toString().toStdString() +
                            "\" unknown");
    s.label = json["label"].toString().toStdString();
    s.callbackName = json["callback"].toString().toStdString();
    // The kind's parts are read before the placement, and && stops at the first failure, so only
    // one problem is ever recorded.
    return ReadKindParts(json, s, problem, where) && ReadPlacement(json, s, problem, where);
}

bool ReadPanel(const QJsonObject &json, PanelDef &panel, Problem &problem) {
    // The fallback 0 is again outside the allowed range, so the next line can tell that width or
    // height is missing.
    if (!ReadInt(json, "width", 1, kMaxCoordinate, 0, panel.width, problem, "panel ") ||
        !ReadInt(json, "height", 1, kMaxCoordinate, 0, panel.height, problem, "panel "))
        return false;
    if (panel.width == 0 || panel.height == 0) return problem.Fail("panel width or height missing");
    panel.constant = json["constant"].toString();
    panel.title = json["title"].toString();

    const QJsonArray controls = json["controls"].toArray();
    // A missing or non-array "controls" reads as empty and fails here.
    if (controls.isEmpty() || controls.size() > kMaxControls)
        return problem.Fail("the panel must have 1 to " + std::to_string(kMaxControls) +
                            " controls");
    std::set<int> ids;
    for (const QJsonValue &value : controls) {
        ControlDef s;
        // An element that is not an object reads as an empty one and fails as "a control has no
        // constant".
        if (!ReadControl(value.toObject(), s, problem)) return false;
        // insert() reports whether the id was new; a second control with the same id stops the
        // read.
        if (!ids.insert(s.id).second)
            return problem.Fail("control id " + std::to_string(s.id) + " is used twice");
        panel.controls.push_back(std::move(s));
    }

    if (json.contains("closeControl")) {
        // Of several controls with that constant, the one with the highest id.
        std::string name = json["closeControl"].toString().toStdString();
        for (const ControlDef &s : panel.controls)
            if (s.constant == name) panel.closeControl = std::max(panel.closeControl, s.id);
        // Ids are at least 1, so a closeControl still 0 after the loop means no control carries
        // that constant.
        if (!panel.closeControl) return problem.Fail("closeControl " + name + " is no control");
    }
    return true;
}

} // namespace

std::string_view KindName(Kind kind) {
    // find_if's result is dereferenced unchecked, which relies on kKindNames holding an entry for
    // every Kind.
    return std::find_if(kKindNames.begin(), kKindNames.end(),
                        [kind](const KindEntry &k) { return k.kind == kind; })
        ->name;
}

std::optional<PanelDef> ReadPanelResource(const char *resourceFile, int panelResourceId,
                                          std::string *why) {
    std::string ignored;
    // With no `why`, messages go to a local string that is thrown away, so the code below can
    // always assign.
    std::string &problem = why ? *why : ignored;
    QFile file(ResolveResource(resourceFile));
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString().toStdString();
        return std::nullopt;
    }
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // A document that parses but is not an object also lands here; its message then shows the
    // parser's no-error text and offset.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        problem = "not JSON: " + error.errorString().toStdString() + " at byte " +
                  std::to_string(error.offset);
        return std::nullopt;
    }

    QJsonObject panelJson;
    // A missing or non-array "panels" yields no candidates. The loop does not stop at a match, so
    // the last panel with that id wins.
    for (const QJsonValue &p : doc.object()["panels"].toArray())
        if (p.toObject()["id"].toInt(-1) == panelResourceId) panelJson = p.toObject();
    // A matching panel that is an empty object is reported the same as no match.
    if (panelJson.isEmpty()) {
        problem = "no panel " + std::to_string(panelResourceId);
        return std::nullopt;
    }

    PanelDef panel;
    Problem found;
    // On failure the partly filled PanelDef is dropped, so a caller gets a panel only when every
    // rule passed.
    if (!ReadPanel(panelJson, panel, found)) {
        problem = found.text;
        return std::nullopt;
    }
    return panel;
}

} // namespace ui
