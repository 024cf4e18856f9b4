#include "wdn/file_link.h"

#include "wdn/json.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace wdn {

// ---- streams ----

namespace {

class FileChunks : public ChunkStream {
public:
    explicit FileChunks(const QString& path) : m_file(path) {}

    Read next(QByteArray& out) override
    {
        if (m_failed) return Read::error;
        if (m_ended) return Read::end;
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly)) {
            m_failed = true;
            return Read::error;
        }
        out.resize(kChunkBytes);
        const qint64 n = m_file.read(out.data(), kChunkBytes);
        if (n < 0) {
            m_failed = true;
            return Read::error;
        }
        if (n == 0) {
            m_ended = true;
            m_file.close();
            return Read::end;
        }
        out.resize(n);
        return Read::chunk;
    }

    void cancel() override { m_file.close(); }

private:
    static constexpr qint64 kChunkBytes = 65'536;
    QFile m_file;
    bool m_failed = false;
    bool m_ended = false;
};

class BytesChunks : public ChunkStream {
public:
    BytesChunks(QByteArray bytes, int chunkBytes) : m_bytes(std::move(bytes)), m_chunk(std::max(1, chunkBytes)) {}

    Read next(QByteArray& out) override
    {
        if (m_pos >= m_bytes.size()) return Read::end;
        out = m_bytes.mid(m_pos, m_chunk);
        m_pos += out.size();
        return Read::chunk;
    }

private:
    QByteArray m_bytes;
    qsizetype m_chunk;
    qsizetype m_pos = 0;
};

}  // namespace

std::unique_ptr<ChunkStream> fileChunks(const QString& path)
{
    return std::make_unique<FileChunks>(path);
}

std::unique_ptr<ChunkStream> bytesChunks(QByteArray bytes, int chunkBytes)
{
    return std::make_unique<BytesChunks>(std::move(bytes), chunkBytes);
}

// ---- names ----

QString cleanFileName(const QString& name)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    static const QRegularExpression edgeDotsSpaces(QStringLiteral("^[. ]+|[. ]+$"));
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption
                                                 | QRegularExpression::DotMatchesEverythingOption);
    constexpr qsizetype kMaxUnits = 120;
    constexpr qsizetype kMaxExtUnits = 10;

    QString s = name.split(separators).last();
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == '<' || u == '>' || u == ':' || u == '"' || u == '|' || u == '?' || u == '*')
            c = QLatin1Char('_');
    }
    s = s.trimmed();
    s.remove(edgeDotsSpaces);
    if (reserved.match(s).hasMatch()) s.prepend(QLatin1Char('_'));
    if (s.isEmpty()) return QStringLiteral("file");
    if (s.size() > kMaxUnits) {
        QString ext;
        const qsizetype dot = s.lastIndexOf(QLatin1Char('.'));
        if (dot > 0 && s.size() - dot <= kMaxExtUnits) ext = s.mid(dot);
        qsizetype keep = kMaxUnits - ext.size();
        // Never leave half of a surrogate pair behind.
        if (keep > 0 && s.at(keep - 1).isHighSurrogate()) --keep;
        s = s.left(keep) + ext;
    }
    return s;
}

// ---- messages ----

namespace {

std::string message(const char* op, const QString& id, std::initializer_list<std::pair<const char*, Json>> more = {})
{
    Json m = Json::object();
    m["t"] = "file";
    m["op"] = op;
    m["id"] = id.toStdString();
    for (const auto& [key, value] : more) m[key] = value;
    return json::dump(m);
}

}  // namespace

struct FileLink::SendJob {
    enum class Phase { slice, buffer, ack, answer, finished };

    TransferPtr t;
    std::unique_ptr<ChunkStream> stream;
    std::function<void(const TransferPtr&)> done;

    QByteArray chunk;
    qsizetype pos = 0;
    int64_t taken = 0;  // bytes read from the stream so far
    bool streamEnded = false;
    Phase phase = Phase::slice;
    int waitedMs = 0;
    int64_t lastReport = 0;
    int64_t sinceYield = 0;

    std::optional<TimerSource::Id> timer;
    bool timerCounts = false;
    std::optional<TimerSource::Id> answerTimer;
    bool answered = false;
    // Ended by the peer's "ok" or "error", which tell the session nothing themselves.
    bool endedQuietly = false;
};

FileLink::FileLink(Callbacks callbacks, TimerSource& timers, Clock& clock)
    : m_cb(std::move(callbacks)), m_timers(timers), m_clock(clock)
{
}

FileLink::~FileLink()
{
    for (const auto& job : m_jobs) {
        if (job->timer) m_timers.cancel(*job->timer);
        if (job->answerTimer) m_timers.cancel(*job->answerTimer);
        if (job->stream) job->stream->cancel();
    }
}

bool FileLink::sendControl(const std::string& text)
{
    return m_cb.sendText && m_cb.sendText(text);
}

void FileLink::update(const TransferPtr& t)
{
    if (!t->running()) {
        // A transfer ends once for the session, however many ways its end was reached (a
        // "cancel" that crosses the answer to "end", a close while the answer is awaited).
        std::erase_if(m_endTold, [](const std::weak_ptr<Transfer>& w) { return w.expired(); });
        if (std::any_of(m_endTold.begin(), m_endTold.end(), [&t](const auto& w) { return w.lock() == t; })) return;
        m_endTold.push_back(t);
    }
    if (m_cb.onUpdate) m_cb.onUpdate(t);
}

QString FileLink::nextTransferId()
{
    return QString::number(m_clock.nowUs()) + QLatin1Char('-') + QString::number(m_nextId++);
}

// ---- sending ----

TransferPtr FileLink::send(const QString& name, int64_t size, std::unique_ptr<ChunkStream> chunks,
                           std::function<void(const TransferPtr&)> done)
{
    auto t = std::make_shared<Transfer>();
    t->id = nextTransferId();
    t->dir = TransferDir::outgoing;
    t->name = cleanFileName(name);
    t->size = size;

    auto refuse = [&] {
        t->state = TransferState::failed;
        if (chunks) chunks->cancel();
        update(t);
        if (done) done(t);
        return t;
    };
    if (m_out && m_out->running()) return refuse();
    if (size > kMaxFileBytes) return refuse();

    auto job = std::make_shared<SendJob>();
    job->t = t;
    job->stream = std::move(chunks);
    job->done = std::move(done);
    m_jobs.push_back(job);

    m_out = t;
    m_acked = 0;
    m_answerJob = job;
    sendControl(message("start", t->id, {{"name", t->name.toStdString()}, {"size", size}}));
    update(t);
    pump(job);
    return t;
}

void FileLink::pump(const std::shared_ptr<SendJob>& job)
{
    using Phase = SendJob::Phase;
    const TransferPtr& t = job->t;
    while (job->phase != Phase::finished && job->phase != Phase::answer) {
        if (job->pos >= job->chunk.size()) {
            if (!job->streamEnded) {
                QByteArray next;
                const auto read = job->stream ? job->stream->next(next) : ChunkStream::Read::end;
                if (read == ChunkStream::Read::error) return failJob(job);
                if (read == ChunkStream::Read::end) {
                    job->streamEnded = true;
                } else {
                    // Exactly the announced size goes out: the receiver cancels a file that
                    // runs over, and one that grows while it is read ends where it was opened.
                    const int64_t room = t->size - job->taken;
                    if (next.size() >= room) {
                        next.truncate(qsizetype(std::max<int64_t>(room, 0)));
                        job->streamEnded = true;
                        if (job->stream) job->stream->cancel();
                    }
                    job->taken += next.size();
                    job->chunk = std::move(next);
                    job->pos = 0;
                    continue;  // an empty chunk simply reads on
                }
            }
            if (!t->running()) return finishJob(job, job->endedQuietly);
            return sendEnd(job);
        }

        if (!t->running()) return finishJob(job, job->endedQuietly);
        if (job->phase == Phase::slice) job->phase = Phase::buffer;
        if (job->phase == Phase::buffer) {
            if (m_cb.bufferedAmount && m_cb.bufferedAmount() > kMaxBufferedBytes)
                return waitThen(job, kWaitMs, false);
            job->phase = Phase::ack;
            job->waitedMs = 0;
        }
        if (m_peerAcks != false && t->bytes - m_acked > kMaxUnackedBytes) return waitThen(job, kWaitMs, true);

        const qsizetype len = std::min<qsizetype>(kSliceBytes, job->chunk.size() - job->pos);
        const QByteArray slice = job->chunk.mid(job->pos, len);
        job->pos += len;
        job->phase = Phase::slice;
        if (!m_cb.sendBinary || !m_cb.sendBinary(slice)) return failJob(job);
        t->bytes += len;
        if (t->bytes - job->lastReport >= kProgressBytes) {
            job->lastReport = t->bytes;
            update(t);
        }
        // Let the event loop breathe when the channel swallows everything at once.
        job->sinceYield += len;
        if (job->sinceYield >= kMaxBufferedBytes) {
            job->sinceYield = 0;
            return waitThen(job, 0, false);
        }
    }
}

void FileLink::waitThen(const std::shared_ptr<SendJob>& job, int delayMs, bool counts)
{
    if (job->phase == SendJob::Phase::finished) return;
    if (job->timer) m_timers.cancel(*job->timer);
    job->timerCounts = counts;
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<SendJob> weakJob = job;
    job->timer = m_timers.start(delayMs, [this, alive, weakJob] {
        auto job = weakJob.lock();
        if (alive.expired() || !job) return;
        job->timer.reset();
        if (job->phase == SendJob::Phase::finished) return;
        if (job->timerCounts && job->phase == SendJob::Phase::ack) {
            job->waitedMs += kWaitMs;
            // A peer silent for this long never acknowledges; stop waiting for it for good.
            if (!m_peerAcks && job->waitedMs >= kAckProbeMs) m_peerAcks = false;
        }
        pump(job);
    });
}

void FileLink::wake(const std::shared_ptr<SendJob>& job)
{
    if (!job->timer || job->phase == SendJob::Phase::finished) return;
    waitThen(job, 0, false);
}

void FileLink::bufferedAmountLow()
{
    for (const auto& job : m_jobs)
        if (job->phase == SendJob::Phase::buffer) wake(job);
}

void FileLink::sendEnd(const std::shared_ptr<SendJob>& job)
{
    if (!sendControl(message("end", job->t->id))) return failJob(job);
    job->phase = SendJob::Phase::answer;
    if (job->answered) {
        // The peer answered before the end went out.
        update(job->t);
        return finishJob(job, false);
    }
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<SendJob> weakJob = job;
    job->answerTimer = m_timers.start(kAnswerWaitMs, [this, alive, weakJob] {
        auto job = weakJob.lock();
        if (alive.expired() || !job) return;
        job->answerTimer.reset();
        if (job->phase != SendJob::Phase::answer) return;
        if (job->t->running()) job->t->state = TransferState::failed;
        update(job->t);
        finishJob(job, false);
    });
}

void FileLink::failJob(const std::shared_ptr<SendJob>& job)
{
    if (job->stream) job->stream->cancel();
    if (job->t->running()) {
        job->t->state = TransferState::failed;
        sendControl(message("cancel", job->t->id));
    }
    update(job->t);
    finishJob(job, false);
}

void FileLink::finishJob(const std::shared_ptr<SendJob>& job, bool report)
{
    if (job->phase == SendJob::Phase::finished) return;
    job->phase = SendJob::Phase::finished;
    if (job->timer) m_timers.cancel(*job->timer);
    if (job->answerTimer) m_timers.cancel(*job->answerTimer);
    job->timer.reset();
    job->answerTimer.reset();
    if (job->stream) {
        job->stream->cancel();
        job->stream.reset();
    }
    job->chunk.clear();
    std::erase(m_jobs, job);
    if (m_answerJob == job) m_answerJob.reset();
    if (report) update(job->t);
    if (job->done) {
        auto done = std::move(job->done);
        done(job->t);
    }
}

void FileLink::completeAnswer()
{
    auto job = m_answerJob;
    if (!job || job->answered) return;
    job->answered = true;
    if (job->phase != SendJob::Phase::answer) return;
    if (job->answerTimer) m_timers.cancel(*job->answerTimer);
    // The send goes on after the handler that answered it has finished.
    std::weak_ptr<bool> alive = m_alive;
    job->answerTimer = m_timers.start(0, [this, alive, job] {
        if (alive.expired() || job->phase != SendJob::Phase::answer) return;
        job->answerTimer.reset();
        update(job->t);
        finishJob(job, false);
    });
}

// ---- control messages ----

bool FileLink::onText(const std::string& text)
{
    const auto obj = json::parseObject(text);
    if (!obj) return false;
    const auto tag = obj->find("t");
    if (tag == obj->end() || !tag->is_string() || tag->get_ref<const std::string&>() != "file") return false;

    const auto idIt = obj->find("id");
    const QString id = QString::fromStdString(json::textForm(idIt == obj->end() ? Json() : *idIt));
    const auto opIt = obj->find("op");
    const std::string op = opIt != obj->end() && opIt->is_string() ? opIt->get<std::string>() : std::string();

    if (op == "start") {
        const QString name = json::isMissing(*obj, "name")
                                 ? QStringLiteral("file")
                                 : QString::fromStdString(json::textForm(obj->at("name")));
        int64_t size = 0;
        if (!json::isMissing(*obj, "size")) {
            const auto n = json::numberAsInt(obj->at("size"));
            if (!n) return true;  // not a number: no such file can be taken
            size = *n;
        }
        receiveStart(id, name, size);
    } else if (op == "end") {
        if (m_in && m_in->id == id && m_in->running()) {
            auto t = m_in;
            enqueue([this, t](std::function<void()> next) { finishIncoming(t, std::move(next)); });
        }
    } else if (op == "cancel") {
        for (const auto& t : {m_out, m_in}) {
            if (!t || t->id != id || !t->running()) continue;
            t->state = TransferState::cancelled;
            if (t->dir == TransferDir::incoming) dropSink();
            update(t);
        }
        if (m_out && m_out->id == id) completeAnswer();
    } else if (op == "got") {
        if (m_out && m_out->id == id) {
            std::optional<int64_t> bytes;
            if (!json::isMissing(*obj, "bytes")) {
                bytes = json::numberAsInt(obj->at("bytes"));
                if (!bytes) return true;  // a count that is not a number says nothing
            }
            m_peerAcks = true;
            if (bytes) m_acked = *bytes;
            for (const auto& job : m_jobs)
                if (job->phase == SendJob::Phase::ack) wake(job);
        }
    } else if (op == "ok" || op == "error") {
        if (m_out && m_out->id == id && m_out->running()) {
            if (op == "ok") {
                const auto path = obj->find("path");
                if (path != obj->end() && path->is_string())
                    m_out->path = QString::fromStdString(path->get<std::string>());
                m_out->state = TransferState::done;
            } else {
                m_out->state = TransferState::failed;
            }
            if (m_answerJob && m_answerJob->t == m_out) m_answerJob->endedQuietly = true;
            completeAnswer();
        }
    }
    return true;
}

// ---- receiving ----

void FileLink::receiveStart(const QString& id, const QString& name, int64_t size)
{
    auto t = std::make_shared<Transfer>();
    t->id = id;
    t->dir = TransferDir::incoming;
    t->name = cleanFileName(name);
    t->size = size;

    if (m_in && m_in->running()) {
        sendControl(message("error", id, {{"reason", "busy"}}));
        return;
    }
    if (size < 0 || size > kMaxFileBytes) {
        sendControl(message("error", id, {{"reason", "tooLarge"}}));
        return;
    }
    m_in = t;
    m_reported = 0;
    m_gotHeld = false;
    update(t);

    std::weak_ptr<bool> alive = m_alive;
    enqueue([this, alive, t](std::function<void()> next) {
        auto opened = [this, alive, t, next](std::shared_ptr<TransferSink> sink) {
            if (alive.expired()) {
                if (sink) sink->abort([] {});
                return;
            }
            if (!t->running()) {
                if (sink) return sink->abort(next);
                return next();
            }
            if (!sink) {
                t->state = TransferState::failed;
                sendControl(message("error", t->id, {{"reason", "refused"}}));
                update(t);
                return next();
            }
            m_sink = std::move(sink);
            next();
        };
        if (!m_cb.openSink) return opened(nullptr);
        m_cb.openSink(t->name, t->size, std::move(opened));
    });
}

void FileLink::onBinary(const QByteArray& bytes)
{
    if (!m_in || !m_in->running()) return;
    auto t = m_in;
    const int64_t len = bytes.size();
    if (t->bytes + len > t->size) {
        cancel(t);
        return;
    }
    t->bytes += len;

    m_queuedWriteBytes += len;
    std::weak_ptr<bool> alive = m_alive;
    enqueue([this, alive, t, bytes, len](std::function<void()> next) {
        if (!m_sink || !t->running()) {
            writeDone(t, len);
            return next();
        }
        m_sink->add(bytes, [this, alive, t, len, next](bool ok) {
            if (alive.expired()) return;
            if (!ok && t->running()) failIncoming(t);
            writeDone(t, len);
            next();
        });
    });
    if (!t->running()) return;
    if (m_queuedWriteBytes > kWriteQueueMaxBytes) {
        // The sender runs on although we stopped acknowledging: memory is not unbounded.
        failIncoming(t);
        return;
    }

    if (t->bytes - m_reported >= kProgressBytes || t->bytes == t->size) {
        m_reported = t->bytes;
        update(t);
        // Acknowledge only what the disk keeps up with, so the sender waits for the writes.
        if (m_queuedWriteBytes > kWriteQueueAckBytes)
            m_gotHeld = true;
        else
            sendGot(t);
    }
}

void FileLink::sendGot(const TransferPtr& t)
{
    sendControl(message("got", t->id, {{"bytes", t->bytes}}));
}

void FileLink::writeDone(const TransferPtr& t, int64_t len)
{
    m_queuedWriteBytes -= len;
    if (m_gotHeld && m_queuedWriteBytes <= kWriteQueueAckBytes) {
        m_gotHeld = false;
        if (t == m_in && t->running()) sendGot(t);
    }
}

void FileLink::failIncoming(const TransferPtr& t)
{
    t->state = TransferState::failed;
    sendControl(message("error", t->id, {{"reason", "io"}}));
    dropSink();
    update(t);
}

void FileLink::finishIncoming(const TransferPtr& t, std::function<void()> next)
{
    if (!t->running()) return next();
    auto sink = std::move(m_sink);
    m_sink.reset();
    std::weak_ptr<bool> alive = m_alive;
    auto fail = [this, alive, t, next] {
        if (alive.expired()) return;
        if (t->running()) {
            t->state = TransferState::failed;
            sendControl(message("error", t->id, {{"reason", "io"}}));
            update(t);
        }
        next();
    };
    if (!sink || t->bytes != t->size) {
        if (sink) return sink->abort(fail);
        return fail();
    }
    sink->close([this, alive, t, next, sink, fail](bool ok, std::optional<QString> path) {
        if (alive.expired()) return;
        if (!ok) return sink->abort(fail);
        t->path = std::move(path);
        if (t->running()) {
            t->state = TransferState::done;
            if (t->path)
                sendControl(message("ok", t->id, {{"path", t->path->toStdString()}}));
            else
                sendControl(message("ok", t->id));
            update(t);
        }
        next();
    });
}

void FileLink::dropSink()
{
    auto sink = std::move(m_sink);
    m_sink.reset();
    if (!sink) return;
    enqueue([sink](std::function<void()> next) { sink->abort(std::move(next)); });
}

void FileLink::enqueue(Step step)
{
    m_chain.push_back(std::move(step));
    runChain();
}

void FileLink::runChain()
{
    // Steps that finish at once would otherwise recurse once per queued step.
    if (m_chainRunning) return;
    m_chainRunning = true;
    while (!m_chainBusy && !m_chain.empty()) {
        Step step = std::move(m_chain.front());
        m_chain.pop_front();
        m_chainBusy = true;
        std::weak_ptr<bool> alive = m_alive;
        auto called = std::make_shared<bool>(false);
        step([this, alive, called] {
            if (alive.expired() || *called) return;
            *called = true;
            m_chainBusy = false;
            runChain();
        });
        if (alive.expired()) return;
    }
    m_chainRunning = false;
}

// ---- ending ----

void FileLink::cancel(const TransferPtr& t)
{
    if (!t || !t->running()) return;
    t->state = TransferState::cancelled;
    sendControl(message("cancel", t->id));
    if (t->dir == TransferDir::incoming) {
        dropSink();
    } else if (t == m_out) {
        completeAnswer();
    }
    update(t);
}

void FileLink::close()
{
    for (const auto& t : {m_out, m_in}) {
        if (!t || !t->running()) continue;
        t->state = TransferState::failed;
        update(t);
    }
    dropSink();
    m_gotHeld = false;
    // The session drops the link next: finish every send now so that each caller hears back.
    const auto jobs = m_jobs;
    for (const auto& job : jobs) {
        job->answered = true;
        if (job->phase == SendJob::Phase::answer) update(job->t);
        finishJob(job, false);
    }
}

}  // namespace wdn
