// A job's part in the WARC files of its run (-G): the run opens the series a
// path names at the first job that names it and keeps it, and its lock, until
// it ends; every exchange of the job's fetches, robots.txt included, is
// recorded there. Files that cannot be had or written are named once, and
// the job goes on without them, counted as failed.
#pragma once

#include "engine/wirecapture.h"

struct Job;

// Before the job's first item.
void warcJobStart(Job* job);
// What a fetch record of the job is told its exchanges through; none without
// WARC files.
WireRecorder jobWireRecorder(Job* job);
// At the end of the run, once no job is left: finishes every series.
void closeRunWarcs();
