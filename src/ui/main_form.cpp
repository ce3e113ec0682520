/*
 * Turns keyboard and mouse input on the piano window into calls on the performer, and paints the
 * key faces from the colours object. Keys arrive by two routes, a callback that takes them before
 * translation and Qt's own key events, and both end in the performer's KeyDown and KeyUp with a
 * virtual-key code. The colours object's change signal brings a repaint of the face concerned.
 * Held notes are released whenever the window is about to lose its input. Opening the dialogs and
 * reacting to the close are left to whoever connects to the window's signals.
 */
#include "main_form.h"

#include <QCloseEvent>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "key_codes.h"
#include "key_colours.h"
#include "keyboard_layout.h"
#include "native_keys.h"
#include "performer.h"
#include "twips.h"

namespace tastiro {
namespace {

MouseButton ToMouseButton(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton: return MouseButton::Left;
        case Qt::MiddleButton: return MouseButton::Middle;
        case Qt::RightButton: return MouseButton::Right;
        default: return MouseButton::Other;
    }
}

// Rounds down rather than toward zero, because a drag can end outside the window: -0.5 twips
// becomes -1, where a plain cast would give 0, a place inside the window.
int KeyUnder(QPointF position) {
    return KeyAt(static_cast<int>(std::floor(position.x() * kTwipsPerPixel)),
                 static_cast<int>(std::floor(position.y() * kTwipsPerPixel)));
}

QIcon ProgramIcon() {
    QIcon icon(QStringLiteral(":/icons/tastiro.png"));
    // SVG support is a plugin of Qt that may not be installed; without it the icon consists of the
    // PNG alone.
    if (QImageReader::supportedImageFormats().contains("svg"))
        icon.addFile(QStringLiteral(":/icons/tastiro.svg"));
    return icon;
}

// CustomizeWindowHint turns off the default decorations, so only the hints listed apply; the
// maximize button is left out, in keeping with the fixed size.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

}  // namespace

MainForm::MainForm(Performer& performer, KeyColours& colours, QWidget* parent)
    : QWidget(parent, kWindowFlags),
      performer_(performer),
      colours_(colours),
      popupM_(new QMenu(this)) {
    setWindowTitle(QStringLiteral("Tastiro"));
    setWindowIcon(ProgramIcon());
    setFixedSize(TwipsToPixels(kClientWidthTwips), TwipsToPixels(kClientHeightTwips));
    setFocusPolicy(Qt::NoFocus);
    // Repaints only the changed key's rectangle. A black key overlapping it still comes out on
    // top, since paintEvent goes through all faces in order, clipped to that rectangle.
    connect(&colours_, &KeyColours::changed, this, [this](int keyIndex) {
        const KeyFace& face = kKeyFaces[keyIndex];
        update(TwipsRect(face.left, 0, face.width, face.height));
    });
    BuildPopupMenu();
    nativeKeys_ = TakeKeysBeforeTranslation(*this, [this](int virtualKey, bool down) {
        if (down)
            performer_.KeyDown(virtualKey);
        else
            performer_.KeyUp(virtualKey);
    });
}

MainForm::~MainForm() = default;

void MainForm::BuildPopupMenu() {
    popupM_->setObjectName(QStringLiteral("popupM"));
    popupM_->setTitle(QStringLiteral("ポップアップ"));
    QAction* conf = popupM_->addAction(QStringLiteral("設定変更"));
    QAction* drums = popupM_->addAction(QStringLiteral("ドラムの割り当て"));
    QAction* end = popupM_->addAction(QStringLiteral("終了"));
    conf->setObjectName(QStringLiteral("mnuConf"));
    drums->setObjectName(QStringLiteral("mnuDrums"));
    end->setObjectName(QStringLiteral("mnuEnd"));
    connect(conf, &QAction::triggered, this, &MainForm::configRequested);
    connect(drums, &QAction::triggered, this, &MainForm::drumsRequested);
    // Goes through closeEvent like the close box, so closing() is emitted here too.
    connect(end, &QAction::triggered, this, &QWidget::close);
}

bool MainForm::event(QEvent* event) {
    switch (event->type()) {
        // The window stops receiving keys and buttons: whatever is held
        // would never hear its release.
        case QEvent::WindowDeactivate:
        case QEvent::WindowBlocked: performer_.ReleaseAll(); break;
        default: break;
    }
    // The base class must still get the event: it dispatches to the paint, key, mouse and close
    // handlers below.
    return QWidget::event(event);
}

void MainForm::PaintFace(QPainter& painter, int keyIndex) {
    const KeyFace& face = kKeyFaces[keyIndex];
    QRect rect = TwipsRect(face.left, 0, face.width, face.height);
    // The outline is what remains of a full fill after the inside is painted one pixel smaller on
    // each side: a face 20 pixels wide keeps 18 of fill.
    painter.fillRect(rect, palette().color(kWindowTextRole));
    painter.fillRect(rect.adjusted(1, 1, -1, -1), colours_.Fill(keyIndex));
}

void MainForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Black keys lie over the white ones.
    for (bool black : {false, true}) {
        for (int i = 0; i < kKeyCount; ++i) {
            if (IsBlackKey(i) == black) PaintFace(painter, i);
        }
    }
}

// Where the window system's key messages are taken before translation
// (Windows), only the keys without a note come here.
void MainForm::keyPressEvent(QKeyEvent* event) {
    // Auto-repeated presses pass on; the performance plays a held key once.
    performer_.KeyDown(VirtualKeyForEvent(*event));
}

void MainForm::keyReleaseEvent(QKeyEvent* event) {
    // X11 repeats a held key as release+press pairs: only the last, real
    // release ends the note.
    if (event->isAutoRepeat()) return;
    performer_.KeyUp(VirtualKeyForEvent(*event));
}

void MainForm::mousePressEvent(QMouseEvent* event) {
    // The right button plays nothing; its release opens the menu.
    if (event->button() == Qt::RightButton) return;
    performer_.MouseDown(KeyUnder(event->position()), ToMouseButton(event->button()));
}

void MainForm::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        OpenPopupMenu(event->globalPosition().toPoint());
        return;
    }
    // Qt keeps sending the mouse to the window where the button went down, so the key found here
    // may differ from the one pressed, or the position may lie outside the window.
    performer_.MouseUp(KeyUnder(event->position()), ToMouseButton(event->button()));
}

void MainForm::OpenPopupMenu(QPoint globalPosition) {
    // The menu takes the keyboard and the mouse until it closes.
    performer_.ReleaseAll();
    // Blocks until the menu closes, so the notes have to be released beforehand.
    popupM_->exec(globalPosition);
}

void MainForm::closeEvent(QCloseEvent* event) {
    // Directly connected slots run before the close is accepted, while the window still exists.
    emit closing();
    event->accept();
}

}  // namespace tastiro
