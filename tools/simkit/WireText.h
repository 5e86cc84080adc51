#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small text helpers that both simulators share: decoding what a client sends, and the one-line
// records they print for whoever watches their standard output.
namespace marvex::sim {

using Params = std::vector<std::pair<std::string, std::string>>;

// An application/x-www-form-urlencoded text (a query or a form body), in order, decoded to bytes.
Params decodeForm(std::string_view encoded);
// The last value given for name; empty when there is none.
std::string paramValue(const Params &params, std::string_view name);
bool hasParam(const Params &params, std::string_view name);

// The name=value pairs of a Cookie request header, in order.
Params parseCookieHeader(std::string_view header);

std::string randomHex(int bytes);

// Line breaks and backslashes escaped, so that one record stays one line.
std::string oneLine(std::string_view text);
void printLine(std::string_view line);

}  // namespace marvex::sim
