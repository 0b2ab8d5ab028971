#pragma once

#include <QString>

// Whether an X display answers: a connection to it is made and its server replies to the
// start of the X11 handshake (whatever it replies, an authentication refusal included) within
// timeoutMs. A display that nothing answers (ssh -X without an X server at the other end, a
// closed Xvfb, a socket left behind) would make the toolkit abort instead.
bool XDisplayAnswers(const QString& display, int timeoutMs = 3000);
