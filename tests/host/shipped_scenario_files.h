// The scenario files that ship with the project: the launcher's built-in host and every file of
// sim/scenarios, by their paths in the repository. The tests that hold each one to what it should
// be walk this list, so a new file cannot slip past them.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace shipped {

// Repository path -> path on disk, under the source tree `source`.
inline std::map<std::string, std::string> ScenarioFiles(const std::string& source) {
    std::map<std::string, std::string> found = {{"demo/scenario.json", source + "/demo/scenario.json"}};
    for (const auto& entry : std::filesystem::directory_iterator(source + "/sim/scenarios")) {
        if (entry.path().extension() == ".json") {
            found["sim/scenarios/" + entry.path().filename().string()] = entry.path().string();
        }
    }
    return found;
}

} // namespace shipped
