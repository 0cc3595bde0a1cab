// SIOCETHTOOL on a datagram socket: the stable ioctl, which every kernel the stations run
// answers and which needs no library (the netlink family would want libmnl for the same).
#include "platform/ethtool_calls.h"

#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

class Socket {
public:
    Socket() = default;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // The socket, opened the first time; -1 when none can be had.
    int Get() {
        if (fd_ < 0) fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return fd_;
    }

private:
    int fd_ = -1;
};

class SocketEthtoolCalls final : public EthtoolCalls {
public:
    int Call(const std::string& interface, void* command, std::size_t) override {
        if (interface.empty() || interface.size() >= IFNAMSIZ) return ENODEV;
        const int fd = socket_.Get();
        if (fd < 0) return errno;
        ifreq request{};
        std::memcpy(request.ifr_name, interface.data(), interface.size());
        request.ifr_data = static_cast<char*>(command);
        return ::ioctl(fd, SIOCETHTOOL, &request) == 0 ? 0 : errno;
    }

private:
    Socket socket_;
};

}  // namespace

std::unique_ptr<EthtoolCalls> MakeSocketEthtoolCalls() { return std::make_unique<SocketEthtoolCalls>(); }
