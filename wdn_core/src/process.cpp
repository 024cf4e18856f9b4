#include "wdn/process.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

namespace wdn {

namespace {

class QtProcessRunner : public ProcessRunner {
public:
    ProcessResult run(const QString& program, const QStringList& args, int timeoutMs,
                      const QByteArray& input) override
    {
        ProcessResult r;
        QProcess p;
        p.setProgram(program);
        p.setArguments(args);
        p.start(QIODevice::ReadWrite);
        if (!p.waitForStarted(timeoutMs)) return r;
        r.started = true;
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(timeoutMs)) {
            r.timedOut = true;
            p.kill();
            p.waitForFinished(1000);
        }
        r.stdOut = p.readAllStandardOutput();
        r.stdErr = p.readAllStandardError();
        if (!r.timedOut) r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

    void runAsync(const QString& program, const QStringList& args, int timeoutMs,
                  std::function<void(const ProcessResult&)> done) override
    {
        auto* p = new QProcess();
        auto* timer = new QTimer(p);
        timer->setSingleShot(true);
        auto result = std::make_shared<ProcessResult>();
        auto finish = [p, result, done = std::move(done)]() mutable {
            if (!done) return;
            result->stdOut += p->readAllStandardOutput();
            result->stdErr += p->readAllStandardError();
            auto cb = std::move(done);
            done = nullptr;
            p->deleteLater();
            cb(*result);
        };
        QObject::connect(timer, &QTimer::timeout, p, [p, result] {
            result->timedOut = true;
            p->kill();
        });
        QObject::connect(p, &QProcess::started, p, [p, result] {
            result->started = true;
            p->closeWriteChannel();
        });
        QObject::connect(p, &QProcess::finished, p, [p, result, finish](int code, QProcess::ExitStatus status) mutable {
            if (!result->timedOut) result->exitCode = status == QProcess::NormalExit ? code : -1;
            finish();
        });
        QObject::connect(p, &QProcess::errorOccurred, p, [result, finish](QProcess::ProcessError e) mutable {
            if (e == QProcess::FailedToStart) finish();
        });
        p->setProgram(program);
        p->setArguments(args);
        timer->start(timeoutMs);
        p->start();
    }

    bool startDetached(const QString& program, const QStringList& args, qint64* pid) override
    {
        QProcess p;
        p.setProgram(program);
        p.setArguments(args);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        return p.startDetached(pid);
    }
};

}  // namespace

ProcessRunner& systemProcessRunner()
{
    static QtProcessRunner runner;
    return runner;
}

ProcessResult FakeProcessRunner::run(const QString& program, const QStringList& args, int timeoutMs,
                                     const QByteArray& input)
{
    calls.push_back({program, args, timeoutMs, input});
    if (responder) return responder(calls.back());
    if (!queued.empty()) {
        auto r = queued.front();
        queued.pop_front();
        return r;
    }
    ProcessResult ok;
    ok.started = true;
    ok.exitCode = 0;
    return ok;
}

bool FakeProcessRunner::startDetached(const QString& program, const QStringList& args, qint64* pid)
{
    calls.push_back({program, args, 0, {}, true});
    ProcessResult r;
    if (responder) {
        r = responder(calls.back());
    } else if (!queued.empty()) {
        r = queued.front();
        queued.pop_front();
    } else {
        r.started = true;
    }
    if (pid) *pid = r.started && detachedPid ? detachedPid++ : 0;
    return r.started;
}

void FakeProcessRunner::runAsync(const QString& program, const QStringList& args, int timeoutMs,
                                 std::function<void(const ProcessResult&)> done)
{
    auto r = run(program, args, timeoutMs);
    QTimer::singleShot(0, [r, done = std::move(done)] { done(r); });
}

}  // namespace wdn
