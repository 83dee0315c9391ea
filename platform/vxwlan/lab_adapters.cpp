// Lab adapter enumeration: class keys from the machines' sockets, then one
// registered adapter per machine.
#include "platform/vxwlan/lab_adapters.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "platform/vxwlan/control_socket_link.h"
#include "platform/vxwlan/vxwlan.h"
#include "platform/win32/win32_registry.h"

namespace vx::vxwlan {

namespace {

// Finds the machines that answer on their control sockets and registers an adapter for each. Every
// socket is asked for its permanent address first, because the class keys are written from name,
// path and address together. The keys come back as a list in machine order, which ties them to the
// entries by index.
constexpr std::uint32_t OID_802_3_PERMANENT_ADDRESS = 0x01010101;

// "02:00:00:00:00:01" from the adapter's burnt-in address; empty when the
// socket does not answer.
std::string permanentAddress(const std::string& socketPath) {
    try {
        auto link = openControlSocketLink(socketPath);
        if (!link) return {};
        const OidAnswer a = link->query(OID_802_3_PERMANENT_ADDRESS, 6, {});
        if (!a.ok() || a.bytesDone < 6 || a.buffer.size() < 6) return {};
        // Six pairs of digits, five colons and the terminating zero make 18.
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a.buffer[0], a.buffer[1], a.buffer[2],
                      a.buffer[3], a.buffer[4], a.buffer[5]);
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::vector<LabAdapterEntry> RegisterLabAdapters(const std::filesystem::path& controlDir) {
    std::vector<LabAdapterEntry> found;
    std::vector<win32::LabAdapter> machines;
    std::error_code ec;
    // With the error code a directory that cannot be opened gives an empty walk instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(controlDir, ec)) {
        if (e.path().extension() != ".sock" || !e.is_socket(ec)) continue;
        const std::string path = e.path().string();
        std::string mac = permanentAddress(path);
        if (mac.empty()) continue;
        found.push_back({e.path().stem().string(), path, {}});
        // Pushed in step with found, so that index i means the same machine in both lists and in
        // keys.
        machines.push_back({found.back().name, path, std::move(mac)});
    }
    if (found.empty()) return found;
    const std::vector<std::string> keys = win32::WriteLabAdapterClassKeys(machines);
    for (std::size_t i = 0; i < found.size(); ++i) {
        found[i].instanceKey = keys[i];
        RegisterControlSocketAdapter(found[i].socketPath, found[i].name, found[i].instanceKey);
    }
    // Sorting must come after the loop above, since it breaks the match between found and keys.
    std::sort(found.begin(), found.end(),
              [](const LabAdapterEntry& a, const LabAdapterEntry& b) { return a.name < b.name; });
    return found;
}

}  // namespace vx::vxwlan
