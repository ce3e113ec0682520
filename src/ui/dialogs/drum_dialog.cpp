/*
 * Lets the user give each keypad digit a drum sound and a kit, sounding each change as a test. The
 * constructor creates the controls, connects them and only then loads the stored values, so
 * selections made while loading already pass through the handlers. A list's position is itself the
 * MIDI number: the note for a sound, the program for a kit. The port is closed while the lists
 * load and reopened on the stored device afterwards; OK and cancel both close and reopen it before
 * the dialog ends.
 */
#include "drum_dialog.h"

#include <QLabel>

#include "device_choice.h"
#include "dialog_support.h"
#include "drum_note.h"
#include "drum_sound_names.h"
#include "short_message.h"

namespace tastiro {
namespace {

constexpr int kClientWidthTwips = 8115;
constexpr int kClientHeightTwips = 2565;
constexpr double kListPoints = 8.25;
constexpr double kDigitPoints = 12;
constexpr double kKitCaptionPoints = 6;

constexpr int kRowCount = 4;
constexpr int kLabelToListTwips = 240;
constexpr std::array<int, kRowCount> kRowLabelTop{0, 600, 1200, 1800};

// The pads stand like the keys of the numeric keypad.
struct PadPlace {
    int row;
    int column;
};
// Indexed by digit, with row 0 at the top. Pad 5 is {1, 1}, so its lists start at 600 + 240 = 840
// twips from the top, and its sound list 2760 from the left.
constexpr std::array<PadPlace, kDrumPadCount> kPadPlaces{{
    {3, 0},  // pad 0
    {2, 0},
    {2, 1},
    {2, 2},  // pads 1-3
    {1, 0},
    {1, 1},
    {1, 2},  // pads 4-6
    {0, 0},
    {0, 1},
    {0, 2},  // pads 7-9
}};
// Reading order, which is also the keyboard's Tab order.
constexpr std::array<int, kDrumPadCount> kPadsInReadingOrder{7, 8, 9, 4, 5, 6, 1, 2, 3, 0};

// Label positions are held per row because they are not uniform: the left column's digits stand at
// 1200 in the upper two rows and 1080 in the lower two.
struct ColumnPlace {
    int soundListLeft;
    int kitListLeft;
    std::array<int, kRowCount> digitLabelLeft;  // per row
    std::array<int, kRowCount> kitLabelLeft;    // per row
};
constexpr std::array<ColumnPlace, 3> kColumns{{
    {120, 2160, {1200, 1200, 1080, 1080}, {2160, 2160, 2160, 2160}},
    {2760, 4800, {3960, 3960, 3960, 3960}, {4680, 4800, 4800, 4800}},
    {5400, 7440, {6360, 6360, 6360, 6360}, {7440, 7440, 7440, 7440}},
}};

// A sound list reaches 15 twips past its kit list's left edge (120 + 2055 = 2175 against 2160), so
// widening it covers more of the kit list.
constexpr int kSoundListWidth = 2055;
constexpr int kKitListWidth = 615;
constexpr int kListHeight = 285;
constexpr int kDigitLabelWidth = 255;
constexpr int kDigitLabelHeight = 375;
constexpr int kKitLabelWidth = 615;
constexpr int kKitLabelHeight = 255;

QString ArrayName(const char* name, int index) {
    return QStringLiteral("%1(%2)").arg(QString::fromUtf8(name)).arg(index);
}

QLabel* PlaceLabel(QWidget* parent, const QString& name, const QString& caption, TwipsBox box,
                   double points) {
    auto* label = PlaceControl<QLabel>(parent, name, box, caption);
    label->setFont(JapaneseGothic(points));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Going through PlaceControl also gives the list its Enter guard, so taking a popup entry does not
// press OK.
QComboBox* PlaceList(QWidget* parent, const QString& name, TwipsBox box) {
    auto* list = PlaceControl<QComboBox>(parent, name, box);
    list->setFont(JapaneseGothic(kListPoints));
    return list;
}

}  // namespace

Drumsing::Drumsing(PerformanceState& state, MidiOutPort& port, QWidget* parent)
    : QDialog(parent), state_(state), port_(port) {
    MakeToolDialog(*this, QStringLiteral("テンキーの割り当て"), kClientWidthTwips,
                   kClientHeightTwips);
    BuildControls();
    ConnectHandlers();
    Load();
}

void Drumsing::BuildControls() {
    // Labels first: a digit label reaches down behind its pad's sound list.
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        const auto [row, column] = kPadPlaces[pad];
        const ColumnPlace& place = kColumns[column];
        const int top = kRowLabelTop[row];
        PlaceLabel(this, ArrayName("Label1", pad), QString::number(pad),
                   {place.digitLabelLeft[row], top, kDigitLabelWidth, kDigitLabelHeight},
                   kDigitPoints);
        PlaceLabel(this, ArrayName("Label2", pad), QStringLiteral("ドラムセット"),
                   {place.kitLabelLeft[row], top, kKitLabelWidth, kKitLabelHeight},
                   kKitCaptionPoints);
    }
    // Tab follows creation order, so each pad's kit list comes right after its sound list.
    for (int pad : kPadsInReadingOrder) {
        const auto [row, column] = kPadPlaces[pad];
        const ColumnPlace& place = kColumns[column];
        const int top = kRowLabelTop[row] + kLabelToListTwips;
        soundLists_[pad] = PlaceList(this, ArrayName("Combo1", pad),
                                     {place.soundListLeft, top, kSoundListWidth, kListHeight});
        kitLists_[pad] = PlaceList(this, ArrayName("Combo2", pad),
                                   {place.kitListLeft, top, kKitListWidth, kListHeight});
    }
    // The bottom row holds only pad 0, in the left column, which leaves room here for the box and
    // the buttons.
    testPlayBox_ = PlaceControl<QCheckBox>(this, "Check1", {3000, 1920, 1095, 375},
                                           QStringLiteral("テスト再生"));
    testPlayBox_->setFont(JapaneseGothic(kListPoints));
    testPlayBox_->setChecked(true);
    okButton_ =
        PlaceControl<QPushButton>(this, "OKing", {4440, 1920, 1575, 495}, QStringLiteral("OK"));
    cancelButton_ = PlaceControl<QPushButton>(this, "cancel", {6240, 1920, 1575, 495},
                                              QStringLiteral("キャンセル"));
    // Enter confirms, unless the focus is on the cancel button.
    okButton_->setDefault(true);
}

// The lists and the box run their handler whenever their value changes,
// from code as well as by the user; the opening relies on that.
void Drumsing::ConnectHandlers() {
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        // Both lists share one handler, which ignores the signal's index and reads the pair, since
        // a test needs sound and kit together.
        auto chosen = [this, pad] { PadChosen(pad); };
        connect(soundLists_[pad], &QComboBox::currentIndexChanged, this, chosen);
        connect(kitLists_[pad], &QComboBox::currentIndexChanged, this, chosen);
    }
    connect(testPlayBox_, &QCheckBox::toggled, this, &Drumsing::TestPlayClicked);
    connect(okButton_, &QPushButton::clicked, this, &Drumsing::OkClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &Drumsing::reject);
}

void Drumsing::Load() {
    // Closed while the lists are filled, so that their test sounds go nowhere.
    port_.CloseDevice();
    const QStringList soundNames = NameTableTexts(DrumSoundNames);
    for (QComboBox* list : soundLists_) FillList(*list, soundNames);
    // A stored value a list cannot show leaves it unselected.
    for (int pad = 0; pad < kDrumPadCount; ++pad)
        if (auto note = DrumNoteNumber(state_.DrumNote[pad]))
            SelectIfListed(*soundLists_[pad], *note);
    const QStringList kitNumbers = NumberTexts();
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        FillList(*kitLists_[pad], kitNumbers);
        SelectIfListed(*kitLists_[pad], state_.DrumKit[pad]);
    }
    // The box was built ticked, so a stored 0 toggles it and runs TestPlayClicked, which writes
    // the same 0 back. This comes before the port reopens, so that release is not heard either.
    testPlayBox_->setChecked(state_.TestPlay != 0);
    OpenChosenDeviceOrWarn(port_, state_);
}

void Drumsing::SendTestRelease() {
    // In MIDI a note-on with velocity 0 acts as a note-off.
    SendMessage(port_, status::DrumNoteOn, testDrumNote_, 0);
}

void Drumsing::PadChosen(int pad) {
    if (!testPlayBox_->isChecked()) return;
    SendTestRelease();
    // An unselected list has no value to send; its message is left out.
    const int kit = kitLists_[pad]->currentIndex();
    const int sound = soundLists_[pad]->currentIndex();
    // The kit goes first, because a program change affects only notes started after it. Kit 8 with
    // sound 38 sends program 8, then note 38 at the stored velocity.
    SendMessage(port_, status::DrumProgramChange, kit);
    SendMessage(port_, status::DrumNoteOn, sound, state_.Velocity);
    // Remembered so that the next change or a click on the box can release this note.
    if (sound >= 0) testDrumNote_ = static_cast<int16_t>(sound);
}

// Stored at once, not on OK, so cancelling keeps the new setting. The release is needed on
// unticking, since PadChosen then returns before its own.
void Drumsing::TestPlayClicked(bool ticked) {
    state_.TestPlay = ticked ? 1 : 0;
    SendTestRelease();
}

// Notes are stored as decimal text (position 38 becomes "38") and kits as numbers. A list left
// unselected keeps its pad's stored value, even one the list could not show.
void Drumsing::OkClicked() {
    // Closing also releases the last test sound.
    port_.CloseDevice();
    for (int pad = 0; pad < kDrumPadCount; ++pad)
        if (auto sound = SelectedPosition(*soundLists_[pad]))
            state_.DrumNote[pad] = std::to_string(*sound);
    for (int pad = 0; pad < kDrumPadCount; ++pad)
        if (auto kit = SelectedPosition(*kitLists_[pad])) state_.DrumKit[pad] = *kit;
    OpenChosenDeviceOrWarn(port_, state_);
    accept();
}

// Nothing needs undoing for the pads, whose selections were never written; closing the port ends a
// test sound, and reopening lets the keyboard play again.
void Drumsing::reject() {
    port_.CloseDevice();
    OpenChosenDeviceOrWarn(port_, state_);
    QDialog::reject();
}

}  // namespace tastiro
