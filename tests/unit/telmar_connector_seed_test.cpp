// The seed of a mixed-mode controller, filled into a data area as the connector fuzz target fills
// it: its buffers decode as they were built, so the seed reaches the per-connector paths the target
// means to explore.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../../fuzz/fuzz_data_area.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"

namespace telmar_connector_seed_test {

namespace {

TEST(ConnectorSeed, MixedCapableDecodesAsBuilt) {
    // From the source tree, not from __FILE__: a compiler cache may have made that relative.
    const auto path = std::filesystem::path(QUORVEL_GOLDEN_DIR) / ".." / ".." / "fuzz" / "corpus" /
                      "connector_modes" / "mixed_capable";
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << path;
    const ClearedRunArea c;
    FuzzInput in{bytes.data(), bytes.size()};
    FillConnectorArea(c, in);
    PCDA cda = c;
    EXPECT_EQ(VK_GetControllerModeInfo(cda),
              kControllerModeSupportsMixedMode | kControllerModeCurrentMixed | kControllerModePendingMixed);
    CONTROLLER_CONNECTOR_INFO info;
    ASSERT_TRUE(VK_GetControllerConnectorInfo(cda, 2, &info));
    EXPECT_EQ(info.is_external_connector, kTrue);
    EXPECT_EQ(info.current_connector_mode, kConnectorModeMixed);
    CONNECTOR_DISCOVERY_CONFIGURATION config{};
    EXPECT_EQ(VK_GetConnectorActiveDiscoveryConfiguration(cda, 0, &config), 0);
    EXPECT_EQ(config.discovery_protocol, 7);
    EXPECT_EQ(config.target_count, 4);
}

} // namespace

} // namespace telmar_connector_seed_test
