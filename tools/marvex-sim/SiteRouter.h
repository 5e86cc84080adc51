#pragma once

#include "tools/marvex-sim/SiteState.h"

#include <boost/beast/http.hpp>

#include <string>

namespace marvex::sim {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

struct Reply {
    enum class Kind { Answer, Hang, Close };
    Kind kind = Kind::Answer;
    Response response;
};

// Turns one request into the answer of the simulated Marvex site or of its admin page.
class SiteRouter {
public:
    SiteRouter(SiteState &state, std::string sitePort);

    // onSitePort: the request came to the site's port, not to the admin port.
    Reply route(const Request &request, bool onSitePort, bool loopbackPeer);

private:
    Reply site(const Request &request, std::string_view path, std::string_view query);
    Reply signIn(const Request &request);
    Reply terminatePage(const Request &request);
    Reply release(const Request &request);
    Reply mailbox(const Request &request);
    Reply admin(const Request &request, std::string_view path, std::string_view query);
    Reply applyChange(const Request &request, std::string_view form, Reply done);

    SiteState &state_;
    std::string sitePort_;
};

}  // namespace marvex::sim
