// Stored secrets at rest: the registry file holds neither the secret nor its
// hex or base64 form, a changed blob or another key reads back nothing, and
// the key file is the user's alone.
#include "platform/win32/data_protection.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/win32/utf16_text.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_test_dir.h"

namespace vx::win32 {
namespace {

// Drives CryptProtectData and CryptUnprotectData end to end, once through the registry and its
// hive file. The fixture points two process-wide settings, the registry directory and the key
// file, into its own directory. The static helpers turn the blob-and-LocalFree interface into
// containers: protect gives an empty vector on failure and unprotect gives nullopt, so tests
// compare values directly. The key file is made by the first protect, so a test has to protect
// something before it looks at that file.
class DataProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegistryDirectory(dir_.path());
        SetProtectionKeyFile(dir_.path() / "keys" / "user.key");
    }
    void TearDown() override {
        // Both settings outlive the fixture object, so without the reset a later test would still
        // point into this test's directory.
        SetProtectionKeyFile({});
        SetRegistryDirectory({});
    }

    static std::vector<BYTE> protect(const std::string& plain, const std::string& entropy = "") {
        // DATA_BLOB has a non-const pointer, hence the cast. The length travels beside it, so a
        // zero byte in the text would count as data.
        DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
        DATA_BLOB extra{static_cast<DWORD>(entropy.size()),
                        reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, u"secret", entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                              CRYPTPROTECT_UI_FORBIDDEN, &out))
            return {};
        std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
        LocalFree(out.pbData);
        return blob;
    }
    // The optional keeps a failed call apart from a secret that is the empty string. The blob is
    // taken by value because DATA_BLOB needs writable data.
    static std::optional<std::string> unprotect(std::vector<BYTE> blob, const std::string& entropy = "") {
        DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
        DATA_BLOB extra{static_cast<DWORD>(entropy.size()),
                        reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
        DATA_BLOB out{};
        LPWSTR description = nullptr;
        if (!CryptUnprotectData(&in, &description, entropy.empty() ? nullptr : &extra, nullptr, nullptr, 0, &out))
            return std::nullopt;
        std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
        LocalFree(out.pbData);
        LocalFree(description);
        return plain;
    }

    test::TempDir dir_;
};

// High nibble first: the byte 0x63 gives 6, then 3. The loop variable is unsigned because a
// negative char would shift to a negative index.
std::string hex(const std::string& s, const char* digits) {
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(DataProtectionTest, SecretIsNotInTheRegistryFileInAnyPlainForm) {
    const std::string secret = "correct horse battery";
    const std::vector<BYTE> blob = protect(secret);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(unprotect(blob), secret);
    // Two protections of one secret differ (a fresh nonce each time).
    EXPECT_NE(protect(secret), blob);

    // The blob stored as a value, as a settings store keeps it.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Tavex\\AirDesk", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Dot1xPassword", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // The secret has 21 bytes, so this is 4 * (23 / 3) + 1 = 29: 28 base64 characters and the zero
    // that EVP_EncodeBlock appends but leaves out of its returned length.
    std::string base64(4 * ((secret.size() + 2) / 3) + 1, '\0');
    base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(base64.data()), reinterpret_cast<const unsigned char*>(secret.data()),
        static_cast<int>(secret.size()))));
    const std::string file = test::readBytes(dir_.path() / "current_user.reg");
    // Proves that the value reached the file; otherwise the searches below would also pass on an
    // empty text.
    ASSERT_NE(file.find("Dot1xPassword"), std::string::npos);
    std::string flat;  // the file's hex bytes without the commas and line breaks
    for (char c : file)
        if (std::isxdigit(static_cast<unsigned char>(c))) flat += c;
    // The base64 form is searched without its last group, 24 characters of 28, so a match does not
    // hinge on how the text ends.
    for (const std::string& form : {secret, hex(secret, "0123456789abcdef"), hex(secret, "0123456789ABCDEF"),
                                    base64.substr(0, base64.size() - 4)}) {
        EXPECT_EQ(file.find(form), std::string::npos) << form;
        EXPECT_EQ(flat.find(form), std::string::npos) << form;
    }
}

TEST_F(DataProtectionTest, ChangedBlobsOtherEntropyAndOtherKeysReadNothing) {
    const std::vector<BYTE> blob = protect("s3cret", "Dot1xPassphrase");
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(unprotect(blob, "Dot1xPassphrase"), "s3cret");
    EXPECT_EQ(unprotect(blob, "Dot1xPassword"), std::nullopt);  // swapped between values
    // For this six-byte secret the blob has 4 + 12 + 6 + 16 = 38 bytes, so the flipped bit visits
    // magic, nonce, cipher text and tag in turn.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::vector<BYTE> changed = blob;
        changed[i] ^= 0x01;
        EXPECT_EQ(unprotect(changed, "Dot1xPassphrase"), std::nullopt) << "byte " << i;
    }
    std::vector<BYTE> cut(blob.begin(), blob.end() - 1);
    EXPECT_EQ(unprotect(cut, "Dot1xPassphrase"), std::nullopt);
    EXPECT_EQ(unprotect(std::vector<BYTE>{'s', '3', 'c'}), std::nullopt);  // plain text is no blob
    // Another user's key (another key file) cannot read it.
    SetProtectionKeyFile(dir_.path() / "other.key");
    // Makes the second key file, so the failure on the next line comes from a different key and
    // not from a missing one.
    EXPECT_FALSE(protect("x").empty());
    EXPECT_EQ(unprotect(blob, "Dot1xPassphrase"), std::nullopt);
}

TEST_F(DataProtectionTest, KeyFileIsTheOwnersAloneOrRefused) {
    ASSERT_FALSE(protect("x").empty());
    const auto keyFile = dir_.path() / "keys" / "user.key";
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::vector<BYTE> blob = protect("kept");
    ::chmod(keyFile.c_str(), 0640);
    EXPECT_TRUE(protect("x").empty());
    EXPECT_EQ(unprotect(blob), std::nullopt);
    ::chmod(keyFile.c_str(), 0600);
    // The same blob reads again once the mode is back, which shows that the refusal did not
    // replace the key.
    EXPECT_EQ(unprotect(blob), "kept");
    // A symbolic link in the key's place is not followed.
    const auto link = dir_.path() / "link.key";
    // The target is the valid key file with mode 0600, so the link itself is the reason for the
    // refusal.
    std::filesystem::create_symlink(keyFile, link);
    SetProtectionKeyFile(link);
    EXPECT_EQ(unprotect(blob), std::nullopt);
    EXPECT_TRUE(protect("x").empty());
}

}  // namespace
}  // namespace vx::win32
