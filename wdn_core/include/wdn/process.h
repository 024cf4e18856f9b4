#pragma once
// Every system tool runs through a ProcessRunner: a program and its argument list, never a
// shell, always with a time limit.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

namespace wdn {

struct ProcessResult {
    bool started = false;   // false when the program could not be run at all
    bool timedOut = false;  // killed at the time limit
    int exitCode = -1;
    QByteArray stdOut;
    QByteArray stdErr;
    bool ok() const { return started && !timedOut && exitCode == 0; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs to completion (or the time limit) and returns what happened.
    virtual ProcessResult run(const QString& program, const QStringList& args, int timeoutMs,
                              const QByteArray& input = {}) = 0;
    // Runs without blocking the event loop; done is called once, on the caller's thread.
    virtual void runAsync(const QString& program, const QStringList& args, int timeoutMs,
                          std::function<void(const ProcessResult&)> done) = 0;
    // Starts a program that outlives the call (a service of its own: no time limit, no output
    // kept, standard streams on /dev/null). False when it could not be started; pid (when
    // given) receives its process id.
    virtual bool startDetached(const QString& program, const QStringList& args, qint64* pid = nullptr) = 0;
};

// The real runner (QProcess).
ProcessRunner& systemProcessRunner();

// Records every call and answers from a script; for tests.
class FakeProcessRunner : public ProcessRunner {
public:
    struct Call {
        QString program;
        QStringList args;
        int timeoutMs = 0;
        QByteArray input;
        bool detached = false;
    };
    std::vector<Call> calls;
    // Answers a call; when unset, queued results are used, then a plain success.
    std::function<ProcessResult(const Call&)> responder;
    std::deque<ProcessResult> queued;
    // The process id a detached start reports; raised by one per start (0: none).
    qint64 detachedPid = 0;

    ProcessResult run(const QString& program, const QStringList& args, int timeoutMs,
                      const QByteArray& input = {}) override;
    void runAsync(const QString& program, const QStringList& args, int timeoutMs,
                  std::function<void(const ProcessResult&)> done) override;
    // Recorded with detached set; started when the answer says so.
    bool startDetached(const QString& program, const QStringList& args, qint64* pid = nullptr) override;
};

}  // namespace wdn
