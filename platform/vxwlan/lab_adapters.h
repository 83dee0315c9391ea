// The adapters of a running lab as the system would list them: each machine
// socket of a control directory gets the network-class instance key its
// adapter's class key has, so the utility's stored settings of two adapters
// never share a key.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vx::vxwlan {

struct LabAdapterEntry {
    std::string name;         // the adapter's name: the machine's name
    std::string socketPath;   // its control socket
    std::string instanceKey;  // "0000", "0001", ...
};

// Every machine socket (NAME.sock) in `controlDir` that answers its address
// query: writes its class key below HKEY_LOCAL_MACHINE (a machine keeps the
// key it had in an earlier run, found by its name) and registers it as
// adapter NAME with that instance key. Sockets that do not answer are left
// out. Ordered by name. Throws vx::reg::RegistryError when the class keys
// cannot be written.
std::vector<LabAdapterEntry> RegisterLabAdapters(const std::filesystem::path& controlDir);

}  // namespace vx::vxwlan
