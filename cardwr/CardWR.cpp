#include "EncoderSimulator.h"

// Only the three functions of the lock maker's library leave this library. The Windows DLL
// uses the lock maker's calling convention, stdcall; the program's header describes the Linux
// binding, so it is checked against these definitions there only.
#if defined(_WIN32)
// Left empty where a .def file names the exports instead.
#ifndef CARDWR_EXPORT
#define CARDWR_EXPORT __declspec(dllexport)
#endif
#define CARDWR_CALL __stdcall
#else
#include "doorlock/CardWR.h"
#define CARDWR_EXPORT __attribute__((visibility("default")))
#define CARDWR_CALL
#endif

namespace {

EncoderSimulator& Encoder()
{
    // One encoder per process, created on first use so no call can see it half-built.
    static EncoderSimulator encoder;
    return encoder;
}

} // namespace

extern "C" {

CARDWR_EXPORT int CARDWR_CALL W_Card(const char* port, const char* roomNo, const char* zeros,
                                     const char* endStamp, const char* a5, const char* a6,
                                     const char* a7, const char* code, const char* kind)
{
    return Encoder().WriteCard({port, roomNo, zeros, endStamp, a5, a6, a7, code, kind});
}

CARDWR_EXPORT int CARDWR_CALL R_Card(const char* port)
{
    return Encoder().ReadCard(port);
}

CARDWR_EXPORT int CARDWR_CALL L_Card(const char* port)
{
    return Encoder().EraseCard(port);
}

} // extern "C"
