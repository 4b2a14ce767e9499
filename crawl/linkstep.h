// The link step: which stored items are read for references, with which
// reader, and which of the references the job queues. The reading is done by
// the thread that fetched the item, as soon as it has it; the selection at
// the item's turn, by what the job holds then.
#pragma once

#include <cstdint>
#include <string_view>

struct ItemLinks;
struct Job;
struct ReplyInfo;
struct Settings;
struct UrlNode;

// Whether the item of `reply` (a 200, or a copy stored before, served with
// `contentType`) is an HTML page or a style sheet.
void noteItemForm(ItemLinks& links, const ReplyInfo& reply, std::string_view contentType);
// After a 200 (the item just stored) or a 304 (the copy stored before):
// notes the item's form, and reads an HTML page, and with requisites a style
// sheet too, for the references its turn selects from. The default scanner
// reads unless requisites are on; then the browser's reader does, and every
// page is read for its requisites whatever its depth and the link options.
// `logMask`: the levels the job's log takes. Touches nothing of the job.
void readItemLinks(const Settings& settings, const UrlNode& node, const ReplyInfo& reply,
                   std::uint32_t logMask, ItemLinks& links);
// The item's turn, the item being the job's current one: logs the scan of
// the references read, and queues those the job wants now.
void selectItemLinks(Job* job, const ItemLinks& links);
