#pragma once

// What every request of the application calls itself: the API, the map
// archives, covers and previews alike.
namespace Net {
inline constexpr const char* USER_AGENT = "Tundrel/0.1 (Qt; Quest 3S)";
}
