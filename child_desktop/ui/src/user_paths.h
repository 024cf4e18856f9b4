#pragma once
// Every path the UI keeps under the user's home folder starts here, so tests can point HOME
// elsewhere.

#include <QString>

namespace wdn::ui {

// The value of HOME, or "/tmp" when it is not set.
inline QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QStringLiteral("/tmp") : home;
}

// The user's own data folder of the app: "Library/Application Support/Wardlyn" in the home on
// macOS; on Linux the XDG data folder ($XDG_DATA_HOME, else ".local/share" in the home).
inline QString userDataFolder()
{
#ifdef Q_OS_MACOS
    return homeFolder() + QStringLiteral("/Library/Application Support/Wardlyn");
#else
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !base.startsWith(QLatin1Char('/'))) base = homeFolder() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Wardlyn");
#endif
}

}  // namespace wdn::ui
