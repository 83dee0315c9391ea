// vxctl's verbs: status, scan, connect, disconnect, events, stats, radio, key
// add, key remove, ap start, ap stop, ap stations, ap filter, oid query, oid set, help.
// The command line is `vxctl --socket PATH VERB ...`; output is one
// `key: value` line per field or one line per list entry. Exit status 0 on
// success, 1 when the driver refused (its NDIS status is printed), 2 on a
// usage or connection error (or a request the lab refuses).
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/client/bssid_list.h"

namespace vx::ctl {

// args excludes the program name.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One scan line: `BSSID "SSID" channel=N signal=DBM security=KIND`, KIND
// as client::securityDescription gives it.
std::string scanLine(const client::BssidEntry& e);

// One line of `events` for a status indication and its data.
std::string eventLine(std::uint32_t status, std::span<const std::uint8_t> data);

std::string usageText();

}  // namespace vx::ctl
