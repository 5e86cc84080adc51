#pragma once

#include "tools/marvex-sim/SiteState.h"

#include <string>
#include <string_view>

// The HTML the simulated Marvex server shows, in UTF-8.
namespace marvex::sim::pages {

std::string login(std::string_view message);
std::string busy(const SiteConfig &config);
std::string mailbox(const SiteConfig &config);
std::string terminate(const SiteConfig &config, std::string_view token);
std::string error(int status, std::string_view reason);
std::string admin(const SiteConfig &config, std::string_view sitePort);

}  // namespace marvex::sim::pages
