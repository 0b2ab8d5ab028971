#pragma once

#include "ZipRun.h"
#include "platform/Secret.h"

#include <QString>

#include <memory>
#include <vector>

struct DeflatedSource;

// The share of the bar that compressing takes; reading back takes the rest.
inline constexpr int kCompressShare = 95;

// Success is only ever reported for a backup that can be restored: the archive just written,
// read back through path, holds exactly the streams the sources made, each of which gave back
// its file as it was made. An encrypted stream is compared as it was stored, encrypted, and must
// open with the passphrase it was made with.
ZipOutcome ReadBack(const QString& path,
                    const std::vector<std::unique_ptr<DeflatedSource>>& sources,
                    const Secret& passphrase, ZipRun& run);
