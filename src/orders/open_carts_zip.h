#pragma once
// The open carts' photos as one ZIP of web-sized JPEGs, one folder per cart,
// streamed to the writer as the entries are produced.
#include <functional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "models/event.h"
#include "models/order.h"

namespace brl::orders {

// Receives the archive's bytes in order; an error ends the export.
using ZipSink = std::function<Status(std::string_view)>;

// Per-photo problems are skipped with a warning; the error is the archive's
// own (a failed write to the sink, or closing). workers 0 is one per processor the process may use.
Status BuildOpenCartsZip(const ZipSink& out, const std::vector<models::OrderData>& carts, const models::Event& event,
                         int maxDim, size_t workers = 0);

// "remarketing-export-YYYY-MM-DD.zip" for the local date of t.
std::string OpenCartsZipName(std::time_t t);

}  // namespace brl::orders
