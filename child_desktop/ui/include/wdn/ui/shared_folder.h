#pragma once
// Where the UI finds the agent's shared folder and its inbox.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace wdn::ui {

// The data folder: WDN_DATA_DIR when set, else the product's own path.
QString dataFolder();

struct SharedFolder {
    QString shared;  // written by the agent, read by the UI
    QString inbox;   // written by the UI, read by the agent
    static SharedFolder under(const QString& dataDir);
};

// Files in the shared folder are read as untrusted input: the child owns some of them and can
// write the inbox, so a link, a FIFO or a huge file in a name's place is refused without
// blocking. Every read of the folder goes through here.
inline constexpr int64_t kSharedFileMaxBytes = 1024 * 1024;
std::optional<QByteArray> readSharedFile(const QString& path, int64_t maxBytes = kSharedFileMaxBytes);

}  // namespace wdn::ui
