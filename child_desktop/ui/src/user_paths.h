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

}  // namespace wdn::ui
