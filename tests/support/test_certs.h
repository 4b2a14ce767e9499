// The TLS material of the tests (tests/support/make_test_certs.sh), made once
// per test run in a temporary directory that goes with the process.
#pragma once

#include <string>

#include "tests/support/nginx_server.h"

// The directory with ca.pem and the servers' PEM files; empty when openssl failed.
const std::string& testCertDir();
// Every server of the material on one port, "localhost" (127.0.0.1, ::1) first.
NginxTls testTlsSites();
