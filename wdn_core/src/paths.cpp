#include "wdn/paths.h"

#include <QtGlobal>

namespace wdn {

QString defaultDataDir()
{
    const QString env = qEnvironmentVariable("WDN_DATA_DIR");
    return env.isEmpty() ? QString::fromUtf8(kProductDataDir) : env;
}

}  // namespace wdn
