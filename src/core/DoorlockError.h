#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The one error type of the system: a message text, shown or logged as it stands. Errors that
// can reach an operator's window also say what they are about, so a window can put them in the
// operator's language while the log keeps the message.
class DoorlockError : public std::exception
{
public:
    enum class Kind
    {
        Other,
        InvalidDateTime, // Subject: the text that did not read as a date-time
        ShortCardData,   // Subject: the card data line
        InvalidInteger,  // Subject: the text that did not read as a number
    };

    explicit DoorlockError(QString message);
    DoorlockError(Kind kind, QString subject, QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    Kind kind() const noexcept { return m_kind; }
    const QString& subject() const noexcept { return m_subject; }

private:
    QString m_message;
    QByteArray m_utf8;
    Kind m_kind = Kind::Other;
    QString m_subject;
};

// What an exception caught as exceptionPtr says, for the log: a DoorlockError's message, a
// standard exception's text, or that its type is unknown.
QString ExceptionText(const std::exception_ptr& exceptionPtr);
