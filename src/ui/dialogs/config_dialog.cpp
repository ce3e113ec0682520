#include "config_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <array>
#include <cstdlib>

#include "device_choice.h"
#include "dialog_support.h"
#include "instrument_names.h"
#include "short_message.h"

namespace tastiro {
namespace {

constexpr int kClientWidthTwips = 4635;
constexpr int kClientHeightTwips = 3045;
constexpr int kSemitonesPerOctave = 12;

struct SliderDesign {
    const char* name;
    TwipsBox box;
    int minimum;
    int maximum;
    int value;
    bool ticksBelow;
};

constexpr SliderDesign kVolumeSlider{"Slider1", {120, 240, 1095, 255}, 0, 127, 127, false};
constexpr SliderDesign kPitchSlider{"Slider2", {720, 720, 1215, 255}, 0, 127, 70, false};
constexpr SliderDesign kOctaveSlider{"Slider3", {240, 240, 4095, 375}, -3, 3, 0, true};

struct LabelDesign {
    const char* name;
    const char* caption;
    TwipsBox box;
};

// The scale under the octave slider, one label under each tick mark.
constexpr std::array<LabelDesign, 7> kOctaveLabels{{
    {"Label2", "-3", {240, 720, 255, 255}},
    {"Label3", "-2", {900, 720, 255, 255}},
    {"Label4", "-1", {1545, 720, 255, 180}},
    {"Label5", "0", {2250, 720, 105, 240}},
    {"Label6", "1", {2895, 720, 90, 285}},
    {"Label7", "2", {3540, 720, 135, 255}},
    {"Label8", "3", {4170, 720, 135, 210}},
}};

QSlider* PlaceSlider(QWidget* parent, const SliderDesign& design) {
    auto* slider = PlaceControl<QSlider>(parent, design.name, design.box, Qt::Horizontal);
    slider->setRange(design.minimum, design.maximum);
    slider->setValue(design.value);
    slider->setSingleStep(1);
    slider->setPageStep(5);
    slider->setTickPosition(design.ticksBelow ? QSlider::TicksBelow : QSlider::NoTicks);
    slider->setTickInterval(1);
    return slider;
}

QLabel* PlaceLabel(QWidget* parent, const LabelDesign& design) {
    auto* label =
        PlaceControl<QLabel>(parent, design.name, design.box, QString::fromUtf8(design.caption));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QGroupBox* PlaceFrame(QWidget* parent, const char* name, const char* caption, TwipsBox box) {
    return PlaceControl<QGroupBox>(parent, name, box, QString::fromUtf8(caption));
}

}  // namespace

int OctavesForShift(int16_t octaveShift) {
    // Whole numbers only, so no floating-point rounding mode is involved.
    int octaves = octaveShift / kSemitonesPerOctave;  // toward zero
    int rest = std::abs(octaveShift % kSemitonesPerOctave);
    bool half = rest == kSemitonesPerOctave / 2;
    if (rest > kSemitonesPerOctave / 2 || (half && octaves % 2 != 0))
        octaves += octaveShift < 0 ? -1 : 1;
    return octaves;
}

Config::Config(PerformanceState& state, MidiOutPort& port, QWidget* parent)
    : QDialog(parent), state_(state), port_(port) {
    MakeToolDialog(*this, QStringLiteral("設定"), kClientWidthTwips, kClientHeightTwips);
    BuildControls();
    ConnectHandlers();
    Load();
}

// Controls are created in their keyboard (Tab) order.
void Config::BuildControls() {
    QGroupBox* instrumentFrame = PlaceFrame(this, "Frame1", "楽器", {120, 0, 2775, 675});
    instrumentList_ = PlaceControl<QComboBox>(instrumentFrame, "Combo2", {240, 240, 2415, 300});

    QGroupBox* volumeFrame = PlaceFrame(this, "Frame2", "音量", {3120, 0, 1335, 600});
    volumeSlider_ = PlaceSlider(volumeFrame, kVolumeSlider);

    PlaceLabel(this, {"Label1", "音階", {240, 720, 495, 255}});
    pitchSlider_ = PlaceSlider(this, kPitchSlider);

    testPlayBox_ = PlaceControl<QCheckBox>(this, "Check1", {1920, 720, 1095, 255},
                                           QStringLiteral("テスト再生"));
    testPlayBox_->setFont(JapaneseGothic(8.25));
    testPlayBox_->setChecked(true);

    QGroupBox* deviceFrame = PlaceFrame(this, "Frame3", "音源", {120, 960, 2745, 705});
    deviceList_ = PlaceControl<QComboBox>(deviceFrame, "Combo1", {240, 240, 2370, 300});

    okButton_ =
        PlaceControl<QPushButton>(this, "Command1", {3120, 960, 1335, 375}, QStringLiteral("OK"));
    cancelButton_ = PlaceControl<QPushButton>(this, "Command2", {3120, 1440, 1335, 375},
                                              QStringLiteral("キャンセル"));
    // Enter confirms, unless the focus is on Cancel.
    okButton_->setDefault(true);

    QGroupBox* octaveFrame = PlaceFrame(this, "Frame4", "オクターブ調整", {135, 1920, 4455, 1050});
    octaveSlider_ = PlaceSlider(octaveFrame, kOctaveSlider);
    for (const LabelDesign& label : kOctaveLabels) PlaceLabel(octaveFrame, label);
}

// Both lists run their handler whenever their selection changes, from code
// as well as by the user; the opening relies on that.
void Config::ConnectHandlers() {
    connect(instrumentList_, &QComboBox::currentIndexChanged, this, &Config::InstrumentChosen);
    connect(deviceList_, &QComboBox::currentIndexChanged, this, &Config::DeviceChosen);
    connect(testPlayBox_, &QCheckBox::toggled, this, &Config::TestPlayClicked);
    connect(okButton_, &QPushButton::clicked, this, &Config::OkClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &Config::reject);
}

void Config::Load() {
    // Closed while the lists are filled, so that their test notes go nowhere.
    port_.CloseDevice();
    volumeSlider_->setValue(state_.Velocity);
    octaveSlider_->setValue(OctavesForShift(state_.OctaveShift));
    FillList(*instrumentList_, NameTableTexts(InstrumentNames));
    SelectIfListed(*instrumentList_, state_.Instrument);

    QStringList devices;
    const int16_t deviceCount = port_.DeviceCount();
    for (int16_t n = 0; n < deviceCount; ++n)
        devices.append(QString::fromStdString(port_.DeviceName(n)));
    FillList(*deviceList_, devices);
    FitDropDownToEntries(*deviceList_);
    // Selecting reopens the port, on the device that the stored choice stands
    // for in this listing; a number the list lacks (negative or too large)
    // falls back to the first device. No device, no selection.
    int device = port_.DeviceForChoice(state_.DeviceIndex, state_.DeviceName);
    if (device < 0 || device >= deviceList_->count()) device = 0;
    SelectIfListed(*deviceList_, device);
    devicePicked_ = false;
}

void Config::SendTestNoteOff() {
    SendMessage(port_, status::NoteOff, testNote_);
}

void Config::InstrumentChosen() {
    auto instrument = SelectedPosition(*instrumentList_);
    if (!testPlayBox_->isChecked() || !instrument) return;
    SendTestNoteOff();
    SendMessage(port_, status::ProgramChange, *instrument);
    SendMessage(port_, status::NoteOn, pitchSlider_->value(), volumeSlider_->value());
    testNote_ = static_cast<int16_t>(pitchSlider_->value());
}

void Config::DeviceChosen() {
    auto device = SelectedPosition(*deviceList_);
    if (!device) return;
    devicePicked_ = true;
    port_.CloseDevice();
    port_.OpenDeviceOrWarn(static_cast<int16_t>(*device));
}

void Config::TestPlayClicked(bool ticked) {
    SendTestNoteOff();
    state_.TestPlay = ticked ? 1 : 0;
}

void Config::OkClicked() {
    state_.Velocity = volumeSlider_->value();
    // An unselected list (a stored value it cannot show, or no device at
    // all) keeps the stored value.
    if (auto instrument = SelectedPosition(*instrumentList_)) state_.Instrument = *instrument;
    state_.OctaveShift = static_cast<int16_t>(octaveSlider_->value() * kSemitonesPerOctave);
    // Only a device the user picked becomes the choice. The opening's own
    // selection may stand in for a stored device that is missing or fails
    // now: that one stays chosen for the day it is back.
    const auto device = SelectedPosition(*deviceList_);
    if (device && devicePicked_)
        ChooseDevice(port_, state_, static_cast<int16_t>(*device));
    else
        FollowChosenDevice(port_, state_);
    // Closing releases the test note. The device the list shows plays on; it
    // was opened (and any failure reported) when it was selected.
    port_.CloseDevice();
    if (device)
        port_.OpenDevice(static_cast<int16_t>(*device));
    else
        port_.OpenDevice(state_.DeviceIndex);
    accept();
}

void Config::reject() {
    SendTestNoteOff();
    // Back to the stored device, which a selection in the list may have
    // replaced; a failure here leaves the keyboard silent, so it is reported.
    port_.CloseDevice();
    OpenChosenDeviceOrWarn(port_, state_);
    QDialog::reject();
}

}  // namespace tastiro
