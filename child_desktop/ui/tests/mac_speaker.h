#pragma once
// A Mac speaker behind the fake process runner: answers the guard's "osascript" read with its
// state and takes the set line's level and mute state, so tests see the exact command lines,
// their order and the state they leave.

#include "wdn/process.h"

#include <QRegularExpression>

namespace wdn::ui::test {

struct MacSpeaker {
    int percent = 50;
    bool muted = false;
    // Runs fail while set (the tool cannot be run).
    bool failing = false;
    FakeProcessRunner runner;

    MacSpeaker()
    {
        runner.responder = [this](const FakeProcessRunner::Call& c) {
            ProcessResult r;
            if (failing) return r;
            r.started = true;
            r.exitCode = 0;
            const QString line = c.args.value(1);
            static const QRegularExpression set(QStringLiteral("^set volume output volume (\\d+) (with|without) output muted$"));
            if (const auto m = set.match(line); m.hasMatch()) {
                percent = m.captured(1).toInt();
                muted = m.captured(2) == QStringLiteral("with");
            } else {
                r.stdOut = QStringLiteral("%1;%2\n").arg(muted ? "true" : "false").arg(percent).toUtf8();
            }
            return r;
        };
    }

    // The runs so far in a short form: "read" or "set 60 without".
    QStringList log() const
    {
        QStringList out;
        static const QRegularExpression set(QStringLiteral("^set volume output volume (\\d+) (with|without) output muted$"));
        for (const auto& c : runner.calls) {
            if (const auto m = set.match(c.args.value(1)); m.hasMatch()) out << "set " + m.captured(1) + " " + m.captured(2);
            else out << "read";
        }
        return out;
    }
};

}  // namespace wdn::ui::test
