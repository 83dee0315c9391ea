// The scenario's scripted peers on the medium.
#include "lab/peer_assembly.h"

#include <algorithm>

namespace vx::lab {

// Turns a peer's scenario entry into access point settings, then uses them to create, start and
// later tear down the scripted access point that the peer's runtime record owns.
air::ApConfig apConfigOf(const PeerSpec& spec) {
    air::ApConfig c;
    c.name = spec.name;
    c.ssid = spec.ssid;
    c.hidden = spec.hidden;
    std::copy(spec.bssid.begin(), spec.bssid.end(), c.bssid.begin());
    c.channel = spec.channel;
    c.band = air::bandOfChannel(spec.channel);
    c.signalDbm = spec.signal;
    c.beaconIntervalTu = spec.beaconInterval.value_or(100);
    c.extraElements = spec.extraElements;
    switch (spec.security) {
    case Security::Open: c.security = air::ApSecurity::Open; break;
    case Security::Wep: c.security = air::ApSecurity::Wep; break;
    case Security::WpaPsk: c.security = air::ApSecurity::WpaPsk; break;
    case Security::Wpa2Psk: c.security = air::ApSecurity::Wpa2Psk; break;
    }
    if (spec.ip) c.ip = air::ApIpHost{spec.ip->address, spec.ip->prefix};
    // An absent cipher leaves c.cipher as ApConfig initialises it.
    if (spec.cipher) c.cipher = *spec.cipher == Cipher::Tkip ? air::ApCipher::Tkip : air::ApCipher::Ccmp;
    c.keys.wepKey = spec.wepKey;
    c.keys.wepKeyId = spec.wepKeyId;
    c.keys.pairwiseTk = spec.pairwiseTk;
    c.keys.groupTk = spec.groupTk;
    c.keys.groupKeyId = spec.groupKeyId;
    c.passphrase = spec.passphrase;
    return c;
}

void assemblePeer(PeerRuntime& peer, air::Medium& medium, std::size_t index) {
    if (peer.spec.kind != PeerKind::AccessPoint) return;
    // The index is added to a fixed base, so index 2 gives seed 0x5eed0002 on every run.
    peer.ap = std::make_unique<air::ScriptedAp>(medium, apConfigOf(peer.spec), 0x5eed0000u + index);
    peer.ap->start();
}

// shutdown() must come before reset(), which destroys the object. A peer that was not assembled
// has a null `ap`, and reset() leaves it null, so a second call does nothing.
void disassemblePeer(PeerRuntime& peer) {
    if (peer.ap) peer.ap->shutdown();
    peer.ap.reset();
}

}  // namespace vx::lab
