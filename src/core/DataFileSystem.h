#pragma once

#include "core/DataFile.h"

#include <QString>

// The system calls behind TDataFile, one source file per system.
namespace DataFileSystem {

struct TResult
{
    int fd = -1;
    TDataFile::TStatus status = TDataFile::TStatus::Failed;
    int error = 0;
};

// Opens without following a link and checks that a regular file was opened.
TResult Open(const QString& path, int flags, int mode);
// The file's size; -1 on failure.
qint64 Size(int fd);
// Reads up to size bytes; the count read, 0 at the end, -1 on failure.
qint64 Read(int fd, char* data, qint64 size);
void Close(int fd);
// The system's text for an error number of Open.
QString ErrorText(int error);

} // namespace DataFileSystem
