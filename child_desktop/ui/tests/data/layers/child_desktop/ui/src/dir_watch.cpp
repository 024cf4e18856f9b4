#include "wdn/ui/dir_watch.h"
#include "session/session_base.h"
