// The keyboard window with the real performance, writing what it sends to a
// file instead of a MIDI device: one line of hex bytes per message. A second
// file logs the key events the window receives, so that a test can tell the
// X server really repeated a held key.
#include <QApplication>
#include <QKeyEvent>
#include <cstdio>
#include <memory>

#include "key_codes.h"
#include "key_colours.h"
#include "main_form.h"
#include "performance_state.h"
#include "performer.h"

namespace {

class FileSink : public tastiro::MidiSink {
public:
    explicit FileSink(FILE* file) : file_(file) {}
    void SendShortMessage(tastiro::ShortMessage message) override {
        const int bytes[] = {tastiro::StatusOf(message), tastiro::Data1Of(message),
                             tastiro::Data2Of(message)};
        for (int i = 0; i < tastiro::WireLength(message); ++i)
            std::fprintf(file_, i == 0 ? "%02x" : " %02x", bytes[i]);
        std::fputc('\n', file_);
        std::fflush(file_);
    }

private:
    FILE* file_;
};

class KeyEventLog : public QObject {
public:
    explicit KeyEventLog(FILE* file) : file_(file) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            std::fprintf(file_, "%s %u%s\n",
                         event->type() == QEvent::KeyPress ? "press" : "release",
                         key->nativeScanCode(), key->isAutoRepeat() ? " repeat" : "");
            std::fflush(file_);
        }
        return false;
    }

private:
    FILE* file_;
};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    tastiro::UseDetectableAutoRepeat();  // as the program does
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MIDI-LOG KEY-LOG\n", argv[0]);
        return 2;
    }
    std::unique_ptr<FILE, FileCloser> midiLog(std::fopen(argv[1], "w"));
    std::unique_ptr<FILE, FileCloser> keyLog(std::fopen(argv[2], "w"));
    if (!midiLog || !keyLog) {
        std::perror("cannot open the logs");
        return 1;
    }

    tastiro::PerformanceState state;
    state.LastNote = 70;
    state.Velocity = 127;
    FileSink sink(midiLog.get());
    KeyEventLog keyEvents(keyLog.get());
    tastiro::KeyColours colours(QApplication::palette());
    tastiro::Performer performer(state, sink, colours);
    tastiro::MainForm form(performer, colours);
    form.installEventFilter(&keyEvents);
    form.show();
    return QApplication::exec();
}
