#pragma once
// Whole-file transfer over one data channel, next to the channel's other JSON messages.
// One outgoing and one incoming transfer at a time; outgoing files go out as binary messages
// of at most 16 KiB, throttled on the channel's send buffer and on the receiver's "got"
// acknowledgements. The link knows nothing of channels or disks: the owning session hands it
// callbacks, and incoming files are written through a TransferSink the session opens.
//
// Everything runs on one event loop. Waits go through a TimerSource, so tests drive the link
// in virtual time over a fake channel.

#include "wdn/time.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wdn {

enum class TransferDir { outgoing, incoming };
enum class TransferState { running, done, cancelled, failed };

// One transfer, shared between the link and the session it reports to.
struct Transfer {
    QString id;  // the sender's id
    TransferDir dir = TransferDir::outgoing;
    QString name;  // cleaned
    int64_t size = 0;  // as announced in "start"
    int64_t bytes = 0;  // sent or received so far
    TransferState state = TransferState::running;
    std::optional<QString> path;  // outgoing: the peer's saved path; incoming: where the sink saved it

    bool running() const { return state == TransferState::running; }
};
using TransferPtr = std::shared_ptr<Transfer>;

// Receiver of one incoming file. Each operation reports back through its callback, at once or
// later; the link never starts one before the previous one has reported.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    // Appends the bytes; ok false when they could not be written.
    virtual void add(const QByteArray& bytes, std::function<void(bool ok)> done) = 0;
    // Finishes the file; ok false on failure, else the path it was saved under (if any).
    virtual void close(std::function<void(bool ok, std::optional<QString> path)> done) = 0;
    // Discards the partial file; never fails.
    virtual void abort(std::function<void()> done) = 0;
};

// The bytes of an outgoing file, read chunk by chunk.
class ChunkStream {
public:
    enum class Read { chunk, end, error };
    virtual ~ChunkStream() = default;
    // Fills out with the next chunk (Read::chunk), or reports the end or a read failure.
    virtual Read next(QByteArray& out) = 0;
    // The reader stops early; release what is held.
    virtual void cancel() {}
};

// Reads a file in 64 KiB chunks; a file that cannot be opened or read reports Read::error.
std::unique_ptr<ChunkStream> fileChunks(const QString& path);
// The given bytes, cut into chunks of chunkBytes.
std::unique_ptr<ChunkStream> bytesChunks(QByteArray bytes, int chunkBytes = 65'536);

// The safe file name used on both ends: last path piece, no reserved characters or device
// names, at most 120 UTF-16 units with the extension kept. Never cuts a character in two.
QString cleanFileName(const QString& name);

class FileLink {
public:
    static constexpr int64_t kMaxFileBytes = 524'288'000;
    static constexpr int kSliceBytes = 16'384;
    static constexpr int64_t kMaxBufferedBytes = 1'048'576;
    static constexpr int64_t kMaxUnackedBytes = 2'097'152;
    static constexpr int64_t kProgressBytes = 262'144;
    static constexpr int kWaitMs = 10;
    static constexpr int kAckProbeMs = 3'000;
    static constexpr int kAnswerWaitMs = 120'000;
    // The receiver holds its "got" while more than this waits to be written, so a sender
    // that honours acknowledgements stops; a sender that overruns the hard bound fails.
    static constexpr int64_t kWriteQueueAckBytes = 1'048'576;
    static constexpr int64_t kWriteQueueMaxBytes = 8'388'608;

    struct Callbacks {
        // One text message on the channel; false when the channel did not take it.
        std::function<bool(const std::string& text)> sendText;
        // One binary message on the channel; false when the channel did not take it.
        std::function<bool(const QByteArray& bytes)> sendBinary;
        // Bytes queued in the channel's send buffer now.
        std::function<int64_t()> bufferedAmount;
        // Opens the sink of an incoming file; answering nullptr refuses the file.
        std::function<void(const QString& name, int64_t size,
                           std::function<void(std::shared_ptr<TransferSink>)> done)> openSink;
        // Every start and progress step of a transfer, and its end once.
        std::function<void(const TransferPtr&)> onUpdate;
    };

    explicit FileLink(Callbacks callbacks, TimerSource& timers = qtTimers(), Clock& clock = systemClock());
    ~FileLink();
    FileLink(const FileLink&) = delete;
    FileLink& operator=(const FileLink&) = delete;

    // Sends a file. Returns the transfer at once; done (optional) gets it when it is final.
    TransferPtr send(const QString& name, int64_t size, std::unique_ptr<ChunkStream> chunks,
                     std::function<void(const TransferPtr&)> done = {});
    // True when the text was a message of this protocol (handled), false to leave it to the session.
    bool onText(const std::string& text);
    void onBinary(const QByteArray& bytes);
    // Abandons a running transfer and tells the peer.
    void cancel(const TransferPtr& transfer);
    // Ends the link with the session: running transfers fail, nothing is sent.
    void close();
    // The channel's buffered amount fell low: a send waiting on the buffer goes on at once.
    void bufferedAmountLow();

    TransferPtr outTransfer() const { return m_out; }
    TransferPtr inTransfer() const { return m_in; }
    // Whether the peer acknowledges: unset until learned, then fixed for the link's life.
    std::optional<bool> peerAcks() const { return m_peerAcks; }

private:
    struct SendJob;
    using Step = std::function<void(std::function<void()> next)>;

    bool sendControl(const std::string& text);
    void update(const TransferPtr& t);
    QString nextTransferId();

    void pump(const std::shared_ptr<SendJob>& job);
    void waitThen(const std::shared_ptr<SendJob>& job, int delayMs, bool counts);
    void wake(const std::shared_ptr<SendJob>& job);
    void finishJob(const std::shared_ptr<SendJob>& job, bool report);
    void failJob(const std::shared_ptr<SendJob>& job);
    void sendEnd(const std::shared_ptr<SendJob>& job);
    void completeAnswer();

    void receiveStart(const QString& id, const QString& name, int64_t size);
    void enqueue(Step step);
    void runChain();
    void dropSink();
    void failIncoming(const TransferPtr& t);
    void finishIncoming(const TransferPtr& t, std::function<void()> next);
    void writeDone(const TransferPtr& t, int64_t len);
    void sendGot(const TransferPtr& t);

    Callbacks m_cb;
    TimerSource& m_timers;
    Clock& m_clock;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    TransferPtr m_out;
    TransferPtr m_in;
    // Transfers still referenced somewhere whose end the session was told of.
    std::vector<std::weak_ptr<Transfer>> m_endTold;
    std::shared_ptr<TransferSink> m_sink;
    int64_t m_nextId = 0;
    int64_t m_acked = 0;
    std::optional<bool> m_peerAcks;
    int64_t m_reported = 0;

    std::vector<std::shared_ptr<SendJob>> m_jobs;
    std::shared_ptr<SendJob> m_answerJob;  // the send whose "end" the current answer belongs to

    std::deque<Step> m_chain;
    bool m_chainBusy = false;
    bool m_chainRunning = false;
    int64_t m_queuedWriteBytes = 0;  // received bytes not yet written by the sink
    bool m_gotHeld = false;
};

}  // namespace wdn
