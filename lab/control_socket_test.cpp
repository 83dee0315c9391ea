// The control socket against the NDIS stand-in's test miniport: requests
// carry the caller's buffer and come back with the full answer, engineering
// requests are refused (also tunnelled), peers of another user id and
// malformed or greedy clients are turned away without harm to the machine,
// and status indications and frames reach their subscribers.
#include "lab/control_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lab/control_protocol.h"
#include "lab/control_socket_policy.h"
#include "platform/ndis/ndis_rig_test.h"
#include "tools/client/vx_client.h"

namespace vx::lab {
namespace {

using client::Connection;
using control::ErrorCode;

struct TempDir {
    std::string path;
    TempDir() {
        char templ[] = "/tmp/vxctl-test-XXXXXX";
        path = ::mkdtemp(templ);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// A machine with the test miniport running and a control socket on it.
struct SocketRig {
    testminiport::Rig rig;
    TempDir dir;
    std::string path = dir.path + "/sta.sock";
    std::unique_ptr<ControlSocket> socket;

    explicit SocketRig(ControlSocketOptions options = {}) {
        EXPECT_EQ(rig.start().status, NDIS_STATUS_SUCCESS);
        socket = std::make_unique<ControlSocket>(path, "sta", rig.host, options);
    }
    ~SocketRig() { socket->stop(); }

    // Waits (a little wall time) until the socket counts n clients.
    bool clientsBecome(std::size_t n) {
        for (int i = 0; i < 400; ++i) {
            if (socket->clientCount() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// A connection that speaks raw bytes.
int rawConnect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads until n messages have come (or five seconds pass).
std::vector<control::Message> readMessages(int fd, std::size_t n) {
    std::vector<std::uint8_t> in;
    std::vector<control::Message> out;
    std::uint8_t chunk[65536];
    while (out.size() < n) {
        control::Parsed p = control::parseMessage(in);
        if (p.state == control::Parsed::State::Ok) {
            out.push_back(p.message);
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(p.consumed));
            continue;
        }
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        in.insert(in.end(), chunk, chunk + got);
    }
    return out;
}

// Reads messages until the peer closes; returns them.
std::vector<control::Message> readUntilClosed(int fd) {
    std::vector<std::uint8_t> in;
    std::vector<control::Message> out;
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        in.insert(in.end(), chunk, chunk + n);
    }
    std::size_t at = 0;
    for (;;) {
        control::Parsed p = control::parseMessage(std::span(in).subspan(at));
        if (p.state != control::Parsed::State::Ok) break;
        out.push_back(p.message);
        at += p.consumed;
    }
    return out;
}

TEST(ControlSocket, RequestsCarryTheCallersBufferAndTheWholeAnswer) {
    SocketRig s;
    struct stat st {};
    ASSERT_EQ(::lstat(s.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Connection c(s.path);
    EXPECT_EQ(c.machineName(), "sta");
    EXPECT_FALSE(c.engineering());
    // The test miniport writes the OID into the first four bytes; the rest
    // of the buffer comes back as the caller gave it.
    client::OidResult q = c.query(0x00010101, 8, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
    EXPECT_EQ(q.status, 0u);
    EXPECT_EQ(q.bytesDone, 4u);
    EXPECT_EQ(q.buffer, (std::vector<std::uint8_t>{0x01, 0x01, 0x01, 0x00, 0xEE, 0xFF, 0x00, 0x00}));
    // A failure still brings its counts.
    client::OidResult shortQ = c.query(0x00010101, 2);
    EXPECT_EQ(shortQ.status, static_cast<std::uint32_t>(NDIS_STATUS_BUFFER_TOO_SHORT));
    EXPECT_EQ(shortQ.bytesNeeded, 4u);
    EXPECT_EQ(shortQ.bytesDone, 0u);
    client::OidResult set = c.set(0x0D010102, std::vector<std::uint8_t>(36, 1));
    EXPECT_EQ(set.status, 0u);
    EXPECT_EQ(set.bytesDone, 36u);

    s.socket->stop();
    EXPECT_NE(::lstat(s.path.c_str(), &st), 0) << "the socket file is removed when the socket stops";
}

TEST(ControlSocket, ClientsAtTheSameTimeEachGetTheirOwnAnswers) {
    SocketRig s;
    constexpr int kClients = 4, kRounds = 40;
    std::vector<int> wrong(kClients, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            Connection c(s.path);
            for (int k = 0; k < kRounds; ++k) {
                // The test miniport answers a query with its OID and takes a set whole.
                const std::uint32_t oid = 0x00010100u + static_cast<std::uint32_t>(i * kRounds + k);
                client::OidResult q = c.query(oid, 4);
                if (q.status != 0 || q.buffer != std::vector<std::uint8_t>{std::uint8_t(oid), std::uint8_t(oid >> 8),
                                                                           std::uint8_t(oid >> 16), std::uint8_t(oid >> 24)})
                    ++wrong[i];
                client::OidResult st = c.set(oid, std::vector<std::uint8_t>(static_cast<std::size_t>(i + 1), 0));
                if (st.status != 0 || st.bytesDone != static_cast<std::uint32_t>(i + 1)) ++wrong[i];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(wrong[i], 0) << "client " << i;
}

TEST(ControlSocket, EngineeringRequestsAreRefusedWithoutEngineeringAlsoTunnelled) {
    auto tunnel = [](std::uint32_t isSet, std::uint32_t inner, std::vector<std::uint8_t> innerBuffer) {
        std::vector<std::uint8_t> b(24 + innerBuffer.size(), 0);
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<std::uint8_t>(isSet >> (8 * i));
            b[4 + i] = static_cast<std::uint8_t>(inner >> (8 * i));
            b[12 + i] = static_cast<std::uint8_t>(innerBuffer.size() >> (8 * i));
        }
        std::copy(innerBuffer.begin(), innerBuffer.end(), b.begin() + 24);
        return b;
    };
    struct Case {
        const char* what;
        bool set;
        std::uint32_t oid;
        std::vector<std::uint8_t> buffer;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"engineering set", true, 0xFF010181, {0, 0, 0, 0}, true},
        {"engineering set 0xFF0201AC", true, 0xFF0201AC, {0, 0, 0, 0}, true},
        {"engineering query", false, 0xFF02019E, {}, true},
        {"engineering query 0xFFFFFFFF", false, 0xFFFFFFFF, {}, true},
        {"engineering query 0xFF0201C1", false, 0xFF0201C1, {}, true},
        {"diagnostic extension set", true, 0xFF129902, {0, 0, 0, 0}, true},
        {"diagnostic extension query", false, 0xFF129902, {}, true},
        {"tunnelled engineering set", false, 0xFF220000, tunnel(1, 0xFF0201A0, {0, 0, 0, 0}), true},
        {"tunnelled engineering query", false, 0xFF220000, tunnel(0, 0xFF0201AF, {0, 0, 0, 0}), true},
        {"tunnel in a tunnel", false, 0xFF220000, tunnel(0, 0xFF220000, tunnel(1, 0xFF129902, {})), true},
        {"a set-only engineering OID as a query", false, 0xFF01018C, {}, false},
        {"a query-only engineering OID as a set", true, 0xFF02019E, {0, 0, 0, 0}, false},
        {"configuration extension", true, 0xFF129901, {0, 0, 0, 0}, false},
        // The query that answers the access point's passphrase in the clear.
        {"passphrase query", false, 0xFF129901, {76, 0, 0, 0, 147, 0, 0, 0}, true},
        {"tunnelled passphrase query", false, 0xFF220000, tunnel(0, 0xFF129901, {76, 0, 0, 0, 147, 0, 0, 0}), true},
        {"SSID query", false, 0xFF129901, {76, 0, 0, 0, 144, 0, 0, 0}, false},
        {"passphrase set", true, 0xFF129901, {20, 0, 0, 0, 147, 0, 0, 0, 8, 0, 0, 0}, false},
        {"tunnelled general query", false, 0xFF220000, tunnel(0, 0x00010101, {0, 0, 0, 0}), false},
        {"tunnel too short to name its request", false, 0xFF220000, {0, 0, 0, 0}, false},
        {"engineering OID as the set of the tunnel OID", true, 0xFF220000, tunnel(1, 0xFF010181, {}), false},
    };
    for (bool engineering : {false, true}) {
        ControlSocketOptions o;
        o.engineering = engineering;
        SocketRig s(o);
        Connection c(s.path);
        EXPECT_EQ(c.engineering(), engineering);
        for (const Case& k : cases) {
            bool refused = false;
            try {
                if (k.set)
                    c.set(k.oid, k.buffer);
                else
                    c.query(k.oid, static_cast<std::uint32_t>(std::max<std::size_t>(k.buffer.size(), 64)), k.buffer);
            } catch (const client::RequestRefused& e) {
                refused = true;
                EXPECT_EQ(e.code, ErrorCode::Forbidden);
                EXPECT_NE(std::string(e.what()).find("--engineering"), std::string::npos);
            }
            EXPECT_EQ(refused, k.refused && !engineering) << k.what << (engineering ? " with" : " without")
                                                          << " --engineering";
        }
    }
}

TEST(ControlSocket, PeerOfAnotherUserIdIsRefused) {
    // The real SO_PEERCRED check against a user id that is not ours: works
    // whichever user runs the tests.
    ControlSocketOptions o;
    o.allowedUid = ::geteuid() + 1;
    SocketRig s(o);
    try {
        Connection c(s.path);
        FAIL() << "a peer of another user id was let in";
    } catch (const client::ConnectionError& e) {
        std::string text = e.what();
        EXPECT_NE(text.find("refused: user id " + std::to_string(::geteuid())), std::string::npos) << text;
    }
    EXPECT_TRUE(s.clientsBecome(0));
}

// A child process of another user (root only: it can change its user id)
// tries the socket: 0 refused by the lab's peer check, 1 let in, 2 the
// socket file kept it out, 3 something else.
int connectAsOtherUser(const std::string& path) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(errno == EACCES ? 2 : 3);
        std::uint8_t buf[1024];
        std::size_t have = 0;
        for (;;) {
            ssize_t n = ::recv(fd, buf + have, sizeof buf - have, 0);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        control::Parsed p = control::parseMessage(std::span<const std::uint8_t>(buf, have));
        if (p.state != control::Parsed::State::Ok) ::_exit(3);
        if (p.message.type == control::Type::Hello) ::_exit(1);
        ::_exit(p.message.type == control::Type::Error && p.message.code == ErrorCode::PeerRefused ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(ControlSocket, AProcessOfAnotherUserIsKeptOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process of another user";
    SocketRig s;
    // In a directory others may enter, the owner-only socket file keeps it
    // from connecting at all.
    ASSERT_EQ(::chmod(s.dir.path.c_str(), 0755), 0);
    EXPECT_EQ(connectAsOtherUser(s.path), 2);
    // With the file opened up, the lab's peer check still refuses it.
    ASSERT_EQ(::chmod(s.path.c_str(), 0666), 0);
    EXPECT_EQ(connectAsOtherUser(s.path), 0);
    EXPECT_TRUE(s.clientsBecome(0));
}

TEST(ControlSocket, MalformedMessagesGetAnErrorAndTheConnectionClosesMachineUnharmed) {
    SocketRig s;
    Connection good(s.path);
    const std::vector<std::vector<std::uint8_t>> bad = {
        {5, 0, 0, 0},                                           // length below the header
        {0xFF, 0xFF, 0xFF, 0xFF},                               // length far above the limit
        {12, 0, 0, 0, 0x01, 0x01, 0, 0, 1, 0, 0, 0},            // a lab's message (hello) from a client
        {16, 0, 0, 0, 0x03, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0},   // subscription value 9
    };
    for (const auto& bytes : bad) {
        int fd = rawConnect(s.path);
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        auto got = readUntilClosed(fd);
        ::close(fd);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].type, control::Type::Hello);
        EXPECT_EQ(got[1].type, control::Type::Error);
        EXPECT_EQ(got[1].code, ErrorCode::Malformed);
        EXPECT_NE(got[1].text.find("malformed"), std::string::npos);
    }
    EXPECT_TRUE(s.clientsBecome(1));
    EXPECT_EQ(good.query(0x00010102, 4).status, 0u);
    EXPECT_EQ(s.rig.m.failureCount(), 0u);
}

TEST(ControlSocket, QueuesAndClientsAreCappedAndAGreedyClientIsDropped) {
    ControlSocketOptions o;
    o.maxClients = 2;
    o.maxQueuedPerClient = 2;
    o.maxOutputBytes = 200000;
    SocketRig s(o);
    Connection first(s.path);
    // Requests arriving together beyond the client's queue are answered busy.
    {
        int fd = rawConnect(s.path);
        std::vector<std::uint8_t> burst;
        for (std::uint32_t id = 1; id <= 6; ++id) {
            auto m = control::encode(control::makeQuery(id, 0x00010101, 4, {}));
            burst.insert(burst.end(), m.begin(), m.end());
        }
        ASSERT_EQ(::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL), static_cast<ssize_t>(burst.size()));
        // The greeting, then one answer per request.
        std::vector<control::Message> got = readMessages(fd, 7);
        ::close(fd);
        ASSERT_EQ(got.size(), 7u);
        int results = 0, busy = 0;
        for (auto& m : got) {
            if (m.type == control::Type::Result) ++results;
            if (m.type == control::Type::Error && m.code == ErrorCode::Busy) ++busy;
        }
        EXPECT_EQ(results + busy, 6);
        EXPECT_GE(busy, 1);
        EXPECT_LE(results, 5);
    }
    ASSERT_TRUE(s.clientsBecome(1));
    // A third client is turned away while two are connected.
    {
        Connection second(s.path);
        try {
            Connection third(s.path, 500);  // waits its turn for half a second
            FAIL() << "a third client was let in";
        } catch (const client::ConnectionError& e) {
            EXPECT_NE(std::string(e.what()).find("clients are already connected"), std::string::npos);
        }
    }
    ASSERT_TRUE(s.clientsBecome(1));
    // A client that asks for large answers and never reads them is let go;
    // the machine and the other client carry on.
    {
        int fd = rawConnect(s.path);
        for (std::uint32_t id = 1; id <= 400; ++id) {
            auto m = control::encode(control::makeQuery(id, 0x00010101, 65536, {}));
            if (::send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(s.clientsBecome(1)) << "the greedy client is still connected";
        ::close(fd);
    }
    EXPECT_EQ(first.query(0x00010101, 4).status, 0u);
}

// A client waits its turn while the lab answers that too many clients are
// connected, for as long as its time-out allows.
std::unique_ptr<Connection> connectWithin(const std::string& path, std::chrono::seconds limit) {
    return std::make_unique<Connection>(path, static_cast<int>(std::chrono::milliseconds(limit).count()));
}

TEST(ControlSocket, IdleHalfSentAndClosedConnectionsDoNotKeepARealRequestOut) {
    ControlSocketOptions o;
    o.requestTimeLimit = std::chrono::milliseconds(1000);
    SocketRig s(o);
    const auto query = control::encode(control::makeQuery(1, 0x00010101, 4, {}));
    auto bytes = [&](std::size_t from, std::size_t to) {
        return std::vector<std::uint8_t>(query.begin() + static_cast<std::ptrdiff_t>(from),
                                         query.begin() + static_cast<std::ptrdiff_t>(to));
    };
    std::vector<std::uint8_t> spokeThenHalf = query;
    for (std::uint8_t b : bytes(0, 6)) spokeThenHalf.push_back(b);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sends;
        std::size_t answers;  // before the time-out's Error
    };
    const Case cases[] = {
        {"idle", {}, 0},
        {"half a header", bytes(0, 6), 0},
        {"a header without its body", bytes(0, query.size() - 2), 0},
        {"a request, then half of another", spokeThenHalf, 1},
    };
    for (const Case& k : cases) {
        std::vector<int> fds;
        for (int i = 0; i < 8; ++i) {
            int fd = rawConnect(s.path);
            if (!k.sends.empty()) {
                ASSERT_EQ(::send(fd, k.sends.data(), k.sends.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(k.sends.size()));
            }
            fds.push_back(fd);
        }
        std::unique_ptr<Connection> c;
        ASSERT_NO_THROW(c = connectWithin(s.path, std::chrono::seconds(20))) << k.what;
        EXPECT_EQ(c->query(0x00010101, 4).status, 0u) << k.what;
        // Each was told why it was let go.
        for (int fd : fds) {
            auto got = readUntilClosed(fd);
            ::close(fd);
            ASSERT_EQ(got.size(), 2 + k.answers) << k.what;
            EXPECT_EQ(got.front().type, control::Type::Hello);
            EXPECT_EQ(got.back().type, control::Type::Error) << k.what;
            EXPECT_EQ(got.back().code, ErrorCode::TimedOut) << k.what << ": " << got.back().text;
        }
        if (&k == &cases[0]) {
            // A client that has made its request may stay idle past the limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_EQ(c->query(0x00010101, 4).status, 0u) << k.what;
        }
    }
    // Bursts of connections closed at once do not count against the limit,
    // also when the lab accepts them in one pass with the real one.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 12; ++i) ::close(rawConnect(s.path));
        try {
            Connection c(s.path);
            EXPECT_EQ(c.query(0x00010101, 4).status, 0u);
        } catch (const client::ConnectionError& e) {
            ADD_FAILURE() << "round " << round << ": " << e.what();
            break;
        }
    }
    EXPECT_EQ(s.rig.m.failureCount(), 0u);
}

TEST(ControlSocket, StatusIndicationsAndFramesReachTheirSubscribers) {
    SocketRig s;
    Connection listener(s.path), other(s.path);
    listener.subscribeStatus(true);
    listener.subscribePackets(0x888E);
    NdisMIndicateStatus(s.rig.adapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(s.rig.adapterHandle);
    auto first = listener.nextStatus(5000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, static_cast<std::uint32_t>(NDIS_STATUS_MEDIA_CONNECT));
    EXPECT_FALSE(first->complete);
    auto second = listener.nextStatus(5000);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->complete);
    EXPECT_FALSE(other.nextStatus(100)) << "a client that did not subscribe hears nothing";

    auto frame = [](std::uint16_t type, std::uint8_t fill) {
        std::vector<std::uint8_t> f(60, fill);
        f[12] = static_cast<std::uint8_t>(type >> 8);
        f[13] = static_cast<std::uint8_t>(type);
        return f;
    };
    testminiport::indicate(s.rig.m, NDIS_STATUS_SUCCESS, frame(0x0800, 1));
    testminiport::indicate(s.rig.m, NDIS_STATUS_SUCCESS, frame(0x888E, 2));
    auto got = listener.nextPacket(5000);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, frame(0x888E, 2));
    EXPECT_FALSE(listener.nextPacket(100));

    // Frames go out only with the subscribed EtherType.
    listener.sendPacket(frame(0x888E, 3));
    EXPECT_THROW(listener.sendPacket(frame(0x0800, 4)), client::RequestRefused);
    EXPECT_THROW(other.sendPacket(frame(0x888E, 5)), client::RequestRefused);
    testminiport::settle(s.rig.m);
    EXPECT_EQ(s.rig.m.failureCount(), 0u);
}

TEST(ControlSocket, ASocketFileIsReplacedButNoOtherFile) {
    TempDir dir;
    testminiport::Rig rig;
    ASSERT_EQ(rig.start().status, NDIS_STATUS_SUCCESS);
    const std::string path = dir.path + "/sta.sock";
    std::ofstream(path) << "not a socket";
    EXPECT_THROW(ControlSocket(path, "sta", rig.host), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::filesystem::remove(path);
    { ControlSocket stale(path, "sta", rig.host); }
    {
        // A socket file left behind (its lab gone) is taken over.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ControlSocket fresh(path, "sta", rig.host);
    Connection c(path);
    EXPECT_EQ(c.query(0x00010101, 4).status, 0u);
    // Nothing is left in the directory but the socket.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace vx::lab
