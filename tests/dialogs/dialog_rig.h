#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi_out_port.h"
#include "performance_state.h"
#include "recording_devices.h"

namespace tastiro::testing {

using Bytes = std::vector<uint8_t>;

// A real output port over recording devices, the state as start-up leaves it
// with no settings file, and a count of the open-failure messages.
struct DialogRig {
    explicit DialogRig(std::vector<std::string> devices = {"Synth A", "Synth B"},
                       std::vector<std::string> failing = {});

    // The messages one device received, in order.
    std::vector<Bytes> ReceivedBy(const std::string& device) const;

    MidiLog log;
    RecordingProvider* devices = nullptr;  // the port's one provider
    MidiOutPort port;
    PerformanceState state;
    int failureMessages = 0;
};

// A control of a dialog by its object name; fails the test when missing.
template <typename Control>
Control* FindControl(QWidget& dialog, const QString& name) {
    auto* control = dialog.findChild<Control*>(name);
    if (!control) qFatal("no control named %s", qPrintable(name));
    return control;
}

struct ExpectedPlace {
    const char* name;
    const char* parent;  // nullptr: the dialog itself
    QRect pixels;
};

// True when building a dialog (test playback on) and then destroying it
// without OK or Cancel leaves the port untouched: no message, no close or
// open.
template <typename Dialog>
bool DestroyingSendsNothing() {
    DialogRig rig;
    rig.state.TestPlay = 1;
    auto dialog = std::make_unique<Dialog>(rig.state, rig.port);
    rig.log.Clear();
    dialog.reset();
    return rig.log.messages.empty() && rig.log.events.empty();
}

// The ways a user cancels a dialog: its Cancel button, Esc, its close box.
enum class CancelWay { kButton, kEscape, kCloseBox };

// The rows of a "way" column, one for each way of cancelling.
void AddCancelWayRows();

// Cancels a shown dialog the given way; `clickCancel` presses its button.
void CancelBy(QDialog& dialog, CancelWay way, const std::function<void()>& clickCancel);

// A tool window of fixed size with a close button only, shown modally.
bool IsFixedModalToolWindow(const QDialog& dialog);

// Writes the dialog's picture for a look by eye: into
// $TASTIRO_SCREENSHOT_DIR (or the working directory).
QString SaveScreenshot(QWidget& dialog, const QString& fileName);

}  // namespace tastiro::testing

Q_DECLARE_METATYPE(tastiro::testing::CancelWay)
