/*
 * Checks what ProgramLook::Apply does to the application: run once before any case, it gives
 * windows without an owner the program icon and turns Qt's own widget texts into Simplified
 * Chinese. Icons are compared as 32×32 images rendered from each QIcon, because QIcon has no
 * equality of its own.
 */
#include "app/ProgramLook.h"
#include "core/Option.h"
#include "gui/AboutForm.h"
#include "gui/Artwork.h"
#include "gui/OptionForm.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(32, 32).toImage();
}

// The first entry of a text box's context menu, without its mnemonic.
template <typename Edit> QString firstMenuEntry()
{
    Edit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    // value(0) is null on an empty menu, which gives an empty string that the caller's check
    // rejects. The '&' is removed so the mnemonic marker does not split the text.
    return menu->actions().value(0) ? menu->actions().first()->text().remove(u'&') : QString();
}

} // namespace

class tst_ProgramLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ProgramLook::Apply(*qApp); }

    void windowsWithoutAnOwnerShowTheProgramIcon()
    {
        QTemporaryDir dir;
        // The option file lives in a fresh temporary directory, so constructing TOptionForm
        // touches no real settings.
        TOption option(dir.filePath(u"Option.ini"_s));
        const QImage programIcon = iconImage(Artwork::ProgramIcon());
        QCOMPARE(iconImage(TAboutForm().windowIcon()), programIcon);
        QCOMPARE(iconImage(TOptionForm(option).windowIcon()), programIcon);
        QCOMPARE(iconImage(QMessageBox().windowIcon()), programIcon);
    }

    void qtTextsAreSimplifiedChinese()
    {
        QMessageBox box(QMessageBox::Critical, u"提示"_s, u"密码错误 ！"_s, QMessageBox::Ok);
        // The standard button texts must come from Qt's Chinese translation rather than its
        // English defaults.
        QCOMPARE(box.button(QMessageBox::Ok)->text(), u"确定"_s);
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), u"取消"_s);
        // The context menus' Undo, whatever Qt calls it in Chinese, is no longer English.
        for (const QString& undo :
             {firstMenuEntry<QLineEdit>(), firstMenuEntry<QPlainTextEdit>()}) {
            QVERIFY2(!undo.contains(u"Undo"_s), qPrintable(undo));
            // The first character must be in the Han script, so an empty entry or one still in
            // Latin letters fails. The entry text is printed on failure.
            QVERIFY2(!undo.isEmpty() && undo.front().script() == QChar::Script_Han,
                     qPrintable(undo));
        }
    }
};

QTEST_MAIN(tst_ProgramLook)
#include "tst_programlook.moc"
