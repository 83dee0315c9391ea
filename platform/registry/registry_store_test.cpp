// Tests of the registry store: keys and values, names, paths, REGEDIT4 files
// (round trip, format, malformed input) and atomic saving.
#include "platform/registry/registry_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vx::reg {
namespace {

namespace fs = std::filesystem;

// This is the path most tests write to: a hive with five keys below it, which the first setValue
// creates in one call. It has no trailing backslash, so tests append "\\ApConfiguration" to reach
// a subkey; a trailing one would make an empty component, which the store refuses.
const std::string kParams = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\VX7100BU\\Parameters";

// Gives each test a fresh directory of its own, because gtest builds a new fixture object per
// TEST_F. Tests can therefore compare entries() with an exact list, and that is how a temporary
// file left behind by a save is noticed.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vxreg-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer.
        // dir_ is assigned afterwards, once tmpl holds the real name.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    // The mode is put back first because one test drops the directory to 0500, and without write
    // permission its entries could not be removed.
    void TearDown() override {
        ::chmod(dir_.c_str(), 0700);
        fs::remove_all(dir_);
    }
    fs::path file(const std::string& name) const { return dir_ / name; }
    // Replaces earlier content, so a test can reuse one path for many inputs. The stream closes
    // when the function returns, so the content has been handed to the system before the store
    // opens the file.
    void write(const fs::path& p, const std::string& content) const {
        std::ofstream out(p, std::ios::binary);
        out << content;
    }
    // A file that is missing or empty reads as "", so a comparison with non-empty expected text
    // also proves that the file is there.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // Directory iteration has no defined order; sorting makes the result comparable with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

using RegistryFile = TempDir;

// ------------------------------------------------------------ keys and names

TEST(RegistryKey, NamesCompareCaseInsensitivelyAndKeepTheirFirstCase) {
    Key key;
    key.set("SSID", Value::string("cafe"));
    // Replaces "cafe" through a different spelling. The name list below shows that the entry keeps
    // both its place and the spelling "SSID".
    key.set("ssid", Value::string("bar"));
    key.set("NumTcb", Value::number(16));
    ASSERT_NE(key.get("Ssid"), nullptr);
    EXPECT_EQ(key.get("sSiD")->text, "bar");
    EXPECT_EQ(key.valueNames(), (std::vector<std::string>{"SSID", "NumTcb"}));

    // Only ASCII letters fold: other bytes compare exactly.
    key.set("\xC4", Value::number(1));
    // 0xC4 and 0xE4 differ by 0x20, just as 'A' and 'a' do. A fold that flipped that bit on any
    // byte, or followed a Latin-1 locale, would wrongly treat them as one name.
    EXPECT_EQ(key.get("\xE4"), nullptr);
    EXPECT_TRUE(namesEqual("Use_G_Mode_in_Usb1.1", "USE_g_MODE_IN_USB1.1"));
    EXPECT_FALSE(namesEqual("a", "ab"));

    Key& ap = key.createSubkey("ApConfiguration");
    ap.set("OpMode", Value::number(2));
    // Compares addresses: a second create with another spelling must return the same object, not a
    // copy or a sibling. Subkeys are held through unique_ptr, so such a reference also stays valid
    // when the parent's list grows.
    EXPECT_EQ(&key.createSubkey("APCONFIGURATION"), &ap);
    key.createSubkey("Other").createSubkey("Deep");
    EXPECT_EQ(key.subkeyNames(), (std::vector<std::string>{"ApConfiguration", "Other"}));
    EXPECT_TRUE(key.remove("NUMTCB"));
    EXPECT_FALSE(key.remove("NumTcb"));
    EXPECT_TRUE(key.removeSubkey("other"));
    EXPECT_EQ(key.subkey("Other"), nullptr);
    EXPECT_EQ(key.subkey("apconfiguration")->get("opmode")->dword, 2u);
}

TEST(RegistryKey, RefusesNamesAFileCannotHold) {
    Key key;
    EXPECT_THROW(key.createSubkey(""), RegistryError);
    EXPECT_THROW(key.createSubkey("a\\b"), RegistryError);
    EXPECT_THROW(key.createSubkey("a\nb"), RegistryError);
    // The limit is inclusive: 256 characters are refused here, and 255 are accepted on the next
    // line.
    EXPECT_THROW(key.createSubkey(std::string(kMaxKeyNameLength + 1, 'k')), RegistryError);
    EXPECT_NO_THROW(key.createSubkey(std::string(kMaxKeyNameLength, 'k')));
    EXPECT_THROW(key.set("a\nb", Value::number(1)), RegistryError);
    // The explicit length of 3 keeps the NUL inside the view. Built from the bare literal, the
    // view would stop at "a", which is a valid name.
    EXPECT_THROW(key.set(std::string_view("a\0b", 3), Value::number(1)), RegistryError);
    EXPECT_THROW(key.set(std::string(kMaxValueNameLength + 1, 'v'), Value::number(1)), RegistryError);
    // A refused set leaves no entry behind, so the name has to be checked before the list is
    // touched.
    EXPECT_TRUE(key.valueNames().empty());
}

TEST(RegistryStore, PathCalls) {
    Store store;
    store.setValue(kParams, "SSID", Value::string("cafe"));
    store.setValue(kParams + "\\ApConfiguration", "OpMode", Value::number(1));
    EXPECT_TRUE(store.keyExists("hkey_local_machine\\system\\currentcontrolset"));
    // Value's equality covers the type and all the fields, so this also fails if the text comes
    // back under another type.
    EXPECT_EQ(store.getValue(kParams, "ssid"), Value::string("cafe"));
    EXPECT_EQ(store.getValue(kParams, "missing"), std::nullopt);
    EXPECT_EQ(store.getValue(kParams + "\\Nope", "SSID"), std::nullopt);
    EXPECT_EQ(store.subkeyNames(kParams), std::vector<std::string>{"ApConfiguration"});
    EXPECT_EQ(store.valueNames(kParams), std::vector<std::string>{"SSID"});
    EXPECT_TRUE(store.subkeyNames("HKEY_LOCAL_MACHINE\\Nope").empty());

    std::optional<Key> copy = store.snapshot(kParams);
    ASSERT_TRUE(copy);
    // Changes the store after the snapshot was taken. The copy must still say "cafe", and it must
    // carry its subkeys too, which takes a deep copy because they sit behind unique_ptr.
    store.setValue(kParams, "SSID", Value::string("changed"));
    EXPECT_EQ(copy->get("SSID")->text, "cafe");
    EXPECT_EQ(copy->subkey("ApConfiguration")->get("OpMode")->dword, 1u);

    // Invalid paths: the calls that create refuse them, the others see nothing.
    for (std::string bad : {"", "\\HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE\\", "A\\\\B", "-Hive\\K"}) {
        // The paths are, in turn, the root itself, an empty first, last and middle component, and
        // a hive that begins with '-'. The trace adds the current path to a failure message, since
        // the checks below are shared by all five.
        SCOPED_TRACE(bad);
        EXPECT_THROW(store.createKey(bad), RegistryError);
        EXPECT_THROW(store.setValue(bad, "x", Value::number(1)), RegistryError);
        EXPECT_FALSE(store.keyExists(bad));
        EXPECT_FALSE(store.deleteKey(bad));
        EXPECT_EQ(store.getValue(bad, "x"), std::nullopt);
    }
    std::string deep = "HKEY_LOCAL_MACHINE";
    // The hive does not count towards the depth. 512 rounds of "\\k" sit exactly on the limit and
    // are accepted; the one appended below makes 513 and is refused.
    for (std::size_t i = 0; i < kMaxKeyDepth; ++i) deep += "\\k";
    EXPECT_NO_THROW(store.createKey(deep));
    EXPECT_THROW(store.createKey(deep + "\\k"), RegistryError);
    EXPECT_TRUE(store.deleteKey("HKEY_LOCAL_MACHINE\\k"));

    EXPECT_TRUE(store.deleteValue(kParams, "SSID"));
    EXPECT_FALSE(store.deleteValue(kParams, "SSID"));
    EXPECT_TRUE(store.deleteKey("HKEY_LOCAL_MACHINE\\System"));  // recursive
    EXPECT_FALSE(store.keyExists(kParams + "\\ApConfiguration"));
    // Deleting the last key below a hive leaves the hive itself in place; empty parents are not
    // pruned.
    EXPECT_TRUE(store.keyExists("HKEY_LOCAL_MACHINE"));
    EXPECT_FALSE(store.deleteKey("HKEY_LOCAL_MACHINE\\System"));
}

// ------------------------------------------------------------ file format

TEST_F(RegistryFile, WritesRegedit4AsRegeditDoes) {
    Store store;
    store.setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vx", "", Value::string("default"));
    // The value in memory is C:\Program Files\"x". In the file every backslash is doubled and each
    // quote gets a backslash in front, so the \" before x becomes \\\" there.
    store.setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vx", "Path", Value::string("C:\\Program Files\\\"x\""));
    store.setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vx", "Count", Value::number(10));
    store.setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vx", "Blob", Value::binary({0x01, 0x02, 0xff}));
    store.createKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vx\\Empty");
    // The whole text is pinned, blank lines included. Each level of a path gets a section of its
    // own even when it holds no values, a blank line closes each section, the unnamed value is
    // written as @, and 10 is padded to 0000000a.
    EXPECT_EQ(store.toText(),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vx]\n"
              "@=\"default\"\n"
              "\"Path\"=\"C:\\\\Program Files\\\\\\\"x\\\"\"\n"
              "\"Count\"=dword:0000000a\n"
              "\"Blob\"=hex:01,02,ff\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vx\\Empty]\n"
              "\n");
}

TEST_F(RegistryFile, RoundTripsEveryTypeAndEscape) {
    std::vector<uint8_t> big(300);
    // The cast keeps the low eight bits, so index 37 gives 259 and is stored as 3. As 7 is odd,
    // the first 256 entries take every byte value once, and 300 bytes are long enough to need
    // several wrapped lines.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    const std::vector<std::pair<std::string, Value>> values = {
        {"", Value::string("default value")},
        {"Plain", Value::string("cafe")},
        {"Escapes", Value::string("back\\slash \"quoted\" \\\" end\\")},
        {"Empty", Value::string("")},
        {"Latin1 \xE9t\xE9", Value::string("caf\xE9")},
        {"Utf8", Value::string("caf\xC3\xA9 \xE2\x82\xAC")},
        {"Name \"with\" \\ quotes", Value::string("=;[x]")},
        {"Tab", Value::string("a\tb")},
        {"Newline", Value::string("line1\r\nline2\n")},  // written as hex(1)
        {"Nul", Value::string(std::string("a\0b", 3))},
        {"Zero", Value::number(0)},
        {"Max", Value::number(0xffffffffu)},
        {"Mid", Value::number(0x0a0b0c0d)},
        {"IBSS Wireless Mode", Value::number(2)},
        {"NoBytes", Value::binary({})},
        {"Big", Value::binary(big)},
        {std::string(200, 'N'), Value::binary({1, 2, 3})},  // name longer than a line
    };
    Store store;
    // Values go in by list order, which is also the order that the name comparison after loading
    // relies on.
    for (const auto& [name, value] : values) store.setValue(kParams, name, value);
    store.setValue(kParams + "\\ApConfiguration", "OpMode", Value::number(3));
    store.createKey("HKEY_CURRENT_USER\\Software\\Airdesk");

    const fs::path path = file("machine.reg");
    store.save(path);
    const std::string text = read(path);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Binary lines wrap at 80 columns; a name too long for that stands
        // alone on its line.
        if (line.find("=hex") != std::string::npos || line.starts_with("  ")) {
            EXPECT_TRUE(line.size() <= 80 || line.ends_with("=hex:\\")) << line;
        }
        // getline splits at LF and would leave a CR in the line. This fails if the "Newline" value
        // were written raw instead of as hex digits, or if lines ended in CRLF.
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }

    Store loaded = Store::load(path);
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name);
        // The type is compared too, so the strings written as hex(1) must come back as String
        // without their terminating zero, not as Binary.
        EXPECT_EQ(loaded.getValue(kParams, name), value);
    }
    EXPECT_EQ(loaded.valueNames(kParams), store.valueNames(kParams));
    EXPECT_EQ(loaded.getValue(kParams + "\\apconfiguration", "opmode"), Value::number(3));
    EXPECT_TRUE(loaded.keyExists("HKEY_CURRENT_USER\\Software\\Airdesk"));
    // Saving what was loaded gives the same bytes again. This covers the order of keys and values
    // and the spelling of names, which the lookups above would not notice.
    EXPECT_EQ(loaded.toText(), text);
}

TEST_F(RegistryFile, ReadsCrlfCommentsBlanksAndContinuations) {
    const fs::path path = file("in.reg");
    write(path,
          "REGEDIT4\r\n"
          "\r\n"
          "; a comment\r\n"
          "[HKEY_LOCAL_MACHINE\\Soft]\r\n"
          "\"A\"=\"x\"\r\n"
          "  ; indented comment\r\n"
          "\"B\" = dword:A\r\n"
          "\"C\"=hex:01,02,\\\r\n"
          "  03,04\\\r\n"
          "  ,05\r\n"
          "\"D\"=hex:\\\r\n"
          "  ff\r\n"
          "@=\"def\"   \r\n"
          "\"\"=\"also default\"\r\n"
          "\r\n"
          "[hkey_local_machine\\SOFT\\Sub]\r\n"
          "\"E\"=dword:ffffffff");  // no newline at the end
    Store store = Store::load(path);
    const std::string key = "HKEY_LOCAL_MACHINE\\Soft";
    EXPECT_EQ(store.getValue(key, "A"), Value::string("x"));
    // Spaces around '=' are accepted, and so is a single upper-case digit: dword:A is 10.
    EXPECT_EQ(store.getValue(key, "B"), Value::number(10));
    // The list is broken once after a comma and once before one. Both joins must give
    // 01,02,03,04,05, with the indentation of the continued lines skipped.
    EXPECT_EQ(store.getValue(key, "C"), Value::binary({1, 2, 3, 4, 5}));
    EXPECT_EQ(store.getValue(key, "D"), Value::binary({0xff}));
    // An empty quoted name and @ mean the same value, so the later line of the file replaces
    // "def".
    EXPECT_EQ(store.getValue(key, ""), Value::string("also default"));
    EXPECT_EQ(store.getValue(key + "\\Sub", "E"), Value::number(0xffffffffu));
    // The second section spells the path in another case and must merge into the existing key; a
    // duplicate "SOFT" would show up here.
    EXPECT_EQ(store.subkeyNames("HKEY_LOCAL_MACHINE"), std::vector<std::string>{"Soft"});
}

TEST_F(RegistryFile, ImportMergesAndDeletionSectionsDelete) {
    Store store;
    store.setValue("HKEY_LOCAL_MACHINE\\Keep", "Old", Value::number(1));
    store.setValue("HKEY_LOCAL_MACHINE\\Keep", "Over", Value::number(1));
    store.setValue("HKEY_LOCAL_MACHINE\\Gone\\Child\\Grandchild", "X", Value::number(1));
    // The file deletes this key and then opens it again, which makes the order of sections
    // visible. If deletions ran last, "Fresh" would be lost; if the deletion were skipped, "Stale"
    // would survive.
    store.setValue("HKEY_LOCAL_MACHINE\\Again", "Stale", Value::number(1));
    const fs::path path = file("import.reg");
    write(path,
          "REGEDIT4\n\n"
          "[HKEY_LOCAL_MACHINE\\Keep]\n\"Over\"=dword:00000002\n\"New\"=\"n\"\n\n"
          "[-hkey_local_machine\\GONE]\n\n"
          "[-HKEY_LOCAL_MACHINE\\NotThere\\Deeper]\n\n"
          "[-HKEY_LOCAL_MACHINE\\Again]\n"
          "[HKEY_LOCAL_MACHINE\\Again]\n\"Fresh\"=dword:00000001\n");
    store.loadFile(path);
    EXPECT_EQ(store.getValue("HKEY_LOCAL_MACHINE\\Keep", "Old"), Value::number(1));
    EXPECT_EQ(store.getValue("HKEY_LOCAL_MACHINE\\Keep", "Over"), Value::number(2));
    EXPECT_EQ(store.getValue("HKEY_LOCAL_MACHINE\\Keep", "New"), Value::string("n"));
    EXPECT_FALSE(store.keyExists("HKEY_LOCAL_MACHINE\\Gone"));
    // Deleting a key that does not exist is not an error, and it must not create the parents named
    // in its path either.
    EXPECT_FALSE(store.keyExists("HKEY_LOCAL_MACHINE\\NotThere"));
    EXPECT_EQ(store.valueNames("HKEY_LOCAL_MACHINE\\Again"), std::vector<std::string>{"Fresh"});
}

// One bad input and the error expected for it. The line is counted from 1, and message is a
// fragment, so the rest of the wording may change. content is a std::string because one case
// carries a NUL byte.
struct Malformed {
    const char* what;
    std::string content;
    int line;
    const char* message;  // a fragment of the error
};

TEST_F(RegistryFile, MalformedFilesAreRefusedWithTheLineAndChangeNothing) {
    const std::string h = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n";  // value lines start at line 4
    std::string deep = "HKEY_LOCAL_MACHINE";
    // The loop runs to and including kMaxKeyDepth, so the path has 513 levels below the hive, one
    // more than allowed.
    for (std::size_t i = 0; i <= kMaxKeyDepth; ++i) deep += "\\k";
    const std::vector<Malformed> cases = {
        {"empty file", "", 1, "REGEDIT4"},
        {"wrong header", "REGEDIT5\n\n[A]\n", 1, "REGEDIT4"},
        {"header later", "\nREGEDIT4\n", 1, "REGEDIT4"},
        {"value before any key", "REGEDIT4\n\n\"A\"=\"x\"\n", 3, "outside of a key section"},
        {"value in deletion section", h + "[-HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"x\"\n", 5, "deletion"},
        {"garbage line", h + "\"A\"=\"x\"\nhello\n", 5, "unrecognised line"},
        {"unterminated string", h + "\"A\"=\"open\n\"B\"=\"x\"\n", 4, "unterminated string"},
        {"string ends in escape", h + "\"A\"=\"open\\\n", 4, "unterminated string"},
        {"unterminated name", h + "\"Abc\n", 4, "unterminated value name"},
        {"bad escape", h + "\"A\"=\"a\\nb\"\n", 4, "bad escape \\n"},
        {"text after string", h + "\"A\"=\"x\" y\n", 4, "after the string"},
        {"no equals", h + "\"A\" \"x\"\n", 4, "expected '='"},
        {"no data", h + "\"A\"=\n", 4, "missing value data"},
        {"unknown type", h + "\"A\"=str:x\n", 4, "unknown value type"},
        {"unsupported hex(2)", h + "\"A\"=hex(2):41,00\n", 4, "unsupported value type hex(2)"},
        {"unsupported hex(7)", h + "\"A\"=hex(7):00\n", 4, "unsupported value type hex(7)"},
        {"hex(1) without zero", h + "\"A\"=hex(1):41\n", 4, "zero byte"},
        {"dword empty", h + "\"A\"=dword:\n", 4, "without hex digits"},
        {"dword 9 digits", h + "\"A\"=dword:100000000\n", 4, "out of range"},
        {"dword bad digit", h + "\"A\"=dword:12g4\n", 4, "bad hex digit 'g'"},
        {"dword negative", h + "\"A\"=dword:-1\n", 4, "bad hex digit '-'"},
        {"dword 0x", h + "\"A\"=dword:0x10\n", 4, "bad hex digit 'x'"},
        {"hex bad char", h + "\"A\"=hex:01,2g\n", 4, "bad character 'g'"},
        {"hex 3 digits", h + "\"A\"=hex:012\n", 4, "more than 2 digits"},
        {"hex empty byte", h + "\"A\"=hex:01,,02\n", 4, "empty byte"},
        {"hex leading comma", h + "\"A\"=hex:,01\n", 4, "empty byte"},
        {"hex trailing comma", h + "\"A\"=hex:01,02,\n", 4, "trailing ','"},
        {"hex missing comma", h + "\"A\"=hex:01 02\n", 4, "expected ','"},
        {"hex continuation at end", h + "\"A\"=hex:01,\\\n", 4, "end of file"},
        {"hex bad continuation line", h + "\"A\"=hex:01,\\\n  02,\\\n  zz\n", 6, "bad character 'z'"},
        {"hex missing comma across lines", h + "\"A\"=hex:01\\\n  02\n", 5, "expected ','"},
        {"section unclosed", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K\n", 3, "closing ']'"},
        {"section empty", "REGEDIT4\n\n[]\n", 3, "empty path"},
        {"deletion empty", "REGEDIT4\n\n[-]\n", 3, "empty path"},
        {"section empty name", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\\\K]\n", 3, "empty key name"},
        {"section trailing backslash", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\]\n", 3, "empty key name"},
        {"key name too long", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(256, 'a') + "]\n", 3,
         "longer than 255"},
        {"keys too deep", "REGEDIT4\n\n[" + deep + "]\n", 3, "levels of keys"},
        {"control char in key", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\a\x01]\n", 3, "control character"},
        {"NUL in value name", h + std::string("\"A\0B\"=\"x\"\n", 10), 4, "NUL"},
        {"value name too long", h + "\"" + std::string(16384, 'n') + "\"=\"x\"\n", 4, "longer than 16383"},
        {"CRLF line number", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"A\"=dword:1\r\n\"B\"=dword:zz\r\n", 5,
         "bad hex digit 'z'"},
        {"error after good sections",
         "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Existing]\n[HKEY_LOCAL_MACHINE\\Existing]\n\"V\"=dword:2\n"
         "[HKEY_LOCAL_MACHINE\\New]\n\"W\"=dword:1\n\"X\"=hex:0g\n",
         8, "bad character 'g'"},
    };

    Store store;
    store.setValue("HKEY_LOCAL_MACHINE\\Existing", "V", Value::number(1));
    store.setValue("HKEY_LOCAL_MACHINE\\Existing\\Sub", "S", Value::string("s"));
    const std::string before = store.toText();
    const fs::path path = file("bad.reg");
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        write(path, c.content);
        const std::string prefix = path.string() + ":" + std::to_string(c.line) + ": ";
        try {
            store.loadFile(path);
            // Records a failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const RegistryError& e) {
            const std::string message = e.what();
            EXPECT_TRUE(message.starts_with(prefix)) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
        // Compared after each case, so a partial change is pinned to the input that caused it.
        EXPECT_EQ(store.toText(), before);
        EXPECT_THROW(Store::load(path), RegistryError);
        // open() starts empty when the file is absent, but a file that exists and is malformed is
        // still an error.
        EXPECT_THROW(Store::open(path), RegistryError);
    }
}

TEST_F(RegistryFile, RefusesFilesThatAreMissingOversizedOrNotRegular) {
    Store store;
    store.setValue("HKEY_LOCAL_MACHINE\\K", "V", Value::number(1));
    const std::string before = store.toText();
    auto refused = [&](const fs::path& p, const std::string& fragment) {
        SCOPED_TRACE(p.string());
        try {
            store.loadFile(p);
            ADD_FAILURE() << "accepted";
        } catch (const RegistryError& e) {
            std::string message = e.what();
            // No line number follows the path here, unlike for malformed content, because these
            // files are refused as a whole.
            EXPECT_TRUE(message.starts_with(p.string() + ": ")) << message;
            EXPECT_NE(message.find(fragment), std::string::npos) << message;
        }
        EXPECT_EQ(store.toText(), before);
    };
    refused(file("missing.reg"), "cannot open");
    refused(dir_, "not a regular file");
    const fs::path big = file("big.reg");
    write(big, "REGEDIT4\n");
    // Grows the file with zero bytes to 16777217, one byte over the 16 MiB limit. The expected
    // fragment tells the size check apart from a complaint about the content.
    fs::resize_file(big, kMaxFileSize + 1);
    refused(big, "larger than");
    EXPECT_THROW(Store::load(file("missing.reg")), RegistryError);
}

// ------------------------------------------------------------ saving

TEST_F(RegistryFile, SaveIsOwnerOnlyAndLeavesNoTemporaryFile) {
    const fs::path path = file("machine.reg");
    // The target exists beforehand with mode 0644, so the check below shows that its old
    // permissions are not carried over to the new file.
    write(path, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Old]\n");
    ::chmod(path.c_str(), 0644);
    Store store;
    store.setValue("HKEY_LOCAL_MACHINE\\K", "V", Value::number(7));
    mode_t old = ::umask(0);  // the mode must not depend on the umask
    store.save(path);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permission and
    // special bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(), std::vector<std::string>{"machine.reg"});
    EXPECT_EQ(read(path), store.toText());
}

TEST_F(RegistryFile, FailedSaveLeavesTheOldFileIntact) {
    const fs::path path = file("machine.reg");
    const std::string old = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Old]\n\"V\"=dword:00000001\n\n";
    write(path, old);
    Store store;
    // Each byte takes two hex digits and a comma, so the text is roughly 300,000 characters, far
    // beyond the 4096-byte limit set below. A small value would fit and the save would succeed.
    store.setValue("HKEY_LOCAL_MACHINE\\K", "Big", Value::binary(std::vector<uint8_t>(100000, 0xab)));

    // A write that fails part-way (file size limit): works also for root.
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write fails with an error that save() can turn into an
        // exception.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Lowers the soft limit alone. The hard limit stays as it was, so an unprivileged process
        // may raise the soft one again afterwards.
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_THROW(store.save(path), RegistryError);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(read(path), old);
        // The partly written temporary file must be gone as well, not just the target unharmed.
        EXPECT_EQ(entries(), std::vector<std::string>{"machine.reg"});
    }

    // A directory that is not writable (root may write anyway).
    if (::geteuid() != 0) {
        // The directory can still be read and searched, and machine.reg itself stays writable by
        // its owner. A save that overwrote it in place would succeed; the exception comes from
        // having to create a new file beside it.
        ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
        EXPECT_THROW(store.save(path), RegistryError);
        ::chmod(dir_.c_str(), 0700);
        EXPECT_EQ(read(path), old);
        EXPECT_EQ(entries(), std::vector<std::string>{"machine.reg"});
    }

    // A directory that does not exist.
    try {
        store.save(file("nodir/machine.reg"));
        ADD_FAILURE() << "saved";
    } catch (const RegistryError& e) {
        // The message has to name the file the caller asked for, not merely a temporary name.
        EXPECT_NE(std::string(e.what()).find("nodir/machine.reg"), std::string::npos) << e.what();
    }
}

TEST_F(RegistryFile, SaveRefusesWhatAFileCannotHold) {
    Store store;
    // Key does not know that it is the root, so set() accepts the value here and the refusal comes
    // when the store is serialised.
    store.with([](Key& root) { root.set("OnRoot", Value::number(1)); });
    EXPECT_THROW(store.save(file("a.reg")), RegistryError);
    Store hive;
    // A leading '-' is refused for hives in paths, not by createSubkey, so with() can produce such
    // a hive. Written out, its section would read back as a deletion.
    hive.with([](Key& root) { root.createSubkey("-Hive"); });
    EXPECT_THROW(hive.toText(), RegistryError);
    EXPECT_TRUE(entries().empty());
}

TEST_F(RegistryFile, BoundStoreLoadsWhenPresentAndFlushes) {
    const fs::path path = file("machine.reg");
    EXPECT_FALSE(Store().flush());
    {
        Store store = Store::open(path);  // no file yet: empty
        EXPECT_EQ(store.boundFile(), path);
        EXPECT_TRUE(store.subkeyNames("HKEY_LOCAL_MACHINE").empty());
        EXPECT_FALSE(fs::exists(path));
        store.setValue(kParams, "SSID", Value::string("cafe"));
        // The explicit flush is what puts the value on disk: the destructor is defaulted and saves
        // nothing when this scope ends.
        EXPECT_TRUE(store.flush());
    }
    Store again = Store::open(path);
    EXPECT_EQ(again.getValue(kParams, "SSID"), Value::string("cafe"));
    // The binding moves along with the keys, so the new store flushes to the same file.
    Store moved = std::move(again);
    EXPECT_EQ(moved.boundFile(), path);
    moved.setValue(kParams, "WEPStatus", Value::number(1));
    EXPECT_TRUE(moved.flush());
    EXPECT_EQ(Store::load(path).getValue(kParams, "WEPStatus"), Value::number(1));
}

TEST_F(RegistryFile, ConcurrentWritersAndFlushesEndWithTheNewestState) {
    const fs::path path = file("machine.reg");
    Store store = Store::open(path);
    constexpr int kThreads = 8, kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes while the thread runs; the
        // store is shared by reference.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Each thread writes a name of its own, T0 to T7, so its final value is 24 however
                // the threads interleave. No thread deletes a value, so the read that follows must
                // find one.
                store.setValue(kParams, "T" + std::to_string(t), Value::number(static_cast<uint32_t>(r)));
                EXPECT_TRUE(store.getValue(kParams, "T" + std::to_string(t)));
                store.flush();
            }
        });
    }
    // All threads must finish before the file is read, or a flush still running could make the
    // result differ from the last state.
    for (auto& th : threads) th.join();
    // Every set preceded its own flush, so the newest flush holds every
    // thread's last value; an older flush must not have overwritten it.
    Store loaded = Store::load(path);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(loaded.getValue(kParams, "T" + std::to_string(t)), Value::number(kRounds - 1)) << t;
    // After 200 flushes from eight threads, no temporary file may remain, including those of saves
    // that were overtaken by a newer one.
    EXPECT_EQ(entries(), std::vector<std::string>{"machine.reg"});
}

}  // namespace
}  // namespace vx::reg
