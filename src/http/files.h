#pragma once
// Static file serving over a folder on disk or an in-memory file set: byte
// ranges, conditional requests by modification time, content types by
// extension (else by the first bytes), index.html, a plain HTML listing for
// folders without one, and 404 "404 page not found" for anything missing or
// outside the root.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/timefmt.h"
#include "http/file_system.h"
#include "http/handler.h"

namespace brl::http {

// A handler serving the tree, using Request::path as the name below the root
// (wrap it in StripPrefix for a mount point).
Handler FileServer(std::shared_ptr<FileSystem> fs);

// Serves one file or folder of the tree by name (already a clean relative
// path), with the same rules as FileServer but without its redirects.
void ServeFile(ResponseWriter& w, Request& r, const FileSystem& fs, std::string_view name);

// Serves content with ranges and conditional requests; content type from the
// name's extension when not set, else from the first bytes.
void ServeContent(ResponseWriter& w, Request& r, std::string_view name, std::optional<FileTime> mtime, uint64_t size,
                  OpenFile& content);

// The answer the file servers give for a failed Stat or Open: 404 for kind
// NotFound, 403 for Forbidden, else 500.
void ServeError(ResponseWriter& w, const brl::Error& e);

// "image/png" for ".png" (case-insensitive); "" when unknown.
std::string TypeByExtension(std::string_view ext);

// The type of an image extension ("image/png" for ".png"); "" for every other
// extension, SVG too (an image that runs script).
std::string ImageTypeByExtension(std::string_view ext);

// For routes serving files that came from outside (uploads, imports): the
// type is the image type of the name's extension, else
// "application/octet-stream", never sniffed; and "Content-Security-Policy:
// sandbox" keeps a page the browser renders anyway away from our origin.
Handler UntrustedFiles(Handler next);

// "Mon, 02 Jan 2006 15:04:05 GMT" and back (also the two older forms).
using timefmt::FormatHTTPDate;  // in the one time module
using timefmt::ParseHTTPDate;

}  // namespace brl::http
