#include "files/files.h"
#include "session/session_base.h"
#include "chat/chat.h"
