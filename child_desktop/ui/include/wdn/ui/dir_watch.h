#pragma once
// Follows files of one folder: a folder watch filtered to a set of names plus a poll timer
// (fast while the owner is active or no watch runs, slow otherwise). The owner's reading runs
// one at a time; every request during a run folds into one run right after it.

#include "wdn/time.h"

#include <QString>

#include <functional>
#include <memory>
#include <set>

namespace wdn::ui {

// One change in a watched folder: the entry's path and, for a rename, its new path.
struct FolderEvent {
    enum class Kind { Create, Modify, Delete, Move };
    Kind kind = Kind::Modify;
    QString path;
    QString destination;  // Move only
};

// A running watch of one folder (not its subfolders).
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
};

struct FolderWatchHooks {
    std::function<void(const FolderEvent&)> onEvent;
    // The watch failed or its stream ended; it delivers nothing more.
    std::function<void()> onEnd;
};

// Starts a watch of folder; none when the folder is missing or cannot be watched.
using FolderWatchFactory = std::function<std::unique_ptr<FolderWatch>(const QString& folder, FolderWatchHooks hooks)>;
// The real watch (inotify), events delivered on the calling thread's event loop.
FolderWatchFactory inotifyWatches();

class DirWatch {
public:
    // The owner's reading; it calls done when finished (an exception thrown counts as done).
    using OnChange = std::function<void(std::function<void()> done)>;

    DirWatch(QString folder, std::set<QString> names, OnChange onChange, std::function<bool()> isActive,
             int64_t fastMs, int64_t slowMs, TimerSource& timers = qtTimers(),
             FolderWatchFactory watches = inotifyWatches());
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // Starts the folder watch and reads at once.
    void start();
    // Asks for a reading; during a reading it only marks one more and returns at once.
    void run();
    // Stops for good: no reading starts, no timer is armed, the watch is gone.
    void dispose();

    bool watching() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace wdn::ui
