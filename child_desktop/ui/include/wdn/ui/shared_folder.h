#pragma once
// Where the UI finds the agent's shared folder and its inbox.

#include <QString>

namespace wdn::ui {

// The data folder: WDN_DATA_DIR when set, else the product's own path.
QString dataFolder();

struct SharedFolder {
    QString shared;  // written by the agent, read by the UI
    QString inbox;   // written by the UI, read by the agent
    static SharedFolder under(const QString& dataDir);
};

}  // namespace wdn::ui
