/*
 * Pins the JSON text that StatusJSONText makes of a GlobalSystemStatus. Two tests compare the
 * whole text, so a change in key order, spacing or escaping fails them. The others search for a
 * fragment whose neighbouring characters matter, which fixes where a key stands or that it is
 * absent.
 */
#include <gtest/gtest.h>

#include "models/status.h"

namespace brl::models {
namespace {

TEST(GlobalSystemStatus, EmptyStatusLeavesListKeysOut) {
  // Numbers, flags and strings are written even when zero, false or empty; only the file lists
  // drop their keys.
  GlobalSystemStatus s;
  EXPECT_EQ(StatusJSONText(s),
            R"({"isMonitoring":false,"monitorPath":"","totalQueued":0,"completed":0,"progress":0,)"
            R"("batchActive":false,"succeededCount":0,"duplicateCount":0,"errorCount":0,"engineStatus":"",)"
            R"("activeOrders":0,"openCarts":0,"favourites":0,"diskFull":false})");
}

TEST(GlobalSystemStatus, FullStatusInFieldOrder) {
  GlobalSystemStatus s;
  s.IsMonitoring = true;
  s.MonitorPath = "C:/x/<cards>";
  s.TotalQueued = 3;
  s.Completed = 1;
  s.Progress = 33;
  s.BatchActive = true;
  s.SucceededCount = 1;
  s.ErrorCount = 1;
  // The fourth member, the reason, is left out here and so stays empty, and no "reason" key is
  // expected.
  s.RecentFiles = {{"a.jpg", "s/a.jpg", "completed"}};
  s.ErrorFiles = {{"b.jpg", "s/b.jpg", "error"}};
  s.EngineStatus = "Processing";
  s.ActiveOrders = 2;
  s.OpenCarts = 4;
  s.Favourites = 5;
  s.DiskFull = true;
  EXPECT_EQ(StatusJSONText(s),
            R"({"isMonitoring":true,"monitorPath":"C:/x/\u003ccards\u003e","totalQueued":3,"completed":1,)"
            R"("progress":33,"batchActive":true,"succeededCount":1,"duplicateCount":0,"errorCount":1,)"
            R"("recentFiles":[{"name":"a.jpg","relPath":"s/a.jpg","status":"completed"}],)"
            R"("errorFiles":[{"name":"b.jpg","relPath":"s/b.jpg","status":"error"}],)"
            R"("engineStatus":"Processing","activeOrders":2,"openCarts":4,"favourites":5,"diskFull":true})");
  // A file list, were anyone to fill it, sits after "batchActive".
  s.Files = {{"c.jpg", "c.jpg", "pending"}};
  std::string text = StatusJSONText(s);
  // The fragment spans both keys, so it matches only when "files" follows "batchActive" directly.
  EXPECT_NE(text.find(R"("batchActive":true,"files":[{"name":"c.jpg")"), std::string::npos) << text;
}

TEST(GlobalSystemStatus, AFailedFileCarriesItsReason) {
  GlobalSystemStatus s;
  s.ErrorCount = 1;
  s.ErrorFiles = {{"b.jpg", "s/b.jpg", "error", "failed to write temp file: No space left on device"}};
  s.RecentFiles = {{"a.jpg", "s/a.jpg", "completed", ""}};
  std::string text = StatusJSONText(s);
  EXPECT_NE(text.find(R"("errorFiles":[{"name":"b.jpg","relPath":"s/b.jpg","status":"error",)"
                      R"("reason":"failed to write temp file: No space left on device"}])"),
            std::string::npos)
      << text;
  // The closing brace right after the status means that even an empty "reason" key would break the
  // match.
  EXPECT_NE(text.find(R"("recentFiles":[{"name":"a.jpg","relPath":"s/a.jpg","status":"completed"}])"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace brl::models
