// The registry calls over the hive files: values of each type, handles and
// rights, two processes sharing the files, access-denied injection and the
// lab adapters' class keys.
#include "platform/win32/win32_registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/win32/utf16_text.h"
#include "platform/win32/win32_test_dir.h"

namespace vx::win32 {
namespace {

// Drives the registry calls against hive files in a temporary directory and checks the result
// codes, the returned data and, in places, the file text itself. Each fixture test points the
// process-wide directory setting at its own directory, builds its keys from nothing and works
// through handles, so a write must pass through the file before a later read can find it. One test
// forks to share the files between processes; the last one stands outside the fixture because it
// checks which directory is chosen by default.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { SetRegistryDirectory(dir_.path()); }
    // Denial rules and the directory setting outlive the fixture object, so both are reset here.
    // The framework also runs this after a failed ASSERT has left a test early, which keeps one
    // test's rules from reaching the next.
    void TearDown() override {
        ClearDeniedRegistryAccess();
        SetRegistryDirectory({});
    }

    static LONG setString(HKEY key, const char16_t* name, std::u16string_view text) {
        // The copy guarantees a terminating zero, which a string_view does not promise; the size
        // passed below counts that zero, two bytes per character.
        std::u16string data(text);
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * 2));
    }
    static std::u16string getString(HKEY key, const char16_t* name, LONG* rc = nullptr) {
        WCHAR buffer[256] = {};
        DWORD size = sizeof buffer, type = 0;
        const LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        if (rc != nullptr) *rc = r;
        return r == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : u"<none>";
    }

    test::TempDir dir_;
};

TEST_F(RegistryTest, ValuesOfEachTypeRoundTripThroughTheFile) {
    HKEY key = nullptr;
    DWORD how = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Tavex\\AirDesk", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &how),
              ERROR_SUCCESS);
    EXPECT_EQ(how, REG_CREATED_NEW_KEY);
    // A value name may hold a backslash; a string may hold any character.
    ASSERT_EQ(setString(key, u"GENERAL\\LanguageId", u"caf\u00e9 \u65e5\u672c"), ERROR_SUCCESS);
    // The top bit is set, so a number narrowed or handled as signed on its way through the text
    // file would come back different.
    const DWORD number = 0xFFFFFFFE;
    ASSERT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    // The zero in the middle would cut the data short if it were handled as a string.
    const BYTE blob[3] = {1, 0, 0xFF};
    ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    // What is in the file is what another process would read.
    const std::string file = test::readBytes(dir_.path() / "current_user.reg");
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Tavex\\AirDesk]"), std::string::npos);
    EXPECT_NE(file.find(utf16ToUtf8(u"caf\u00e9")), std::string::npos);

    // The path differs from the created one in case only, so finding it proves the
    // case-insensitive match; the value name below is tested the same way.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\TAVEX\\airdesk", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(getString(key, u"general\\languageid"), u"caf\u00e9 \u65e5\u672c");
    DWORD got = 0, size = 4, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(got, number);
    BYTE small[2];
    // Two bytes offered for a three-byte value: the call fails, yet size must come back as 3 so
    // that a caller can retry with a large enough buffer.
    size = 2;
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 3u);
    // With a null buffer, a size of 0 is a question about the length and gives success, not
    // ERROR_MORE_DATA.
    size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"GENERAL\\LanguageId", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u * 8);  // seven characters and the terminating zero
    LONG rc = 0;
    getString(key, u"Missing", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    // A handle opened for reading cannot write.
    EXPECT_EQ(setString(key, u"Other", u"x"), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nobody", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // The variable still held the closed handle's value before the failed open, so null here shows
    // that the failing call itself cleared it.
    EXPECT_EQ(key, nullptr);
}

TEST_F(RegistryTest, SubkeysEnumerateAndDeleteOneLevelAtATime) {
    HKEY key = nullptr, child = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\T\\Profile", &key), ERROR_SUCCESS);
    for (const char16_t* n : {u"1", u"2", u"HOME"}) {
        ASSERT_EQ(RegCreateKeyW(key, n, &child), ERROR_SUCCESS);
        RegCloseKey(child);
    }
    // Gives "2" a child. The enumeration below must not list "Deeper", and the first attempt to
    // delete "2" must fail because of it.
    ASSERT_EQ(RegCreateKeyW(key, u"2\\Deeper", &child), ERROR_SUCCESS);
    RegCloseKey(child);

    std::vector<std::u16string> names;
    WCHAR name[8];
    for (DWORD i = 0;; ++i) {
        // Reset on each pass because the call overwrites it with the name's length: after "1" it
        // would be 1, too small for "2" and its zero.
        DWORD chars = 8;
        const LONG rc = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(chars, wideLength(name));
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"1", u"2", u"HOME"}));
    DWORD chars = 4;  // "HOME" needs five with its zero
    EXPECT_EQ(RegEnumKeyExW(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    // The order matters: the parent is refused while its child exists, goes once the child is
    // gone, and is then not found.
    EXPECT_EQ(RegDeleteKeyW(key, u"2"), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteKeyW(key, u"2\\Deeper"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(key, u"2"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(key, u"2"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

// Two processes share the files: each sees the other's writes at its next
// call (the hand-over flags of two utility instances work this way).
TEST_F(RegistryTest, TwoProcessesSeeEachOthersWrites) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Tavex\\AirDesk", &key), ERROR_SUCCESS);
    ASSERT_EQ(setString(key, u"Flag", u"0"), ERROR_SUCCESS);
    // This read leaves the contents in memory before the fork, so both processes start with a copy
    // that the other's writes make stale.
    EXPECT_EQ(getString(key, u"Flag"), u"0");  // cached now

    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The other instance: many writes of its own, interleaved with ours.
        char c;
        HKEY k = nullptr;
        // The child gathers its results in ok, since a failed expectation recorded in its own
        // memory would never reach the parent; the exit status carries the answer.
        int ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tavex\\AirDesk", 0, KEY_ALL_ACCESS, &k) == 0;
        for (int i = 0; i < 50; ++i) {
            std::u16string name = u"Child" + utf8ToUtf16(std::to_string(i));
            ok &= setString(k, name.c_str(), u"1") == 0;
        }
        ok &= setString(k, u"Flag", u"1") == 0;
        // Sent only after Flag is "1", so the parent's blocking read puts its check of Flag after
        // that write. The byte going the other way does the same for "2".
        ok &= write(toParent[1], "x", 1) == 1;
        ok &= read(toChild[0], &c, 1) == 1;
        ok &= getString(k, u"Flag") == u"2";
        // Leaves at once, without running the destructors and exit handlers inherited from the
        // parent or carrying on with the remaining tests.
        _exit(ok ? 0 : 1);
    }
    // Runs while the child is in its own loop, so both processes keep rewriting the same file.
    // Saving from a stale copy would drop the other's values, which the last loop would notice.
    for (int i = 0; i < 50; ++i) {
        std::u16string name = u"Parent" + utf8ToUtf16(std::to_string(i));
        ASSERT_EQ(setString(key, name.c_str(), u"1"), ERROR_SUCCESS);
    }
    char c;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(getString(key, u"Flag"), u"1");
    ASSERT_EQ(setString(key, u"Flag", u"2"), ERROR_SUCCESS);
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // No write of either process was lost to the other's save.
    for (int i = 0; i < 50; ++i) {
        for (const char* who : {"Parent", "Child"}) {
            std::u16string name = utf8ToUtf16(who + std::to_string(i));
            EXPECT_EQ(getString(key, name.c_str()), u"1") << who << i;
        }
    }
    RegCloseKey(key);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(RegistryTest, InjectedAccessDeniedAnswersForTheKeyAndBelow) {
    const std::vector<std::string> keys = WriteLabAdapterClassKeys({{"sta", "/tmp/sta.sock", "02:00:00:00:00:01"}});
    ASSERT_EQ(keys.size(), 1u);
    const std::string classKey = std::string("HKEY_LOCAL_MACHINE\\") + kNetClassKey;
    // Only KEY_SET_VALUE (0x0002) is denied. KEY_ALL_ACCESS (0xF003F) contains that bit and is
    // refused; KEY_READ (0x20019) does not and still opens.
    DenyRegistryAccess(classKey + "\\" + keys[0], KEY_SET_VALUE);
    const std::u16string path = utf8ToUtf16(std::string(kNetClassKey) + "\\" + keys[0]);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
    // RegCreateKeyW asks for all access, so the rule on the parent also stops a new key below it.
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, (path + u"\\Ndi").c_str(), &key), ERROR_ACCESS_DENIED);
    // Reading is still allowed, and so is a sibling key.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(getString(key, u"MatchingDeviceId"), u"usb\\vid_ffff&pid_7100");
    RegCloseKey(key);
    ClearDeniedRegistryAccess();
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, LabMachinesKeepTheirOwnInstanceKeys) {
    const auto first = WriteLabAdapterClassKeys(
        {{"sta", "/tmp/sta.sock", "02:00:00:00:00:01"}, {"sta2", "/tmp/sta2.sock", "02:00:00:00:00:02"}});
    EXPECT_EQ(first, (std::vector<std::string>{"0000", "0001"}));
    // Another run lists the machines in another order with one more: the
    // known machines keep their keys, the new one takes a free number.
    const auto second = WriteLabAdapterClassKeys({{"ap", "/tmp/ap.sock", "02:00:00:00:00:03"},
                                                  {"sta2", "/tmp/sta2b.sock", "02:00:00:00:00:02"},
                                                  {"sta", "/tmp/sta.sock", "02:00:00:00:00:01"}});
    // Results follow the order of the input, not of the numbers: "ap" is new and takes 0002, the
    // lowest free one, although it is listed first.
    EXPECT_EQ(second, (std::vector<std::string>{"0002", "0001", "0000"}));
    HKEY key = nullptr;
    const std::u16string path = utf8ToUtf16(std::string(kNetClassKey) + "\\0001");
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    // Keeping the key does not mean keeping its old values: the second run gave sta2 another
    // socket path, and that one must be stored.
    EXPECT_EQ(getString(key, u"VxControlSocket"), u"/tmp/sta2b.sock");
    EXPECT_EQ(getString(key, u"NetworkAddress"), u"020000000002");
    RegCloseKey(key);
}

TEST(RegistryDirectory, DefaultsToTheEnvironmentThenTheXdgConfigDirectory) {
    SetRegistryDirectory({});
    const char* saved[] = {std::getenv("VX_WIN32_REGISTRY_DIR"), std::getenv("XDG_CONFIG_HOME")};
    // The text is copied because later setenv and unsetenv calls may invalidate the pointers from
    // getenv. The old pointers are afterwards only compared with null.
    const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
    setenv("VX_WIN32_REGISTRY_DIR", "/tmp/vx-reg-env", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/vx-xdg", 1);
    EXPECT_EQ(RegistryDirectory(), std::filesystem::path("/tmp/vx-reg-env"));
    unsetenv("VX_WIN32_REGISTRY_DIR");
    EXPECT_EQ(RegistryDirectory(), std::filesystem::path("/tmp/vx-xdg/airdesk/registry"));
    // XDG_CONFIG_HOME is still set here, so this shows the explicit directory winning over it.
    SetRegistryDirectory("/tmp/vx-set");
    EXPECT_EQ(RegistryDirectory(), std::filesystem::path("/tmp/vx-set"));
    SetRegistryDirectory({});
    const char* names[] = {"VX_WIN32_REGISTRY_DIR", "XDG_CONFIG_HOME"};
    for (int i = 0; i < 2; ++i) {
        // A variable that was unset is removed again rather than set to an empty string, since the
        // two states differ for later readers.
        if (saved[i] != nullptr)
            setenv(names[i], keep[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

}  // namespace
}  // namespace vx::win32
