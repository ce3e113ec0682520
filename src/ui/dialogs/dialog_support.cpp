#include "dialog_support.h"

#include <QSignalBlocker>

#include "short_message.h"
#include "twips.h"

namespace tastiro {

void MakeToolDialog(QDialog& dialog, const QString& caption, int widthTwips, int heightTwips) {
    dialog.setWindowTitle(caption);
    // A tool window has no taskbar entry; the hints leave only the close
    // button in its caption bar.
    dialog.setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    dialog.setFixedSize(TwipsToPixels(widthTwips), TwipsToPixels(heightTwips));
    dialog.setModal(true);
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
