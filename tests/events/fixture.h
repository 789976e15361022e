/*
 * Builds the one known state that closes and pages are checked against, and holds the exact
 * snapshot text that a close must store for it. SeedFixture puts the pieces together: AddEvent
 * makes the event row, WritePhoto the files, and Item and AddOrder the orders that name those
 * files. The paid order and the photos there decide the figures, so kFixtureSnapshot must change
 * along with them.
 */
#pragma once
// The events tests' data: orders, prefixes and photos written for real into a
// migrated database and an imported-images folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/timefmt.h"
#include "db/database.h"
#include "imaging/make_images.h"
#include "models/order.h"
#include "support/status_matchers.h"

namespace brl::testing {

// What the fixture's close stores, byte for byte.
inline constexpr std::string_view kFixtureSnapshot =
    R"({"stats":{"total_sales":12.5,"order_count":1,"aov":12.5,"currency":"$"},)"
    R"("top_photographers":[{"label":"Ellie","value":1,"color":"#2a78d6"}],)"
    R"("popular_products":[{"label":"8x6","value":1,"color":"#2a78d6"}],)"
    R"("payment_methods":[{"label":"Cash","value":1,"color":"#2a78d6"}],"import_trend":null,)"
    R"("hourly_breakdown":[{"hour":23,"order_count":1,"revenue":12.5}],)"
    R"("photographer_stats":[{"photographer_name":"Ellie","photos_taken":1,"photos_sold":1,"orders_count":1,"revenue":12.5},)"
    R"({"photographer_name":"Unassigned","photos_taken":1,"photos_sold":0,"orders_count":0,"revenue":0}],)"
    R"("avg_items_per_order":1,"total_images_imported":0})";

inline void Must(const db::DB& db, const std::string& sql, const db::Args& args = {}) {
  auto r = db->Exec(sql, args);
  BRL_ASSERT_OK(r) << sql;
}

// A small real JPEG at root/rel (folders made as needed).
inline void WritePhoto(const std::string& root, const std::string& rel) {
  auto path = std::filesystem::path(root) / rel;
  std::filesystem::create_directories(path.parent_path());
  auto bytes = testimg::JPEG(8, 6, testimg::Solid(200, 40, 40));
  // The temporary stream closes at the end of this statement, so the whole photo is on disk before
  // the caller goes on.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline void AddEvent(const db::DB& db, int64_t id, const std::string& name, bool active,
                     const std::string& imagesLocation = "", const std::string& openDate = "") {
  Must(db,
       "INSERT INTO events (id, event_name, event_location, images_location, orders_location, event_open_date, "
       "is_active, total_sales) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
       {id, name, "Hall " + name, imagesLocation, "",
        openDate.empty() ? timefmt::FormatStored(timefmt::Time::Now()) : openDate, active});
}

inline models::OrderItem Item(std::string alt, std::string size, double price, std::string src = "") {
  models::OrderItem it;
  it.ImgName = std::move(alt);
  it.Size = std::move(size);
  it.Price = price;
  // Reads it.ImgName, not alt, which was moved from above. Item("bob_1.jpg", "8x6", 4) therefore
  // gets "bob_1.jpg" as its Src too.
  it.Src = src.empty() ? it.ImgName : std::move(src);
  return it;
}

// The defaults make a paid, processed cash order of event 1, so a test names just what differs.
// Designated initialisers must follow the order of these fields.
struct OrderRow {
  int64_t eventID = 1;
  std::string number;
  std::string price = "0.00";
  int64_t state = models::StatusProcessed;
  int64_t paid = 1;
  std::string method = "cash";
  std::string completed;  // stored text; empty is NULL
  int64_t excluded = 0;
  std::vector<models::OrderItem> items;
};

inline void AddOrder(const db::DB& db, const OrderRow& o) {
  auto details = models::EncodeOrderItems(o.items);
  BRL_ASSERT_OK(details);
  db::Value completed = o.completed.empty() ? db::Value(nullptr) : db::Value(o.completed);
  // Mind the names: the field completed goes to time_order_completed, while the column completed
  // takes state. The arguments must stay in the order of the columns.
  Must(db,
       "INSERT INTO order_data (event_id, name, number, order_price, time_order_placed, time_order_completed, "
       "completed, order_paid, order_details, payment_method, excluded_from_report) "
       "VALUES (?, 'Guest', ?, ?, CURRENT_TIMESTAMP, ?, ?, ?, ?, ?, ?)",
       {o.eventID, o.number, o.price, completed, o.state, o.paid, *details, o.method, o.excluded});
}

// Event 1 active ("$"), elli -> Ellie, two photos in "Session A", one paid
// cash order of one 8x6 print, an open cart and a favourite.
inline void SeedFixture(const db::DB& db, const std::string& imagesRoot, const std::string& imagesLocation = "") {
  Must(db, "UPDATE settings SET currency_symbol = '$'");
  AddEvent(db, 1, "Spring Gala", true, imagesLocation);
  Must(db, "INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES (1, 'elli', 'Ellie')");
  WritePhoto(imagesRoot, "Session A/ELLI_001.jpg");
  // No prefix fits this name, so the snapshot counts the photo under "Unassigned". ELLI_001.jpg
  // does count for "elli", whatever the case.
  WritePhoto(imagesRoot, "Session A/bob_1.jpg");
  AddOrder(db, {.number = "Ann-1",
                .price = "12.50",
                .completed = "2026-03-07 23:30:00",
                .items = {Item("ELLI_001.jpg", "8x6", 12.5, "Session A/ELLI_001.jpg")}});
  // Unpaid, so its 4.00 stays out of the 12.5 in the snapshot.
  AddOrder(db, {.number = "Cart-2",
                .price = "4.00",
                .state = models::StatusOpenCart,
                .paid = 0,
                .method = "",
                .items = {Item("bob_1.jpg", "8x6", 4)}});
  // It has a completion time, yet must not count: otherwise hourly_breakdown would gain an hour 20
  // beside the paid order's 23.
  AddOrder(db, {.number = "Fav-3",
                .price = "6.00",
                .state = models::StatusFavourite,
                .paid = 0,
                .method = "",
                .completed = "2026-03-07 20:00:00",
                .items = {Item("bob_1.jpg", "6x4", 6)}});
}

}  // namespace brl::testing
