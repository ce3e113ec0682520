/*
 * Feeds native-style key and mouse events to the main window and checks two results: the MIDI
 * messages that reach a recording sink and the fill colours of the on-screen keys. The fixture
 * joins one performance state, sink and colour table through a performer to the form, so one event
 * can be followed from input to sound and picture. Events are delivered synchronously, which lets
 * a test check the outcome straight after sending. Key index and note differ by 54 throughout:
 * index 0 is note 54 and index 38 is note 92.
 */
#include "main_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

#include "key_colours.h"
#include "keyboard_layout.h"
#include "performer.h"
#include "recording_devices.h"
#include "twips.h"

namespace tastiro {
namespace {

using testing::RecordingSink;

// Red marks a lit key; black and white are what a restored key shows. The comparisons are exact,
// so a slightly different shade fails.
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);

// A colour scheme whose system colours differ from the resting colours, so
// that a test can tell which one a face shows.
QPalette SchemePalette() {
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(200, 210, 220));
    palette.setColor(QPalette::WindowText, QColor(40, 30, 20));
    return palette;
}

// A key as the window system delivers it: the X keycode on X11 and Wayland,
// the set-1 scan code with the virtual key on Windows (a Japanese layout's).
struct NativeKey {
    quint32 scanCode;
    quint32 virtualKey;
};
#if defined(Q_OS_WIN)
constexpr NativeKey kKeyZ{0x2c, 'Z'};
constexpr NativeKey kKeyX{0x2d, 'X'};
// Keypad 7 with NumLock on and off.
constexpr NativeKey kKeypad7[] = {{0x47, 103}, {0x47, 36}};
#else
// X keycodes here are the set-1 scan codes plus 8: Z is 0x2c, or 44, so 52, and keypad 7 is 0x47,
// or 71, so 79. The keycode does not change with NumLock, hence two equal keypad entries; only the
// Qt key passed with them differs.
constexpr NativeKey kKeyZ{52, 0};
constexpr NativeKey kKeyX{53, 0};
constexpr NativeKey kKeypad7[] = {{79, 0}, {79, 0}};
#endif

// Dereferences the packed result unchecked, so pass only values that PackShortMessage can pack.
// The default for data2 suits program changes and the note-offs expected here.
ShortMessage Msg(uint8_t statusByte, int data1, int data2 = 0) {
    return *PackShortMessage(statusByte, data1, data2);
}

// Pixel position inside the twip cell at (x, y).
QPointF PixelsAt(int xTwips, int yTwips) {
    // The half twip keeps the point off cell borders, where rounding could move it to the
    // neighbour. At 15 twips per pixel (7935 over 529), x 134 becomes pixel 8.97 and x 135 becomes
    // 9.03.
    return QPointF((xTwips + 0.5) / kTwipsPerPixel, (yTwips + 0.5) / kTwipsPerPixel);
}

// The middle of a key's face, below the black keys for a white key.
QPoint FaceCentre(int keyIndex) {
    // Height 555 is midway between the lower end of the black keys at 375 and the window's bottom
    // at 735, which gives pixel row 37. A point higher up could fall on a black key overlapping
    // the white one.
    const KeyFace& face = kKeyFaces[keyIndex];
    int yTwips = IsBlackKey(keyIndex) ? face.height / 2 : 555;
    return PixelsAt(face.left + face.width / 2, yTwips).toPoint();
}

// Each test gets a fresh set of these objects, so no held note or colour carries over from another
// test.
class MainFormTest : public ::testing::Test {
protected:
    MainFormTest() {
        // The constructor body runs after the performer has been built, so these values count only
        // because the performer reads the state later. The 127 comes back as the last byte of the
        // expected note-ons.
        state.LastNote = 70;
        state.Velocity = 127;
    }

    // The Qt key defaults to unknown, so a test that leaves it out also shows that the scan code
    // is enough to play.
    void SendKey(QEvent::Type type, NativeKey key, bool autoRepeat = false,
                 int qtKey = Qt::Key_unknown, Qt::KeyboardModifiers modifiers = {}) {
        QKeyEvent event(type, qtKey, modifiers, key.scanCode, key.virtualKey, 0, QString(),
                        autoRepeat);
        QCoreApplication::sendEvent(&form, &event);
    }

    void SendMouse(QEvent::Type type, QPointF position, Qt::MouseButton button) {
        // Qt reports the buttons held after the event: a press includes its own button, while a
        // release of the sole button leaves none.
        Qt::MouseButtons held = type == QEvent::MouseButtonPress ? button : Qt::NoButton;
        QMouseEvent event(type, position, form.mapToGlobal(position), button, held, {});
        QCoreApplication::sendEvent(&form, &event);
    }

    // Runs `whileOpen` once the popup menu is up; the menu must close in it.
    void RightClickWithMenu(QPointF position, std::function<void(QMenu&)> whileOpen) {
        bool opened = false;
        // Queued before the click because the open menu is expected to run its own event loop
        // inside SendMouse, and the timer fires in that loop. If no loop runs there, opened stays
        // false and the check at the end fails.
        QTimer::singleShot(0, [&] {
            QWidget* popup = QApplication::activePopupWidget();
            opened = popup == &form.PopupMenu();
            if (!opened) {
                // A popup other than the form's menu is closed too, so that its loop can end and
                // the test fails instead of hanging.
                if (popup) popup->close();
                return;
            }
            whileOpen(form.PopupMenu());
        });
        SendMouse(QEvent::MouseButtonPress, position, Qt::RightButton);
        SendMouse(QEvent::MouseButtonRelease, position, Qt::RightButton);
        EXPECT_TRUE(opened);
    }

    // Declaration order is construction order: the performer needs the state, sink and colours,
    // and the form needs the performer and colours. Destruction runs in reverse, so users go
    // before what they use.
    PerformanceState state;
    RecordingSink sink;
    KeyColours colours{SchemePalette()};
    Performer performer{state, sink, colours};
    MainForm form{performer, colours};
};

TEST_F(MainFormTest, IsAFixedStripWithTitleIconMinimiseAndClose) {
    EXPECT_EQ(form.windowTitle(), "Tastiro");
    EXPECT_EQ(form.minimumSize(), QSize(529, 49));
    EXPECT_EQ(form.maximumSize(), QSize(529, 49));
    Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form.windowIcon().pixmap(32, 32).isNull());
    EXPECT_EQ(form.focusPolicy(), Qt::NoFocus);
    // A child with focus would receive the key events in place of the form. Descendants that are
    // windows themselves, as a popup menu is, are passed over.
    for (QWidget* child : form.findChildren<QWidget*>()) {
        if (!child->isWindow()) {
            EXPECT_EQ(child->focusPolicy(), Qt::NoFocus);
        }
    }
}

TEST_F(MainFormTest, FacesStartInTheTableColoursAndRestToPureBlackAndWhite) {
    EXPECT_EQ(colours.Fill(0), kBlack);
    EXPECT_EQ(colours.Fill(1), kWhite);
    EXPECT_EQ(colours.Fill(5), SchemePalette().color(QPalette::Base));
    EXPECT_EQ(colours.Fill(7), SchemePalette().color(QPalette::WindowText));

    // Restoring does not bring back the starting colour: key 5 goes from the palette's Base
    // through red to pure white.
    colours.HighlightKey(5);
    EXPECT_EQ(colours.Fill(5), kRed);
    colours.RestoreKey(5);
    EXPECT_EQ(colours.Fill(5), kWhite);
    colours.RestoreKey(7);  // never lit
    EXPECT_EQ(colours.Fill(7), kBlack);
    colours.RestoreKey(18);
    EXPECT_EQ(colours.Fill(18), kWhite);
}

TEST_F(MainFormTest, IndicesWithoutAKeyChangeNothing) {
    std::vector<QColor> before;
    for (int i = 0; i < kKeyCount; ++i) before.push_back(colours.Fill(i));
    QSignalSpy changes(&colours, &KeyColours::changed);
    // Valid indices end at 38, so 39 is the first one past the end; -54 is what note 0 gives once
    // 54 is subtracted. Neither may emit a change or touch a colour.
    colours.HighlightKey(39);
    colours.RestoreKey(-54);
    colours.HighlightKey(-1);
    EXPECT_EQ(changes.count(), 0);
    for (int i = 0; i < kKeyCount; ++i) EXPECT_EQ(colours.Fill(i), before[i]) << i;
}

TEST_F(MainFormTest, DrawsALitWhiteKeyUnderItsBlackNeighbours) {
    colours.HighlightKey(3);
    QImage image = form.grab().toImage();
    // Must hold before pixels are read, since the coordinates below assume one image pixel per
    // window pixel.
    ASSERT_EQ(image.size(), QSize(529, 49));
    EXPECT_EQ(image.pixelColor(FaceCentre(3)), kRed);
    EXPECT_EQ(image.pixelColor(FaceCentre(2)), kBlack);
    EXPECT_EQ(image.pixelColor(FaceCentre(4)), kBlack);
    EXPECT_EQ(image.pixelColor(FaceCentre(1)), kWhite);
    EXPECT_EQ(image.pixelColor(FaceCentre(5)), SchemePalette().color(QPalette::Base));
    // The outline of key 3 where it shows beside key 2 and below it.
    QColor outline = form.palette().color(QPalette::Text);
    // Keys 1 and 3 meet at twip 367, which is pixel column 24, and row 40 lies below the black
    // keys. Row 48 is the last of the window; row 47 already shows the fill, so the bottom outline
    // is one pixel thick.
    EXPECT_EQ(image.pixelColor(24, 40), outline);
    EXPECT_EQ(image.pixelColor(36, 48), outline);
    EXPECT_EQ(image.pixelColor(36, 47), kRed);
}

TEST_F(MainFormTest, TypingKeyPlaysByScanCodeAndLightsItsKey) {
    // Qt's key is the one a QWERTZ layout names there; the native code decides.
    SendKey(QEvent::KeyPress, kKeyZ, false, Qt::Key_Y);
    // A program change goes out before the note-on; Z is note 55, index 1.
    EXPECT_EQ(sink.messages, (std::vector{Msg(0xC0, 0), Msg(0x90, 55, 127)}));
    EXPECT_EQ(colours.Fill(1), kRed);

    SendKey(QEvent::KeyRelease, kKeyZ, false, Qt::Key_Y, Qt::ShiftModifier);
    EXPECT_EQ(sink.messages.back(), Msg(0x80, 55));
    EXPECT_EQ(sink.messages.size(), 3u);
    EXPECT_EQ(colours.Fill(1), kWhite);
}

TEST_F(MainFormTest, AutoRepeatPairsOfAHeldKeyPlayOneNote) {
    SendKey(QEvent::KeyPress, kKeyX);
    for (int i = 0; i < 5; ++i) {
        // A repeated release must not end the note, nor a repeated press start another. Only the
        // release without the repeat flag sends the note-off, so five pairs add no message.
        SendKey(QEvent::KeyRelease, kKeyX, true);
        SendKey(QEvent::KeyPress, kKeyX, true);
        EXPECT_EQ(colours.Fill(3), kRed);
    }
    SendKey(QEvent::KeyRelease, kKeyX);
    EXPECT_EQ(sink.messages, (std::vector{Msg(0xC0, 0), Msg(0x90, 57, 127), Msg(0x80, 57)}));
    EXPECT_EQ(colours.Fill(3), kWhite);
}

TEST_F(MainFormTest, KeypadDigitsAreDrumPadsWithNumLockOnAndOff) {
    // The pad's note is held as text and its kit as a number; the kit goes out as the program
    // change on the drum channel, status 0xC9. Letting go sends a note-on with velocity 0, not a
    // 0x89 note-off.
    state.DrumNote[7] = "36";
    state.DrumKit[7] = 25;
    const int qtKeys[] = {Qt::Key_7, Qt::Key_Home};
    for (int i : {0, 1}) {  // NumLock on, then off
        sink.messages.clear();
        SendKey(QEvent::KeyPress, kKeypad7[i], false, qtKeys[i], Qt::KeypadModifier);
        SendKey(QEvent::KeyRelease, kKeypad7[i], false, qtKeys[i], Qt::KeypadModifier);
        EXPECT_EQ(sink.messages,
                  (std::vector{Msg(0xC9, 25), Msg(0x99, 36, 127), Msg(0x99, 36, 0)}));
    }
}

TEST_F(MainFormTest, MousePressGoesToTheKeyOnTopAtTheEdges) {
    struct Case {
        int xTwips, yTwips, keyIndex;
    };
    const Case cases[] = {
        {300, 200, 2},    // white key 1 under black key 2
        {300, 500, 1},    // below the black keys
        {367, 500, 3},    // the seam of keys 1 and 3
        {0, 0, 0},        // key 0, clipped at the left edge
        {134, 374, 0},    // its bottom-right corner
        {135, 374, 1},    // just right of it
        {134, 375, 1},    // just below it
        {7800, 0, 38},    // key 38, clipped at the right edge
        {7934, 374, 38},  // the window's top-right corner area
        {7799, 0, 37},    // just left of key 38
        {7934, 375, 37},  // just below it
        {7934, 734, 37},  // the bottom-right corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.xTwips << " y " << c.yTwips);
        sink.messages.clear();
        SendMouse(QEvent::MouseButtonPress, PixelsAt(c.xTwips, c.yTwips), Qt::LeftButton);
        EXPECT_EQ(sink.messages, (std::vector{Msg(0xC0, 0), Msg(0x90, 54 + c.keyIndex, 127)}));
        EXPECT_EQ(colours.Fill(c.keyIndex), kRed);
        SendMouse(QEvent::MouseButtonRelease, PixelsAt(c.xTwips, c.yTwips), Qt::LeftButton);
        EXPECT_EQ(sink.messages.back(), Msg(0x80, 54 + c.keyIndex));
        // The resting colour is black or white depending on the key, so the check is only that the
        // red has gone.
        EXPECT_NE(colours.Fill(c.keyIndex), kRed);
    }
}

TEST_F(MainFormTest, MiddleButtonPlaysLikeTheLeft) {
    SendMouse(QEvent::MouseButtonPress, FaceCentre(6), Qt::MiddleButton);
    SendMouse(QEvent::MouseButtonRelease, FaceCentre(6), Qt::MiddleButton);
    EXPECT_EQ(sink.messages, (std::vector{Msg(0xC0, 0), Msg(0x90, 60, 127), Msg(0x80, 60)}));
    EXPECT_EQ(colours.Fill(6), kWhite);
}

TEST_F(MainFormTest, DragReleasesTheKeyThatTookThePress) {
    form.show();
    // The QTest mouse functions send through the window system's event path, so the window has to
    // be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mousePress(&form, Qt::LeftButton, {}, FaceCentre(6));
    QTest::mouseMove(&form, FaceCentre(7));
    QTest::mouseMove(&form, FaceCentre(8));
    QTest::mouseRelease(&form, Qt::LeftButton, {}, FaceCentre(8));
    EXPECT_EQ(sink.messages, (std::vector{Msg(0xC0, 0), Msg(0x90, 60, 127), Msg(0x80, 60)}));
    EXPECT_EQ(colours.Fill(6), kWhite);
    // The palette colours prove that the drag neither lit nor restored these keys; a restore would
    // have left pure black or white.
    EXPECT_EQ(colours.Fill(7), SchemePalette().color(QPalette::WindowText));
    EXPECT_EQ(colours.Fill(8), SchemePalette().color(QPalette::Base));
}

TEST_F(MainFormTest, RightClickPlaysNothingAndOpensTheMenu) {
    QStringList entries;
    RightClickWithMenu(FaceCentre(6), [&](QMenu& menu) {
        for (QAction* action : menu.actions()) entries << action->text();
        menu.close();
    });
    EXPECT_EQ(entries, (QStringList{"設定変更", "ドラムの割り当て", "終了"}));
    EXPECT_TRUE(sink.messages.empty());
    // Still the starting colour, so the key was never lit and put back, which would show pure
    // white.
    EXPECT_EQ(colours.Fill(6), SchemePalette().color(QPalette::Base));
}

TEST_F(MainFormTest, MenuEntriesAskForTheDialogsAndEndCloses) {
    QSignalSpy config(&form, &MainForm::configRequested);
    QSignalSpy drums(&form, &MainForm::drumsRequested);
    QSignalSpy closing(&form, &MainForm::closing);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The entry that closes the form comes last, as the two before it need the window open.
    for (int entry : {0, 1, 2}) {
        RightClickWithMenu(FaceCentre(20), [entry](QMenu& menu) {
            QAction* action = menu.actions().at(entry);
            menu.close();
            action->trigger();
        });
    }
    EXPECT_EQ(config.count(), 1);
    EXPECT_EQ(drums.count(), 1);
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormTest, OpeningTheMenuReleasesHeldKeysAndButtons) {
    SendKey(QEvent::KeyPress, kKeyZ);
    SendMouse(QEvent::MouseButtonPress, FaceCentre(6), Qt::LeftButton);
    std::vector<ShortMessage> whileOpen;
    RightClickWithMenu(FaceCentre(20), [&](QMenu& menu) {
        // Copied while the menu is still up, which proves that the note-offs go out before it
        // closes and not as a result of closing. The typed key's note-off comes before the
        // mouse's.
        whileOpen = sink.messages;
        menu.close();
    });
    EXPECT_EQ(whileOpen, (std::vector{Msg(0xC0, 0), Msg(0x90, 55, 127), Msg(0xC0, 0),
                                      Msg(0x90, 60, 127), Msg(0x80, 55), Msg(0x80, 60)}));
    EXPECT_EQ(colours.Fill(1), kWhite);
    EXPECT_EQ(colours.Fill(6), kWhite);

    // The button's own release, once the menu has gone, ends nothing twice;
    // the key's release is one whose press the performance no longer holds,
    // and like every such release it sends its note-off.
    SendMouse(QEvent::MouseButtonRelease, FaceCentre(6), Qt::LeftButton);
    EXPECT_EQ(sink.messages, whileOpen);
    SendKey(QEvent::KeyRelease, kKeyZ);
    whileOpen.push_back(Msg(0x80, 55));
    EXPECT_EQ(sink.messages, whileOpen);
}

TEST_F(MainFormTest, LosingTheKeyboardReleasesWhatIsHeld) {
    // WindowDeactivate comes when another window becomes active, WindowBlocked when a modal dialog
    // blocks this one. In both cases the key's real release may never reach the form, and the note
    // would sound on.
    for (QEvent::Type type : {QEvent::WindowDeactivate, QEvent::WindowBlocked}) {
        SCOPED_TRACE(type);
        sink.messages.clear();
        SendKey(QEvent::KeyPress, kKeyX);
        QEvent event(type);
        QCoreApplication::sendEvent(&form, &event);
        EXPECT_EQ(sink.messages, (std::vector{Msg(0xC0, 0), Msg(0x90, 57, 127), Msg(0x80, 57)}));
        EXPECT_EQ(colours.Fill(3), kWhite);
        // The key plays again at its next press.
        SendKey(QEvent::KeyPress, kKeyX);
        SendKey(QEvent::KeyRelease, kKeyX);
        // Three messages from the interrupted note and three from the new one; a key still counted
        // as held would have added fewer.
        EXPECT_EQ(sink.messages.size(), 6u);
    }
}

TEST_F(MainFormTest, CloseButtonAnnouncesTheClose) {
    QSignalSpy closing(&form, &MainForm::closing);
    form.show();
    form.close();
    // Exactly one signal, as when the menu's last entry closes the form.
    EXPECT_EQ(closing.count(), 1);
}

}  // namespace
}  // namespace tastiro
