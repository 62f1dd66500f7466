/*
 * Builds the fixed-size About dialog: a drawn banner on the left, four labels beside it that
 * FormCreate fills and fits to their text, a disabled memo and an OK button that accepts.
 * keyPressEvent consumes Escape before QDialog's own handling, which would otherwise reject the
 * dialog.
 */
#include "gui/AboutForm.h"

#include "gui/Artwork.h"
#include "gui/FormControls.h"
#include "gui/MessageBox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace {

// Fixes only the label's top-left corner; its size comes later from setLabelText, once it has
// text.
QLabel* growingLabel(QWidget* parent, const QString& name, int left, int top)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->move(left, top);
    return label;
}

// Sets the text and then resizes the label to fit it, so a long text is never clipped by an
// earlier size.
void setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

} // namespace

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner)
{
    QFont font(u"宋体"_s);
    font.setPointSize(9);
    FormControls::FixDialog(this, u"AboutForm"_s, QString(), QSize(413, 262), font);

    Image1 = new QLabel(this);
    Image1->setObjectName(u"Image1"_s);
    const QPixmap banner = Artwork::AboutBanner();
    // The label takes the banner's own size, so the picture is shown unscaled.
    Image1->setGeometry(QRect(QPoint(12, 12), banner.size()));
    Image1->setPixmap(banner);

    lblAppTitle = growingLabel(this, u"lblAppTitle"_s, 156, 16);
    lblVersion = growingLabel(this, u"lblVersion"_s, 156, 35);
    lblCopyright = growingLabel(this, u"lblCopyright"_s, 156, 53);
    lblCompany = growingLabel(this, u"lblCompany"_s, 156, 72);

    mmo = FormControls::Place<QPlainTextEdit>(this, u"mmo"_s, QRect(156, 96, 245, 125));
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo->setEnabled(false);

    btnOK =
        FormControls::Place<QPushButton>(this, u"btnOK"_s, QRect(330, 230, 73, 23), u"确定(&O)"_s);
    // As the default button, OK is clicked by Enter and closes the dialog with accept.
    btnOK->setDefault(true);
    btnOK->setFocus();
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    RunGuarded(this, [this] { FormCreate(); });
}

void TAboutForm::FormCreate()
{
    setWindowTitle(u"关于 QuorlinStayra门锁接口"_s);
    setLabelText(lblAppTitle, u"QuorlinStayra门锁接口"_s);
    setLabelText(lblVersion, u"版本 1.0.0.0"_s);
    setLabelText(lblCopyright, u"© 2026 Quorlin Stayra Systems"_s);
    setLabelText(lblCompany, u"Quorlin Stayra Systems Co., Ltd."_s);
}

void TAboutForm::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ShowAboutForm()
{
    TAboutForm form;
    form.exec();
}
