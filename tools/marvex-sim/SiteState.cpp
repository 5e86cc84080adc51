/*
 * Holds the configuration, the session ids and the one outstanding release token of a simulated
 * user, and the rules by which they change. The right credentials give a session unless the busy
 * mark is set; then the way on is issueReleaseToken followed by release, which clears the mark and
 * hands out a session. Admin changes go through apply, which works on a copy and replaces the
 * configuration only when every key was accepted.
 */
#include "tools/marvex-sim/SiteState.h"

#include <array>
#include <charconv>

namespace marvex::sim {

namespace {

// Parsing and naming share this table, so a name printed by siteModeName can be given back to
// parseSiteMode.
constexpr std::array kModeNames{std::pair{SiteMode::Up, std::string_view("up")},
                                std::pair{SiteMode::Refuse, std::string_view("refuse")},
                                std::pair{SiteMode::Error500, std::string_view("500")},
                                std::pair{SiteMode::Hang, std::string_view("hang")}};

// The whole text must be a decimal number from 0 to 999999. "12" gives 12; an empty text, "12a",
// "+5" and "-1" give nullopt.
std::optional<int> parseCount(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 999999) {
        return std::nullopt;
    }
    return value;
}

// Matches these exact lower-case spellings. nullopt is distinct from false, so apply can refuse
// "yes" instead of reading it as off.
std::optional<bool> parseFlag(std::string_view text)
{
    if (text == "1" || text == "true" || text == "on") {
        return true;
    }
    if (text == "0" || text == "false" || text == "off") {
        return false;
    }
    return std::nullopt;
}

bool isDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<SiteMode> parseSiteMode(std::string_view name)
{
    for (const auto &[mode, text] : kModeNames) {
        if (text == name) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string_view siteModeName(SiteMode mode)
{
    for (const auto &[m, text] : kModeNames) {
        if (m == mode) {
            return text;
        }
    }
    return "?";
}

SiteState::SiteState(SiteConfig config) : config_(std::move(config)) {}

SignInOutcome SiteState::signIn(std::string_view user, std::string_view password,
                                std::string &sessionId)
{
    if (user != config_.user || password != config_.password) {
        return SignInOutcome::WrongCredentials;
    }
    // Checked after the credentials, so a wrong password is reported as such even while the user
    // is busy.
    if (config_.busy) {
        sessionId = randomHex(16);  // a session that is not signed in
        return SignInOutcome::Busy;
    }
    sessionId = newSession();
    return SignInOutcome::SignedIn;
}

bool SiteState::isSignedIn(std::string_view sessionId) const
{
    // The set's transparent comparator allows the lookup without building a std::string.
    return sessions_.find(sessionId) != sessions_.end();
}

std::string SiteState::issueReleaseToken()
{
    // Overwrites the previous token, so only the form issued last can still be released.
    releaseToken_ = "CfDJ8" + randomHex(24);
    return releaseToken_;
}

std::optional<std::string> SiteState::release(std::string_view userId, std::string_view token)
{
    // Without the empty check, an empty token would match when none is outstanding.
    if (releaseToken_.empty() || token != releaseToken_ || userId != config_.userId) {
        return std::nullopt;
    }
    // The token works once. The busy mark goes with it, so later sign-ins succeed directly.
    releaseToken_.clear();
    config_.busy = false;
    return newSession();
}

// All or nothing: "count=5&mode=x" returns "bad mode" and leaves the count as it was. When a key
// is repeated, the last value stands.
std::string SiteState::apply(const Params &params)
{
    SiteConfig next = config_;
    for (const auto &[key, value] : params) {
        if (key == "count") {
            const auto count = parseCount(value);
            if (!count) {
                return "bad count";
            }
            next.count = *count;
        } else if (key == "busy") {
            const auto busy = parseFlag(value);
            if (!busy) {
                return "bad busy";
            }
            next.busy = *busy;
        } else if (key == "mode") {
            const auto mode = parseSiteMode(value);
            if (!mode) {
                return "bad mode";
            }
            next.mode = *mode;
        } else if (key == "userid") {
            if (!isDigits(value)) {
                return "bad userid";
            }
            next.userId = value;
        } else if (key == "user") {
            next.user = value;
        } else if (key == "password") {
            next.password = value;
        } else {
            return "unknown key " + key;
        }
    }
    // Another workstation taking the session, or new credentials, end the sessions handed out.
    if ((next.busy && !config_.busy) || next.user != config_.user
        || next.password != config_.password) {
        // Sign-in adds no session while busy, so the set stays empty until the mark is cleared.
        sessions_.clear();
    }
    config_ = std::move(next);
    return {};
}

std::string SiteState::describe() const
{
    // The password is left out. The user name may hold any text and is escaped, while apply lets
    // only digits into the user id.
    return "state count=" + std::to_string(config_.count) + " busy=" + (config_.busy ? "1" : "0")
           + " mode=" + std::string(siteModeName(config_.mode)) + " user=" + oneLine(config_.user)
           + " userid=" + config_.userId;
}

std::string SiteState::newSession()
{
    auto id = randomHex(16);
    sessions_.insert(id);
    return id;
}

}  // namespace marvex::sim
