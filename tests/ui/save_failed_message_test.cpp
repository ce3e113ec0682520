/*
 * Checks the warning box that reports a failed save by bringing up the real modal box and reading
 * it from inside its own event loop. Show returns what was on screen as a ShownMessage, and the
 * test calls it once for each row of a table of failures, comparing title, icon and text.
 */
#include "save_failed_message.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <string>

namespace tastiro {
namespace {

struct ShownMessage {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows the message and reads it while it is up, then presses its OK.
ShownMessage Show(const std::filesystem::path& file, const SaveResult& result) {
    ShownMessage message;
    // Queued before the call below, which blocks while the box is up: the zero timer fires once
    // the box's own event loop runs. The captured locals are still alive then.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a message box on top, `shown` stays false and the test's ASSERT_TRUE reports it.
        if (!box) return;
        // Read before the click, which closes the box.
        message = {true, box->windowTitle(), box->text(), box->icon()};
        box->button(QMessageBox::Ok)->click();
    });
    ShowSaveFailedMessage(file, result);
    return message;
}

// The message names the file as the system writes paths, the step that
// failed in Japanese and the system's own reason.
TEST(SaveFailedMessage, NamesTheFileTheStepAndTheReason) {
    struct Case {
        SaveResult result;
        const char* step;
    };
    const Case cases[] = {
        {{SaveResult::Failure::kReplace, "Access is denied. (Windows error 5)"},
         "ファイルを置き換えられませんでした。"},
        {{SaveResult::Failure::kTemporaryFile, "No space left on device"},
         "一時ファイルに書き込めませんでした。"},
        {{SaveResult::Failure::kCreateFolder, "Permission denied"},
         "フォルダーを作成できませんでした。"},
        {{SaveResult::Failure::kReadOld, ""}, "元のファイルを読めませんでした。"},
    };
    const std::filesystem::path file = std::filesystem::path(u8"設定") / "midiConf.ini";
    // Built with the platform's separator: a backslash on Windows, a slash elsewhere.
    const QString shownFile = QStringLiteral("設定") +
                              QChar(std::filesystem::path::preferred_separator) +
                              QStringLiteral("midiConf.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const ShownMessage message = Show(file, c.result);
        ASSERT_TRUE(message.shown);
        EXPECT_EQ(message.title, QApplication::applicationName());
        EXPECT_EQ(message.icon, QMessageBox::Warning);
        EXPECT_TRUE(message.text.startsWith(QStringLiteral("設定を保存できませんでした。")))
            << message.text.toStdString();
        for (const QString& part :
             {shownFile, QString::fromUtf8(c.step), QString::fromStdString(c.result.reason)})
            EXPECT_TRUE(message.text.contains(part))
                << message.text.toStdString() << " lacks " << part.toStdString();
    }
}

}  // namespace
}  // namespace tastiro
