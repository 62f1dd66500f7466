/*
 * Helpers that give the dialogs a common fixed frame, fonts, named controls at fixed places, an OK
 * and Cancel pair and a tab order. The controls come from the header's Place template, which names
 * and places each in one call.
 */
#include "gui/FormControls.h"

#include <QDialog>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace FormControls {

void FixDialog(QDialog* dialog, const QString& name, const QString& title, QSize size,
               const QFont& font)
{
    dialog->setObjectName(name);
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    // Replaces all earlier flags, so the window has only a title bar and a close button;
    // setFixedSize below stops resizing.
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    dialog->setFixedSize(size);
    dialog->setFont(font);
}

QFont SongFont(int pixelSize)
{
    QFont font(u"宋体"_s);
    font.setPixelSize(pixelSize);
    return font;
}

QFont SmallSystemFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return font;
}

TButtons OkCancelButtons(QDialog* dialog, const QString& okName, QPoint ok,
                         const QString& cancelName, QPoint cancel)
{
    const QSize size(73, 23);
    TButtons buttons{Place<QPushButton>(dialog, okName, QRect(ok, size), u"确定"_s),
                     Place<QPushButton>(dialog, cancelName, QRect(cancel, size), u"取消"_s)};
    buttons.Ok->setDefault(true);
    // OK gets no connection here, so the caller decides what it does; Cancel closes the dialog as
    // rejected.
    QObject::connect(buttons.Cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

void TabChain(std::initializer_list<QWidget*> controls)
{
    QWidget* previous = nullptr;
    // The first control takes the focus and each later one follows the one before it; an empty
    // list does nothing.
    for (QWidget* control : controls) {
        if (previous)
            QWidget::setTabOrder(previous, control);
        else
            control->setFocus();
        previous = control;
    }
}

QLineEdit* PasswordEdit(QWidget* parent, const QString& name, const QRect& geometry)
{
    auto* edit = Place<QLineEdit>(parent, name, geometry);
    edit->setEchoMode(QLineEdit::Password);
    // 42 is the asterisk's code, the character shown for each one typed.
    edit->setStyleSheet(u"lineedit-password-character: 42;"_s);
    return edit;
}

} // namespace FormControls
