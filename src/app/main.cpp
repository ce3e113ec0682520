#include <QApplication>
#include <QSessionManager>

#include "config_dialog.h"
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
#include "startup_trace.h"

int main(int argc, char* argv[]) {
    tastiro::TraceStartup("main");
    tastiro::RouteLogIntoQtCategories();
    // The built-in synthesizer loads its soundfont from here on, on a thread
    // of its own, while Qt starts and the window is built.
    std::vector<std::unique_ptr<tastiro::DeviceProvider>> devices =
        tastiro::ProgramDeviceProviders();
    QApplication app(argc, argv);
    tastiro::TraceStartup("qt");
    QApplication::setApplicationName(QStringLiteral("Tastiro"));
    tastiro::UseDetectableAutoRepeat();
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tastiro.Tastiro"));

    tastiro::Session session(
        tastiro::SettingsFilePath(QCoreApplication::applicationDirPath().toStdString()),
        std::move(devices));
    tastiro::PerformanceState& state = session.state();
    tastiro::MidiOutPort& port = session.port();
    port.SetOpenFailedHandler(tastiro::ShowOpenFailedMessage);

    tastiro::KeyColours colours(QApplication::palette());
    tastiro::Performer performer(state, port, colours);
    tastiro::MainForm form(performer, colours);
    tastiro::TraceStartup("window built");
    // Before the window shows: a failed open's message comes first.
    session.Start();

    QObject::connect(&form, &tastiro::MainForm::configRequested, &form, [&] {
        tastiro::Config dialog(state, port, &form);
        dialog.exec();
    });
    QObject::connect(&form, &tastiro::MainForm::drumsRequested, &form, [&] {
        tastiro::Drumsing dialog(state, port, &form);
        dialog.exec();
    });
    QObject::connect(&form, &tastiro::MainForm::closing, &form, [&] { session.Shutdown(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] { session.Shutdown(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&](QSessionManager&) { session.SaveSettings(); });
    tastiro::QuitOnTerminationSignals([&] {
        form.close();
        QCoreApplication::quit();
    });

    tastiro::TraceFirstPaint(&form);
    form.show();
    return QApplication::exec();
}
