#pragma once

#include <QWidget>
#include <memory>

class QAbstractNativeEventFilter;
class QMenu;

namespace tastiro {

class Performer;
class KeyColours;

// The main window: a strip of 39 piano keys played from the typing keyboard
// and with the mouse. It holds nothing that can take the focus, so it
// receives every key itself. The performance and the key colours belong to
// whoever creates the window.
class MainForm : public QWidget {
    Q_OBJECT
public:
    MainForm(Performer& performer, KeyColours& colours, QWidget* parent = nullptr);
    ~MainForm() override;

    QMenu& PopupMenu() { return *popupM_; }

signals:
    void configRequested();  // "設定変更"
    void drumsRequested();   // "ドラムの割り当て"
    void closing();          // the window closes, whatever closed it

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildPopupMenu();
    void OpenPopupMenu(QPoint globalPosition);
    void PaintFace(QPainter& painter, int keyIndex);

    Performer& performer_;
    KeyColours& colours_;
    QMenu* popupM_;
    // Where the window system's own key messages are read (Windows).
    std::unique_ptr<QAbstractNativeEventFilter> nativeKeys_;
};

}  // namespace tastiro
