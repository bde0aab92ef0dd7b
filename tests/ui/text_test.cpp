// The shared text rules (platform/text.h): ASCII case whatever the locale, the
// UTF-8 check and the reading of Windows-1252 names, held to what the toolkit's
// own codecs say.
#include "platform/platform.h"
#include "platform/text.h"

#include <QByteArray>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(Text, CaseIsAsciiOnly) {
    struct Case {
        const char *a, *b;
        bool same;
    };
    for (const Case &c : {Case{"inst0", "INST0", true}, Case{"ORVA_ZTX880Q", "orva_ztx880q", true},
                          Case{"", "", true}, Case{"abc", "abcd", false},
                          Case{"\xC3\xA4", "\xC3\x84", false}, // a-umlaut is no ASCII letter
                          Case{"@[`{", "@[`{", true}, Case{"@", "`", false}}) {
        EXPECT_EQ(EqualIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(StrICmp(c.a, c.b) == 0, c.same) << c.a << " / " << c.b;
    }
}

// In a Turkish locale the C library lowers 'I' to a dotless i: a device
// description, a control's name or a command keyword must match all the same.
TEST(Text, CaseDoesNotFollowTheLocale) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    if (!std::setlocale(LC_CTYPE, "tr_TR.ISO-8859-9") && !std::setlocale(LC_CTYPE, "tr_TR.UTF-8") &&
        !std::setlocale(LC_CTYPE, "tr_TR"))
        GTEST_SKIP() << "no Turkish locale installed on this machine";
    const bool same = EqualIgnoringCase("INST0", "inst0") && StrICmp("DIVIDER", "divider") == 0;
    std::setlocale(LC_CTYPE, before.c_str());
    EXPECT_TRUE(same);
}

bool QtReadsAsUtf8(const std::string &bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(QByteArray::fromStdString(bytes));
    return !utf8.hasError() && text.size() >= 0;
}

TEST(Text, Utf8CheckAgreesWithTheToolkit) {
    for (const std::string bytes :
         {"", "plain", "Caf\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBE", "\xEF\xBB\xBF",
          "Caf\xE9", "\xC3", "\xC3(", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80",
          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\x80", "a\xF0\x9F\x98"})
        EXPECT_EQ(IsUtf8(bytes), QtReadsAsUtf8(bytes)) << QByteArray::fromStdString(bytes).toHex().constData();
}

// A name in UTF-8 is kept byte for byte; any other is read as the toolkit's
// Windows-1252 codec reads it, byte by byte (the five unassigned bytes too).
TEST(Text, NamesReadAsTheToolkitReadsThem) {
    EXPECT_EQ(NameAsUtf8("Caf\xC3\xA9 10 \xE2\x82\xAC/s"), "Caf\xC3\xA9 10 \xE2\x82\xAC/s");
    EXPECT_EQ(NameAsUtf8("Caf\xE9 10 \x80/s"), "Caf\xC3\xA9 10 \xE2\x82\xAC/s");
    QStringDecoder windows1252("windows-1252");
    if (!windows1252.isValid()) GTEST_SKIP() << "the toolkit has no Windows-1252 codec here";
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string bytes = "x" + std::string(1, static_cast<char>(b));
        EXPECT_EQ(NameAsUtf8(bytes),
                  QString(windows1252.decode(QByteArray::fromStdString(bytes))).toStdString())
            << std::hex << b;
    }
}

} // namespace
