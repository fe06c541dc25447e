// The edition's texts for every key the editor window looks up, read from the
// build's copy of resources/ under both identifiers of the edition.
#include "editor/StringTable.h"
#include "editor/WindowStringKeys.h"

#include "editor/ProductDefines.h"

#include <gtest/gtest.h>

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <algorithm>
#include <string>

namespace {

const char* const kIdentifiers[] = {kOrcadaLRBundleID, kOrcadaPSBundleID};

struct Tables {
    StringTable strings;
    StringTable localizable;
    const StringTable& of(const WindowStringKey& k) const {
        return QLatin1String(k.table) == StringTable::kLocalizable ? localizable : strings;
    }
};

Tables Load(const char* id) {
    Tables t;
    QString error;
    t.strings = StringTable::forEdition(QString::fromLatin1(id), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    t.localizable = StringTable::forEdition(QString::fromLatin1(id), StringTable::kLocalizable, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return t;
}

int WordCount(const QString& s) { return static_cast<int>(s.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()); }

}  // namespace

// Every key is present in its table with a text of its own: not empty, not the key.
TEST(WindowStrings, EveryKeyHasItsText) {
    for (const char* id : kIdentifiers) {
        SCOPED_TRACE(id);
        const Tables t = Load(id);
        ASSERT_GT(t.strings.size(), 0);
        for (const WindowStringKey& k : kWindowStringKeys) {
            SCOPED_TRACE(k.key);
            const QString key = QString::fromLatin1(k.key);
            const StringTable& table = t.of(k);
            EXPECT_TRUE(table.contains(key));
            const QString text = table.text(key);
            EXPECT_FALSE(text.trimmed().isEmpty());
            EXPECT_NE(text, key);
            EXPECT_FALSE(text.startsWith(QStringLiteral("IDS_")) || text.startsWith(QStringLiteral("IDD_")))
                << text.toStdString();
        }
    }
}

// The list itself names each key once per table.
TEST(WindowStrings, KeysAreListedOnce) {
    QSet<QString> seen;
    for (const WindowStringKey& k : kWindowStringKeys) {
        const QString name = QString::fromLatin1(k.table) + QLatin1Char('/') + QString::fromLatin1(k.key);
        EXPECT_FALSE(seen.contains(name)) << name.toStdString();
        seen.insert(name);
    }
    EXPECT_EQ(static_cast<std::size_t>(seen.size()), kWindowStringKeyCount);
}

// A format carries exactly the numbered placeholders %1 .. %n, each once, and no
// other placeholder form; the other texts carry none, so a name put through
// QString::arg() can never be taken for one.
TEST(WindowStrings, PlaceholdersAsDeclared) {
    const QRegularExpression numbered(QStringLiteral("%(\\d+)"));
    const QRegularExpression foreign(QStringLiteral("%[@sdif]|%l[du]|\\{\\d*\\}"));
    const Tables t = Load(kOrcadaLRBundleID);
    for (const WindowStringKey& k : kWindowStringKeys) {
        SCOPED_TRACE(k.key);
        const QString text = t.of(k).text(QString::fromLatin1(k.key));
        QList<int> found;
        for (auto it = numbered.globalMatch(text); it.hasNext();) found << it.next().captured(1).toInt();
        std::sort(found.begin(), found.end());
        QList<int> expected;
        for (int i = 1; i <= k.placeholders; ++i) expected << i;
        EXPECT_EQ(found, expected) << text.toStdString();
        EXPECT_FALSE(foreign.match(text).hasMatch()) << text.toStdString();
    }
    // The assign sheet's status takes the preset's name.
    const QString status = t.strings.text(QStringLiteral("IDS_ASSIGN_PRESET_STATUS")).arg(QStringLiteral("Portrait"));
    EXPECT_TRUE(status.contains(QStringLiteral("Portrait"))) << status.toStdString();
    EXPECT_FALSE(status.contains(QLatin1Char('%')));
    // The counter puts the current number before the count.
    const QString counter = t.strings.text(QStringLiteral("IDS_FILECOUNTER")).arg(2).arg(7);
    EXPECT_LT(counter.indexOf(QLatin1Char('2')), counter.indexOf(QLatin1Char('7'))) << counter.toStdString();
    // A dropped file's line names the file before the reason.
    const QString dropped = t.strings.text(QStringLiteral("IDS_FILE_DROPPED"))
                                .arg(QStringLiteral("IMG_0001.JPG"), QStringLiteral("not an image"));
    EXPECT_LT(dropped.indexOf(QStringLiteral("IMG_0001.JPG")), dropped.indexOf(QStringLiteral("not an image")))
        << dropped.toStdString();
}

// Labels and items are a few words without a closing full stop; a tooltip is one
// sentence: a capital first, a full stop last and none in between.
TEST(WindowStrings, LabelsShortTooltipsOneSentence) {
    const Tables t = Load(kOrcadaLRBundleID);
    for (const WindowStringKey& k : kWindowStringKeys) {
        SCOPED_TRACE(k.key);
        const QString text = t.of(k).text(QString::fromLatin1(k.key));
        switch (k.kind) {
        case WindowStringKey::Label:
        case WindowStringKey::Item:
            EXPECT_LE(WordCount(text), 4) << text.toStdString();
            EXPECT_FALSE(text.endsWith(QLatin1Char('.'))) << text.toStdString();
            break;
        case WindowStringKey::Tooltip:
            EXPECT_TRUE(text.front().isUpper()) << text.toStdString();
            EXPECT_TRUE(text.endsWith(QLatin1Char('.'))) << text.toStdString();
            EXPECT_EQ(text.count(QLatin1Char('.')), 1) << text.toStdString();
            EXPECT_GE(WordCount(text), 4) << text.toStdString();
            break;
        case WindowStringKey::Title:
        case WindowStringKey::Message:
            EXPECT_TRUE(text.front().isUpper()) << text.toStdString();
            break;
        case WindowStringKey::Suffix:
            // Put right after the product name, so it opens with its own
            // punctuation (the tables trim a leading space away), and ends a
            // sentence.
            EXPECT_TRUE(text.front().isPunct()) << text.toStdString();
            EXPECT_TRUE(text.endsWith(QLatin1Char('.'))) << text.toStdString();
            EXPECT_GE(WordCount(text), 4) << text.toStdString();
            break;
        }
    }
}

// The two identifiers read the same tables, and the two labels of the skin-tone
// row differ, so the window shows which of them it chose.
TEST(WindowStrings, EditionTextsAgree) {
    const Tables lr = Load(kOrcadaLRBundleID);
    const Tables ps = Load(kOrcadaPSBundleID);
    for (const WindowStringKey& k : kWindowStringKeys) {
        const QString key = QString::fromLatin1(k.key);
        EXPECT_EQ(lr.of(k).text(key), ps.of(k).text(key)) << k.key;
    }
    EXPECT_NE(lr.strings.text(QStringLiteral("IDS_INFRARED")), lr.strings.text(QStringLiteral("IDS_SKIN_TONE")));
    // The processing text is looked up in "Localizable" only.
    EXPECT_FALSE(lr.strings.contains(QStringLiteral("Please Wait...")));
    // The page captions are fixed texts, not keys of the table.
    EXPECT_FALSE(lr.strings.contains(QStringLiteral("Orcada I")));
}

// A table name is a resource name: one that would leave the edition folder, or a
// table the edition lacks, gives an empty table (keys show as themselves) and a
// message naming the table.
TEST(WindowStrings, UnknownTables) {
    for (const char* table : {"NoSuchTable", "../orcada/stringtable", ""}) {
        SCOPED_TRACE(table);
        QString error;
        const StringTable t =
            StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID), QString::fromLatin1(table), &error);
        EXPECT_EQ(t.size(), 0);
        EXPECT_EQ(t.text(QStringLiteral("IDS_STRENGTH")), QStringLiteral("IDS_STRENGTH"));
        EXPECT_TRUE(error.contains(QString::fromLatin1(table))) << error.toStdString();
    }
    QString error;
    const StringTable none = StringTable::forEdition(QStringLiteral("com.example.other"), &error);
    EXPECT_EQ(none.size(), 0);
    EXPECT_FALSE(error.isEmpty());
}
