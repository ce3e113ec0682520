// The settings dialog over a real output port and recording devices.
#include "config_dialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <memory>

#include "dialog_rig.h"
#include "short_message.h"

using namespace tastiro;
using namespace tastiro::testing;

namespace {

// Combo2 holds the instruments and Combo1 the devices, so the numbers do not follow the order on
// the window.
QComboBox* Instruments(Config& d) {
    return FindControl<QComboBox>(d, "Combo2");
}
QComboBox* Devices(Config& d) {
    return FindControl<QComboBox>(d, "Combo1");
}
// Slider1 is the velocity, Slider2 the pitch of the test note and Slider3 the shift in whole
// octaves, from -3 to 3.
QSlider* Slider(Config& d, const char* name) {
    return FindControl<QSlider>(d, name);
}
QCheckBox* TestBox(Config& d) {
    return FindControl<QCheckBox>(d, "Check1");
}
// click() runs the button's handlers before it returns, so a test can look at the result, the
// state and the log right after it.
void ClickOk(Config& d) {
    FindControl<QPushButton>(d, "Command1")->click();
}
void ClickCancel(Config& d) {
    FindControl<QPushButton>(d, "Command2")->click();
}

// Note-off for note 70, the pitch Slider2 starts at. The dialog sends it even where no test note
// has sounded, so it turns up in many of the expected logs.
const Bytes kOff70{0x80, 70, 0};

}  // namespace

// Qt Test runs each private slot as a test, but a slot named after a test with _data added fills
// that test's rows first. Tests build their own rig, so state, port and log do not carry over, and
// they often clear the log once the dialog is built to see just what the next action causes.
class ConfigDialogTest : public QObject {
    Q_OBJECT

private slots:
    void openingIsSilentAndReopensStoredDevice();
    void cancelUntouchedSendsOneNoteOff();
    void choosingAnInstrumentPlaysTheTestNote();
    void slidersAloneSendNothing();
    void handlersRunOnlyOnChange();
    void testPlayBox();
    void okStoresTheControls();
    void okLeavesNoTestNoteSounding();
    void octaveSliderForStoredShift_data();
    void octaveSliderForStoredShift();
    void deviceAtOpening_data();
    void deviceAtOpening();
    void storedChoiceAtOpening_data();
    void storedChoiceAtOpening();
    // Shares the Cancel test's rows, because OK without a pick must leave the same number and name
    // behind as Cancel does.
    void okWithoutAPickKeepsTheStoredChoice_data() { storedChoiceAtOpening_data(); }
    void okWithoutAPickKeepsTheStoredChoice();
    void okStoresTheNameOfTheChosenPosition();
    void aChosenDeviceStaysChosenWhenTheListChanges();
    void choosingAFailingDevice();
    void cancelReturnsToStoredDevice();
    void cancelWarnsWhenStoredDeviceFails();
    void everyWayOfCancelling_data();
    void everyWayOfCancelling();
    void noDeviceAtAll();
    void instrumentTheListCannotShow_data();
    void instrumentTheListCannotShow();
    void keyboard();
    void enterOnFocusedCancelCancels();
    void enterThatTakesAListEntryDoesNotConfirm();
    void destroyingSendsNothing();
    void window();
    void geometry_data();
    void geometry();
    void screenshot();
    void deviceListShowsWholeNames_data();
    void deviceListShowsWholeNames();
};

// The port already has Synth B open before the dialog exists, so the opening has to let it go and
// take it again. The log is cleared in between to leave out the first open.
void ConfigDialogTest::openingIsSilentAndReopensStoredDevice() {
    DialogRig rig;
    rig.state.DeviceIndex = 1;
    rig.port.OpenDevice(1);
    rig.log.Clear();
    Config dialog(rig.state, rig.port);
    // The instrument list's selection played its test note into the closed port.
    QVERIFY(rig.log.messages.empty());
    // The close comes first; a device that allows one user at a time could not be opened again
    // while still held.
    QCOMPARE(rig.log.events, (std::vector<std::string>{"close Synth B", "open Synth B"}));
    QCOMPARE(rig.failureMessages, 0);
    // One entry for each MIDI program, 0 to 127, so the position in the list is the program
    // number.
    QCOMPARE(Instruments(dialog)->count(), 128);
    QCOMPARE(Instruments(dialog)->currentIndex(), 0);
    QCOMPARE(Devices(dialog)->count(), 2);
    QCOMPARE(Devices(dialog)->itemText(1), QStringLiteral("Synth B"));
    QCOMPARE(Devices(dialog)->currentIndex(), 1);
    QCOMPARE(Slider(dialog, "Slider1")->value(), 127);
    QCOMPARE(Slider(dialog, "Slider2")->value(), 70);
    QVERIFY(TestBox(dialog)->isChecked());
}

// Instrument 5 and shift 12 differ from what an untouched dialog shows by default, so a Cancel
// that wrote default control values into the state would be noticed.
void ConfigDialogTest::cancelUntouchedSendsOneNoteOff() {
    DialogRig rig;
    rig.state.Instrument = 5;
    rig.state.OctaveShift = 12;
    // A copy, not a reference: the dialog works on rig.state itself, and the comparison needs the
    // values from before.
    const PerformanceState before = rig.state;
    Config dialog(rig.state, rig.port);
    rig.log.Clear();
    ClickCancel(dialog);
    // No test note is sounding here, yet one note-off goes out before the stored device is
    // reopened.
    QCOMPARE(rig.log.Bytes(), std::vector<Bytes>{kOff70});
    QCOMPARE(rig.log.events, (std::vector<std::string>{"close Synth A", "open Synth A"}));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(rig.state.Instrument, before.Instrument);
    QCOMPARE(rig.state.OctaveShift, before.OctaveShift);
    QCOMPARE(rig.state.Velocity, before.Velocity);
    QCOMPARE(rig.state.DeviceIndex, before.DeviceIndex);
    QCOMPARE(rig.state.TestPlay, before.TestPlay);
}

// Choosing an instrument sends three messages in order: note-off for the previous test note,
// program change, note-on. The program change must come before the note-on for the note to sound
// with the new instrument.
void ConfigDialogTest::choosingAnInstrumentPlaysTheTestNote() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    Slider(dialog, "Slider1")->setValue(100);
    Slider(dialog, "Slider2")->setValue(60);
    rig.log.Clear();
    Instruments(dialog)->setCurrentIndex(40);
    QCOMPARE(Instruments(dialog)->currentText(), QStringLiteral("040 Violin"));
    // The note-off still names 70 although the slider is at 60: it ends the pitch last used, not
    // the pitch now shown. Ending 60 here would leave an earlier note 70 hanging.
    QCOMPARE(rig.ReceivedBy("Synth A"), (std::vector<Bytes>{kOff70, {0xC0, 40}, {0x90, 60, 100}}));
    // The next test note ends the one the pitch slider gave.
    rig.log.Clear();
    // Now 60 is the pitch last used, so the note-off has moved on to it while velocity 100 and
    // pitch 60 stay in force.
    Instruments(dialog)->setCurrentIndex(41);
    QCOMPARE(rig.log.Bytes(), (std::vector<Bytes>{{0x80, 60, 0}, {0xC0, 41}, {0x90, 60, 100}}));
}

// The value 1 differs from the sliders' starting values 127, 70 and 0, so each setValue() is a
// real change and the silence is not due to a missing signal.
void ConfigDialogTest::slidersAloneSendNothing() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    rig.log.Clear();
    for (const char* name : {"Slider1", "Slider2", "Slider3"}) Slider(dialog, name)->setValue(1);
    QVERIFY(rig.log.messages.empty());
    QVERIFY(rig.log.events.empty());
}

// Sets the controls to what they already show: instrument 0, device 0, box checked. Handlers tied
// to a plain click or activation instead of a change would send notes or reopen the device here.
void ConfigDialogTest::handlersRunOnlyOnChange() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    rig.log.Clear();
    Instruments(dialog)->setCurrentIndex(0);
    Devices(dialog)->setCurrentIndex(0);
    TestBox(dialog)->setChecked(true);
    QVERIFY(rig.log.messages.empty());
    QVERIFY(rig.log.events.empty());
}

// The box acts at once, without waiting for OK: each toggle writes the state and sends a note-off.
void ConfigDialogTest::testPlayBox() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    // Starts from 1 so that the 0 checked below must have been written by the toggle.
    rig.state.TestPlay = 1;
    rig.log.Clear();
    TestBox(dialog)->setChecked(false);
    QCOMPARE(rig.log.Bytes(), std::vector<Bytes>{kOff70});
    QCOMPARE(rig.state.TestPlay, uint8_t(0));
    rig.log.Clear();
    // With the box off, choosing an instrument sends nothing at all, not even the program change.
    Instruments(dialog)->setCurrentIndex(7);
    QVERIFY(rig.log.messages.empty());
    // Turning the box back on does not play the instrument chosen meanwhile; the next choice
    // would.
    TestBox(dialog)->setChecked(true);
    QCOMPARE(rig.log.Bytes(), std::vector<Bytes>{kOff70});
    QCOMPARE(rig.state.TestPlay, uint8_t(1));
}

// Moves the controls away from their starting values, confirms, and then opens a second dialog on
// the same state to see that the stored values lead back to the same controls.
void ConfigDialogTest::okStoresTheControls() {
    DialogRig rig;
    {
        Config dialog(rig.state, rig.port);
        Slider(dialog, "Slider1")->setValue(0);
        // The slider counts octaves and the state semitones: -2 is stored as -2 * 12 = -24, and
        // the second dialog turns it back into -2.
        Slider(dialog, "Slider3")->setValue(-2);
        Instruments(dialog)->setCurrentIndex(40);
        Devices(dialog)->setCurrentIndex(1);
        // Drops the opening of Synth B that the selection caused, leaving just what OK does to the
        // port.
        rig.log.Clear();
        ClickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The device was opened at its selection; OK opens it once more.
        QCOMPARE(rig.log.events, (std::vector<std::string>{"close Synth B", "open Synth B"}));
    }
    QCOMPARE(rig.state.Velocity, 0);
    QCOMPARE(rig.state.OctaveShift, int16_t(-24));
    QCOMPARE(rig.state.Instrument, 40);
    QCOMPARE(rig.state.DeviceIndex, int16_t(1));

    Config again(rig.state, rig.port);
    QCOMPARE(Slider(again, "Slider3")->value(), -2);
    QCOMPARE(Slider(again, "Slider1")->value(), 0);
    QCOMPARE(Instruments(again)->currentIndex(), 40);
    QCOMPARE(Devices(again)->currentIndex(), 1);
}

void ConfigDialogTest::okLeavesNoTestNoteSounding() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    // Starts a test note at 70 that is still sounding when OK is clicked.
    Instruments(dialog)->setCurrentIndex(40);
    rig.log.Clear();
    ClickOk(dialog);
    // Closing the device ends the test note before the device is let go.
    QCOMPARE(rig.ReceivedBy("Synth A"), std::vector<Bytes>{kOff70});
    QCOMPARE(rig.log.events, (std::vector<std::string>{"close Synth A", "open Synth A"}));
}

// Each case is the stored shift in semitones, the slider position and the shift OK writes. 18 / 12
// = 1.5 and 30 / 12 = 2.5 both round to 2, while 7 / 12 = 0.58 gives 1. 42 / 12 = 3.5 would round
// to 4 and is held at 3. The last case is the lowest int16_t, whose sign cannot be turned within
// that type.
void ConfigDialogTest::octaveSliderForStoredShift_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("storedByOk");
    // Halves round to even; shifts beyond three octaves stand at the nearer end.
    const int cases[][3] = {{18, 2, 24},    {30, 2, 24}, {6, 0, 0},     {-18, -2, -24},
                            {-6, 0, 0},     {7, 1, 12},  {-7, -1, -12}, {36, 3, 36},
                            {-36, -3, -36}, {42, 3, 36}, {60, 3, 36},   {-32768, -3, -36}};
    for (const auto& c : cases) QTest::addRow("%d", c[0]) << c[0] << c[1] << c[2];
}

// OK writes the slider's position even when it was not moved, so a shift that is not a whole
// octave within range changes: 18 becomes 24 and 60 becomes 36.
void ConfigDialogTest::octaveSliderForStoredShift() {
    QFETCH(int, stored);
    QFETCH(int, slider);
    QFETCH(int, storedByOk);
    DialogRig rig;
    rig.state.OctaveShift = static_cast<int16_t>(stored);
    Config dialog(rig.state, rig.port);
    QCOMPARE(Slider(dialog, "Slider3")->value(), slider);
    ClickOk(dialog);
    QCOMPARE(int(rig.state.OctaveShift), storedByOk);
}

// A number outside the list selects the first device. One that is listed but will not open stays
// selected, with one message and no attempt at another device.
void ConfigDialogTest::deviceAtOpening_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("failureMessages");
    QTest::newRow("stored device") << 1 << QStringList{} << 1 << QStringList{"open Synth B"} << 0;
    QTest::newRow("beyond the last") << 2 << QStringList{} << 0 << QStringList{"open Synth A"} << 0;
    QTest::newRow("negative") << -1 << QStringList{} << 0 << QStringList{"open Synth A"} << 0;
    QTest::newRow("failing stored")
        << 1 << QStringList{"Synth B"} << 1 << QStringList{"open-failed Synth B"} << 1;
    // 9 falls back to position 0, and when that fails too the dialog stops there: Synth B would
    // open but is not tried.
    QTest::newRow("beyond, first failing")
        << 9 << QStringList{"Synth A"} << 0 << QStringList{"open-failed Synth A"} << 1;
}

// The rows use Qt's types, which QFETCH can carry without further registration, and are turned
// into the standard strings the rig and its log use.
void ConfigDialogTest::deviceAtOpening() {
    QFETCH(int, stored);
    QFETCH(QStringList, failing);
    QFETCH(int, selected);
    QFETCH(QStringList, events);
    QFETCH(int, failureMessages);
    std::vector<std::string> failingNames;
    for (const QString& name : failing) failingNames.push_back(name.toStdString());
    DialogRig rig({"Synth A", "Synth B"}, failingNames);
    rig.state.DeviceIndex = static_cast<int16_t>(stored);
    Config dialog(rig.state, rig.port);
    QCOMPARE(Devices(dialog)->currentIndex(), selected);
    std::vector<std::string> expected;
    for (const QString& e : events) expected.push_back(e.toStdString());
    QCOMPARE(rig.log.events, expected);
    QCOMPARE(rig.failureMessages, failureMessages);
    // Opening leaves the stored number alone even when another device stands in: 9 stays 9 while
    // position 0 is shown.
    QCOMPARE(int(rig.state.DeviceIndex), stored);
}

// The rows pit a stored number against a stored name. A listed name wins over the number; if it
// occurs more than once, the number's position is taken when it has that name, otherwise the first
// one. Without a match the number decides, and position 0 when that is out of range.
void ConfigDialogTest::storedChoiceAtOpening_data() {
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("selected");  // and opened
    QTest::addColumn<int>("numberAfterCancel");
    QTest::addColumn<QString>("nameAfterCancel");
    // Cancel opens the stored choice; a name that is not listed opens
    // nothing in its place.
    QTest::addColumn<bool>("opensOnCancel");
    const QStringList ab{"Synth A", "Synth B"};
    const QStringList bab{"Synth B", "Synth A", "Synth B"};
    QTest::newRow("name at its position") << ab << 1 << "Synth B" << 1 << 1 << "Synth B" << true;
    QTest::newRow("name elsewhere") << ab << 0 << "Synth B" << 1 << 1 << "Synth B" << true;
    QTest::newRow("name not listed") << ab << 1 << "gone" << 1 << 1 << "gone" << false;
    QTest::newRow("neither listed") << ab << 5 << "gone" << 0 << 5 << "gone" << false;
    QTest::newRow("no name") << ab << 1 << "" << 1 << 1 << "Synth B" << true;
    // Position 1 is Synth A, which does not match, so the first Synth B, at 0, is taken; in the
    // next row position 2 does match and beats it.
    QTest::newRow("name twice") << bab << 1 << "Synth B" << 0 << 0 << "Synth B" << true;
    QTest::newRow("name twice, at its position")
        << bab << 2 << "Synth B" << 2 << 2 << "Synth B" << true;
}

// The list shows, and the port opens, the device the stored choice stands
// for; only Cancel (or OK) lets the stored number follow it.
void ConfigDialogTest::storedChoiceAtOpening() {
    QFETCH(QStringList, devices);
    QFETCH(int, number);
    QFETCH(QString, name);
    QFETCH(int, selected);
    QFETCH(int, numberAfterCancel);
    QFETCH(QString, nameAfterCancel);
    QFETCH(bool, opensOnCancel);
    std::vector<std::string> names;
    for (const QString& device : devices) names.push_back(device.toStdString());
    DialogRig rig(names);
    rig.state.DeviceIndex = static_cast<int16_t>(number);
    rig.state.DeviceName = name.toStdString();
    Config dialog(rig.state, rig.port);
    QCOMPARE(Devices(dialog)->currentIndex(), selected);
    // There is no close event before the open, because this rig's port starts without a device.
    QCOMPARE(rig.log.events, (std::vector<std::string>{"open " + names[selected]}));
    QCOMPARE(rig.state.DeviceIndex, int16_t(number));
    QCOMPARE(rig.failureMessages, 0);
    ClickCancel(dialog);
    QCOMPARE(int(rig.state.DeviceIndex), numberAfterCancel);
    QCOMPARE(QString::fromStdString(rig.state.DeviceName), nameAfterCancel);
    QCOMPARE(rig.log.openConnections, opensOnCancel ? 1 : 0);
    QCOMPARE(rig.failureMessages, opensOnCancel ? 0 : 1);
}

// The opening's own selection, which may stand in for a stored device that
// is missing, is no choice of the user's: OK keeps the stored choice as
// Cancel does, while the device the list shows plays on.
void ConfigDialogTest::okWithoutAPickKeepsTheStoredChoice() {
    // The rows' last column, opensOnCancel, is not fetched: OK keeps the shown device open in each
    // of them.
    QFETCH(QStringList, devices);
    QFETCH(int, number);
    QFETCH(QString, name);
    QFETCH(int, selected);
    QFETCH(int, numberAfterCancel);
    QFETCH(QString, nameAfterCancel);
    std::vector<std::string> names;
    for (const QString& device : devices) names.push_back(device.toStdString());
    DialogRig rig(names);
    rig.state.DeviceIndex = static_cast<int16_t>(number);
    rig.state.DeviceName = name.toStdString();
    Config dialog(rig.state, rig.port);
    ClickOk(dialog);
    QCOMPARE(int(rig.state.DeviceIndex), numberAfterCancel);
    QCOMPARE(QString::fromStdString(rig.state.DeviceName), nameAfterCancel);
    // Looks at the last event alone, since the opening and OK both touch the port. The shown
    // device must be the one left open, even where the stored name is another.
    QCOMPARE(rig.log.events.back(), "open " + names[selected]);
    QCOMPARE(rig.failureMessages, 0);
}

// Picks the second of two equal names. A choice kept by name alone would come back as position 1,
// so OK has to store the position along with the name.
void ConfigDialogTest::okStoresTheNameOfTheChosenPosition() {
    DialogRig rig({"Synth A", "Synth B", "Synth B"});
    // Differs from the name picked below, so the check sees the name being replaced.
    rig.state.DeviceName = "Synth A";
    {
        Config dialog(rig.state, rig.port);
        Devices(dialog)->setCurrentIndex(2);
        ClickOk(dialog);
    }
    QCOMPARE(rig.state.DeviceIndex, int16_t(2));
    QCOMPARE(rig.state.DeviceName, std::string("Synth B"));
    // The second of two same names stays chosen while it keeps its place.
    Config again(rig.state, rig.port);
    QCOMPARE(Devices(again)->currentIndex(), 2);
}

// After OK the state holds number 1 and "Synth B". With a device put in front, number 1 means
// Synth A and Synth B stands at 2, so following the number would switch devices without the user's
// doing.
void ConfigDialogTest::aChosenDeviceStaysChosenWhenTheListChanges() {
    DialogRig rig;
    {
        Config dialog(rig.state, rig.port);
        Devices(dialog)->setCurrentIndex(1);
        ClickOk(dialog);
    }
    // Another program adds an output before it; the next opening lists it.
    rig.devices->names.insert(rig.devices->names.begin(), "Synth New");
    // The port still holds Synth B from the first dialog, hence the close at the start of the
    // second one's events.
    rig.log.Clear();
    Config dialog(rig.state, rig.port);
    QCOMPARE(Devices(dialog)->currentIndex(), 2);
    QCOMPARE(Devices(dialog)->currentText(), QStringLiteral("Synth B"));
    QCOMPARE(rig.log.events, (std::vector<std::string>{"close Synth B", "open Synth B"}));
    ClickCancel(dialog);
    // Cancel gives up the user's changes but still brings the stored number from 1 to 2, so that
    // number and name agree again.
    QCOMPARE(rig.state.DeviceIndex, int16_t(2));
    QCOMPARE(rig.state.DeviceName, std::string("Synth B"));
    QCOMPARE(rig.log.events.back(), std::string("open Synth B"));
}

// A failed choice stays selected and the dialog does not go back to Synth A, which was closed to
// make the attempt. The port is left without a device.
void ConfigDialogTest::choosingAFailingDevice() {
    DialogRig rig({"Synth A", "Synth B"}, {"Synth B"});
    Config dialog(rig.state, rig.port);
    rig.log.Clear();
    Devices(dialog)->setCurrentIndex(1);
    QCOMPARE(rig.failureMessages, 1);
    QCOMPARE(Devices(dialog)->currentIndex(), 1);
    QCOMPARE(rig.log.events, (std::vector<std::string>{"close Synth A", "open-failed Synth B"}));
    ClickOk(dialog);
    // OK stores the choice and tries once more without a message.
    QCOMPARE(rig.state.DeviceIndex, int16_t(1));
    QCOMPARE(rig.state.DeviceName, std::string("Synth B"));
    // Still 1: the user heard of this failure when choosing the device, so OK's second attempt
    // adds no message.
    QCOMPARE(rig.failureMessages, 1);
    QCOMPARE(rig.log.events.back(), std::string("open-failed Synth B"));
    QCOMPARE(rig.log.openConnections, 0);
}

// Choosing a device opens it at once, so Cancel has to undo that in the port; the state was not
// changed yet and still says 0.
void ConfigDialogTest::cancelReturnsToStoredDevice() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    Devices(dialog)->setCurrentIndex(1);
    rig.log.Clear();
    ClickCancel(dialog);
    // The note-off goes to the device the test note played on.
    QCOMPARE(rig.ReceivedBy("Synth B"), std::vector<Bytes>{kOff70});
    // The note-off checked above must go out before this close; after it, Synth B could no longer
    // be reached and its note would hang.
    QCOMPARE(rig.log.events, (std::vector<std::string>{"close Synth B", "open Synth A"}));
    QCOMPARE(rig.state.DeviceIndex, int16_t(0));
    QCOMPARE(rig.failureMessages, 0);
}

// One message comes from the opening and one from Cancel, which tries the stored Synth A again.
// Synth B opens without a message in between, and Cancel does not keep it as a substitute.
void ConfigDialogTest::cancelWarnsWhenStoredDeviceFails() {
    DialogRig rig({"Synth A", "Synth B"}, {"Synth A"});
    Config dialog(rig.state, rig.port);
    QCOMPARE(rig.failureMessages, 1);
    Devices(dialog)->setCurrentIndex(1);
    QCOMPARE(rig.failureMessages, 1);
    ClickCancel(dialog);
    QCOMPARE(rig.failureMessages, 2);
    QCOMPARE(rig.log.openConnections, 0);
}

// The ways of cancelling come from the shared dialog helpers, so that this dialog is held to the
// same list as others using them.
void ConfigDialogTest::everyWayOfCancelling_data() {
    AddCancelWayRows();
}

// Changes both the device and the instrument first, so that a way of closing that skipped the
// Cancel handling would show as a wrong port, a missing note-off or a changed state.
void ConfigDialogTest::everyWayOfCancelling() {
    QFETCH(CancelWay, way);
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    // The dialog has to be on screen: the check that it is no longer visible would prove nothing
    // for one that was not shown.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Devices(dialog)->setCurrentIndex(1);
    Instruments(dialog)->setCurrentIndex(40);
    rig.log.Clear();
    CancelBy(dialog, way, [&] { ClickCancel(dialog); });
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(rig.ReceivedBy("Synth B"), std::vector<Bytes>{kOff70});
    QCOMPARE(rig.log.events, (std::vector<std::string>{"close Synth B", "open Synth A"}));
    QCOMPARE(rig.state.Instrument, 0);
    QCOMPARE(rig.state.DeviceIndex, int16_t(0));
}

// An empty list is not an error by itself: opening and OK give no message, and OK keeps the stored
// number 3 and its name for when the device is back.
void ConfigDialogTest::noDeviceAtAll() {
    // The type is written out to ask for an empty list; a rig built without arguments has two
    // devices.
    DialogRig rig(std::vector<std::string>{});
    rig.state.DeviceIndex = 3;
    rig.state.DeviceName = "Synth gone";
    Config dialog(rig.state, rig.port);
    QCOMPARE(Devices(dialog)->count(), 0);
    QCOMPARE(Devices(dialog)->currentIndex(), -1);
    QCOMPARE(rig.failureMessages, 0);
    QVERIFY(rig.log.events.empty());
    ClickOk(dialog);
    QCOMPARE(rig.state.DeviceIndex, int16_t(3));
    QCOMPARE(rig.state.DeviceName, std::string("Synth gone"));
    QCOMPARE(rig.failureMessages, 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // Cancel goes back to the stored device, which cannot open: it says so.
    Config cancelled(rig.state, rig.port);
    ClickCancel(cancelled);
    QCOMPARE(rig.failureMessages, 1);
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
}

// 128 is the first value past the list's last entry, 127; the others lie below it and far above
// it.
void ConfigDialogTest::instrumentTheListCannotShow_data() {
    QTest::addColumn<int>("stored");
    QTest::newRow("128") << 128;
    QTest::newRow("-1") << -1;
    QTest::newRow("100000") << 100000;
}

// With nothing selected the list's index is -1. OK must leave the stored instrument alone instead
// of writing that index over 128 or 100000.
void ConfigDialogTest::instrumentTheListCannotShow() {
    QFETCH(int, stored);
    DialogRig rig;
    rig.state.Instrument = stored;
    Config dialog(rig.state, rig.port);
    QCOMPARE(Instruments(dialog)->currentIndex(), -1);
    // Moves another control to show that OK still stores the rest and does not simply skip saving.
    Slider(dialog, "Slider1")->setValue(90);
    ClickOk(dialog);
    QCOMPARE(rig.state.Instrument, stored);
    QCOMPARE(rig.state.Velocity, 90);
}

// Works the dialog by keys alone, then confirms with Enter and checks that the changes made on the
// way were stored.
void ConfigDialogTest::keyboard() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The first control in Tab order holds the focus.
    QCOMPARE(QApplication::focusWidget(), Instruments(dialog));
    rig.log.Clear();
    // Down moves the list from 0 to 1 and counts as a change like one by mouse: note-off, program
    // 1, then note 70 at velocity 127.
    QTest::keyClick(Instruments(dialog), Qt::Key_Down);
    QCOMPARE(rig.log.Bytes(), (std::vector<Bytes>{kOff70, {0xC0, 1}, {0x90, 70, 127}}));
    QTest::keyClick(TestBox(dialog), Qt::Key_Space);
    QVERIFY(!TestBox(dialog)->isChecked());
    // One step to the left is one octave down, which OK stores as -12.
    QTest::keyClick(Slider(dialog, "Slider3"), Qt::Key_Left);
    QCOMPARE(Slider(dialog, "Slider3")->value(), -1);
    // Enter confirms.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(rig.state.Instrument, 1);
    QCOMPARE(rig.state.OctaveShift, int16_t(-12));
}

// In a Qt dialog a focused push button can take over as the default one, so Enter must press
// Cancel here, not OK.
void ConfigDialogTest::enterOnFocusedCancelCancels() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Slider(dialog, "Slider1")->setValue(3);
    FindControl<QPushButton>(dialog, "Command2")->setFocus();
    // Sent to the dialog rather than to the button, so the dialog itself has to pick which button
    // Enter presses.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The slider stood at 3, and confirming would have stored it.
    QCOMPARE(rig.state.Velocity, 127);
}

// Enter in an open list's popup as Wayland delivers it: the shortcut
// override to the popup, which takes the entry and closes, then the key
// press itself, with the same timestamp, to the list in the dialog.
void ConfigDialogTest::enterThatTakesAListEntryDoesNotConfirm() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QComboBox* list = Instruments(dialog);
    list->showPopup();
    QVERIFY(list->view()->isVisible());
    // Moves the highlight within the open popup; the list's own index changes when Enter takes the
    // entry.
    list->view()->setCurrentIndex(list->model()->index(40, 0));
    // The timestamp is what ties the two events together: 1000 on both marks one stroke of the
    // key, 1200 a later one.
    auto enter = [](QEvent::Type type, quint64 timestamp) {
        auto event = std::make_unique<QKeyEvent>(type, Qt::Key_Return, Qt::NoModifier);
        event->setTimestamp(timestamp);
        return event;
    };
    QCoreApplication::sendEvent(list->view(), enter(QEvent::ShortcutOverride, 1000).get());
    QCOMPARE(list->currentIndex(), 40);
    QVERIFY(!list->view()->isVisible());
    QCoreApplication::sendEvent(list, enter(QEvent::KeyPress, 1000).get());
    // Visibility has to be checked as well as the result: QDialog::Rejected is 0 too, so a result
    // of 0 alone would not tell an open dialog from a cancelled one.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
    // The next Enter confirms as usual.
    QCoreApplication::sendEvent(list, enter(QEvent::KeyPress, 1200).get());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(rig.state.Instrument, 40);
}

// A dialog destroyed without OK or Cancel must not send through the port on its way out.
void ConfigDialogTest::destroyingSendsNothing() {
    QVERIFY(DestroyingSendsNothing<Config>());
}

void ConfigDialogTest::window() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("設定"));
    QCOMPARE(dialog.size(), QSize(309, 203));
    QVERIFY(IsFixedModalToolWindow(dialog));
    QVERIFY(!Instruments(dialog)->isEditable());
    QVERIFY(!Devices(dialog)->isEditable());
    const QFont checkFont = TestBox(dialog)->font();
    // families() gives the names asked for, not the font the system found, so the check holds on
    // machines without this font. value(0) gives an empty string instead of failing if there is
    // none.
    QCOMPARE(checkFont.families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(checkFont.pointSizeF(), 8.25);

    const struct {
        const char* name;
        int minimum, maximum, value;
        QSlider::TickPosition ticks;
    } sliders[] = {{"Slider1", 0, 127, 127, QSlider::NoTicks},
                   {"Slider2", 0, 127, 70, QSlider::NoTicks},
                   {"Slider3", -3, 3, 0, QSlider::TicksBelow}};
    // Steps are the same for the three sliders. On the octave slider a page step of 5 goes from -3
    // to 2.
    for (const auto& s : sliders) {
        QSlider* slider = Slider(dialog, s.name);
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        QCOMPARE(slider->minimum(), s.minimum);
        QCOMPARE(slider->maximum(), s.maximum);
        QCOMPARE(slider->value(), s.value);
        QCOMPARE(slider->tickPosition(), s.ticks);
        QCOMPARE(slider->singleStep(), 1);
        QCOMPARE(slider->pageStep(), 5);
    }
    QCOMPARE(Slider(dialog, "Slider3")->tickInterval(), 1);
}

// Positions are relative to the parent, so Combo2 at (16, 16) in Frame1 at (8, 0) lies at (24, 16)
// in the dialog. A null parent stands for the dialog itself, and a null caption for a control
// without one.
void ConfigDialogTest::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("pixels");
    QTest::addColumn<QString>("caption");
    const struct {
        const char* name;
        const char* parent;
        QRect pixels;
        const char* caption;
    } places[] = {
        {"Frame1", nullptr, {8, 0, 185, 45}, "楽器"},
        {"Combo2", "Frame1", {16, 16, 161, 20}, nullptr},
        {"Frame2", nullptr, {208, 0, 89, 40}, "音量"},
        {"Slider1", "Frame2", {8, 16, 73, 17}, nullptr},
        {"Label1", nullptr, {16, 48, 33, 17}, "音階"},
        {"Slider2", nullptr, {48, 48, 81, 17}, nullptr},
        {"Check1", nullptr, {128, 48, 73, 17}, "テスト再生"},
        {"Frame3", nullptr, {8, 64, 183, 47}, "音源"},
        {"Combo1", "Frame3", {16, 16, 158, 20}, nullptr},
        {"Command1", nullptr, {208, 64, 89, 25}, "OK"},
        {"Command2", nullptr, {208, 96, 89, 25}, "キャンセル"},
        {"Frame4", nullptr, {9, 128, 297, 70}, "オクターブ調整"},
        {"Slider3", "Frame4", {16, 16, 273, 25}, nullptr},
        {"Label2", "Frame4", {16, 48, 17, 17}, "-3"},
        {"Label3", "Frame4", {60, 48, 17, 17}, "-2"},
        {"Label4", "Frame4", {103, 48, 17, 12}, "-1"},
        {"Label5", "Frame4", {150, 48, 7, 16}, "0"},
        {"Label6", "Frame4", {193, 48, 6, 19}, "1"},
        {"Label7", "Frame4", {236, 48, 9, 17}, "2"},
        {"Label8", "Frame4", {278, 48, 9, 14}, "3"},
    };
    // The control's name is also the row's tag, so a failure names the control that is out of
    // place.
    for (const auto& p : places)
        QTest::newRow(p.name) << p.name << QString(p.parent) << p.pixels
                              << QString::fromUtf8(p.caption);
}

void ConfigDialogTest::geometry() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, pixels);
    QFETCH(QString, caption);
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    QWidget* control = FindControl<QWidget>(dialog, name);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    // An empty name would also match some other unnamed container, so the parent is compared with
    // the dialog directly.
    if (parent.isEmpty()) QCOMPARE(control->parentWidget(), &dialog);
    QCOMPARE(control->geometry(), pixels);
    if (auto* frame = qobject_cast<QGroupBox*>(control)) QCOMPARE(frame->title(), caption);
    if (auto* label = qobject_cast<QLabel*>(control)) QCOMPARE(label->text(), caption);
    // QAbstractButton covers both the check box and the push buttons. Lists and sliders match none
    // of the three casts, so their captions are not compared.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) QCOMPARE(button->text(), caption);
}

// Reads the saved picture back. An image that cannot be loaded is null and has size 0 x 0, so a
// failed save fails here, with the path in the message.
void ConfigDialogTest::screenshot() {
    DialogRig rig;
    Config dialog(rig.state, rig.port);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QString path = SaveScreenshot(dialog, "config_dialog.png");
    QVERIFY2(QImage(path).size() == dialog.size(), qPrintable(path));
}

// Styles whose drop-downs are a list under the control (Windows') and a menu
// over it (Fusion), with names that differ only at their end, as WinMM's
// 31-character names of several ports of one interface do, and one longer
// than the screen is wide.
void ConfigDialogTest::deviceListShowsWholeNames_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QStringList>("names");
    // Each name is 31 characters long and differs in the last one, so a drop-down that cuts names
    // short would make the two look the same.
    const QStringList alike{"Tastiro Recorder MIDI Output #1", "Tastiro Recorder MIDI Output #2"};
    const QStringList tooLong{"Synth A", QString(400, QLatin1Char('W'))};
    for (const char* style : {"Windows", "Fusion"}) {
        QTest::addRow("%s, names alike but at the end", style) << style << alike;
        QTest::addRow("%s, a name wider than the screen", style) << style << tooLong;
    }
}

void ConfigDialogTest::deviceListShowsWholeNames() {
    QFETCH(QString, style);
    QFETCH(QStringList, names);
    const QString styleBefore = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(style));
    // A failed check returns from the function at once, so a destructor puts the style back for
    // the tests that follow. It keeps the name, not a pointer, because setStyle() deletes the
    // style it replaces. Declared before the dialog, it runs after the dialog is gone.
    struct RestoreStyle {
        QString name;
        ~RestoreStyle() { QApplication::setStyle(QStyleFactory::create(name)); }
    } restore{styleBefore};
    std::vector<std::string> devices;
    for (const QString& name : names) devices.push_back(name.toStdString());
    DialogRig rig(devices);
    Config dialog(rig.state, rig.port);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QComboBox* list = Devices(dialog);
    // Compared after the popup opens: the drop-down may widen for long names, but the control
    // itself must keep its place and size.
    const QRect place = list->geometry();
    list->showPopup();
    QWidget* dropDown = list->view()->window();
    QVERIFY(QTest::qWaitForWindowExposed(dropDown));
    // Style and length of the last name, 31 or 400, make the file name different for each of the
    // four rows.
    SaveScreenshot(*dropDown, QStringLiteral("config_device_list_%1_%2.png")
                                  .arg(style, QString::number(names.last().size())));
    QCOMPARE(list->geometry(), place);
    const QRect screen = list->screen()->availableGeometry();
    QVERIFY2(dropDown->width() <= screen.width(), qPrintable(QString::number(dropDown->width())));
    const int shown = list->view()->viewport()->width();
    for (const QString& name : names) {
        const int needed = list->view()->fontMetrics().horizontalAdvance(name);
        // A name that takes half the screen or more is left out, since it may not fit; for that
        // one the limit on the drop-down's width above is what counts. Shorter names must fit with
        // room to spare, hence the strict comparison.
        if (needed < screen.width() / 2)
            QVERIFY2(needed < shown,
                     qPrintable(QStringLiteral("%1: %2 pixels in %3")
                                    .arg(name, QString::number(needed), QString::number(shown))));
    }
    list->hidePopup();
}

// Supplies main() with the application object that widgets need and runs the slots. The moc output
// is included after it because a class with Q_OBJECT is defined in this source file instead of a
// header.
QTEST_MAIN(ConfigDialogTest)
#include "config_dialog_test.moc"
