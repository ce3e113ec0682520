#include <QApplication>
#include <QSessionManager>

#include "config_dialog.h"
#include "drum_dialog.h"
#include "key_codes.h"
#include "key_colours.h"
#include "main_form.h"
#include "open_failed_message.h"
#include "performer.h"
#include "qt_log.h"
#include "quit_signals.h"
#include "session.h"
#include "settings_path.h"
#include "system_devices.h"

int main(int argc, char* argv[]) {
    tastiro::RouteLogIntoQtCategories();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tastiro"));
    tastiro::UseDetectableAutoRepeat();
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tastiro.Tastiro"));

    tastiro::Session session(
        tastiro::SettingsFilePath(QCoreApplication::applicationDirPath().toStdString()),
        tastiro::SystemDeviceProviders());
    tastiro::PerformanceState& state = session.state();
    tastiro::MidiOutPort& port = session.port();
    port.SetOpenFailedHandler(tastiro::ShowOpenFailedMessage);
    session.Start();

    tastiro::KeyColours colours(QApplication::palette());
    tastiro::Performer performer(state, port, colours);
    tastiro::MainForm form(performer, colours);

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

    form.show();
    return QApplication::exec();
}
