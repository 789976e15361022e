#pragma once
// The record of the system pages and their handlers, one file each.
#include <atomic>
#include <memory>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::system {

struct SystemPages {
  std::shared_ptr<const server::Templates> t;
  server::Deps d;
  // Two relaunches would leave two programs on one database.
  std::shared_ptr<std::atomic<bool>> updating = std::make_shared<std::atomic<bool>>(false);
};

using W = http::ResponseWriter;
using R = http::Request;

// GET "/logs".
void LogsPage(const SystemPages& s, W& w, R& r);
// GET "/logs/download": the whole file as an attachment.
void DownloadLogs(const SystemPages& s, W& w, R& r);
// GET "/whatsnew": the built-in changelog.
void WhatsNewPage(const SystemPages& s, W& w, R& r);
// GET "/troubleshooting".
void TroubleshootingPage(const SystemPages& s, W& w, R& r);
// POST "/update-app": downloads and applies the release the update status
// offers. Answers 200 with a toast when there is nothing to update or the
// update failed; a successful update ends the process inside the call. One
// update runs at a time: a second request meanwhile fails at once.
void UpdateApp(const SystemPages& s, W& w, R& r);

}  // namespace brl::system
