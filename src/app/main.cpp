#include <QApplication>
#include <memory>
#include <vector>

#include "key_colours.h"
#include "main_form.h"
#include "midi_out_port.h"
#include "performance_state.h"
#include "performer.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tastiro"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tastiro.Tastiro"));

    tastiro::PerformanceState state;
    state.LastNote = 70;
    state.Velocity = 127;
    tastiro::MidiOutPort port({});
    tastiro::KeyColours colours(QApplication::palette());
    tastiro::Performer performer(state, port, colours);
    tastiro::MainForm form(performer, colours);
    form.show();
    return QApplication::exec();
}
