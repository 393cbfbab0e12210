// Framework-internal: conversions between the framework's types and Qt's.
#pragma once

#include "demo/framework/Afx.h"

#include <QColor>
#include <QRect>
#include <QString>

class QWidget;

// The window a dialog or message box made without a parent belongs to: the modal window open
// now (a message box over the Options dialog belongs to that dialog), otherwise the main
// window; NULL before there is one.
QWidget* AfxSafeOwner();

inline QString ToQString(const std::u16string& text) {
    // Passing the length keeps zero characters inside the text.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string FromQString(const QString& text) {
    return text.toStdU16String();
}

inline QColor ToQColor(COLORREF colour) {
    return QColor(static_cast<int>(GetRValue(colour)), static_cast<int>(GetGValue(colour)),
                  static_cast<int>(GetBValue(colour)));
}

inline CRect FromQRect(const QRect& rect) {
    // Computed from the size because QRect's right() and bottom() name the last pixel inside: left
    // 0 with width 10 gives right 10, not 9.
    return CRect{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}
