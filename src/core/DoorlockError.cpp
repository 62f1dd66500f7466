/*
 * Builds DoorlockError values and turns any captured exception into log text, rethrowing it so the
 * catch clauses pick the most specific type first.
 */
#include "core/DoorlockError.h"

using namespace Qt::Literals::StringLiterals;

DoorlockError::DoorlockError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{}

DoorlockError::DoorlockError(Kind kind, QString subject, QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_kind(kind),
      m_subject(std::move(subject))
{}

QString ExceptionText(const std::exception_ptr& exceptionPtr)
{
    try {
        std::rethrow_exception(exceptionPtr);
    } catch (const DoorlockError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return u"an exception of unknown type"_s;
    }
}
