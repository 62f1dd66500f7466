/*
 * Parse checks for strict UTF-8 and a DoorResponse root. It fills the four fields by name in any
 * order, skips unknown children, then reads to the end. Any failure throws DoorlockError. Text and
 * Describe only concatenate the fields.
 */
#include "service/DoorAnswer.h"

#include "core/DoorlockError.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

using namespace Qt::Literals::StringLiterals;

namespace {

QString DecodeUtf8(QByteArrayView bytes)
{
    // Stateless, because the bytes are a whole message: an incomplete sequence at the end is
    // reported as an error rather than kept for later input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw DoorlockError(u"The answer is not valid UTF-8."_s);
    return text;
}

bool IsDecimalInt64(const QString& text)
{
    // Both tests must pass: the expression refuses forms toLongLong may take, such as "+5", and
    // toLongLong refuses values beyond 64 bits, such as "99999999999999999999".
    static const QRegularExpression decimal(u"^-?[0-9]+$"_s);
    bool ok = false;
    text.toLongLong(&ok);
    return ok && decimal.match(text).hasMatch();
}

} // namespace

TDoorAnswer TDoorAnswer::Parse(QByteArrayView bytes)
{
    QXmlStreamReader xml(DecodeUtf8(bytes));
    if (!xml.readNextStartElement()) {
        throw DoorlockError(xml.hasError() ? u"The answer is not XML: "_s + xml.errorString()
                                           : u"The answer holds no XML element."_s);
    }
    if (xml.name() != u"DoorResponse")
        throw DoorlockError(u"The answer is a <"_s + xml.name() + u">, not a <DoorResponse>."_s);

    TDoorAnswer answer;
    struct TField
    {
        QStringView Name;
        QString* Value;
        bool Seen = false;
    };
    // Each entry points into answer, so reading an element writes its field directly, and Seen
    // catches a repeat.
    TField fields[] = {{u"RequestID", &answer.RequestID},
                       {u"ResultCode", &answer.ResultCode},
                       {u"ResultMessage", &answer.ResultMessage},
                       {u"CardNo", &answer.CardNo}};

    while (xml.readNextStartElement()) {
        TField* field = nullptr;
        for (TField& candidate : fields) {
            if (xml.name() == candidate.Name)
                field = &candidate;
        }
        // Elements a later interface might add are passed over.
        if (field == nullptr) {
            xml.skipCurrentElement();
            continue;
        }
        if (field->Seen)
            throw DoorlockError(u"The answer holds <"_s + field->Name + u"> twice."_s);
        // ErrorOnUnexpectedElement turns a field that holds child elements into an XML error,
        // which the hasError check below reports.
        field->Seen = true;
        *field->Value = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    }
    // Read to the end so that anything malformed after the root is noticed too.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        throw DoorlockError(u"The answer is not well-formed XML: "_s + xml.errorString());

    for (const TField& field : fields) {
        if (!field.Seen)
            throw DoorlockError(u"The answer has no <"_s + field.Name + u">."_s);
    }
    // Example: "0012" and "-7" pass; "12.0", " 12" and an empty text fail.
    if (!IsDecimalInt64(answer.CardNo))
        throw DoorlockError(u"The card number \""_s + answer.CardNo +
                            u"\" of the answer is not a whole number."_s);
    return answer;
}

QString TDoorAnswer::Text() const
{
    return u"<DoorResponse><RequestID>"_s + RequestID + u"</RequestID><ResultCode>"_s + ResultCode +
           u"</ResultCode><ResultMessage>"_s + ResultMessage + u"</ResultMessage><CardNo>"_s +
           CardNo + u"</CardNo></DoorResponse>"_s;
}

QString TDoorAnswer::Describe() const
{
    return u"RequestID: \""_s + RequestID + u"\"\nResultCode: "_s + ResultCode +
           u"\nResultMessage: \""_s + ResultMessage + u"\"\nCardNo: "_s + CardNo + u'\n';
}
