// The two name tables: 128 entries each, numbered by position, spelled as
// the program shows them.
#include <QTest>
#include <cstring>
#include <string>

#include "drum_sound_names.h"
#include "instrument_names.h"

using tastiro::DrumSoundNames;
using tastiro::InstrumentNames;
using tastiro::NameTable;

// The first test checks the form of every entry in both tables, the second the exact spelling of
// chosen ones, and the third which drum positions have no name.
class NameTablesTest : public QObject {
    Q_OBJECT

private slots:
    void everyEntryStartsWithItsPosition_data();
    void everyEntryStartsWithItsPosition();
    void textsAsShown_data();
    void textsAsShown();
    void emptyDrumPositions();
};

void NameTablesTest::everyEntryStartsWithItsPosition_data() {
    // Rows carry the table's address, so both tables go through the same test without being
    // copied.
    QTest::addColumn<const NameTable*>("table");
    QTest::addColumn<char>("separator");
    // The separator is the one difference in form: "000 Acoustic Piano" against "000:Empty".
    QTest::newRow("instruments") << &InstrumentNames << ' ';
    QTest::newRow("drum sounds") << &DrumSoundNames << ':';
}

void NameTablesTest::everyEntryStartsWithItsPosition() {
    QFETCH(const NameTable*, table);
    QFETCH(char, separator);
    QCOMPARE(table->size(), 128u);
    for (std::size_t k = 0; k < table->size(); ++k) {
        const std::string text = (*table)[k];
        // Width 3, base 10, filled with zeros: position 7 gives "007".
        const std::string number = QStringLiteral("%1").arg(k, 3, 10, QChar('0')).toStdString();
        // This must come before the checks below, which read characters 3 and 4. It also requires
        // at least one character of name after the separator.
        QVERIFY2(text.size() > 4, text.c_str());
        QCOMPARE(text.substr(0, 3), number);
        QCOMPARE(text[3], separator);
        QVERIFY2(text[4] != ' ', text.c_str());
    }
}

void NameTablesTest::textsAsShown_data() {
    QTest::addColumn<const NameTable*>("table");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    // Spellings are compared to the letter, so "Closed Hi - Hat" at 42 and "Open Hi-Hat" at 46
    // both count as they stand. Positions 12, 13, 84 and 85 sit on both edges of the named drum
    // range.
    const struct {
        const NameTable* table;
        int position;
        const char* text;
    } cases[] = {
        {&InstrumentNames, 0, "000 Acoustic Piano"}, {&InstrumentNames, 3, "003 Honkey-tonk"},
        {&InstrumentNames, 13, "013 Xylophon"},      {&InstrumentNames, 26, "026 Jazz Guitart"},
        {&InstrumentNames, 40, "040 Violin"},        {&InstrumentNames, 86, "086 5th Saw Wave"},
        {&InstrumentNames, 87, "087 Bass&Lead"},     {&InstrumentNames, 127, "127 Gunshout"},
        {&DrumSoundNames, 0, "000:Empty"},           {&DrumSoundNames, 12, "012:Empty"},
        {&DrumSoundNames, 13, "013:Surdo Mute"},     {&DrumSoundNames, 20, "020:Click Noize"},
        {&DrumSoundNames, 38, "038:Snare"},          {&DrumSoundNames, 42, "042:Closed Hi - Hat"},
        {&DrumSoundNames, 44, "044:Pedal Hi - Hat"}, {&DrumSoundNames, 46, "046:Open Hi-Hat"},
        {&DrumSoundNames, 84, "084:Bell Tree"},      {&DrumSoundNames, 85, "085:Empty"},
        {&DrumSoundNames, 127, "127:Empty"},
    };
    for (const auto& c : cases)
        QTest::newRow(c.text) << c.table << c.position << QString::fromUtf8(c.text);
}

void NameTablesTest::textsAsShown() {
    QFETCH(const NameTable*, table);
    QFETCH(int, position);
    QFETCH(QString, text);
    QCOMPARE(QString::fromUtf8((*table)[position]), text);
}

void NameTablesTest::emptyDrumPositions() {
    for (std::size_t k = 0; k < DrumSoundNames.size(); ++k) {
        // Skipping the three digits leaves the separator and the name, so "012:Empty" becomes
        // ":Empty". The whole rest must match.
        const bool empty = std::strcmp(DrumSoundNames[k] + 3, ":Empty") == 0;
        // Named sounds fill exactly positions 13 to 84. An empty entry inside that range fails as
        // surely as a named one outside it.
        QCOMPARE(empty, k <= 12 || k >= 85);
    }
}

// The tests only read text, so no application object is created.
QTEST_APPLESS_MAIN(NameTablesTest)
#include "name_tables_test.moc"
