#pragma once

#include "commands/Clock.h"
#include "platform/Probes.h"

// The clock, fixed at a day the test chooses.
struct FixedClock : Clock {
    QDate date{2026, 12, 4};
    QDate today() const override { return date; }
};

// The real probes, but for the operating-system class: Linux never reports Windows' class 9.
struct TestProbes : Probes {
    int osClass = 0;
    int osVersionClass() const override { return osClass; }
    // This computer's name, when a test needs another than the host name.
    QString computer;
    QString computerName() const override {
        return computer.isNull() ? Probes::computerName() : computer;
    }
};
