#include "core/DoorlockError.h"

DoorlockError::DoorlockError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{}

DoorlockError::DoorlockError(Kind kind, QString subject, QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_kind(kind),
      m_subject(std::move(subject))
{}
