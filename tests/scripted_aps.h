// Scenarios of scripted access points for the system tests: one station
// machine among access points of given SSID, BSSID, channel and security.
#pragma once

#include <array>
#include <cstdio>
#include <span>
#include <string>

#include "platform/ndis/ndis_types.h"

namespace vx::test {

enum class Sec { Open, Wep, Wpa, Wpa2 };

struct ScriptedAp {
    const char* ssid;
    std::array<UCHAR, 6> bssid;
    int channel;
    Sec security;
    bool hidden = false;
};

inline std::string macText(const UCHAR* m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

inline bool isFiveGhzChannel(int channel) { return channel > 14; }

// The scenario text: machine "sta" of RF type `rfType` and the access points.
inline std::string scriptedApScenario(std::span<const ScriptedAp> aps, int rfType) {
    std::string peers;
    for (const ScriptedAp& ap : aps) {
        std::string p = std::string(R"({ "kind": "ap", "ssid": ")") + ap.ssid + R"(", "bssid": ")" +
                        macText(ap.bssid.data()) + R"(", "channel": )" + std::to_string(ap.channel);
        if (ap.hidden) p += R"(, "hidden": true)";
        switch (ap.security) {
        case Sec::Open: break;
        case Sec::Wep: p += R"(, "security": "wep", "wep_key": "0102030405")"; break;
        case Sec::Wpa: p += R"(, "security": "wpa-psk", "passphrase": "lab passphrase")"; break;
        case Sec::Wpa2: p += R"(, "security": "wpa2-psk", "passphrase": "lab passphrase")"; break;
        }
        peers += (peers.empty() ? "" : ", ") + p + " }";
    }
    return R"({ "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": )" +
           std::to_string(rfType) + R"( } } ], "peers": [ )" + peers + " ] }";
}

}  // namespace vx::test
