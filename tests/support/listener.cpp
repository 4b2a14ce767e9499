/*
 * Finds out whether a given process holds a listening TCP socket by matching two views of /proc.
 * The socket tables give the inodes that listen on the port, and the links in the process's fd
 * folder show which sockets it has open. One inode found in both is enough.
 */
#include "tests/support/listener.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The inodes of the listening TCP sockets on `port`, from a /proc/net table.
void listeningInodes(const char* table, std::uint16_t port, std::set<std::string>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // The local field is hexadecimal "address:port": "0100007F:1F90" yields "1F90", which is
        // 8080.
        const std::size_t colon = local.rfind(':');
        const bool listening = state == "0A";
        if (listening && colon != std::string::npos &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            inodes.insert(inode);
    }
}

} // namespace

bool listensOn(pid_t pid, std::uint16_t port) {
    std::set<std::string> inodes;
    listeningInodes("/proc/net/tcp", port, inodes);
    listeningInodes("/proc/net/tcp6", port, inodes);
    if (inodes.empty())
        return false;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // A link reads "socket:[12345]". Eight characters precede the inode and one bracket
        // follows, so a size of 14 gives substr(8, 5), "12345".
        if (target.rfind("socket:[", 0) == 0 &&
            inodes.count(target.substr(8, target.size() - 9)) != 0)
            return true;
    }
    return false;
}
