#pragma once

// A listening socket on 127.0.0.1 that plays the UI server by hand: the tests decide what it answers, when,
// and whether it reads at all. The accepted link is driven like the UI server tests' client sockets.

#include "testsupport/UiServerTestSupport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <thread>

namespace QLN::UI::ClientTest
{

class FakeServer
{
  public:
    /** receiveBuffer > 0 shrinks the accepted links' receive buffer. */
    explicit FakeServer(int receiveBuffer = 0)
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        ::listen(listenFd, 8);
    }
    ~FakeServer() { ::close(listenFd); }

    /** Accepts the next link (waits at most 5 s). */
    bool accept()
    {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        // A client socket object that never connected, given the accepted link instead.
        link = std::make_unique<UiTest::Client>(0);
        link->close();
        link->fd = fd;
        link->setTimeout(5000);
        return true;
    }

    /** On a thread of its own: accepts a link, reads its registration request and accepts it with index. */
    std::thread acceptRegistration(int index)
    {
        return std::thread(
            [this, index]
            {
                ASSERT_TRUE(accept());
                ASSERT_TRUE(link->receiveHeader());
                link->send(UiTest::rawAccepted(index));
            });
    }

    std::uint16_t port = 0;
    int listenFd = -1;
    std::unique_ptr<UiTest::Client> link;
};

} // namespace QLN::UI::ClientTest
