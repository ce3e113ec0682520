/*
 * Shows a modal message box over the active dialog, if there is one, and returns once it is
 * closed.
 */
#include "open_failed_message.h"

#include <QApplication>
#include <QMessageBox>

namespace tastiro {

void ShowOpenFailedMessage() {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QStringLiteral("MIDIデバイスオープンに失敗しました"), QMessageBox::Ok,
                    QApplication::activeModalWidget());
    box.exec();
}

}  // namespace tastiro
