#pragma once

#include <QString>

// The few file calls the outbox needs to make a line durable, on descriptors of the C library
// (POSIX on Linux, the C runtime on Windows, where files are opened in binary mode).
namespace DurableFile {

// flags are O_WRONLY, O_APPEND, O_CREAT, O_EXCL; the descriptor is never inherited by a child.
// mode applies to a new file on Linux; on Windows the folder's ACL decides.
int Open(const QString& path, int flags, int mode = 0);
// Flushes the file's data to the disk; false with errno set on failure.
bool Sync(int fd);
// A new file is only durable once its folder's entry is (Linux; NTFS journals entries itself).
void SyncFolderOf(const QString& path);

} // namespace DurableFile
