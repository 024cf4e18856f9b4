#pragma once
#include "session/session_socket.h"
#include "wdn/json.h"
#include "calls_log/entry.h"
// #include "call/call_session.h"
#include "talk/talk_session.h"
