#pragma once

#include <QString>

// The calls the outbox needs to make a line durable, on descriptors of the C library (POSIX on
// Linux, the C runtime on Windows) that TDataFile opened.
namespace DurableFile {

// Flushes the file's data to the disk; false with errno set on failure.
bool Sync(int fd);
// A new file is only durable once its folder's entry is (Linux; NTFS journals entries itself).
void SyncFolderOf(const QString& path);

} // namespace DurableFile
