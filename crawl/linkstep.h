// The link step of the worker loop: which stored items are read for
// references, and with which reader.
#pragma once

struct Job;
struct ReplyInfo;

// After a 200 (the item just stored) or a 304 (the copy stored before):
// reads an HTML page, and with requisites on a style sheet too, and queues
// the references the job wants into its list. The default scanner reads
// unless requisites are on; then the browser's reader does, and every page is
// read for its requisites whatever its depth and the link options.
void scanStoredItem(Job* job, const ReplyInfo& reply);
