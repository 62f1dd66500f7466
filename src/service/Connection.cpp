#include "service/Connection.h"

#include "service/RequestDecoder.h"

void TConnection::SendResponse(const QString& text)
{
    m_output.append(EncodeResponse(text));
}
