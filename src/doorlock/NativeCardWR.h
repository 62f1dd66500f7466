#pragma once

#include "doorlock/CardWR.h"
#include "doorlock/CardWRLibrary.h"

#include <QLibrary>

// The encoder library as a shared object of this platform (libCardWR.so), loaded at run time
// so that the program starts without one. Not thread-safe, like every TCardWRLibrary.
class TNativeCardWR : public TCardWRLibrary
{
public:
    // Throws DoorlockError naming the file and the loader's reason when the library cannot be
    // loaded or lacks one of the three functions.
    explicit TNativeCardWR(const QString& fileName);

    QString Description() const override;
    int W_Card(const TWriteArgs& args) override;
    int R_Card(const QByteArray& port) override;
    int L_Card(const QByteArray& port) override;

private:
    using TWriteCard = decltype(&::W_Card);
    using TPortCall = decltype(&::R_Card);

    QLibrary m_library;
    TWriteCard m_writeCard = nullptr;
    TPortCall m_readCard = nullptr;
    TPortCall m_eraseCard = nullptr;
};
