#pragma once

#include "platform/Failure.h"
#include "platform/Secret.h"

#include <QByteArray>

#include <memory>

// WinZip AES-256 encryption of one entry's stored data, as 7-Zip, bsdtar and libzip read it: a
// random salt and a check value before the data, AES-256 in counter mode over it, and an
// authentication code of the encrypted data after it. The data pass through in pieces, in order.
class WinZipAesSealer {
public:
    static Result<std::unique_ptr<WinZipAesSealer>> start(const Secret& passphrase);
    ~WinZipAesSealer();
    WinZipAesSealer(const WinZipAesSealer&) = delete;
    WinZipAesSealer& operator=(const WinZipAesSealer&) = delete;

    // The salt and the check value: what comes before the data.
    QByteArray header() const;
    // Encrypts a piece of the data in place.
    Result<void> seal(char* data, qsizetype length);
    // The authentication code of everything sealed: what comes after the data.
    Result<QByteArray> trailer();

private:
    struct State;
    explicit WinZipAesSealer(std::unique_ptr<State> state);
    Result<void> refillKeystream();

    std::unique_ptr<State> m;
};
