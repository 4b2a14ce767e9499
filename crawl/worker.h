// The worker's body: a job's list, item after item (or fetched ahead over
// persistent connections), then conversion of the stored pages and the end.
#pragma once

struct Job;

// Runs the job to its end on the calling thread, then releases it; its
// events' jobDone is its last call.
void jobThread(Job* job);
// The per-URL loop: until the list is done or Stop comes.
void processUrls(Job* job);
