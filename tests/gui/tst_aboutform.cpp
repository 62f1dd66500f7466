/*
 * Checks the about dialog's fixed size and widget placement, that its texts are the same each time
 * it is built, that labels fit their text, that its text area is disabled and empty, and how it
 * can be closed. The static checks build the form and look up named children with Child. The
 * closing tests hand WhenModalShown a callback that acts on the dialog while exec runs, then
 * compare exec's return value.
 */
#include "gui/AboutForm.h"
#include "support/Child.h"
#include "support/ModalDriver.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Order matters: shownTexts puts these after the window title, so indexes 1 to 4 in
// textsAreTheSameEveryTime refer to these labels in this order.
const QStringList TextLabels = {u"lblAppTitle"_s, u"lblVersion"_s, u"lblCopyright"_s,
                                u"lblCompany"_s};

// Returns five strings: the window title at index 0, then each label's text in TextLabels order.
QStringList shownTexts(const TAboutForm& form)
{
    QStringList texts{form.windowTitle()};
    for (const QString& name : TextLabels)
        texts << Child<QLabel>(&form, name)->text();
    return texts;
}

} // namespace

class tst_AboutForm : public QObject
{
    Q_OBJECT

private slots:
    void layout()
    {
        TAboutForm form;
        QCOMPARE(form.size(), QSize(413, 262));
        // Equal minimum and maximum sizes mean the dialog cannot be resized.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.font().family(), u"宋体"_s);
        QCOMPARE(form.font().pointSize(), 9);
        auto* Image1 = Child<QLabel>(&form, u"Image1"_s);
        auto* mmo = Child<QPlainTextEdit>(&form, u"mmo"_s);
        auto* btnOK = Child<QPushButton>(&form, u"btnOK"_s);
        QCOMPARE(Image1->geometry(), QRect(12, 12, 132, 238));
        // A pixmap the same size as its label's geometry, 132 by 238, is shown unscaled.
        QCOMPARE(Image1->pixmap().size(), QSize(132, 238));
        QCOMPARE(Child<QLabel>(&form, u"lblAppTitle"_s)->pos(), QPoint(156, 16));
        QCOMPARE(Child<QLabel>(&form, u"lblVersion"_s)->pos(), QPoint(156, 35));
        QCOMPARE(Child<QLabel>(&form, u"lblCopyright"_s)->pos(), QPoint(156, 53));
        QCOMPARE(Child<QLabel>(&form, u"lblCompany"_s)->pos(), QPoint(156, 72));
        QCOMPARE(mmo->geometry(), QRect(156, 96, 245, 125));
        QCOMPARE(mmo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(btnOK->text(), u"确定(&O)"_s);
        QCOMPARE(btnOK->geometry(), QRect(330, 230, 73, 23));
        QVERIFY(btnOK->isDefault());
    }

    // The first form is destroyed before the second is built, so any text computed during
    // construction must come out identical the second time.
    void textsAreTheSameEveryTime()
    {
        QStringList first;
        {
            TAboutForm form;
            first = shownTexts(form);
        }
        TAboutForm again;
        QCOMPARE(shownTexts(again), first);
        QCOMPARE(first.at(0), u"关于 QuorlinStayra门锁接口"_s);
        QCOMPARE(first.at(1), u"QuorlinStayra门锁接口"_s);
        QCOMPARE(first.at(2), u"版本 1.0.0.0"_s);
        QVERIFY(first.at(3).contains(u"©"_s));
        QVERIFY(!first.at(4).isEmpty());
    }

    void labelsGrowWithTheirTextAndStayInside()
    {
#ifdef Q_OS_WIN
        // Skipped on Windows builds because the offscreen platform there may find no fonts, which
        // would make the measured text widths meaningless.
        QSKIP("the offscreen platform of Qt for Windows finds no fonts under Wine: no desk's "
              "text widths");
#endif
        TAboutForm form;
        for (const QString& name : TextLabels) {
            auto* label = Child<QLabel>(&form, name);
            // horizontalAdvance gives the text's pixel width in the label's own font, so a label
            // narrower than this would clip its text.
            const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
            QVERIFY2(label->width() >= textWidth, qPrintable(label->objectName()));
            // QRect::right() is left + width - 1. A label at x 156 and 245 wide has right() 400,
            // which is less than the form's width of 413.
            QVERIFY2(label->geometry().right() < form.width(), qPrintable(label->objectName()));
        }
    }

    void textAreaIsEmptyAndTakesNoInput()
    {
        TAboutForm form;
        form.show();
        // The window must be active, or the focus checks below would fail for reasons unrelated to
        // the form.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* mmo = Child<QPlainTextEdit>(&form, u"mmo"_s);
        QVERIFY(!mmo->isEnabled());
        QVERIFY(mmo->toPlainText().isEmpty());
        mmo->setFocus();
        // A disabled widget refuses setFocus, so focus stays on the default button.
        QVERIFY(!mmo->hasFocus());
        QCOMPARE(form.focusWidget(), Child<QPushButton>(&form, u"btnOK"_s));
        QTest::keyClicks(mmo, u"typed"_s);
        QTest::mouseClick(mmo->viewport(), Qt::LeftButton);
        // Neither typed keys nor a click reach a disabled editor, so the text stays empty.
        QVERIFY(mmo->toPlainText().isEmpty());
    }

    // way 0 clicks OK, 1 presses Return on it, and 2 calls close(). Closing through the window's
    // close box makes exec report Rejected.
    void closeWays_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<int>("result");
        QTest::newRow("OK button") << 0 << int(QDialog::Accepted);
        QTest::newRow("enter") << 1 << int(QDialog::Accepted);
        QTest::newRow("close box") << 2 << int(QDialog::Rejected);
    }
    void closeWays()
    {
        QFETCH(int, way);
        QFETCH(int, result);
        TAboutForm form;
        WhenModalShown([way](QWidget* dialog) {
            auto* about = qobject_cast<TAboutForm*>(dialog);
            QVERIFY(about);
            auto* btnOK = Child<QPushButton>(about, u"btnOK"_s);
            if (way == 0)
                QTest::mouseClick(btnOK, Qt::LeftButton);
            else if (way == 1)
                QTest::keyClick(btnOK, Qt::Key_Return);
            else
                about->close();
        });
        QCOMPARE(form.exec(), result);
        // However the dialog is closed, exec must have hidden it before returning.
        QVERIFY(!form.isVisible());
    }

    // A plain QDialog rejects on Escape, so this form must handle Escape itself.
    void escapeDoesNotClose()
    {
        TAboutForm form;
        bool stayedOpen = false;
        WhenModalShown([&stayedOpen](QWidget* dialog) {
            auto* about = qobject_cast<TAboutForm*>(dialog);
            QVERIFY(about);
            auto* btnOK = Child<QPushButton>(about, u"btnOK"_s);
            QTest::keyClick(btnOK, Qt::Key_Escape);
            QTest::keyClick(about, Qt::Key_Escape);
            // Recorded before the OK click that ends exec. If either Escape had closed the dialog,
            // this would be false.
            stayedOpen = about->isVisible();
            QTest::mouseClick(btnOK, Qt::LeftButton);
        });
        QCOMPARE(form.exec(), int(QDialog::Accepted));
        QVERIFY(stayedOpen);
    }

    void showAboutFormReturnsWhenClosed()
    {
        WhenModalShown([](QWidget* dialog) {
            QVERIFY(qobject_cast<TAboutForm*>(dialog));
            dialog->close();
        });
        ShowAboutForm();
        // Once ShowAboutForm returns, no modal dialog may remain open.
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(tst_AboutForm)
#include "tst_aboutform.moc"
