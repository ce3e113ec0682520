/*
 * Gives dialog tests a real port over one recording provider, a preset state and a count of failed
 * openings. A test drives a dialog on these, then reads the log, whole or for one device. The
 * remaining helpers serve checks that are not tied to one dialog class.
 */
#include "dialog_rig.h"

#include <QDir>
#include <QPixmap>
#include <QTest>
#include <memory>

namespace tastiro::testing {
namespace {

std::vector<std::unique_ptr<DeviceProvider>> Providers(MidiLog& log,
                                                       std::vector<std::string> devices,
                                                       std::vector<std::string> failing,
                                                       RecordingProvider*& provider) {
    auto recording =
        std::make_unique<RecordingProvider>(log, std::move(devices), std::move(failing));
    // Taken before the move: the port will own the provider, and this pointer lets tests change
    // its device list later.
    provider = recording.get();
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    providers.push_back(std::move(recording));
    return providers;
}

}  // namespace

DialogRig::DialogRig(std::vector<std::string> devices, std::vector<std::string> failing)
    : port(Providers(log, std::move(devices), std::move(failing), this->devices)) {
    port.SetOpenFailedHandler([this] { ++failureMessages; });
    // Makes the first note-off predictable: it names pitch 70.
    state.LastNote = 70;
    state.Velocity = 127;
    state.DrumNote.fill("0");
}

std::vector<Bytes> DialogRig::ReceivedBy(const std::string& device) const {
    std::vector<Bytes> received;
    for (const ReceivedMessage& m : log.messages)
        if (m.device == device) received.push_back(m.bytes);
    return received;
}

void AddCancelWayRows() {
    QTest::addColumn<CancelWay>("way");
    QTest::newRow("button") << CancelWay::kButton;
    QTest::newRow("escape") << CancelWay::kEscape;
    QTest::newRow("close box") << CancelWay::kCloseBox;
}

void CancelBy(QDialog& dialog, CancelWay way, const std::function<void()>& clickCancel) {
    switch (way) {
        case CancelWay::kButton: clickCancel(); break;
        case CancelWay::kEscape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
        case CancelWay::kCloseBox: dialog.close(); break;
    }
}

bool IsFixedModalToolWindow(const QDialog& dialog) {
    const Qt::WindowFlags flags = dialog.windowFlags();
    // Equal limits mean a fixed size. Qt::Tool shares bits with other window types, so the masked
    // value is compared whole.
    return dialog.minimumSize() == dialog.maximumSize() &&
           (flags & Qt::WindowType_Mask) == Qt::Tool && (flags & Qt::WindowCloseButtonHint) &&
           !(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) &&
           dialog.isModal();
}

QString SaveScreenshot(QWidget& dialog, const QString& fileName) {
    // Falls back to the working directory when the variable is unset.
    QString dir = qEnvironmentVariable("TASTIRO_SCREENSHOT_DIR", QDir::currentPath());
    QString path = QDir(dir).filePath(fileName);
    dialog.grab().save(path);
    return path;
}

}  // namespace tastiro::testing
