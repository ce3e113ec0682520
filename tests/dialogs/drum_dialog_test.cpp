// The drum pad dialog over a real output port and recording devices.
#include "drum_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "dialog_rig.h"
#include "key_map.h"
#include "performer.h"

using namespace tastiro;
using namespace tastiro::testing;

namespace {

// The pad number is part of the object name, so pad 5's sound list is "Combo1(5)". FindControl
// ends the run when the name is missing, so callers use the pointer unchecked.
QComboBox* Sounds(Drumsing& d, int pad) {
    return FindControl<QComboBox>(d, QStringLiteral("Combo1(%1)").arg(pad));
}
QComboBox* Kits(Drumsing& d, int pad) {
    return FindControl<QComboBox>(d, QStringLiteral("Combo2(%1)").arg(pad));
}
QCheckBox* TestBox(Drumsing& d) {
    return FindControl<QCheckBox>(d, "Check1");
}
// click() runs the button's handlers before it returns, so a test can read the log and the state
// on the next line. The dialog need not be shown for this.
void ClickOk(Drumsing& d) {
    FindControl<QPushButton>(d, "OKing")->click();
}
void ClickCancel(Drumsing& d) {
    FindControl<QPushButton>(d, "cancel")->click();
}

using Events = std::vector<std::string>;

}  // namespace

// Each slot builds its own DialogRig, so the log, the port and the state start fresh in every test
// and data row. A slot ending in _data supplies the rows for the slot of the same name without the
// suffix.
class DrumDialogTest : public QObject {
    Q_OBJECT

private slots:
    void openingWithDefaults();
    void openingIsSilentAndReopensStoredDevice();
    void storedChoiceFollowsItsName();
    void listsAfterOpening();
    void choosingSoundAndKitPlaysTheTest();
    void okStoresAndKeypadPlaysIt();
    void handlersRunOnlyOnChange();
    void untickingThenCancelling();
    void failureMessages_data();
    void failureMessages();
    void everyWayOfCancelling_data();
    void everyWayOfCancelling();
    void valuesTheListsCannotShow_data();
    void valuesTheListsCannotShow();
    void testPlayOtherThanZeroTicksTheBox();
    void keyboard();
    void destroyingSendsNothing();
    void window();
    void geometry_data();
    void geometry();
    void screenshot();
};

void DrumDialogTest::openingWithDefaults() {
    DialogRig rig;
    // The port is open before the dialog is built, so the dialog's own closing of it shows up as
    // an event. Clearing the log then leaves only what the constructor does.
    rig.port.OpenDevice(0);
    rig.log.Clear();
    Drumsing dialog(rig.state, rig.port);
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        QCOMPARE(Sounds(dialog, pad)->currentText(), QStringLiteral("000:Empty"));
        QCOMPARE(Kits(dialog, pad)->currentText(), QStringLiteral("0"));
    }
    QVERIFY(!TestBox(dialog)->isChecked());
    // QCOMPARE wants both sides of one type, hence the casts on the narrow state fields here and
    // below.
    QCOMPARE(rig.state.TestPlay, uint8_t(0));
    QVERIFY(rig.log.messages.empty());
    QCOMPARE(rig.log.events, (Events{"close Synth A", "open Synth A"}));
    QCOMPARE(rig.failureMessages, 0);
}

void DrumDialogTest::openingIsSilentAndReopensStoredDevice() {
    // With the box ticked every selection of the opening plays into the
    // closed port; the stored device opens last.
    DialogRig rig;
    rig.state.TestPlay = 1;
    rig.state.DeviceIndex = 1;
    // Every pad gets a note and a kit that differ from list entry 0: pad 0 has 35 and 1, pad 9 has
    // 44 and 10. Filling the lists therefore changes each selection and would be heard if the port
    // were open.
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        rig.state.DrumNote[pad] = std::to_string(35 + pad);
        rig.state.DrumKit[pad] = pad + 1;
    }
    rig.port.OpenDevice(0);
    rig.log.Clear();
    Drumsing dialog(rig.state, rig.port);
    QVERIFY(rig.log.messages.empty());
    QCOMPARE(rig.log.events, (Events{"close Synth A", "open Synth B"}));
    QVERIFY(TestBox(dialog)->isChecked());
    // The last test sound of the opening is pad 9's.
    rig.log.Clear();
    // Pad 0 was stored as 35, so 36 is a real change and runs the handler.
    Sounds(dialog, 0)->setCurrentIndex(36);
    // First comes the release of note 44 (35 + 9), a note-on with velocity 0. Then kit 1, stored
    // for pad 0, is selected, and note 36 sounds at velocity 127.
    QCOMPARE(rig.log.Bytes(), (std::vector<Bytes>{{0x99, 44, 0}, {0xC9, 1}, {0x99, 36, 127}}));
}

// Opening, OK and Cancel all open the device of the stored name, wherever
// the list has it, and the stored number follows.
void DrumDialogTest::storedChoiceFollowsItsName() {
    DialogRig rig({"Synth A", "Synth B", "Synth C"});
    // Number and name disagree on purpose: 0 is "Synth A" while the name says "Synth C". The name
    // wins, and the number becomes 2.
    rig.state.DeviceIndex = 0;
    rig.state.DeviceName = "Synth C";
    {
        Drumsing dialog(rig.state, rig.port);
        // Nothing was open yet, so no close comes before this first open.
        QCOMPARE(rig.log.events, (Events{"open Synth C"}));
        QCOMPARE(rig.state.DeviceIndex, int16_t(2));
        ClickOk(dialog);
        QCOMPARE(rig.log.events, (Events{"open Synth C", "close Synth C", "open Synth C"}));
        QCOMPARE(rig.state.DeviceIndex, int16_t(2));
    }
    // Only the name changes here. The number still says 2 from the first dialog, and opening must
    // bring it to 0.
    rig.state.DeviceName = "Synth A";
    rig.log.Clear();
    Drumsing dialog(rig.state, rig.port);
    ClickCancel(dialog);
    // The first pair is the constructor leaving "Synth C", which the earlier dialog left open. The
    // second pair is Cancel closing and reopening the stored device, although it is the same one.
    QCOMPARE(rig.log.events,
             (Events{"close Synth C", "open Synth A", "close Synth A", "open Synth A"}));
    QCOMPARE(rig.state.DeviceIndex, int16_t(0));
    QCOMPARE(rig.state.DeviceName, std::string("Synth A"));
    QCOMPARE(rig.failureMessages, 0);
}

void DrumDialogTest::listsAfterOpening() {
    DialogRig rig;
    // Two dialogs live at once, and the one built second must still have exactly 128 entries in
    // each list, neither doubled nor missing.
    Drumsing again(rig.state, rig.port);
    Drumsing dialog(rig.state, rig.port);
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        QCOMPARE(Sounds(dialog, pad)->count(), 128);
        QCOMPARE(Kits(dialog, pad)->count(), 128);
        QVERIFY(!Sounds(dialog, pad)->isEditable());
        QVERIFY(!Kits(dialog, pad)->isEditable());
        for (int k = 0; k < 128; ++k) {
            QCOMPARE(Sounds(dialog, pad)->itemText(k), Sounds(dialog, 0)->itemText(k));
            // Kit entries are bare numbers without leading zeros, unlike the sound entries such as
            // "038:Snare".
            QCOMPARE(Kits(dialog, pad)->itemText(k), QString::number(k));
        }
    }
    QCOMPARE(Sounds(dialog, 7)->itemText(38), QStringLiteral("038:Snare"));
}

void DrumDialogTest::choosingSoundAndKitPlaysTheTest() {
    DialogRig rig;
    rig.state.TestPlay = 1;
    rig.state.DrumKit[5] = 25;
    // Pad 9's note is the last one the opening selects, so 42 (0x2A) is what the first choice
    // below has to release.
    rig.state.DrumNote[9] = "42";
    rig.state.Velocity = 100;
    Drumsing dialog(rig.state, rig.port);
    rig.log.Clear();
    // The test sound uses the pad's stored kit 25 (0x19) and the state's velocity 100, with the
    // newly chosen note 38 (0x26).
    Sounds(dialog, 5)->setCurrentIndex(38);
    QCOMPARE(Sounds(dialog, 5)->currentText(), QStringLiteral("038:Snare"));
    QCOMPARE(rig.ReceivedBy("Synth A"),
             (std::vector<Bytes>{{0x99, 0x2A, 0x00}, {0xC9, 0x19}, {0x99, 0x26, 100}}));
    rig.log.Clear();
    // A new kit plays the pad's current sound again: note 38 is released, kit 26 (0x1A) is
    // selected and 38 sounds once more. The release must come before the program change.
    Kits(dialog, 5)->setCurrentIndex(26);
    QCOMPARE(rig.log.Bytes(),
             (std::vector<Bytes>{{0x99, 0x26, 0x00}, {0xC9, 0x1A}, {0x99, 0x26, 100}}));
}

void DrumDialogTest::okStoresAndKeypadPlaysIt() {
    DialogRig rig;
    rig.state.TestPlay = 1;
    {
        Drumsing dialog(rig.state, rig.port);
        // The kit is chosen before the sound, so note 38 is the one still ringing when OK is
        // clicked.
        Kits(dialog, 5)->setCurrentIndex(26);
        Sounds(dialog, 5)->setCurrentIndex(38);
        rig.log.Clear();
        ClickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Closing the device released the test sound that still rang.
        QCOMPARE(rig.log.Bytes(), (std::vector<Bytes>{{0x99, 38, 0}}));
        QCOMPARE(rig.log.events, (Events{"close Synth A", "open Synth A"}));
    }
    // The note is stored as the entry's number in text without leading zeros, not as "038:Snare",
    // while the kit is stored as an integer. Pad 4 was not touched and keeps "0".
    QCOMPARE(rig.state.DrumNote[5], std::string("38"));
    QCOMPARE(rig.state.DrumKit[5], 26);
    QCOMPARE(rig.state.DrumNote[4], std::string("0"));

    {
        Drumsing again(rig.state, rig.port);
        QCOMPARE(Sounds(again, 5)->currentIndex(), 38);
        QCOMPARE(Kits(again, 5)->currentIndex(), 26);
    }
    // The second dialog also used the port, so the log is cleared to leave only the performer's
    // messages.
    rig.log.Clear();
    RecordingView view;
    Performer performer(rig.state, rig.port, view);
    performer.KeyDown(vk::Numpad0 + 5);
    performer.KeyUp(vk::Numpad0 + 5);
    // The performer reads the values OK stored. Its key press selects the kit and starts the note
    // without releasing an earlier one first, and the key's release ends the note.
    QCOMPARE(rig.log.Bytes(), (std::vector<Bytes>{{0xC9, 26}, {0x99, 38, 127}, {0x99, 38, 0}}));
}

void DrumDialogTest::handlersRunOnlyOnChange() {
    DialogRig rig;
    rig.state.TestPlay = 1;
    Drumsing dialog(rig.state, rig.port);
    rig.log.Clear();
    // These three calls set what the controls already hold: entry 0 in both lists and a ticked
    // box. Qt emits no change signal for that, and with test playback on a handler that ran anyway
    // would send messages.
    Sounds(dialog, 3)->setCurrentIndex(0);
    Kits(dialog, 3)->setCurrentIndex(0);
    TestBox(dialog)->setChecked(true);
    QVERIFY(rig.log.messages.empty());
}

void DrumDialogTest::untickingThenCancelling() {
    DialogRig rig;
    rig.state.TestPlay = 1;
    {
        Drumsing dialog(rig.state, rig.port);
        Sounds(dialog, 2)->setCurrentIndex(40);
        rig.log.Clear();
        TestBox(dialog)->setChecked(false);
        // The box writes to the state at once, without waiting for OK, and unticking it also
        // releases the ringing note 40.
        QCOMPARE(rig.state.TestPlay, uint8_t(0));
        QCOMPARE(rig.log.Bytes(), (std::vector<Bytes>{{0x99, 40, 0}}));
        rig.log.Clear();
        Sounds(dialog, 2)->setCurrentIndex(41);
        QVERIFY(rig.log.messages.empty());
        ClickCancel(dialog);
    }
    QCOMPARE(rig.state.TestPlay, uint8_t(0));
    // Cancel drops the chosen sounds but does not bring the tick back: the note is still "0" and
    // TestPlay stays 0.
    QCOMPARE(rig.state.DrumNote[2], std::string("0"));
    Drumsing again(rig.state, rig.port);
    QVERIFY(!TestBox(again)->isChecked());
}

void DrumDialogTest::failureMessages_data() {
    QTest::addColumn<int>("closing");  // 0 OK, 1 cancel
    QTest::newRow("OK") << 0;
    QTest::newRow("cancel") << 1;
}

void DrumDialogTest::failureMessages() {
    QFETCH(int, closing);
    // The only device is also in the list of those that fail to open, so every attempt to open it
    // produces one message.
    DialogRig rig({"Synth A"}, {"Synth A"});
    Drumsing dialog(rig.state, rig.port);
    QCOMPARE(rig.failureMessages, 1);
    closing == 0 ? ClickOk(dialog) : ClickCancel(dialog);
    // Opening the dialog counts the first failure. OK and Cancel both reopen the device, which
    // counts the second.
    QCOMPARE(rig.failureMessages, 2);
    QVERIFY(!dialog.isVisible());
}

void DrumDialogTest::everyWayOfCancelling_data() {
    AddCancelWayRows();
}

void DrumDialogTest::everyWayOfCancelling() {
    QFETCH(CancelWay, way);
    DialogRig rig;
    rig.state.TestPlay = 1;
    Drumsing dialog(rig.state, rig.port);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Sounds(dialog, 8)->setCurrentIndex(38);
    // Cleared after the choice, so the test sound's own messages are gone and only its release can
    // appear below.
    rig.log.Clear();
    CancelBy(dialog, way, [&] { ClickCancel(dialog); });
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The test sound ends with the device's closing, then the stored device opens.
    QCOMPARE(rig.log.Bytes(), (std::vector<Bytes>{{0x99, 38, 0}}));
    QCOMPARE(rig.log.events, (Events{"close Synth A", "open Synth A"}));
    QCOMPARE(rig.state.DrumNote[8], std::string("0"));
}

void DrumDialogTest::valuesTheListsCannotShow_data() {
    QTest::addColumn<QString>("drumNote");
    QTest::addColumn<int>("drumKit");
    // Each note text has no matching sound entry, be it out of range or not a plain number. The
    // kits lie outside 0 to 127 except in the last row, where 1 can be shown although the note
    // "38x" cannot.
    QTest::newRow("128 and 128") << "128" << 128;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("not a number") << "snare" << 100000;
    QTest::newRow("empty") << "" << -100000;
    QTest::newRow("trailing text") << "38x" << 1;
}

void DrumDialogTest::valuesTheListsCannotShow() {
    QFETCH(QString, drumNote);
    QFETCH(int, drumKit);
    DialogRig rig;
    rig.state.DrumNote[6] = drumNote.toStdString();
    rig.state.DrumKit[6] = drumKit;
    Drumsing dialog(rig.state, rig.port);
    // Index -1 is Qt's "nothing selected".
    QCOMPARE(Sounds(dialog, 6)->currentIndex(), -1);
    const bool kitShown = drumKit >= 0 && drumKit <= 127;
    QCOMPARE(Kits(dialog, 6)->currentIndex(), kitShown ? drumKit : -1);
    // A change on another pad shows that OK does store choices, while pad 6's values come back
    // exactly as they were, "38x" included. A list without a selection must not overwrite the
    // state.
    Sounds(dialog, 1)->setCurrentIndex(50);
    ClickOk(dialog);
    QCOMPARE(rig.state.DrumNote[6], drumNote.toStdString());
    QCOMPARE(rig.state.DrumKit[6], drumKit);
    QCOMPARE(rig.state.DrumNote[1], std::string("50"));
}

void DrumDialogTest::testPlayOtherThanZeroTicksTheBox() {
    DialogRig rig;
    // Any value but 0 counts as on, not just 1.
    rig.state.TestPlay = 7;
    Drumsing dialog(rig.state, rig.port);
    QVERIFY(TestBox(dialog)->isChecked());
}

void DrumDialogTest::keyboard() {
    DialogRig rig;
    rig.state.TestPlay = 1;
    Drumsing dialog(rig.state, rig.port);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Tab order follows the keypad: pad 7's lists come first.
    QCOMPARE(QApplication::focusWidget(), Sounds(dialog, 7));
    QCOMPARE(Sounds(dialog, 7)->nextInFocusChain(), Kits(dialog, 7));
    QCOMPARE(Kits(dialog, 7)->nextInFocusChain(), Sounds(dialog, 8));
    rig.log.Clear();
    QTest::keyClick(Sounds(dialog, 7), Qt::Key_Down);
    // Down moves pad 7 from entry 0 to 1. Note 0, left by the opening, is released before kit 0
    // and note 1 are sent.
    QCOMPARE(rig.log.Bytes(), (std::vector<Bytes>{{0x99, 0, 0}, {0xC9, 0}, {0x99, 1, 127}}));
    QTest::keyClick(TestBox(dialog), Qt::Key_Space);
    QCOMPARE(rig.state.TestPlay, uint8_t(0));
    // Enter on the keypad must accept the dialog like OK, storing pad 7's new note.
    QTest::keyClick(&dialog, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(rig.state.DrumNote[7], std::string("1"));
}

void DrumDialogTest::destroyingSendsNothing() {
    QVERIFY(DestroyingSendsNothing<Drumsing>());
}

void DrumDialogTest::window() {
    DialogRig rig;
    Drumsing dialog(rig.state, rig.port);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("テンキーの割り当て"));
    QCOMPARE(dialog.size(), QSize(541, 171));
    QVERIFY(IsFixedModalToolWindow(dialog));
    // Pad 4 stands for all pads here. Sizes are in points, and the lists, the check box and the
    // two kinds of label are covered separately.
    const struct {
        QWidget* control;
        double points;
    } fonts[] = {{Sounds(dialog, 4), 8.25},
                 {Kits(dialog, 4), 8.25},
                 {TestBox(dialog), 8.25},
                 {FindControl<QLabel>(dialog, "Label1(4)"), 12},
                 {FindControl<QLabel>(dialog, "Label2(4)"), 6}};
    for (const auto& f : fonts) {
        // families() returns the family that was asked for, not the one found on the system, so
        // this holds where the font is not installed.
        QCOMPARE(f.control->font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
        QCOMPARE(f.control->font().pointSizeF(), f.points);
    }
}

void DrumDialogTest::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("pixels");
    QTest::addColumn<QString>("caption");
    // The pads are listed as they lie on the keypad, top row first. Columns are not quite even
    // (the kit label is at x 312 for pad 8 but 320 for pad 5), so positions are written out
    // instead of computed.
    const struct {
        int pad;
        QPoint digitLabel, kitLabel, soundList, kitList;
    } pads[] = {
        {7, {80, 0}, {144, 0}, {8, 16}, {144, 16}},
        {8, {264, 0}, {312, 0}, {184, 16}, {320, 16}},
        {9, {424, 0}, {496, 0}, {360, 16}, {496, 16}},
        {4, {80, 40}, {144, 40}, {8, 56}, {144, 56}},
        {5, {264, 40}, {320, 40}, {184, 56}, {320, 56}},
        {6, {424, 40}, {496, 40}, {360, 56}, {496, 56}},
        {1, {72, 80}, {144, 80}, {8, 96}, {144, 96}},
        {2, {264, 80}, {320, 80}, {184, 96}, {320, 96}},
        {3, {424, 80}, {496, 80}, {360, 96}, {496, 96}},
        {0, {72, 120}, {144, 120}, {8, 136}, {144, 136}},
    };
    for (const auto& p : pads) {
        // The row's name is also the control's object name, such as "Label1(7)". Ten pads with
        // four controls each and the three single controls make 43 rows.
        auto row = [&](const char* array, QPoint at, QSize size, const QString& caption) {
            const QString name = QStringLiteral("%1(%2)").arg(array).arg(p.pad);
            QTest::newRow(qPrintable(name)) << name << QRect(at, size) << caption;
        };
        row("Label1", p.digitLabel, {17, 25}, QString::number(p.pad));
        row("Label2", p.kitLabel, {41, 17}, QStringLiteral("ドラムセット"));
        // The lists get an empty caption that is never compared, since geometry() checks the text
        // of labels and buttons only.
        row("Combo1", p.soundList, {137, 19}, QString());
        row("Combo2", p.kitList, {41, 19}, QString());
    }
    QTest::newRow("Check1") << "Check1" << QRect(200, 128, 73, 25) << "テスト再生";
    QTest::newRow("OKing") << "OKing" << QRect(296, 128, 105, 33) << "OK";
    QTest::newRow("cancel") << "cancel" << QRect(416, 128, 105, 33) << "キャンセル";
}

void DrumDialogTest::geometry() {
    QFETCH(QString, name);
    QFETCH(QRect, pixels);
    QFETCH(QString, caption);
    DialogRig rig;
    Drumsing dialog(rig.state, rig.port);
    QWidget* control = FindControl<QWidget>(dialog, name);
    // geometry() is relative to the parent, so the expected pixels hold only for direct children
    // of the dialog.
    QCOMPARE(control->parentWidget(), &dialog);
    QCOMPARE(control->geometry(), pixels);
    if (auto* label = qobject_cast<QLabel*>(control)) QCOMPARE(label->text(), caption);
    // QAbstractButton covers both the check box and the push buttons.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) QCOMPARE(button->text(), caption);
}

void DrumDialogTest::screenshot() {
    DialogRig rig;
    // A stored choice on pad 5 makes one pad in the picture differ from the defaults.
    rig.state.DrumNote[5] = "38";
    rig.state.DrumKit[5] = 26;
    Drumsing dialog(rig.state, rig.port);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QString path = SaveScreenshot(dialog, "drum_dialog.png");
    // The file is read back. One that is missing or unreadable gives a null image of size 0 by 0,
    // which fails here with the path shown.
    QVERIFY2(QImage(path).size() == dialog.size(), qPrintable(path));
}

// Widgets need the QApplication that this macro creates.
QTEST_MAIN(DrumDialogTest)
#include "drum_dialog_test.moc"
