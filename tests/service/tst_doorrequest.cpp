// The copy flag of an IssueCard: a number that is not zero, or the word True.

#include "service/DoorRequest.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class tst_DoorRequest : public QObject
{
    Q_OBJECT

private slots:
    void copyFlag_data();
    void copyFlag();
};

void tst_DoorRequest::copyFlag_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("copy");

    QTest::newRow("one") << u"1"_s << true;
    QTest::newRow("zero") << u"0"_s << false;
    QTest::newRow("negative") << u"-1"_s << true;
    QTest::newRow("plus zero") << u"+0"_s << false;
    QTest::newRow("fraction") << u"2.5"_s << true;
    QTest::newRow("zero fraction") << u"0.0"_s << false;
    QTest::newRow("trailing point") << u"1."_s << true;
    QTest::newRow("leading point") << u".5"_s << true;
    QTest::newRow("exponent") << u"1e3"_s << true;
    QTest::newRow("negative exponent") << u"1E-2"_s << true;
    QTest::newRow("zero with exponent") << u"0e5"_s << false;
    QTest::newRow("blanks around") << u"  1  "_s << true;
    QTest::newRow("line break at the end") << u"1\n"_s << true;
    QTest::newRow("point alone") << u"."_s << false;
    QTest::newRow("sign alone") << u"-"_s << false;
    QTest::newRow("exponent without digits") << u"1e"_s << false;
    QTest::newRow("two numbers") << u"1 2"_s << false;
    QTest::newRow("hexadecimal") << u"0x1"_s << false;
    QTest::newRow("tab around") << u"\t1"_s << false;
    QTest::newRow("True") << u"True"_s << true;
    QTest::newRow("TRUE") << u"TRUE"_s << true;
    QTest::newRow("True with blanks") << u" True"_s << false;
    QTest::newRow("yes") << u"yes"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_DoorRequest::copyFlag()
{
    QFETCH(QString, text);
    QFETCH(bool, copy);
    QCOMPARE(TDoorRequest::ReadCopyFlag(text), copy);
}

QTEST_GUILESS_MAIN(tst_DoorRequest)
#include "tst_doorrequest.moc"
