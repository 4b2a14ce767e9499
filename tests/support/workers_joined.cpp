// Every test program joins the job workers its tests started before it ends,
// as the program does: a worker left unjoined is a thread leak to the
// thread sanitizer.
#include <gtest/gtest.h>

#include <chrono>

#include "crawl/job.h"

namespace {

class WorkersJoined : public ::testing::Environment {
  public:
    void TearDown() override {
        EXPECT_TRUE(joinWorkers(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    }
};

::testing::Environment* const workersJoined =
    ::testing::AddGlobalTestEnvironment(new WorkersJoined());

} // namespace
