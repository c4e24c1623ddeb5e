// The end of a print request: the built pages go to the printer, and the answer says what was
// printed (200) or why nothing was (400 for a page list that selects no page, 502 when the
// printer could not take the job). Each print goes to the log view, the server log and the
// access line.
#pragma once

#include "engine/PreparedPages.h"
#include "server/ReportJob.h"
#include "server/ServerLog.h"

namespace ostrel::server {

ReportAnswer printPages(const engine::PreparedReport& pages, const ReportJob& job, ServerLog& log);

}  // namespace ostrel::server
