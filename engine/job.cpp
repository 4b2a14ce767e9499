#include "engine/job.h"

Job* startJob(const Settings&, const std::string&, HWND) {
    return nullptr;
}
int stopJob(Job*) {
    return 0;
}
int skipItem(Job*) {
    return 0;
}
void sendStatus(Job*) {}
void jobThread(Job*) {}
void processUrls(Job*) {}
