#pragma once
// Every backend path the agent uses, in one place (the README lists them with their bodies).
// Device calls carry "Authorization: Bearer <device token>"; pairing is the only call without.

namespace wdn::agent::paths {

// POST {"code", "name", "hardwareId", "osVersion", "platform"} -> {"deviceId", "token", "childName"}.
// Refusals: 409 the child has all its devices, 429 the slot was replaced recently, other 4xx the
// code is wrong or expired.
inline constexpr const char* kPair = "/v1/device/pair";
// GET -> the update object {"policy", "locateAt", "uninstallKey", "commands"} (absent keys: unchanged).
inline constexpr const char* kPolicy = "/v1/device/policy";
// POST the status report (DeviceStatus JSON).
inline constexpr const char* kStatus = "/v1/device/status";
// POST multipart/form-data: part "meta" {"shots": [{"takenAt", "length", "type"}]}, then one part
// "shot" per image, in the same order.
inline constexpr const char* kScreenshots = "/v1/device/screenshots";
// POST a TimeRequest.
inline constexpr const char* kRequest = "/v1/device/request";
// POST {"fixes": [...]}.
inline constexpr const char* kLocation = "/v1/device/location";
// POST {"op": "ring"|"cancel", ...}.
inline constexpr const char* kDial = "/v1/device/dial";
// The device WebSocket: pushes {"type": "update", <update keys>} and
// {"type": "command", "command": DeviceCommand}; the relay pushes are listed below.
inline constexpr const char* kDeviceSocket = "/v1/device/ws";
// The session relays the UI connects to with a token from an offer or ticket.
inline constexpr const char* kSessionRelay = "/v1/rc/ws";
inline constexpr const char* kGroupCallRelay = "/v1/gcall/ws";

// Relays of sessions, calls and chat. Pushes on the device socket:
//   {"type": "session", "op": "start"|"end", "sid", "kind", "token", "by", "ice", "video"}
//   {"type": "dial", "op": "end", "id"}             the parent declined or stopped the child's ring
//   {"type": "parents", "parents": [{"uid", "name"}]}
//   {"type": "chat", "message": {"id", "from", "by", "text", "at"}}
//   {"type": "groups", "groups": [{"id", "name", "members", "messages"?}]}
//   {"type": "groupChat", "groupId", "message": {"id", "from", "deviceId", "by", "text", "at"}}
//   {"type": "gcall", "op": "ring"|"stop"|"end", "groupId", "group", "callId", "video", "by", "at"}
// (the dial answer {"id"} comes back from kDial.)
// GET -> {"parents": [...]}.
inline constexpr const char* kParents = "/v1/device/parents";
// GET -> {"messages": [...]} (the history); POST {"text"} -> the stored message.
inline constexpr const char* kChat = "/v1/device/chat";
// GET -> {"groups": [{"id", "name", "members", "messages"}]}.
inline constexpr const char* kGroups = "/v1/device/groups";
// POST {"groupId", "text"} -> the stored message.
inline constexpr const char* kGroupChat = "/v1/device/groups/chat";
// POST {"op": "start"|"join"|"decline", "groupId", "callId" (join, decline), "video" (start)}
// -> the ticket {"callId", "peer", "group", "token", "ice", "joined"}; {} for a decline.
// 409: the call is full; 410: the call is over.
inline constexpr const char* kGroupCall = "/v1/device/gcall";

}  // namespace wdn::agent::paths
