#pragma once

#include "tools/marvex-sim/SiteRouter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>

namespace marvex::sim {

// The simulator's two loopback listeners: the site port, closed while the site refuses
// connections, and the admin port, always open so the site can be brought back.
class SiteServer {
public:
    SiteServer(boost::asio::io_context &io, SiteState &state, std::uint16_t sitePort,
               std::uint16_t adminPort);

    // Starts accepting, after the caller has announced the ports.
    void start();

    std::uint16_t sitePort() const { return sitePort_; }
    std::uint16_t adminPort() const { return adminPort_; }

    // Called by a connection for every request it has read.
    Reply handle(const Request &request, bool onSitePort, bool loopbackPeer);

private:
    using tcp = boost::asio::ip::tcp;

    void accept(tcp::acceptor &acceptor, bool onSitePort);
    void followMode();

    SiteState &state_;
    tcp::acceptor site_;
    tcp::acceptor admin_;
    std::uint16_t sitePort_;
    std::uint16_t adminPort_;
    std::unique_ptr<SiteRouter> router_;
};

}  // namespace marvex::sim
