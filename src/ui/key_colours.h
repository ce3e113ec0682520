#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <array>

#include "interfaces.h"
#include "keyboard_layout.h"

namespace tastiro {

// The fill colours of the 39 key faces, lit and restored by the performance.
// The keyboard window draws them and repaints on every change.
class KeyColours : public QObject, public KeyView {
    Q_OBJECT
public:
    // Faces never played start in the colours of the key table, the system
    // colours taken from `palette`.
    explicit KeyColours(const QPalette& palette);

    void HighlightKey(int keyIndex) override;
    void RestoreKey(int keyIndex) override;

    QColor Fill(int keyIndex) const { return fills_.at(keyIndex); }

signals:
    void changed(int keyIndex);

private:
    void SetFill(int keyIndex, QColor colour);

    std::array<QColor, kKeyCount> fills_;
};

// The palette roles that stand for the desktop colours the key table names.
constexpr QPalette::ColorRole kWindowBackgroundRole = QPalette::Base;
constexpr QPalette::ColorRole kWindowFrameRole = QPalette::WindowText;
constexpr QPalette::ColorRole kWindowTextRole = QPalette::Text;  // key outlines

}  // namespace tastiro
