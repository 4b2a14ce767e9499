/*
 * Runs the certificate script once into a temporary directory, which is removed at exit, and turns
 * the files made there into the list of TLS sites for nginx.
 */
#include "tests/support/test_certs.h"

#include <cstdlib>

#include "tests/support/files.h"

namespace {

struct CertDir {
    CertDir() {
        path = makeTempDir("quill-certs-");
        const std::string command = std::string("sh '") + QUILL_SOURCE_DIR +
                                    "/tests/support/make_test_certs.sh' '" + path + "'";
        // An empty path stands for either failure; it is tested first, so the script never runs
        // without a directory.
        if (path.empty() || std::system(command.c_str()) != 0)
            path.clear();
    }
    ~CertDir() {
        if (!path.empty())
            removeTree(path);
    }
    std::string path;
};

} // namespace

const std::string& testCertDir() {
    // Built on the first call, even when threads race for it, and destroyed at normal exit.
    static const CertDir dir;
    return dir.path;
}

NginxTls testTlsSites() {
    const std::string& dir = testCertDir();
    NginxTls tls;
    // nginx before 1.23.4 leaves TLS 1.3 out unless told.
    tls.protocols = "TLSv1.2 TLSv1.3";
    for (const char* name : {"good", "expired", "future", "selfsigned", "stranger"}) {
        const std::string file = dir + "/" + name;
        // `good` answers to localhost; `expired` becomes expired.test, with expired.pem and
        // expired.key.
        const std::string serverName =
            std::string(name) == "good" ? "localhost" : std::string(name) + ".test";
        tls.sites.push_back({serverName, file + ".pem", file + ".key"});
    }
    return tls;
}
