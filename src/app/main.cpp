#include <QApplication>
#include <QSessionManager>

#include "close_request.h"
#include "config_dialog.h"
#include "device_choice.h"
#include "display_loss.h"
#include "drum_dialog.h"
#include "key_codes.h"
#include "key_colours.h"
#include "main_form.h"
#include "open_failed_message.h"
#include "performer.h"
#include "program_devices.h"
#include "qt_log.h"
#include "quit_signals.h"
#include "session.h"
#include "settings_path.h"
#include "shutdown.h"
#include "startup_trace.h"

int main(int argc, char* argv[]) {
    tastiro::TraceStartup("main");
    // Before anything slow, so that a termination signal at any moment ends
    // the program through its shutdown.
    tastiro::InstallTerminationHandlers(argc, argv);

    tastiro::RouteLogIntoQtCategories();
    // The settings are read before Qt starts, so that the chosen device can
    // open on a thread of its own while Qt starts and the window is built:
    // each takes a good part of start-up.
    const tastiro::SettingsLocation settings = tastiro::LocateSettings(tastiro::ProgramDirectory());
    tastiro::Session session(tastiro::SettingsStore(settings.file, settings.startFrom),
                             tastiro::ProgramDeviceProviders());
    session.LoadSettings();
    session.BeginOpeningOutput();
    // Qt ends the program itself when the window system goes away, or
    // reconnects to a compositor that came back: the notes are released and
    // the settings written then, and the device stays open.
    tastiro::DisplayLossWatch displayLoss([&] { session.ReleaseAndSave(); });

    QApplication app(argc, argv);
    tastiro::TraceStartup("qt");
    QApplication::setApplicationName(QStringLiteral("Tastiro"));
    tastiro::UseDetectableAutoRepeat();
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tastiro.Tastiro"));

    tastiro::PerformanceState& state = session.state();
    tastiro::MidiOutPort& port = session.port();
    tastiro::KeyColours colours(QApplication::palette());
    tastiro::Performer performer(state, port, colours);
    tastiro::MainForm form(performer, colours);
    tastiro::TraceStartup("window built");

    tastiro::Shutdown shutdown(session);
    const auto endFromElsewhere = [&] { shutdown.Run(tastiro::EndSource::kElsewhere); };
    tastiro::OnTerminationSignal(endFromElsewhere);
    // From here on, also while the failure message is shown.
    auto closeRequests =
        tastiro::OnCloseRequest(form, [&](tastiro::EndSource source) { shutdown.Run(source); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, endFromElsewhere);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&](QSessionManager&) { session.SaveSettings(); });

    // The failure message comes before the window; a signal during the
    // message runs the shutdown from there.
    port.SetOpenFailedHandler(tastiro::ShowOpenFailedMessage);
    const bool opened = session.FinishOpeningOutput();
    // A chosen device that is missing opens once it appears. The providers
    // tell of their changes on threads of their own; the port is this
    // thread's. The number may follow the name, so the kept settings do too.
    port.SetDevicesChangedHandler([&app, &port, &state, &session] {
        QMetaObject::invokeMethod(
            &app,
            [&port, &state, &session] {
                tastiro::OpenAwaitedChoice(port, state);
                session.KeepSettings();
            },
            Qt::QueuedConnection);
    });
    // A device that starts on a thread of its own and fails to start after
    // its open shows the failure message as a failed open does.
    port.SetStartFailedHandler([&app, &port] {
        QMetaObject::invokeMethod(
            &app, [&port] { port.HandleFailedStart(); }, Qt::QueuedConnection);
    });
    if (!opened && !tastiro::TerminationRequested()) port.WarnOpenFailed();
    if (tastiro::TerminationRequested() || shutdown.HasRun()) {
        endFromElsewhere();
        return 0;
    }

    // A dialog whose opening was interrupted by the shutdown is not shown.
    // Its end keeps the choices it leaves for any later save.
    auto showModal = [&](QDialog& dialog) {
        if (shutdown.HasRun()) return;
        dialog.exec();
        session.KeepSettings();
    };
    QObject::connect(&form, &tastiro::MainForm::configRequested, &form, [&] {
        tastiro::Config dialog(state, port, &form);
        showModal(dialog);
    });
    QObject::connect(&form, &tastiro::MainForm::drumsRequested, &form, [&] {
        tastiro::Drumsing dialog(state, port, &form);
        showModal(dialog);
    });
    QObject::connect(&form, &tastiro::MainForm::closing, &form,
                     [&] { shutdown.Run(tastiro::EndSource::kWindow); });

    tastiro::TraceFirstPaint(&form);
    form.show();
    return QApplication::exec();
}
