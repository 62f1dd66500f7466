#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <initializer_list>
#include <utility>

class QDialog;
class QLineEdit;
class QPushButton;
class QWidget;

// What the desk's dialogs have in common: a fixed frame and named controls at fixed places,
// which the tests and the operator's habits both rely on. GUI thread only.
namespace FormControls {

// A dialog of one size, with a title bar and a close button only; no title leaves it as set.
void FixDialog(QDialog* dialog, const QString& name, const QString& title, QSize size,
               const QFont& font);
// 宋体 at a size in pixels, and the system's font at 8 points: the dialogs' two fonts.
QFont SongFont(int pixelSize);
QFont SmallSystemFont();

// A control made from args (the parent last), named and placed.
template <class TControl, class... TArgs>
TControl* Place(QWidget* parent, const QString& name, const QRect& geometry, TArgs&&... args)
{
    auto* control = new TControl(std::forward<TArgs>(args)..., parent);
    control->setObjectName(name);
    control->setGeometry(geometry);
    return control;
}

// The same, at a position and as large as its content.
template <class TControl, class... TArgs>
TControl* PlaceSized(QWidget* parent, const QString& name, QPoint position, TArgs&&... args)
{
    auto* control = new TControl(std::forward<TArgs>(args)..., parent);
    control->setObjectName(name);
    control->move(position);
    control->adjustSize();
    return control;
}

// The dialog's 确定 button (the default) and 取消 button (rejects the dialog), 73 x 23 each.
struct TButtons
{
    QPushButton* Ok;
    QPushButton* Cancel;
};
TButtons OkCancelButtons(QDialog* dialog, const QString& okName, QPoint ok,
                         const QString& cancelName, QPoint cancel);

// Tab goes along the controls in order; the first has the focus.
void TabChain(std::initializer_list<QWidget*> controls);

// A box whose text shows as asterisks.
QLineEdit* PasswordEdit(QWidget* parent, const QString& name, const QRect& geometry);

} // namespace FormControls
