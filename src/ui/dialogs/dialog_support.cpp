#include "dialog_support.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>

#include "short_message.h"
#include "twips.h"

namespace tastiro {

namespace {

// Windows shows a tool window without activating it: the keyboard would stay
// with the window behind the dialog until the user clicks it. The dialog
// takes it once the window is up.
class TakeKeyboardWhenShown : public QObject {
public:
    explicit TakeKeyboardWhenShown(QDialog& dialog) : QObject(&dialog), dialog_(dialog) {
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            QMetaObject::invokeMethod(this, &TakeKeyboardWhenShown::Take, Qt::QueuedConnection);
        return false;
    }

private:
    void Take() {
        if (!dialog_.isVisible()) return;
        dialog_.activateWindow();
        if (QWidget* first = FirstControl()) first->setFocus(Qt::ActiveWindowFocusReason);
    }

    // The first control that Tab reaches: the controls are created in their
    // keyboard order.
    QWidget* FirstControl() const {
        for (QWidget* next = dialog_.nextInFocusChain(); next != &dialog_;
             next = next->nextInFocusChain())
            if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(&dialog_) &&
                next->isEnabled())
                return next;
        return nullptr;
    }

    QDialog& dialog_;
};

}  // namespace

void MakeToolDialog(QDialog& dialog, const QString& caption, int widthTwips, int heightTwips) {
    dialog.setWindowTitle(caption);
    // A tool window has no taskbar entry; the hints leave only the close
    // button in its caption bar.
    dialog.setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    dialog.setFixedSize(TwipsToPixels(widthTwips), TwipsToPixels(heightTwips));
    dialog.setModal(true);
    new TakeKeyboardWhenShown(dialog);
}

QFont JapaneseGothic(double pointSize) {
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic"),
                      QStringLiteral("Noto Sans CJK JP")});
    font.setPointSizeF(pointSize);
    return font;
}

void PlaceWidget(QWidget& control, const QString& objectName, TwipsBox box) {
    control.setObjectName(objectName);
    control.setGeometry(TwipsRect(box.left, box.top, box.width, box.height));
}

namespace {

bool IsEnter(const QEvent& event) {
    const auto& key = static_cast<const QKeyEvent&>(event);
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

// A list's popup takes its entry and closes on the Enter key's
// shortcut-override event, before the key press itself is delivered. Where
// the popup had no keyboard focus of its own (Wayland: the dialog's surface
// keeps it), that press then reaches the list in the dialog and would press
// the default button. The press carries the override's timestamp: that one
// press is dropped, later ones confirm the dialog as usual.
class ListEnterGuard : public QObject {
public:
    // Installed after the popup's own filter, which view() installs, so that
    // this one sees the override first.
    explicit ListEnterGuard(QComboBox& list) : QObject(&list), list_(&list), view_(list.view()) {
        list.installEventFilter(this);
        view_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool enter =
            (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
            IsEnter(*event);
        if (!enter) return false;
        const quint64 stamp = static_cast<QKeyEvent*>(event)->timestamp();
        if (watched == view_ && event->type() == QEvent::ShortcutOverride && view_->isVisible())
            closingPress_ = stamp;
        if (watched == list_ && event->type() == QEvent::KeyPress && stamp == closingPress_) {
            closingPress_.reset();
            return true;
        }
        return false;
    }

private:
    QObject* list_;
    QAbstractItemView* view_;
    std::optional<quint64> closingPress_;
};

}  // namespace

void KeepEnterInList(QComboBox& list) {
    new ListEnterGuard(list);
}

void FitDropDownToEntries(QComboBox& list) {
    QAbstractItemView* view = list.view();
    int width = view->sizeHintForColumn(0) + 2 * view->frameWidth();
    if (list.count() > list.maxVisibleItems())
        width += view->verticalScrollBar()->sizeHint().width();
    // The toolkit keeps the list within the screen only down to this
    // minimum; the list's frame lies around it.
    int around = 0;
    if (QWidget* frame = view->parentWidget()) {
        around = frame->contentsMargins().left() + frame->contentsMargins().right();
        if (frame->layout())
            around += frame->layout()->contentsMargins().left() +
                      frame->layout()->contentsMargins().right();
    }
    view->setMinimumWidth(std::min(width, list.screen()->availableGeometry().width() - around));
}

void FillList(QComboBox& list, const QStringList& texts) {
    // QComboBox selects its first entry by itself when it gains one.
    const QSignalBlocker quiet(list);
    list.clear();
    list.addItems(texts);
    list.setCurrentIndex(-1);
}

QStringList NameTableTexts(const NameTable& table) {
    QStringList texts;
    for (const char* text : table) texts.append(QString::fromUtf8(text));
    return texts;
}

QStringList NumberTexts() {
    QStringList texts;
    for (std::size_t n = 0; n < kListEntryCount; ++n) texts.append(QString::number(n));
    return texts;
}

void SelectIfListed(QComboBox& list, int64_t position) {
    if (position >= 0 && position < list.count()) list.setCurrentIndex(static_cast<int>(position));
}

std::optional<int> SelectedPosition(const QComboBox& list) {
    int position = list.currentIndex();
    if (position < 0) return std::nullopt;
    return position;
}

void SendMessage(MidiSink& sink, uint8_t statusByte, int64_t data1, int64_t data2) {
    if (auto message = PackShortMessage(statusByte, data1, data2)) sink.SendShortMessage(*message);
}

}  // namespace tastiro
