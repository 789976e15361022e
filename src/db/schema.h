#pragma once
// The one schema every repository expects. The table statements, the column
// additions for databases of earlier releases and the obsolete tables all live
// here, so the schema is written down once.
#include <array>
#include <string_view>

namespace brl::db::schema {

// The eleven tables, in creation order.
inline constexpr std::array<std::string_view, 11> kTables = {
    "users",         "pricing_tables", "events",   "prices",   "order_data",     "photographer_prefixes",
    "import_events", "packages",       "collages", "settings", "signin_devices",
};

// CREATE TABLE statements in the order of kTables. order_data's last two
// columns (excluded_from_report, payment_method) are not here: they always
// come from kColumnAdditions, on a new database too.
inline constexpr std::array<std::string_view, 11> kCreateTables = {
    R"(CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    username TEXT UNIQUE,
    password_hash TEXT,
    last_logged_in DATETIME DEFAULT CURRENT_TIMESTAMP,
    last_logged_out DATETIME DEFAULT CURRENT_TIMESTAMP,
    role TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS pricing_tables (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT,
    pricing_data TEXT,
    date_created DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_name TEXT,
    event_location TEXT,
    images_location TEXT,
    orders_location TEXT,
    event_open_date DATETIME DEFAULT CURRENT_TIMESTAMP,
    search BOOLEAN DEFAULT 0,
    upsell BOOLEAN DEFAULT 0,
    watermark BOOLEAN DEFAULT 0,
    packages BOOLEAN DEFAULT 0,
    disable_cart BOOLEAN DEFAULT 0,
    order_folders BOOLEAN DEFAULT 0,
    pricing_table_id INTEGER,
    total_sales FLOAT DEFAULT 0.0,
    is_active BOOLEAN DEFAULT 0,
    analytics_data TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS prices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pricing_table_id INTEGER,
    name TEXT,
    fromQuantity INTEGER,
    toQuantity INTEGER,
    total_price DOUBLE,
    date_created DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS order_data (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id INTEGER,
    name TEXT,
    number TEXT UNIQUE,
    order_price TEXT,
    time_order_placed DATETIME DEFAULT CURRENT_TIMESTAMP,
    time_order_completed DATETIME,
    completed INTEGER DEFAULT 0,
    order_paid INTEGER DEFAULT 0,
    order_details TEXT,
    being_processed_by TEXT,
    order_notes TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS photographer_prefixes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id INTEGER NOT NULL,
    prefix TEXT NOT NULL,
    photographer_name TEXT NOT NULL,
    date_created DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(event_id, prefix)
))",
    R"(CREATE TABLE IF NOT EXISTS import_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id INTEGER NOT NULL,
    session_name TEXT NOT NULL,
    image_count INTEGER NOT NULL DEFAULT 0,
    imported_date TEXT NOT NULL,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(event_id, session_name, imported_date)
))",
    R"(CREATE TABLE IF NOT EXISTS packages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    amount INTEGER,
    template TEXT,
    price DOUBLE,
    date_created DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS collages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    amount INTEGER,
    template TEXT,
    price DOUBLE,
    date_created DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS settings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    logo_admin TEXT,
    logo_page TEXT,
    main_color TEXT,
    text_color TEXT,
    default_logo TEXT,
    default_logo_page TEXT,
    no_folder_message TEXT,
    watermark BOOLEAN DEFAULT 0,
    show_setup_dialog BOOLEAN DEFAULT 1,
    currency_symbol TEXT,
    custom_refresh_timer INTEGER DEFAULT 60,
    buy_round_enabled BOOLEAN DEFAULT 0,
    buy_round_price FLOAT DEFAULT 0.0,
    buy_round_description TEXT DEFAULT '',
    server_port INTEGER DEFAULT 8080
))",
    // The devices that signed in as an account: the SHA-256 of each one's
    // cookie (the cookie itself is never kept), and until when (Unix seconds)
    // its sign-ins pass the slowing of others' failed tries.
    R"(CREATE TABLE IF NOT EXISTS signin_devices (
    token_hash TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    signed_in_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
))",
};

// Run one by one outside any transaction; each may fail (column already there,
// old column gone) and that is expected.
inline constexpr std::array<std::string_view, 24> kColumnAdditions = {
    "ALTER TABLE users ADD COLUMN password_hash TEXT",
    "ALTER TABLE prices ADD COLUMN pricing_table_id INTEGER",
    "ALTER TABLE events ADD COLUMN pricing_table_id INTEGER",
    "ALTER TABLE events ADD COLUMN is_active BOOLEAN DEFAULT 0",
    "ALTER TABLE events ADD COLUMN total_sales FLOAT DEFAULT 0.0",
    "ALTER TABLE events ADD COLUMN analytics_data TEXT",
    "ALTER TABLE pricing_tables RENAME COLUMN table_name TO name",
    "ALTER TABLE pricing_tables ADD COLUMN pricing_data TEXT",
    "ALTER TABLE order_data ADD COLUMN event_id INTEGER",
    "ALTER TABLE order_data ADD COLUMN being_processed_by TEXT",
    "ALTER TABLE order_data ADD COLUMN order_notes TEXT",
    "ALTER TABLE order_data ADD COLUMN excluded_from_report INTEGER DEFAULT 0",
    "ALTER TABLE order_data ADD COLUMN payment_method TEXT",
    // The address that started an open cart, and when a tablet last changed
    // it (Unix milliseconds): what an address holds, and which empty carts idled out.
    "ALTER TABLE order_data ADD COLUMN opened_by TEXT",
    "ALTER TABLE order_data ADD COLUMN changed_at INTEGER",
    "ALTER TABLE settings ADD COLUMN watermark BOOLEAN DEFAULT 0",
    "ALTER TABLE settings ADD COLUMN show_setup_dialog BOOLEAN DEFAULT 1",
    "ALTER TABLE settings ADD COLUMN currency_symbol TEXT",
    "ALTER TABLE settings ADD COLUMN custom_refresh_timer INTEGER DEFAULT 60",
    "ALTER TABLE settings ADD COLUMN buy_round_enabled BOOLEAN DEFAULT 0",
    "ALTER TABLE settings ADD COLUMN buy_round_price FLOAT DEFAULT 0.0",
    "ALTER TABLE settings ADD COLUMN buy_round_description TEXT DEFAULT ''",
    "ALTER TABLE settings ADD COLUMN server_port INTEGER DEFAULT 8080",
    // Raised by every password change: a session signed in under an older one is ended.
    "ALTER TABLE users ADD COLUMN password_version INTEGER NOT NULL DEFAULT 0",
};

// Tables of earlier releases, dropped in this order.
inline constexpr std::array<std::string_view, 6> kObsoleteTables = {
    "orders", "clients", "client", "save_for_later", "order_upsells", "package_tables",
};

inline constexpr std::string_view kCreateIndex =
    "CREATE INDEX IF NOT EXISTS idx_order_data_completed ON order_data(completed)";
inline constexpr std::string_view kIndexName = "idx_order_data_completed";
// The recall code (a number's last 4 characters) with the state: a new cart
// finds a free code, and a recall its favourite, by lookups instead of scans.
inline constexpr std::string_view kCreateCodeIndex =
    "CREATE INDEX IF NOT EXISTS idx_order_data_code ON order_data(SUBSTR(number, -4), completed)";
// The open carts one address holds, counted at every new cart.
inline constexpr std::string_view kCreateOpenedByIndex =
    "CREATE INDEX IF NOT EXISTS idx_order_data_opened_by ON order_data(completed, opened_by)";

// The order lists by state, newest placing first (ties by id, as the
// state's own index hands them to a sort): read in that order straight from
// the index, with no sort of whole rows, which for the analytics' 20,000
// processed orders was most of a first call.
inline constexpr std::string_view kCreatePlacedIndex =
    "CREATE INDEX IF NOT EXISTS idx_order_data_placed ON order_data(completed, time_order_placed DESC, id)";

// Default rows.
inline constexpr std::string_view kDefaultPricingName = "Default Pricing";
inline constexpr std::string_view kDefaultPricingDescription = "Automatically created default pricing table";
inline constexpr std::string_view kDefaultAdminName = "Admin";
inline constexpr std::string_view kDefaultAdminUsername = "admin";

// The installation setting that supplies the first administrator's password,
// and the file (in the base folder, mode 0600) that receives a generated one.
inline constexpr std::string_view kAdminPasswordEnv = "BRINDLOW_ADMIN_PASSWORD";
inline constexpr std::string_view kAdminPasswordFile = "initial-admin-password";

}  // namespace brl::db::schema
