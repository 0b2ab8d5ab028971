#pragma once

#include "FaultPoint.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

// Inflates a raw deflate stream on a thread of its own while it is being made, so that the
// proof that the stream gives back the data costs no time of its own. What the thread throws
// (memory that runs out) is thrown again to the caller by the next call.
class StreamCheck {
public:
    explicit StreamCheck(FaultPoint fault = {});
    ~StreamCheck();
    StreamCheck(const StreamCheck&) = delete;
    StreamCheck& operator=(const StreamCheck&) = delete;

    // The next piece of the stream, in order. Waits while the check is far behind.
    void feed(const QByteArray& piece);
    // Whether the whole stream inflated, to the end of the stream, into exactly these data.
    bool matches(quint64 size, quint32 crc);

private:
    void run();
    void inflateAll();

    FaultPoint m_fault;
    std::exception_ptr m_thrown;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_pieces;
    bool m_ended = false;
    bool m_done = false;
    bool m_streamEnded = false;
    bool m_failed = false;
    quint64 m_size = 0;
    quint32 m_crc = 0;
    std::thread m_thread;
};
