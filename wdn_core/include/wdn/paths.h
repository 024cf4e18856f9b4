#pragma once
// Where both programs find the data folder and the shared folder inside it.

#include <QString>

namespace wdn {

// The product's own data folder, kept on every platform.
inline constexpr const char* kProductDataDir = "/Library/Application Support/Wardlyn";

// WDN_DATA_DIR when set and not empty (tests and local runs need no root), else the product's folder.
QString defaultDataDir();
// The shared folder the agent writes and everyone reads.
inline QString sharedFolder(const QString& dataDir) { return dataDir + QStringLiteral("/public"); }
// The folder the UI writes its reports and requests into.
inline QString inboxFolder(const QString& dataDir) { return dataDir + QStringLiteral("/public/inbox"); }

}  // namespace wdn
