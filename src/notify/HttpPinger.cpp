/*
 * Sends a POST to a monitoring URL, trying up to m_tries times. postOnce makes one request and
 * waits in a local event loop until it finishes or a timer aborts it. It returns the reason for a
 * failure, or an empty string on success. ping checks that the URL is http or https, then pauses
 * between tries, and only the last reason is reported.
 */
#include "HttpPinger.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

// One POST, waited for; the reason it failed, or nothing.
QString postOnce(QNetworkAccessManager& network, const QUrl& url, const QByteArray& body,
                 const QString& userAgent, int timeoutMs) {
    QNetworkRequest request(url);
    if (!userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("text/plain; charset=utf-8"));
    // The transfer timeout only fires when no data moves, so the single-shot deadline below also
    // caps the whole exchange.
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline.start(timeoutMs);
    // A reply that has already finished would never emit finished again, and the loop would hang.
    if (!reply->isFinished())
        loop.exec();
    // The status is 0 when no HTTP answer came, such as a refused connection or an abort.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString why;
    // A non-2xx status is checked first, so a 503 reads "the server answered 503" instead of Qt's
    // error text.
    if (status != 0 && (status < 200 || status >= 300))
        why = QStringLiteral("the server answered %1").arg(status);
    else if (reply->error() != QNetworkReply::NoError)
        why = reply->errorString();
    else if (status == 0)
        why = QStringLiteral("no answer");
    reply->deleteLater();
    return why;
}

}  // namespace

Result<void> HttpPinger::ping(const QString& url, const QByteArray& body) {
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() ||
        (target.scheme() != QStringLiteral("https") && target.scheme() != QStringLiteral("http")))
        return Failure{1, QStringLiteral("'%1' is not an http or https URL").arg(url)};
    QNetworkAccessManager network;
    QString why;
    // With the defaults, the worst case is three tries of up to 10 s each plus two 1 s pauses,
    // about 32 s. With m_tries at 0 or less, no request is made and the reason is empty.
    for (int attempt = 0; attempt < m_tries; ++attempt) {
        if (attempt > 0)
            QThread::msleep(static_cast<unsigned long>(m_pauseMs));
        why = postOnce(network, target, body, m_userAgent, m_timeoutMs);
        if (why.isEmpty())
            return {};
    }
    return Failure{2, why};
}
