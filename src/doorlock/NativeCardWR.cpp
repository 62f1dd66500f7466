/*
 * Loads libCardWR.so at construction and resolves its three entry points; each call then hands the
 * byte arrays' NUL-terminated data straight to the library and returns its result code unchanged.
 */
#include "doorlock/NativeCardWR.h"

#include "core/DoorlockError.h"

using namespace Qt::Literals::StringLiterals;

TNativeCardWR::TNativeCardWR(const QString& fileName) : m_library(fileName)
{
    if (!m_library.load())
        throw DoorlockError(m_library.errorString());
    m_writeCard = reinterpret_cast<TWriteCard>(m_library.resolve("W_Card"));
    m_readCard = reinterpret_cast<TPortCall>(m_library.resolve("R_Card"));
    m_eraseCard = reinterpret_cast<TPortCall>(m_library.resolve("L_Card"));
    // A missing symbol fails construction, so the call methods never meet a null function pointer.
    if (!m_writeCard || !m_readCard || !m_eraseCard)
        throw DoorlockError(fileName + u" lacks W_Card, R_Card or L_Card"_s);
}

QString TNativeCardWR::Description() const
{
    return m_library.fileName();
}

int TNativeCardWR::W_Card(const TWriteArgs& args)
{
    // The arguments go in TWriteArgs order, with the port at index 0.
    return m_writeCard(args[0].constData(), args[1].constData(), args[2].constData(),
                       args[3].constData(), args[4].constData(), args[5].constData(),
                       args[6].constData(), args[7].constData(), args[8].constData());
}

int TNativeCardWR::R_Card(const QByteArray& port)
{
    return m_readCard(port.constData());
}

int TNativeCardWR::L_Card(const QByteArray& port)
{
    return m_eraseCard(port.constData());
}
