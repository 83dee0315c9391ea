// The REGEDIT4 text form of the registry store: reading a file's text into
// import sections (checked line by line) and writing a key tree as text.
// Used by Store; the format is described in registry_store.h.
#pragma once

#include "platform/registry/registry_store.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::reg::text {

// Split a backslash-separated key path into its names and check them (names,
// depth, the hive not beginning with '-'). On failure returns false and says
// why.
bool splitPath(std::string_view path, std::vector<std::string>& names, std::string& why);

// One [KEY] or [-KEY] section of a file.
struct Section {
    std::vector<std::string> path;
    bool remove = false;
    std::vector<std::pair<std::string, Value>> values;
};

// Parse a whole file's text. Throws RegistryError "fileName:LINE: what"
// for the first thing that is wrong.
std::vector<Section> parse(std::string_view content, const std::string& fileName);

// Apply parsed sections to a tree whose subkeys are the hives.
void apply(Key& root, const std::vector<Section>& sections);

// The REGEDIT4 text of a tree whose subkeys are the hives.
std::string write(const Key& root);

}  // namespace vx::reg::text
