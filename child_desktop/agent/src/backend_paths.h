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
// {"type": "command", "command": DeviceCommand}.
inline constexpr const char* kDeviceSocket = "/v1/device/ws";
// The session relays the UI connects to with a token from an offer or ticket.
inline constexpr const char* kSessionRelay = "/v1/rc/ws";
inline constexpr const char* kGroupCallRelay = "/v1/gcall/ws";

}  // namespace wdn::agent::paths
