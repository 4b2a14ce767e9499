// Whether a peer the tests started is the one listening on its port: a free
// port chosen before the peer binds it can be taken by another test's server
// meanwhile, and a connect alone would then reach the wrong server.
#pragma once

#include <cstdint>
#include <sys/types.h>

bool listensOn(pid_t pid, std::uint16_t port);
