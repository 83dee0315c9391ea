// Reading and writing the REGEDIT4 text form of the registry store.
#include "platform/registry/regedit4_text.h"

#include <cstdio>

namespace vx::reg::text {

namespace {

// Converts between REGEDIT4 text and a tree of registry keys. Reading has two stages: the parser
// cuts the text into lines and builds a list of sections, throwing at the first error, and apply
// then carries out those sections on a tree in file order. Because parsing does not touch the
// tree, a malformed file changes nothing. Writing walks the tree depth first and picks for each
// value a form that the parser reads back to the same value. Both directions use the same depth
// limit and refuse hive names that begin with '-', since a section header uses that character to
// mark deletion.
constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::size_t kLineWidth = 80;  // binary lines are wrapped to this width, as regedit does

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Returns 0 to 15, or -1 for anything else, so callers can test the character and take its value
// in one call.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A character as an error message shows it.
std::string shown(char c) {
    // Goes through unsigned char because a plain char may be negative, and would then print as a
    // sign-extended value such as 0xffffff80.
    auto u = static_cast<unsigned char>(c);
    char buf[16];
    if (u >= 0x20 && u < 0x7f)
        std::snprintf(buf, sizeof buf, "'%c'", c);
    else
        std::snprintf(buf, sizeof buf, "byte 0x%02x", u);
    return buf;
}

// Holds the file as views into the caller's text, so that text must outlive the parser. line_ is
// the shared cursor: run() advances it per line, hexBytes() moves it over continuation lines, and
// fail() reports it plus one.
class Parser {
public:
    Parser(std::string_view content, const std::string& fileName) : file_(fileName) {
        std::size_t start = 0;
        while (start <= content.size()) {
            std::size_t end = content.find('\n', start);
            // Text after the last newline counts as a line, but a final newline does not add an
            // empty one: "a\nb" and "a\nb\n" both give two lines, and empty content gives none.
            if (end == std::string_view::npos) {
                if (start < content.size()) lines_.push_back(content.substr(start));
                break;
            }
            lines_.push_back(content.substr(start, end - start));
            start = end + 1;
        }
        for (auto& line : lines_)
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }

    // The first line must be the header, with blanks around it allowed. After that each line is
    // empty, a ';' comment, a section header or a value of the latest section. A value that spans
    // lines leaves line_ on its last line, so the loop's increment moves on to the first unread
    // one.
    std::vector<Section> run() {
        if (lines_.empty() || trimBlanks(lines_[0]) != kHeader)
            fail(1, "not a REGEDIT4 file (the first line must be \"REGEDIT4\")");
        std::vector<Section> sections;
        for (line_ = 1; line_ < lines_.size(); ++line_) {
            std::string_view line = trimBlanks(lines_[line_]);
            if (line.empty() || line.front() == ';') continue;
            if (line.front() == '[') {
                sections.push_back(sectionHeader(line));
                continue;
            }
            if (line.front() != '"' && line.front() != '@')
                fail("unrecognised line (expected [KEY], \"Name\"=... or @=...)");
            if (sections.empty()) fail("value outside of a key section");
            // A deletion section removes the whole key, so it has nowhere to put a value.
            if (sections.back().remove) fail("value in a key deletion section");
            sections.back().values.push_back(valueLine(line));
        }
        return sections;
    }

private:
    [[noreturn]] void fail(std::size_t lineNumber, const std::string& what) const {
        throw RegistryError(file_ + ":" + std::to_string(lineNumber) + ": " + what);
    }
    [[noreturn]] void fail(const std::string& what) const { fail(line_ + 1, what); }

    Section sectionHeader(std::string_view line) {
        // A lone "[" fails here too, since its last character is '['. Past this check the line has
        // at least two characters, so size() - 2 cannot wrap around.
        if (line.back() != ']') fail("section header without closing ']'");
        std::string_view path = line.substr(1, line.size() - 2);
        Section section;
        // "[-HIVE\Key]" asks for deletion. The mark is taken off before the path is split, so the
        // first name is checked without it.
        if (!path.empty() && path.front() == '-') {
            section.remove = true;
            path.remove_prefix(1);
        }
        std::string why;
        if (!splitPath(path, section.path, why)) fail("bad key path: " + why);
        return section;
    }

    // A quoted text starting at s[pos] == '"'; pos ends after the closing quote.
    std::string quoted(std::string_view s, std::size_t& pos, const char* what) {
        std::string out;
        for (++pos; pos < s.size(); ++pos) {
            char c = s[pos];
            if (c == '"') {
                ++pos;
                return out;
            }
            if (c == '\\') {
                // A backslash as the last character has nothing to escape, so it leaves the loop
                // and is reported as an unterminated text.
                if (pos + 1 >= s.size()) break;
                char e = s[++pos];
                if (e != '\\' && e != '"') fail(std::string("bad escape \\") + e + " in " + what);
                out += e;
                continue;
            }
            out += c;
        }
        fail(std::string("unterminated ") + what);
    }

    // Reads the name, then '=', then chooses the value type by the prefix of the data. '@' stands
    // for the value with the empty name.
    std::pair<std::string, Value> valueLine(std::string_view line) {
        std::size_t pos = 0;
        std::string name;
        if (line[0] == '@') {
            pos = 1;
        } else {
            name = quoted(line, pos, "value name");
        }
        try {
            checkValueName(name);
        } catch (const RegistryError& e) {
            // Throws the name error again with the file name and line number in front, which
            // checkValueName cannot know.
            fail(e.what());
        }
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        if (pos >= line.size() || line[pos] != '=') fail("expected '=' after the value name");
        ++pos;
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        std::string_view data = line.substr(pos);

        if (!data.empty() && data.front() == '"') {
            std::size_t p = 0;
            std::string text = quoted(data, p, "string");
            // quoted() leaves p just behind the closing quote, so anything but blanks from there
            // on is stray text.
            if (!trimBlanks(data.substr(p)).empty()) fail("unexpected text after the string");
            return {name, Value::string(std::move(text))};
        }
        if (data.starts_with("dword:")) return {name, Value::number(dword(data.substr(6)))};
        if (data.starts_with("hex:")) return {name, Value::binary(hexBytes(data.substr(4)))};
        if (data.starts_with("hex(")) {
            std::size_t close = data.find(')');
            std::string_view kind =
                close == std::string_view::npos ? data.substr(4) : data.substr(4, close - 4);
            if (kind != "1" || close == std::string_view::npos || data.substr(close + 1, 1) != ":")
                fail("unsupported value type hex(" + std::string(kind.substr(0, 8)) +
                     ") (only strings, dword:, hex: and hex(1): are understood)");
            // hexBytes() may move line_ to a later line, so the starting line is kept for the
            // message about the missing zero byte.
            std::size_t first = line_;
            std::vector<uint8_t> bytes = hexBytes(data.substr(close + 2));
            if (bytes.empty() || bytes.back() != 0)
                fail(first + 1, "hex(1) string data must end with a zero byte");
            // Removes just the one terminator. Zero bytes before it belong to the string: 61,00,00
            // gives 'a' followed by one NUL.
            bytes.pop_back();
            return {name, Value::string(std::string(bytes.begin(), bytes.end()))};
        }
        if (data.empty()) fail("missing value data after '='");
        fail("unknown value type (expected \"text\", dword:, hex: or hex(1):)");
    }

    uint32_t dword(std::string_view digits) {
        digits = trimBlanks(digits);
        if (digits.empty()) fail("dword value without hex digits");
        uint32_t n = 0;
        // All digits are checked before the length, so a long text with a wrong character is
        // reported for that character. The second pass can then rely on valid digits: "1f" becomes
        // (1 << 4) | 15 = 31. At most 8 digits fit in the 32 bits.
        for (char c : digits) {
            int d = hexDigit(c);
            if (d < 0) fail("bad hex digit " + shown(c) + " in dword value");
        }
        if (digits.size() > 8) fail("dword value out of range (more than 8 hex digits)");
        for (char c : digits) n = (n << 4) | static_cast<uint32_t>(hexDigit(c));
        return n;
    }

    // Comma-separated bytes of one or two hex digits; a trailing '\' continues
    // the list on the next line. line_ ends on the last line used.
    std::vector<uint8_t> hexBytes(std::string_view segment) {
        // The state tells whether a byte is due, being read or complete. This separates "1 2"
        // (missing comma), "1,,2" (empty byte) and "123" (too many digits), which digit counting
        // alone could not do.
        enum class State { ExpectByte, InByte, AfterByte } state = State::ExpectByte;
        std::vector<uint8_t> bytes;
        unsigned byte = 0;
        int digits = 0;
        auto endByte = [&] {
            bytes.push_back(static_cast<uint8_t>(byte));
            byte = 0;
            digits = 0;
            state = State::AfterByte;
        };
        for (;;) {
            segment = trimBlanks(segment);
            bool continued = !segment.empty() && segment.back() == '\\';
            if (continued) segment.remove_suffix(1);
            for (char c : segment) {
                if (isBlank(c)) {
                    if (state == State::InByte) endByte();
                } else if (int d = hexDigit(c); d >= 0) {
                    if (state == State::AfterByte) fail("expected ',' between bytes");
                    if (digits == 2) fail("bad hex byte (more than 2 digits)");
                    byte = (byte << 4) | static_cast<unsigned>(d);
                    ++digits;
                    state = State::InByte;
                } else if (c == ',') {
                    if (state == State::ExpectByte) fail("empty byte in hex data");
                    if (state == State::InByte) endByte();
                    state = State::ExpectByte;
                } else {
                    fail("bad character " + shown(c) + " in hex data");
                }
            }
            // The end of a line ends a byte, so a byte's two digits cannot be split over a
            // continuation. The state carries over, and the comma may stand on either line.
            if (state == State::InByte) endByte();
            if (!continued) break;
            if (line_ + 1 >= lines_.size()) fail("line continuation at end of file");
            segment = lines_[++line_];
        }
        // ExpectByte with no bytes read is just empty data, which is valid for hex:. With bytes
        // read, it means that the list stopped after a comma.
        if (state == State::ExpectByte && !bytes.empty()) fail("trailing ',' in hex data");
        return bytes;
    }

    std::string file_;
    std::vector<std::string_view> lines_;
    std::size_t line_ = 0;  // index into lines_ (0-based)
};

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Writes the bytes after the given prefix, wrapping with a trailing backslash that hexBytes()
// follows. With size 0 the prefix is written alone, which reads back as an empty list.
void appendHexLines(std::string& out, std::string line, const uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::string indent = "  ";
    for (std::size_t i = 0; i < size; ++i) {
        std::string piece{kDigits[data[i] >> 4], kDigits[data[i] & 15]};
        if (i + 1 < size) piece += ',';
        // The extra 1 leaves room for the backslash. A continuation line takes 25 bytes with
        // commas: 2 + 75 = 77, or 78 with the backslash; another such piece would need 77 + 3 + 1
        // = 81. A long value name can exceed the width by itself, and its bytes then start on the
        // next line.
        if (line.size() + piece.size() + 1 > kLineWidth && line != indent) {
            out += line;
            out += "\\\n";
            line = indent;
        }
        line += piece;
    }
    out += line;
    out += '\n';
}

void writeValue(std::string& out, const std::string& name, const Value& value) {
    std::string line = name.empty() ? std::string("@") : quote(name);
    line += '=';
    switch (value.type) {
    case ValueType::String:
        // NUL, CR and LF cannot stand in a quoted text that is parsed by lines, so such strings
        // are written as bytes with a zero at the end. "a\nb" becomes hex(1):61,0a,62,00.
        if (value.text.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos) {
            out += line + quote(value.text) + '\n';
        } else {
            std::vector<uint8_t> bytes(value.text.begin(), value.text.end());
            bytes.push_back(0);
            appendHexLines(out, line + "hex(1):", bytes.data(), bytes.size());
        }
        break;
    case ValueType::Dword: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(value.dword));
        out += line + buf + '\n';
        break;
    }
    case ValueType::Binary:
        appendHexLines(out, line + "hex:", value.bytes.data(), value.bytes.size());
        break;
    }
}

void writeKey(std::string& out, const Key& key, const std::string& path, std::size_t depth) {
    // A hive has depth 0, so a path may have kMaxKeyDepth + 1 names, the same number splitPath()
    // accepts. Anything deeper could be written but not read back.
    if (depth > kMaxKeyDepth)
        throw RegistryError("cannot write key " + path + ": more than " +
                            std::to_string(kMaxKeyDepth) + " levels of keys");
    // The header is written even for a key without values, so that empty keys survive a round
    // trip.
    out += '[' + path + "]\n";
    for (const auto& [name, value] : key.values()) writeValue(out, name, value);
    out += '\n';
    for (const Key* sub : key.subkeys()) writeKey(out, *sub, path + '\\' + sub->name(), depth + 1);
}

}  // namespace

// Names are cut at each backslash and checked one at a time. A leading, trailing or doubled
// backslash yields an empty name, which checkKeyName refuses. On failure, names may still hold the
// parts accepted so far, so callers should use it only after true.
bool splitPath(std::string_view path, std::vector<std::string>& names, std::string& why) {
    names.clear();
    if (path.empty()) {
        why = "empty path";
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('\\', start);
        std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
        try {
            checkKeyName(name);
        } catch (const RegistryError& e) {
            why = e.what();
            return false;
        }
        // Tested before the name is added, so the hive plus kMaxKeyDepth levels below it are
        // accepted.
        if (names.size() > kMaxKeyDepth) {
            why = "more than " + std::to_string(kMaxKeyDepth) + " levels of keys";
            return false;
        }
        names.emplace_back(name);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // front() is valid on both levels here: the loop has added at least one name, and empty names
    // were refused.
    if (names.front().front() == '-') {
        why = "a hive name may not begin with '-'";
        return false;
    }
    return true;
}

std::vector<Section> parse(std::string_view content, const std::string& fileName) {
    return Parser(content, fileName).run();
}

// Sections take effect in order, so a later one overrides an earlier one, and a key deleted and
// then listed again starts empty.
void apply(Key& root, const std::vector<Section>& sections) {
    for (const Section& section : sections) {
        if (section.remove) {
            Key* parent = &root;
            // Walks to the parent without creating anything; if a key on the way is missing, there
            // is nothing to delete. For a path with one name the loop does not run, and the hive
            // is removed from the root.
            for (std::size_t i = 0; parent && i + 1 < section.path.size(); ++i)
                parent = parent->subkey(section.path[i]);
            if (parent) parent->removeSubkey(section.path.back());
            continue;
        }
        Key* key = &root;
        for (const std::string& name : section.path) key = &key->createSubkey(name);
        for (const auto& [name, value] : section.values) key->set(name, value);
    }
}

// The root has no name and so no section header of its own; its subkeys are the hives, and each
// starts a path.
std::string write(const Key& root) {
    // What a file cannot hold is refused loudly rather than dropped.
    if (!root.values().empty()) throw RegistryError("values on the root cannot be written (they belong in a key)");
    std::string out = std::string(kHeader) + "\n\n";
    for (const Key* hive : root.subkeys()) {
        if (hive->name().front() == '-')
            throw RegistryError("cannot write hive " + hive->name() + ": a hive name may not begin with '-'");
        writeKey(out, *hive, hive->name(), 0);
    }
    return out;
}

}  // namespace vx::reg::text
