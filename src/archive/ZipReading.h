#pragma once

#include "ZipRun.h"
#include "platform/Secret.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <memory>

struct zip;
struct zip_file;
struct zip_stat;

enum class Sealing;

// What the component's jobs share to read archives and to check the folders they write in.
namespace ZipReading {

// Large reads: libzip and the system each do better with them.
inline constexpr qint64 kReadBuffer = 1 << 20;

struct ArchiveCloser {
    void operator()(zip* archive) const;
};
using ArchiveHandle = std::unique_ptr<zip, ArchiveCloser>;
struct EntryCloser {
    void operator()(zip_file* entry) const;
};
using EntryHandle = std::unique_ptr<zip_file, EntryCloser>;

QByteArray native(const QString& path);
// A name a file can have in a folder: not empty, not "." or "..".
bool isUsableName(const QString& name);
// Whether new files can be made in a folder; where not, folderError says why.
bool writableFolder(const QString& folder);
int folderError(const QString& folder);

// One of libzip's errors and what it is in our terms.
struct Translation {
    int zipError;
    ZipFailure failure;
};
// libzip's error in our terms, where it is one of those known, else otherwise.
ZipFailure Translated(int zipError, std::initializer_list<Translation> known, ZipFailure otherwise);

// libzip's error while reading an entry's data, in our terms.
ZipFailure readFailure(int zipError);
// Opens an archive for reading, asking the run's listener for the last disk of a multi-disk set.
ZipOutcome openForReading(const QString& path, ZipRun& run, ArchiveHandle& archive);

// Opens an entry's data, decrypting it with the passphrase where it is encrypted; flags as
// zip_fopen_index takes them. Nothing, with the archive's error set, where it cannot.
zip_file* openEntry(zip* archive, quint64 index, int flags, const Secret& passphrase);

// Whether an entry's directory record keeps no checksum (WinZip AES's second kind, which libzip
// writes for the smallest entries): its authentication code, which libzip checks at the end of
// its data, stands for it.
bool authenticatedOnly(const struct zip_stat& st);

// Reads every entry through libzip, which checks each one's checksum at the end of its data, and
// an encrypted one's authentication code.
ZipOutcome TestEveryEntry(const QString& path, const Secret& passphrase, ZipRun& run);

::Sealing SealingOf(const QString& path, const Secret& passphrase);

}  // namespace ZipReading
