/*
 * Builds the fixed-size options dialog with a port list from COM1 to COM10 and OK and Cancel
 * buttons. FormCreate selects the saved port. On OK, the chosen port is written to the shared
 * TOption and saved. Cancel rejects the dialog through the connection made by OkCancelButtons, and
 * ShowOptionForm runs the dialog modally on the stack.
 */
#include "gui/OptionForm.h"

#include "core/LogFile.h"
#include "core/Option.h"
#include "gui/FormControls.h"
#include "gui/MessageBox.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

TOptionForm::TOptionForm(TOption& option, QWidget* owner, TLogFile* log)
    : QDialog(owner), m_option(option), m_log(log)
{
    FormControls::FixDialog(this, u"OptionForm"_s, u"VeltraKandor门锁接口配置"_s, QSize(324, 183),
                            FormControls::SmallSystemFont());

    Label3 = new QLabel(u"端    口:"_s, this);
    Label3->setObjectName(u"Label3"_s);
    Label3->move(44, 35);
    Label3->adjustSize();

    PortNameCmb = new QComboBox(this);
    PortNameCmb->setObjectName(u"PortNameCmb"_s);
    PortNameCmb->setEditable(false);
    // Ten fixed entries; a saved port beyond COM10 cannot be chosen here.
    for (int number = 1; number <= 10; ++number)
        PortNameCmb->addItem(u"COM"_s + QString::number(number));
    PortNameCmb->setGeometry(112, 31, 129, 21);

    Label2 = FormControls::Place<QLabel>(this, u"Label2"_s, QRect(40, 80, 345, 13),
                                         u"使用接口前请按说明修改VeltraQuillon.ini文件"_s);

    const auto buttons =
        FormControls::OkCancelButtons(this, u"OKBtn"_s, {53, 130}, u"CancelBtn"_s, {173, 130});
    OKBtn = buttons.Ok;
    CancelBtn = buttons.Cancel;
    // The port list has the focus when the dialog opens.
    FormControls::TabChain({PortNameCmb, OKBtn, CancelBtn});

    connect(OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);

    RunGuarded(this, [this] { FormCreate(); });
}

void TOptionForm::FormCreate()
{
    // A hand-edited "com3" still shows as COM3; a name outside the list shows nothing.
    PortNameCmb->setCurrentIndex(PortNameCmb->findText(m_option.PortName(), Qt::MatchFixedString));
}

void TOptionForm::OKBtnClick()
{
    RunGuarded(this, [this] {
        // With no selection, index -1, an empty port name is saved.
        const int index = PortNameCmb->currentIndex();
        m_option.SetPortName(index >= 0 ? PortNameCmb->itemText(index) : QString());
        // If Save throws, the log line and the restart prompt are skipped and RunGuarded shows the
        // error box instead.
        m_option.Save();
        if (m_log)
            m_log->WriteLog(u"encoder options saved: PortName="_s + m_option.PortName());
        TMessageBox::Show(this, u"请重新启动程序,以启用设置的参数！"_s, u"提示"_s,
                          TMessageBox::Icon::Information);
    });
    // OK ends the dialog whatever the save did; the new port is already in use.
    accept();
}

void ShowOptionForm(TOption& option, TLogFile* log)
{
    TOptionForm form(option, nullptr, log);
    form.exec();
}
