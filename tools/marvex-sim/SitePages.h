#pragma once

#include "tools/marvex-sim/SiteState.h"

#include <string>
#include <string_view>

// The HTML the simulated Marvex server shows, in UTF-8.
namespace marvex::sim::pages {

std::string Login(std::string_view message);
std::string Busy(const SiteConfig &config);
std::string Mailbox(const SiteConfig &config);
std::string Terminate(const SiteConfig &config, std::string_view token);
std::string Error(int status, std::string_view reason);
std::string Admin(const SiteConfig &config, std::string_view sitePort);

}  // namespace marvex::sim::pages
