#pragma once

#include "tools/simkit/WireText.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace marvex::sim {

// How the site answers: normally, not at all (connections refused), with 500, or by keeping
// every request waiting.
enum class SiteMode { Up, Refuse, Error500, Hang };

std::optional<SiteMode> parseSiteMode(std::string_view name);
std::string_view siteModeName(SiteMode mode);

struct SiteConfig {
    std::string user = "demo";
    std::string password = "demo";
    std::string userId = "1234";
    int count = 0;
    bool busy = false;
    SiteMode mode = SiteMode::Up;
};

enum class SignInOutcome { WrongCredentials, Busy, SignedIn };

// The server side of one Marvex user: credentials, the sessions handed out, the "busy" mark that
// stands for a session open on another workstation, and the token of the release form.
class SiteState {
public:
    explicit SiteState(SiteConfig config);

    const SiteConfig &config() const { return config_; }

    // SignedIn hands out a new session; every outcome other than WrongCredentials needs a cookie
    // value too (a pending session for Busy), returned in sessionId.
    SignInOutcome signIn(std::string_view user, std::string_view password, std::string &sessionId);
    bool isSignedIn(std::string_view sessionId) const;

    std::string issueReleaseToken();
    // The release form's user id and the token its cookie carried; a new session when both match.
    std::optional<std::string> release(std::string_view userId, std::string_view token);

    // Admin change: only the keys present are applied. Returns an error text, empty on success.
    std::string apply(const Params &params);
    std::string describe() const;

private:
    std::string newSession();

    SiteConfig config_;
    std::set<std::string, std::less<>> sessions_;
    std::string releaseToken_;
};

}  // namespace marvex::sim
