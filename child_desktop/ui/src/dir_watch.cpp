#include "wdn/ui/dir_watch.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <vector>

namespace wdn::ui {

namespace {

class InotifyWatch : public FolderWatch {
public:
    InotifyWatch(int fd, QString folder, FolderWatchHooks hooks)
        : m_fd(fd), m_folder(std::move(folder)), m_hooks(std::move(hooks)), m_notifier(fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readEvents(); });
    }
    ~InotifyWatch() override { ::close(m_fd); }

private:
    void readEvents()
    {
        alignas(inotify_event) char buffer[16384];
        std::vector<FolderEvent> events;
        std::map<uint32_t, size_t> movedFrom;  // cookie -> index of the pending move
        bool ended = false;
        while (true) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    ended = true;
                    continue;
                }
                const QString path = QDir(m_folder).filePath(QString::fromLocal8Bit(e->len ? e->name : ""));
                if (e->mask & IN_MOVED_FROM) {
                    movedFrom[e->cookie] = events.size();
                    events.push_back({FolderEvent::Kind::Delete, path, {}});
                } else if (e->mask & IN_MOVED_TO) {
                    auto it = movedFrom.find(e->cookie);
                    if (it != movedFrom.end()) {
                        events[it->second].kind = FolderEvent::Kind::Move;
                        events[it->second].destination = path;
                        movedFrom.erase(it);
                    } else {
                        events.push_back({FolderEvent::Kind::Create, path, {}});
                    }
                } else if (e->mask & IN_CREATE) {
                    events.push_back({FolderEvent::Kind::Create, path, {}});
                } else if (e->mask & IN_DELETE) {
                    events.push_back({FolderEvent::Kind::Delete, path, {}});
                } else {
                    events.push_back({FolderEvent::Kind::Modify, path, {}});
                }
            }
        }
        // Hooks may destroy this watch: copy them first.
        const FolderWatchHooks hooks = m_hooks;
        for (const auto& e : events)
            if (hooks.onEvent) hooks.onEvent(e);
        if (ended && hooks.onEnd) hooks.onEnd();
    }

    int m_fd;
    QString m_folder;
    FolderWatchHooks m_hooks;
    QSocketNotifier m_notifier;
};

}  // namespace

FolderWatchFactory inotifyWatches()
{
    return [](const QString& folder, FolderWatchHooks hooks) -> std::unique_ptr<FolderWatch> {
        if (!QFileInfo(folder).isDir()) return nullptr;
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return nullptr;
        const uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (inotify_add_watch(fd, QFile::encodeName(folder).constData(), mask) < 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<InotifyWatch>(fd, folder, std::move(hooks));
    };
}

struct DirWatch::State : std::enable_shared_from_this<State> {
    QString folder;
    std::set<QString> names;
    OnChange onChange;
    std::function<bool()> isActive;
    int64_t fastMs = 0, slowMs = 0;
    TimerSource* timers = nullptr;
    FolderWatchFactory watches;

    std::unique_ptr<FolderWatch> subscription;
    uint64_t generation = 0;  // which subscription the hooks belong to
    std::optional<TimerSource::Id> timer;
    bool running = false, again = false, disposed = false;

    void run()
    {
        if (disposed) return;
        if (running) {
            again = true;
            return;
        }
        running = true;
        if (timer) {
            timers->cancel(*timer);
            timer.reset();
        }
        std::weak_ptr<State> weak = weak_from_this();
        auto finished = std::make_shared<bool>(false);
        auto done = [weak, finished] {
            if (*finished) return;
            *finished = true;
            if (auto self = weak.lock()) self->afterRun();
        };
        try {
            onChange(done);
        } catch (const std::exception& e) {
            qDebug() << "dir_watch:" << e.what();
            done();
        } catch (...) {
            done();
        }
    }

    void afterRun()
    {
        running = false;
        if (disposed) return;
        if (again) {
            again = false;
            run();
            return;
        }
        listen();
        const bool fast = (isActive && isActive()) || !subscription;
        std::weak_ptr<State> weak = weak_from_this();
        timer = timers->start(fast ? fastMs : slowMs, [weak] {
            if (auto self = weak.lock()) {
                self->timer.reset();
                self->run();
            }
        });
    }

    void listen()
    {
        if (subscription || disposed) return;
        std::weak_ptr<State> weak = weak_from_this();
        const uint64_t gen = ++generation;
        FolderWatchHooks hooks;
        hooks.onEvent = [weak, gen](const FolderEvent& e) {
            if (auto self = weak.lock(); self && self->generation == gen && self->subscription) self->onEvent(e);
        };
        hooks.onEnd = [weak, gen] {
            if (auto self = weak.lock(); self && self->generation == gen) self->drop();
        };
        try {
            subscription = watches(folder, std::move(hooks));
        } catch (...) {
            subscription.reset();
        }
    }

    void onEvent(const FolderEvent& e)
    {
        if (names.count(QFileInfo(e.path).fileName()) ||
            (e.kind == FolderEvent::Kind::Move && names.count(QFileInfo(e.destination).fileName())))
            run();
    }

    void drop()
    {
        ++generation;
        // The watch may be the one delivering right now: it goes once the event loop is back.
        if (FolderWatch* old = subscription.release()) QTimer::singleShot(0, [old] { delete old; });
    }

    void dispose()
    {
        disposed = true;
        if (timer) {
            timers->cancel(*timer);
            timer.reset();
        }
        drop();
    }
};

DirWatch::DirWatch(QString folder, std::set<QString> names, OnChange onChange, std::function<bool()> isActive,
                   int64_t fastMs, int64_t slowMs, TimerSource& timers, FolderWatchFactory watches)
    : m_state(std::make_shared<State>())
{
    m_state->folder = std::move(folder);
    m_state->names = std::move(names);
    m_state->onChange = std::move(onChange);
    m_state->isActive = std::move(isActive);
    m_state->fastMs = fastMs;
    m_state->slowMs = slowMs;
    m_state->timers = &timers;
    m_state->watches = std::move(watches);
}

DirWatch::~DirWatch() { m_state->dispose(); }

void DirWatch::start()
{
    m_state->listen();
    m_state->run();
}

void DirWatch::run() { m_state->run(); }
void DirWatch::dispose() { m_state->dispose(); }
bool DirWatch::watching() const { return m_state->subscription != nullptr; }

}  // namespace wdn::ui
