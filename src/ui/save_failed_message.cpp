/*
 * Joins the file's path, a sentence for the failed step and the reason, if there is one, into one
 * warning, then shows it in a modal box; exec() holds the caller until it closes.
 */
#include "save_failed_message.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include "log.h"

namespace tastiro {
namespace {

QString StepText(SaveResult::Failure failure) {
    switch (failure) {
        case SaveResult::Failure::kReadOld:
            return QStringLiteral("元のファイルを読めませんでした。");
        case SaveResult::Failure::kCreateFolder:
            return QStringLiteral("フォルダーを作成できませんでした。");
        case SaveResult::Failure::kTemporaryFile:
            return QStringLiteral("一時ファイルに書き込めませんでした。");
        case SaveResult::Failure::kReplace:
            return QStringLiteral("ファイルを置き換えられませんでした。");
        // Leaves the switch for the empty text below; with no default label, the compiler can warn
        // about a new failure without a sentence.
        case SaveResult::Failure::kNone: break;
    }
    return {};
}

}  // namespace

void ShowSaveFailedMessage(const std::filesystem::path& file, const SaveResult& result) {
    // The two-argument arg() fills both places in one pass, so a %2 inside the path is not
    // replaced.
    QString text = QStringLiteral("設定を保存できませんでした。\n\n%1\n\n%2")
                       .arg(QDir::toNativeSeparators(QString::fromStdString(LogText(file))),
                            StepText(result.failure));
    if (!result.reason.empty()) text += u'\n' + QString::fromStdString(result.reason);
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok);
    box.exec();
}

}  // namespace tastiro
