// The control socket's engineering policy against the driver's own
// dispatch: every OID the driver hands to its engineering or diagnostic
// extension handlers is refused without --engineering, on its own and as
// the inner request of one or two tunnels, and nothing else is.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/oid/oid_engineering.h"
#include "driver/oid/oid_ext_diag.h"
#include "lab/control_socket_policy.h"

namespace vx::control {
namespace {

std::vector<std::uint8_t> tunnel(bool isSet, std::uint32_t inner, std::vector<std::uint8_t> innerBuffer) {
    std::vector<std::uint8_t> b(24, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<std::uint8_t>((isSet ? 1u : 0u) >> (8 * i));
        b[4 + i] = static_cast<std::uint8_t>(inner >> (8 * i));
        b[12 + i] = static_cast<std::uint8_t>(innerBuffer.size() >> (8 * i));
    }
    b.insert(b.end(), innerBuffer.begin(), innerBuffer.end());
    return b;
}

bool driverEngineering(RequestKind kind, std::uint32_t oid) {
    if (oid == OID_EXT_DIAG) return true;
    return kind == RequestKind::Set ? Oid_IsEngineeringSet(oid) : Oid_IsEngineeringQuery(oid);
}

TEST(ControlSocketPolicy, RefusesEveryOidOfTheDriversEngineeringHandlers) {
    // The whole list the lab documents, each checked against the driver too.
    const std::uint32_t sets[] = {0xFF010181, 0xFF010183, 0xFF01018C, 0xFF02018D, 0xFF0201A0,
                                  0xFF0201A2, 0xFF0201A7, 0xFF0201AC, 0xFF129902};
    const std::uint32_t queries[] = {0xFF010181, 0xFF010183, 0xFF02018D, 0xFF02019E, 0xFF02019F,
                                     0xFF0201A4, 0xFF0201AF, 0xFF0201B1, 0xFF0201C0, 0xFF0201C1,
                                     0xFF0201C2, 0xFFFFFFFF, 0xFF129902};
    const std::vector<std::uint8_t> record(16, 0);
    for (auto [kind, list, count] : {std::tuple{RequestKind::Set, sets, std::size(sets)},
                                     std::tuple{RequestKind::Query, queries, std::size(queries)}}) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t oid = list[i];
            const bool isSet = kind == RequestKind::Set;
            SCOPED_TRACE(testing::Message() << std::hex << oid << (isSet ? " set" : " query"));
            EXPECT_TRUE(driverEngineering(kind, oid));
            EXPECT_EQ(engineeringTarget(kind, oid, record), oid);
            const auto once = tunnel(isSet, oid, record);
            EXPECT_EQ(engineeringTarget(RequestKind::Query, kOidRequestTunnel, once), oid);
            EXPECT_EQ(engineeringTarget(RequestKind::Query, kOidRequestTunnel, tunnel(false, kOidRequestTunnel, once)),
                      oid);
        }
    }

    // Over the private ranges: whatever the driver takes as engineering the
    // lab refuses, and the lab refuses nothing the driver does not.
    std::vector<std::uint32_t> oids;
    for (std::uint32_t oid = 0xFF010000; oid <= 0xFF02FFFF; ++oid) oids.push_back(oid);
    for (std::uint32_t oid = 0xFF129900; oid <= 0xFF1299FF; ++oid) oids.push_back(oid);
    for (std::uint32_t oid = 0xFFFFFF00; oid != 0; ++oid) oids.push_back(oid);
    int engineering = 0;
    for (std::uint32_t oid : oids) {
        for (RequestKind kind : {RequestKind::Set, RequestKind::Query}) {
            const bool driver = driverEngineering(kind, oid);
            const bool lab = engineeringTarget(kind, oid, record).has_value();
            if (driver != lab) ADD_FAILURE() << std::hex << oid << (kind == RequestKind::Set ? " set" : " query");
            engineering += driver;
        }
    }
    EXPECT_EQ(engineering, static_cast<int>(std::size(sets) + std::size(queries)));
}

}  // namespace
}  // namespace vx::control
