#include "tests/support/scripted_server.h"

ScriptedServer::~ScriptedServer() {
    stop();
}

int ScriptedServer::start() {
    return 1;
}

void ScriptedServer::stop() {}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedServer::add(const ScriptedConnection& connection) {
    std::lock_guard lock(mutex_);
    script_.push_back(connection);
}

void ScriptedServer::addReply(const std::string& reply) {
    ScriptedConnection connection;
    connection.reply = reply;
    add(connection);
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedServer::waitForConnections(std::size_t, int) const {
    return false;
}

bool ScriptedServer::waitForRequests(std::size_t, int) const {
    return false;
}

std::size_t ScriptedServer::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void ScriptedServer::serve() {}

void ScriptedServer::play(int, const ScriptedConnection&) {}

bool ScriptedServer::waitReadable(int) const {
    return false;
}
