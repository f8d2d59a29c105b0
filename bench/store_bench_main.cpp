// The sale and search bench: the real till's POST /api/orders, product search, code look-ups and
// sales reports on a large generated store, each beside the same work done straight on the store,
// with the till's start time and idle memory. `pos_bench --micro [benchmark options]` runs the Google
// Benchmark micro benchmarks of this folder instead.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "bench/store_bench_data.h"
#include "bench/store_bench_reports.h"
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/catalog/product_list.h"
#include "core/api_runtime/catalog/products.h"
#include "core/app/active_industry.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_key.h"
#include "core/local_db/store_scope.h"
#include "tests/support/http_client.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos::bench {
namespace {

namespace ts = pos::testing_support;
using Clock = std::chrono::steady_clock;

// Defaults for a full run; main overwrites them from the command line. The results folder lies
// outside the work folder, so results outlast the store.
struct Options {
  StoreShape shape;
  bool keep_work = false;
  int sale_samples = 2000;
  int search_samples = 500;
  int report_samples = 200;
  std::filesystem::path out = POS_TEST_BINARY_DIR "/bench";
  // Where the data and credential folders go (a new folder under it, removed at the end).
  std::filesystem::path work = std::filesystem::temp_directory_path();
  std::filesystem::path pos = POS_TEST_BINARY_DIR "/pos";
};

// Fractional milliseconds from the steady clock, so a change of the system time during a run
// cannot bend a sample.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value of the first "key: value" line that starts with the key, without its leading blanks:
// "MemTotal:   16384 kB" gives "16384 kB". The unit stays, which suits callers that parse only the
// leading number. A missing file or key gives an empty string.
std::string first_line_of(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests the start of the line only, so a key found further along does
    // not match.
    if (line.rfind(key, 0) == 0) {
      size_t colon = line.find(':');
      std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
      size_t start = value.find_first_not_of(" \t");
      return start == std::string::npos ? "" : value.substr(start);
    }
  }
  return {};
}

// The process's resident memory of one kind: "RssAnon" (its own heap and stacks) or "RssFile"
// (mapped files: the executable, its libraries, memory-mapped store pages).
double rss_mib(pid_t pid, const char* kind) {
  std::string value = first_line_of(fmt::format("/proc/{}/status", pid), kind);
  // The kernel reports these figures in kB, so dividing by 1024 gives MiB. A process that has
  // ended has no status file left and yields 0, so memory must be read before the till is stopped.
  return value.empty() ? 0 : std::stod(value) / 1024.0;
}

struct Rss {
  double anon = 0;
  double file = 0;
};
// Reads the status file twice, so the two figures are taken a moment apart.
Rss rss_of(pid_t pid) { return Rss{rss_mib(pid, "RssAnon"), rss_mib(pid, "RssFile")}; }

// The shared libraries the process has mapped (each file once): what its start had to load.
size_t mapped_libraries(pid_t pid) {
  // A library appears in the maps once per mapped segment; the set keeps one entry per path.
  std::set<std::string> files;
  std::ifstream maps(fmt::format("/proc/{}/maps", pid));
  for (std::string line; std::getline(maps, line);) {
    size_t path = line.find('/');
    // The path is the last field of a maps line and the first to hold a slash, so everything from
    // the slash on is the file name. Searching for ".so" anywhere in it also finds versioned names
    // such as libc.so.6.
    if (path != std::string::npos && line.find(".so", path) != std::string::npos) files.insert(line.substr(path));
  }
  return files.size();
}

// Describes the machine for the results, so that figures from different machines are not compared
// blindly. What /proc does not give stays empty or 0.
Json machine_json() {
  utsname names{};
  uname(&names);
  std::string mem = first_line_of("/proc/meminfo", "MemTotal");
  return Json{{"cores", std::thread::hardware_concurrency()},
              {"cpuModel", first_line_of("/proc/cpuinfo", "model name")},
              {"memTotalMiB", mem.empty() ? 0 : std::stoll(mem) / 1024},
              {"kernel", std::string(names.release)}};
}

// Sends over the caller's connection, so the timed phases do not set up a new one in this code for
// each request. An empty token leaves the Authorization header out.
ts::TestResponse send(ts::TestConnection& connection, const std::string& method,
                      const std::string& target, const std::string& token,
                      const std::string& body = {}) {
  ts::HeaderList headers{{"Host", "127.0.0.1"}, {"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return connection.send(method, target, headers, body);
}

// The till from spawn to its first 200 on GET /health; 0 when it never answered.
double wait_for_health(ts::TillProcess& till, Clock::time_point spawned) {
  if (!till.ready()) return 0;
  // Up to 2000 tries with a 5 ms pause after each, so it gives up after 10 seconds at the
  // earliest. The pause also limits the precision: the answer can be seen about 5 ms after the
  // till was ready.
  for (int i = 0; i < 2000; ++i) {
    if (ts::send_to_till(till.port(), "GET", "/health").status == 200) return ms_since(spawned);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// Percent-encodes byte by byte, so "Crisp Romi" becomes "Crisp%20Romi" and a multi-byte character
// becomes several escapes. The unsigned loop variable matters: std::isalnum is undefined for
// negative values.
std::string url_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Straight on the store's connection: the bench never prepares the store as a till would, which
// would check every page of it first (and hold it) when this process's release differs.
int64_t count_of(const std::filesystem::path& scope, const std::string& sql) {
  // Returns the first column of the first row, or -1 when the query fails or finds no row. A real
  // count is never -1, so a failed query shows up as a shortfall in the checks below.
  auto rows = with_connection(scope, [&](sqlite3* db) { return query_rows_on(db, sql, {}); });
  if (!rows.ok() || rows->empty()) return -1;
  return rows->front().begin()->get<int64_t>();
}

// Only words the outcome; a missed goal does not change the exit code.
std::string goal_mark(bool met) { return met ? "met" : "MISSED"; }

// The machine's 1, 5 and 15 minute load averages: figures taken on a busy machine say so.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

// The best statement written by hand for the product grid's search page: the page's row ids are
// chosen from the full-text matches joined to their products and sorted by the grid's order, and
// only the page's rows are read whole with their stock. LIMIT and OFFSET go through CAST: as bare
// parameters the store would prepare the statement again at each binding.
constexpr const char* kBestSearchPage =
    "SELECT p.*, p.id AS product_id, ?2 AS location_id, COALESCE(il.quantity, 0) AS quantity, "
    "COALESCE(il.quantity, 0) AS stock_quantity, COALESCE(il.reorder_point, 0) AS reorder_point, "
    "CASE WHEN c.is_active = 1 THEN c.name ELSE NULL END AS category_name FROM ("
    "SELECT p.rowid AS page_rowid FROM product_search s JOIN products p ON p.rowid = s.rowid "
    "LEFT JOIN categories c ON c.id = p.category_id WHERE s.product_search MATCH ?3 AND "
    "p.tenant_id = ?1 AND p.is_active = 1 ORDER BY CASE WHEN p.category_id IS NULL THEN 1 ELSE 0 "
    "END, COALESCE(c.sort_order, 2147483647), CASE WHEN c.is_active = 1 THEN c.name END, "
    "COALESCE(p.sort_order, 0), p.name, p.id LIMIT CAST(?4 AS INTEGER) OFFSET CAST(?5 AS INTEGER)) page "
    "JOIN products p ON p.rowid = page.page_rowid "
    "LEFT JOIN inventory_levels il ON il.product_id = p.id AND il.location_id = ?2 "
    "LEFT JOIN categories c ON c.id = p.category_id ORDER BY CASE WHEN p.category_id IS NULL THEN "
    "1 ELSE 0 END, COALESCE(c.sort_order, 2147483647), CASE WHEN c.is_active = 1 THEN c.name END, "
    "COALESCE(p.sort_order, 0), p.name, p.id";

// Takes the object made by Timing::to_json and leaves out its count and maximum, which go only to
// the JSON results.
std::string timing_text(const Json& t) {
  return fmt::format("p50 {:.2f} p95 {:.2f} p99 {:.2f} ms", t["p50Ms"].get<double>(),
                     t["p95Ms"].get<double>(), t["p99Ms"].get<double>());
}

// Publishes a till, fills its store while no till runs, times fresh starts, then runs all API
// phases against one till. After that till stops, it checks the stored sales, repeats the work
// straight on the store file and judges each figure against its goal. Returns 0 when the checks
// hold and 1 when a step fails or stored data falls short; missed goals are only reported.
int run(const Options& options) {
  ts::TempStoreEnv env(options.work);
  if (options.keep_work) env.keep();
  ts::ScopedEnv own_env;
  // Nothing listens on the cloud's loopback port, so no cloud call leaves the machine.
  const std::string closed_cloud = "http://127.0.0.1:" + std::to_string(ts::free_port_run(1));
  // The home and XDG folders are moved under the work root as well, so a till that looks them up
  // finds the bench's folders and not those of the user who runs it.
  own_env.set("POS_TILL_BINARY", options.pos.string())
      .set("POS_APP_DATA_DIR", env.app_data_dir().string())
      .set("POS_CREDENTIAL_DIR", env.credential_dir().string())
      .set("POS_CLOUD_ORIGIN", closed_cloud)
      .set("POS_API_URL", closed_cloud)
      .set("HOME", (env.root() / "home").string())
      .set("XDG_CONFIG_HOME", (env.root() / "home" / ".config").string())
      .set("XDG_DATA_HOME", (env.root() / "home" / ".local" / "share").string())
      .set("XDG_CACHE_HOME", (env.root() / "home" / ".cache").string())
      .set("XDG_STATE_HOME", (env.root() / "home" / ".local" / "state").string())
      .set("XDG_RUNTIME_DIR", (env.root() / "runtime").string());
  // Industry code 1 is also used to publish the till, to name the store's folder and to build the
  // route's SQL further down. These uses must change together, or the bench looks for the store in
  // another folder.
  set_active_industry_code(1);
  set_schema_bundle(schema_bundle_for_industry(1));
  // The bench's own store calls belong to the till's release, so the till never meets the store as
  // one that another release has opened (which it checks whole before serving).
  set_app_version_text(POS_APP_VERSION);

  // 1. Publish a retail till and learn its location and register.
  std::string tenant_id, token, location_id, register_id;
  {
    ts::TillProcess till(env);
    // The comma operator prints the message and then yields 1 as the return value; the other early
    // exits work the same way.
    if (!till.ready()) return std::cerr << "the till did not start\n", 1;
    till.drain_output();
    tenant_id = ts::publish_till(till.port(), 1);
    token = ts::sign_in_owner(till.port());
    ts::TestResponse context = till.send("GET", "/api/terminals/context", {}, token);
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
    // The status is checked before anything is read from it.
    Json parsed = Json::parse(context.body, nullptr, false);
    if (tenant_id.empty() || token.empty() || context.status != 200) {
      return std::cerr << "publishing the till failed: " << context.body << "\n", 1;
    }
    // The first location and register serve the whole run: generated stock, past orders, API sales
    // and raw sales all refer to these two ids.
    location_id = parsed["locations"][0]["id"].get<std::string>();
    register_id = parsed["registers"][0]["id"].get<std::string>();
    // The till ends before the generator opens its store, so the two processes do not write to it
    // at the same time.
    till.stop(SIGTERM);
  }
  // The store's folder is named after the industry and the tenant, so it is known only once
  // publishing has returned the tenant id.
  const std::filesystem::path scope = env.app_data_dir() / industry_folder_name(1) / tenant_id;

  // 2. The large store.
  Clock::time_point generating = Clock::now();
  GeneratedStore store = generate_store(scope, options.shape, tenant_id, location_id, register_id);
  if (!store.error.empty()) return std::cerr << "generation failed: " << store.error << "\n", 1;
  std::cout << fmt::format("generated {} products, {} orders in {:.1f} s; digest {}\n",
                           options.shape.products, options.shape.orders,
                           ms_since(generating) / 1000, store.digest);
  std::vector<SearchTerm> terms = search_terms(store.products);
  // Taken from the generated orders, so it must come after generation; the report cases are built
  // for this day.
  const std::string report_day = median_order_day(scope);
  (void)close_store_connection(store_file_path(scope));

  // (c) Start, five times: to the first /health, and on to the answer of the first signed-in
  // request (the sign-in and the product grid's first page), which is what the cashier waits for.
  Json start_runs = Json::array();
  Json signed_in_runs = Json::array();
  Json sign_in_runs = Json::array();  // the sign-in alone, from its request to its answer
  // Each round spawns a new process on the same store, so nothing kept in a till's memory carries
  // over to the next round.
  for (int i = 0; i < 5; ++i) {
    Clock::time_point spawned = Clock::now();
    ts::TillProcess till(env);
    till.drain_output();
    start_runs.push_back(wait_for_health(till, spawned));
    Clock::time_point signing_in = Clock::now();
    std::string first_token = ts::sign_in_owner(till.port());
    sign_in_runs.push_back(ms_since(signing_in));
    ts::TestResponse first = till.send(
        "GET", "/api/products?locationId=" + location_id + "&skipTotal=1&pageSize=100", {},
        first_token);
    // A failed request is recorded as 0 rather than dropped. Three zeros in five runs make the
    // median 0, and the goals demand a median above 0, so failure cannot pass as speed.
    signed_in_runs.push_back(first.status == 200 ? ms_since(spawned) : 0.0);
    till.stop(SIGTERM);
  }
  // The sorted copies serve the median; the JSON arrays keep the order of the runs, so a slow
  // first start stays visible in the results.
  std::vector<double> sorted_starts = start_runs.get<std::vector<double>>();
  std::sort(sorted_starts.begin(), sorted_starts.end());
  std::vector<double> sorted_signed_in = signed_in_runs.get<std::vector<double>>();
  std::sort(sorted_signed_in.begin(), sorted_signed_in.end());

  // (d) Idle memory, then the API phases on the same till.
  Clock::time_point spawned = Clock::now();
  ts::TillProcess till(env);
  till.drain_output();
  if (wait_for_health(till, spawned) == 0) return std::cerr << "the till did not answer\n", 1;
  // Lets the work of starting settle, so that the memory figure shows the till at rest. It is read
  // before the sign-in and the first requests add their own.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  Rss idle_rss = rss_of(till.pid());
  const size_t idle_libraries = mapped_libraries(till.pid());

  // Replaces the token of the publishing till; every request from here on carries this one.
  token = ts::sign_in_owner(till.port());
  const std::string load_at_start = load_average();
  // One connection carries all the timed API phases that follow, sales, searches, look-ups, health
  // requests and reports alike.
  ts::TestConnection connection(till.port());
  ts::TestResponse opened = send(connection, "POST", "/api/registersessions/open", token,
                                 Json{{"registerId", register_id}}.dump());
  if (opened.status != 200) return std::cerr << "opening the session failed: " << opened.body, 1;

  // Read before the first sale, warm-ups included, because the check compares the drop in this sum
  // with everything sold.
  const int64_t level_sum_before =
      count_of(scope, "SELECT CAST(SUM(quantity) AS INTEGER) FROM inventory_levels");
  // A generator apart from the store's own, derived from the same seed, so the same options pick
  // the same sequence of products.
  std::mt19937_64 rng(options.shape.seed + 7);
  // Draws three lines and adds to both arguments: the sum belongs to one sale, while the quantity
  // keeps growing over all of them. One product may be drawn twice and then gives two lines, so
  // the check can count on exactly three per sale.
  auto sale_lines = [&](int64_t& sum, int64_t& quantity_sold) {
    Json lines = Json::array();
    for (int l = 0; l < 3; ++l) {
      const BenchProduct& p = store.products[rng() % store.products.size()];
      int64_t quantity = 1 + static_cast<int64_t>(rng() % 3);
      sum += p.price * quantity;
      quantity_sold += quantity;
      lines.push_back(Json{{"id", p.id},
                           {"productId", p.id},
                           {"productName", p.name},
                           {"quantity", quantity},
                           {"unitPrice", p.price},
                           {"lineTotal", p.price * quantity}});
    }
    return lines;
  };

  // (a) Sale through the API.
  Timing sale_api;
  int64_t sold = 0;
  // Counts warm-up sales too. They are stored like the timed ones, so the check has to expect
  // them.
  int requests = 0;
  const std::string order_target = "/api/orders?registerId=" + register_id;
  // The first 50 sales are sent but not timed, so cold caches do not weigh on the percentiles.
  for (int i = 0; i < 50 + options.sale_samples; ++i) {
    int64_t sum = 0;
    Json lines = sale_lines(sum, sold);
    // The "bench-" prefix is how the check finds these orders among the generated ones, and the
    // fresh id gives each sale a key of its own. The payment is twice the total, and the raw sale
    // stores the same amount.
    Json body{{"idempotencyKey", "bench-" + new_clock_uuid_text()},
              {"items", lines},
              {"payments", Json::array({{{"method", 1}, {"amount", sum * 2}}})}};
    // The body is put together before the clock starts, but turning it into text happens within
    // the timed span.
    Clock::time_point sent = Clock::now();
    ts::TestResponse answer = send(connection, "POST", order_target, token, body.dump());
    double took = ms_since(sent);
    ++requests;
    // One refused sale ends the run, since percentiles over a mix of sales and errors would mean
    // nothing.
    if (answer.status != 200 && answer.status != 201) {
      return std::cerr << "sale refused: " << answer.status << " " << answer.body << "\n", 1;
    }
    if (i >= 50) sale_api.samples_ms.push_back(took);
  }

  // (b) Search and look-ups through the API.
  std::vector<Timing> search_api(terms.size());
  std::vector<int64_t> matches(terms.size());
  std::vector<std::vector<std::string>> answered_ids(terms.size());  // the page's product ids
  for (size_t t = 0; t < terms.size(); ++t) {
    // Page size and skipTotal must agree with the request built for the route statement further
    // down, or the two timings describe different queries.
    std::string target = fmt::format("/api/products?locationId={}&search={}&skipTotal=1&pageSize=100",
                                     location_id, url_encode(terms[t].text));
    for (int i = 0; i < options.search_samples; ++i) {
      Clock::time_point sent = Clock::now();
      ts::TestResponse answer = send(connection, "GET", target, token);
      search_api[t].samples_ms.push_back(ms_since(sent));
      if (answer.status != 200) return std::cerr << "search failed: " << answer.body << "\n", 1;
      // Only the last answer is parsed, after its time was taken, so reading the JSON never counts
      // as search time. A body of another shape leaves the id list empty.
      if (i + 1 == options.search_samples) {
        Json page = Json::parse(answer.body, nullptr, false);
        if (page.is_object() && page["items"].is_array()) {
          for (const Json& item : page["items"]) answered_ids[t].push_back(item.value("id", ""));
        }
      }
    }
    // Counts every match in the full-text index, so the figure can be far above the 100 products a
    // page holds.
    matches[t] = count_of(
        scope, fmt::format("SELECT COUNT(*) FROM product_search WHERE product_search MATCH '{}'",
                           product_search_match_expression(terms[t].text)));
  }
  // Each name is at once a path segment of the look-up route, a column in the SQL and the label in
  // the results. The arrays beside it use the same index, 0 for barcode and 1 for sku.
  const std::array<std::string, 2> columns{"barcode", "sku"};
  std::array<Timing, 2> lookup_api;
  std::array<std::vector<std::string>, 2> looked_up_codes;  // in the order the API was asked
  for (size_t c = 0; c < columns.size(); ++c) {
    for (int i = 0; i < options.search_samples; ++i) {
      const BenchProduct& p = store.products[rng() % store.products.size()];
      const std::string& code = c == 0 ? p.barcode : p.sku;
      // Kept so that the route's statement can later be timed over the same codes in the same
      // order.
      looked_up_codes[c].push_back(code);
      Clock::time_point sent = Clock::now();
      ts::TestResponse answer =
          send(connection, "GET", "/api/products/" + columns[c] + "/" + code, token);
      lookup_api[c].samples_ms.push_back(ms_since(sent));
      if (answer.status != 200) return std::cerr << "look-up failed: " << answer.body << "\n", 1;
    }
  }
  // /health on the same connection: what a request costs with no work behind it.
  Timing health_api;
  // Sends the same headers and token as the other requests, so the difference lies in the work
  // done for the answer.
  for (int i = 0; i < options.search_samples; ++i) {
    Clock::time_point sent = Clock::now();
    ts::TestResponse answer = send(connection, "GET", "/health", token);
    health_api.samples_ms.push_back(ms_since(sent));
    if (answer.status != 200) return std::cerr << "/health failed: " << answer.body << "\n", 1;
  }
  // Not a goal: each look-up followed by a /health, so both meet the same moment of a busy
  // machine; the difference of their p50s is what the look-up costs beyond a bare request. Its
  // own random codes, so the raw sale below draws the same products as before.
  std::array<Timing, 2> alternating_lookup;
  std::array<Timing, 2> alternating_health;
  std::mt19937_64 alternating_rng(options.shape.seed + 13);
  for (size_t c = 0; c < columns.size(); ++c) {
    for (int i = 0; i < options.search_samples; ++i) {
      const BenchProduct& p = store.products[alternating_rng() % store.products.size()];
      const std::string& code = c == 0 ? p.barcode : p.sku;
      Clock::time_point sent = Clock::now();
      ts::TestResponse answer = send(connection, "GET", "/api/products/" + columns[c] + "/" + code, token);
      alternating_lookup[c].samples_ms.push_back(ms_since(sent));
      if (answer.status != 200) return std::cerr << "look-up failed: " << answer.body << "\n", 1;
      // The clock restarts here, so the second sample covers the /health request alone.
      sent = Clock::now();
      answer = send(connection, "GET", "/health", token);
      alternating_health[c].samples_ms.push_back(ms_since(sent));
      if (answer.status != 200) return std::cerr << "/health failed: " << answer.body << "\n", 1;
    }
  }
  // (e) The sales reports through the API: 10 warm-ups, then the timed requests.
  std::vector<ReportCase> reports = report_cases(register_id, report_day);
  for (ReportCase& report : reports) {
    // The number of warm-ups appears again in the two conditions below. All three must agree, or
    // samples are lost or the last answer is not recognised.
    for (int i = 0; i < 10 + options.report_samples; ++i) {
      Clock::time_point sent = Clock::now();
      ts::TestResponse answer = send(connection, "GET", report.target, token);
      double took = ms_since(sent);
      if (answer.status != 200) return std::cerr << "report failed: " << answer.body << "\n", 1;
      if (i >= 10) report.api.samples_ms.push_back(took);
      if (i + 1 == 10 + options.report_samples) {
        Json body = Json::parse(answer.body, nullptr, false);
        // Stays null when the answer is not an object or lacks the member this report keeps its
        // count in. The count then becomes -1, which no stored count equals.
        const Json* count = body.is_object() && body.contains(report.count_member)
                                ? &body[report.count_member]["orderCount"]
                                : nullptr;
        report.api_order_count = count && count->is_number_integer() ? count->get<int64_t>() : -1;
      }
    }
  }
  // Must come before the stop, because the process's /proc entries vanish with it.
  Rss after_rss = rss_of(till.pid());
  till.stop(SIGTERM);

  // The check: every sale request left one order with 3 lines and 1 tender, and moved stock.
  std::vector<std::string> shortfalls;
  // The generated orders are inserted without an idempotency key, so the prefix picks out the
  // API's sales alone.
  int64_t api_orders = count_of(scope, "SELECT COUNT(*) FROM orders WHERE idempotency_key LIKE 'bench-%'");
  int64_t api_items = count_of(scope, "SELECT COUNT(*) FROM order_items WHERE order_id IN (SELECT id "
                                      "FROM orders WHERE idempotency_key LIKE 'bench-%')");
  int64_t api_payments = count_of(scope, "SELECT COUNT(*) FROM payments WHERE order_id IN (SELECT "
                                         "id FROM orders WHERE idempotency_key LIKE 'bench-%')");
  int64_t level_sum_after =
      count_of(scope, "SELECT CAST(SUM(quantity) AS INTEGER) FROM inventory_levels");
  // Warm-ups count: with 2000 samples there must be 2050 orders, 6150 lines and 2050 tenders.
  if (api_orders != requests) shortfalls.push_back(fmt::format("orders {} of {}", api_orders, requests));
  if (api_items != 3 * requests) shortfalls.push_back(fmt::format("lines {} of {}", api_items, 3 * requests));
  if (api_payments != requests) shortfalls.push_back(fmt::format("tenders {} of {}", api_payments, requests));
  // Holds only while nothing but these sales changes the stock. If both sums fail they are -1
  // each, the drop is 0, and the comparison still reports it.
  if (level_sum_before - level_sum_after != sold) {
    shortfalls.push_back(fmt::format("stock down by {} of {}", level_sum_before - level_sum_after, sold));
  }
  (void)close_store_connection(store_file_path(scope));

  // The raw phases, on the same store file.
  Result<DbHandle> raw = open_keyed_connection(store_file_path(scope));
  if (!raw.ok()) return std::cerr << "raw open failed: " << raw.error().message << "\n", 1;
  // A borrowed pointer: raw owns the connection and must outlive every statement prepared on it.
  sqlite3* db = raw->get();
  // Applies the settings of the store's own connections, so the raw figures are taken under the
  // same conditions as the till's.
  if (!exec(db, store_connection_pragmas().c_str())) return std::cerr << "pragmas failed\n", 1;
  // Read back from the connection, so the results show the modes in force and not merely those
  // asked for. A query that fails leaves its text empty.
  std::string journal_mode, synchronous;
  {
    Statement mode(db, "PRAGMA journal_mode");
    // Copied into a string because SQLite's text pointer dies with the statement at the end of
    // this block.
    if (sqlite3_step(mode.stmt) == SQLITE_ROW) journal_mode = reinterpret_cast<const char*>(sqlite3_column_text(mode.stmt, 0));
    Statement sync(db, "PRAGMA synchronous");
    if (sqlite3_step(sync.stmt) == SQLITE_ROW) synchronous = std::to_string(sqlite3_column_int(sync.stmt, 0));
  }
  // The report statements first, while the store holds exactly what the API reported on.
  std::vector<RawTotals> report_raw;
  // One entry per report case in the same order; the summary pairs the two lists by index.
  for (const ReportCase& report : reports) {
    report_raw.push_back(raw_totals(db, report, tenant_id, options.report_samples));
  }
  Timing sale_raw;
  {
    // Prepared once for all raw sales, so the timed span covers binding, running and committing
    // but not parsing SQL.
    Statement order(db, "INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, "
                        "tax_amount, total_amount, amount_paid, created_at, updated_at) VALUES "
                        "(?1, ?2, ?3, 1, ?4, 0, ?4, ?5, ?6, ?6)");
    Statement item(db, "INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, "
                       "unit_price, quantity, line_total, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                       "?6, ?7, ?8, ?9)");
    Statement payment(db, "INSERT INTO payments (id, tenant_id, order_id, method, amount, "
                          "created_at) VALUES (?1, ?2, ?3, 1, ?4, ?5)");
    // Lowers the stock in place without looking at what is left, the least a sale has to do to an
    // existing level.
    Statement level(db, "UPDATE inventory_levels SET quantity = quantity - ?1, updated_at = ?2 "
                        "WHERE tenant_id = ?3 AND location_id = ?4 AND product_id = ?5");
    // Resets without clearing the bindings. That is enough here because each parameter is bound
    // again before every step.
    auto done = [](Statement& s) {
      int rc = sqlite3_step(s.stmt);
      sqlite3_reset(s.stmt);
      return rc == SQLITE_DONE;
    };
    for (int i = 0; i < 50 + options.sale_samples; ++i) {
      // Products, quantities and the sum are settled before the clock starts, so drawing them is
      // not counted.
      std::array<const BenchProduct*, 3> picked{};
      std::array<int64_t, 3> quantity{};
      int64_t sum = 0;
      for (size_t l = 0; l < 3; ++l) {
        picked[l] = &store.products[rng() % store.products.size()];
        quantity[l] = 1 + static_cast<int64_t>(rng() % 3);
        sum += picked[l]->price * quantity[l];
      }
      Clock::time_point started = Clock::now();
      // The system clock gives the stored time stamp; the steady clock above measures the
      // duration.
      int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
      bool ok = exec(db, "BEGIN IMMEDIATE");
      std::string order_id = new_clock_uuid_text();
      order.bind(1, order_id);
      order.bind(2, tenant_id);
      order.bind(3, register_id);
      order.bind(4, sum);
      order.bind(5, sum * 2);
      order.bind(6, now_ms);
      // Once ok is false, the && skips each later statement and the COMMIT, so a sale that failed
      // halfway is not committed.
      ok = ok && done(order);
      for (size_t l = 0; l < 3; ++l) {
        item.bind(1, new_clock_uuid_text());
        item.bind(2, tenant_id);
        item.bind(3, order_id);
        item.bind(4, picked[l]->id);
        item.bind(5, picked[l]->name);
        item.bind(6, picked[l]->price);
        item.bind(7, quantity[l]);
        item.bind(8, picked[l]->price * quantity[l]);
        item.bind(9, now_ms);
        ok = ok && done(item);
        level.bind(1, quantity[l]);
        level.bind(2, now_ms);
        level.bind(3, tenant_id);
        level.bind(4, location_id);
        level.bind(5, picked[l]->id);
        ok = ok && done(level);
      }
      payment.bind(1, new_clock_uuid_text());
      payment.bind(2, tenant_id);
      payment.bind(3, order_id);
      payment.bind(4, sum * 2);
      payment.bind(5, now_ms);
      // The commit lies inside the timed span, since making the sale durable is part of what the
      // API's answer includes.
      ok = ok && done(payment) && exec(db, "COMMIT");
      if (!ok) return std::cerr << "raw sale failed: " << sqlite3_errmsg(db) << "\n", 1;
      if (i >= 50) sale_raw.samples_ms.push_back(ms_since(started));
    }
  }

  // Gives the route's query builder what it needs to produce its SQL in this process, without a
  // running till.
  ApiState state;
  state.data_dir = scope;
  state.industry_code = 1;
  // Times one statement over the search sample count. It is prepared once, and every sample binds
  // afresh, because run_reading_all clears the bindings, and then reads all rows.
  auto time_statement = [&](const std::string& sql, const std::vector<std::string>& params) {
    Timing timing;
    Statement s(db, sql);
    for (int i = 0; i < options.search_samples; ++i) {
      Clock::time_point started = Clock::now();
      // SQLite numbers parameters from 1, so params[0] becomes ?1. All values are bound as text,
      // the numeric ones too.
      for (size_t p = 0; p < params.size(); ++p) s.bind(static_cast<int>(p) + 1, params[p]);
      if (!s.run_reading_all()) timing.samples_ms.clear();
      timing.samples_ms.push_back(ms_since(started));
    }
    return timing;
  };
  Json search_json = Json::array();
  // The readable summary and the JSON results grow side by side from here; a new figure needs an
  // entry in both.
  std::ostringstream table;
  Json machine = machine_json();
  // Measured after the raw sales, so it describes a store somewhat larger than the generated one.
  int64_t file_bytes = static_cast<int64_t>(std::filesystem::file_size(store_file_path(scope)));
  table << fmt::format("machine {} cores, {}, {:.1f} GiB, kernel {}, pos {}; store {} products, {} "
                       "orders, {} (synchronous {}); load average {} at the sales, {} at the end; "
                       "numbers from one run\n",
                       machine["cores"].get<int>(), machine["cpuModel"].get<std::string>(),
                       machine["memTotalMiB"].get<double>() / 1024, machine["kernel"].get<std::string>(),
                       POS_APP_VERSION, options.shape.products, options.shape.orders, journal_mode,
                       synchronous, load_at_start, load_average());
  Json sale_api_json = sale_api.to_json(), sale_raw_json = sale_raw.to_json();
  // The lower bound on the divisor avoids dividing by zero. A raw timing without samples has a p50
  // of 0, so the ratio becomes huge and the goal counts as missed.
  double sale_ratio = sale_api.percentile(50) / std::max(1e-9, sale_raw.percentile(50));
  // Both parts must hold: 3.0 ms against 1.6 ms gives 1.88 and passes the ratio, but a p99 of 10
  // ms or more still misses.
  bool sale_met = sale_ratio <= 2.0 && sale_api.percentile(99) < 10;
  table << fmt::format("sale             api {} | raw {} | ratio {:.2f} (<= 2.0, p99 < 10 ms) {}\n",
                       timing_text(sale_api_json), timing_text(sale_raw_json), sale_ratio,
                       goal_mark(sale_met));
  for (size_t t = 0; t < terms.size(); ++t) {
    std::string expression = product_search_match_expression(terms[t].text);
    // The bare cost of the full-text match: any 100 matching products, with no sorting, stock or
    // category. It is shown for comparison and does not decide the goal.
    Timing raw_fts = time_statement(
        "SELECT p.* FROM product_search JOIN products p ON p.rowid = product_search.rowid WHERE "
        "product_search MATCH ?1 LIMIT 100",
        {expression});
    ApiRequest request;
    request.method = "GET";
    request.path = "/api/products";
    // The same parameters as the timed API request, with the term unencoded because no URL is
    // involved.
    request.query = {{"locationId", location_id}, {"search", terms[t].text},
                     {"skipTotal", "1"}, {"pageSize", "100"}};
    ProductListQuery query = build_product_list_filter(state, location_id, request, false);
    Timing route = time_statement(query.sql, query.params);
    // The values follow the statement's numbering: tenant, location, match expression, limit and
    // offset.
    Timing best = time_statement(kBestSearchPage, {tenant_id, location_id, expression, "100", "0"});
    // The comparison holds only while the best statement answers the page the route answered.
    std::vector<std::string> best_ids;
    {
      // An untimed run that only collects ids. The ids are read from column 0, so the products
      // table must keep its id as its first column for this to work.
      Statement s(db, kBestSearchPage);
      const std::vector<std::string> params{tenant_id, location_id, expression, "100", "0"};
      for (size_t p = 0; p < params.size(); ++p) s.bind(static_cast<int>(p) + 1, params[p]);
      // A statement that failed to prepare yields no rows, which then shows as a difference from
      // the API's page.
      while (s.stmt != nullptr && sqlite3_step(s.stmt) == SQLITE_ROW) {
        const unsigned char* id = sqlite3_column_text(s.stmt, 0);
        best_ids.emplace_back(id != nullptr ? reinterpret_cast<const char*>(id) : "");
      }
    }
    // Compares the order as well as the ids, so a page with the same products sorted differently
    // counts as different.
    const bool same_rows = best_ids == answered_ids[t];
    double raw_ratio = search_api[t].percentile(50) / std::max(1e-9, raw_fts.percentile(50));
    double ratio = search_api[t].percentile(50) / std::max(1e-9, best.percentile(50));
    // With a best statement of 2.0 ms the search may take up to 3.0 ms at p50. A fast answer with
    // other rows misses the goal all the same.
    bool met = same_rows && ratio <= 1.5 && search_api[t].percentile(99) < 10;
    search_json.push_back(Json{{"term", terms[t].text}, {"kind", terms[t].kind},
                               {"matches", matches[t]}, {"sameRows", same_rows},
                               {"api", search_api[t].to_json()},
                               {"rawFts", raw_fts.to_json()}, {"routeStatement", route.to_json()},
                               {"bestStatement", best.to_json()}, {"ratioP50", ratio},
                               {"rawFtsRatioP50", raw_ratio}, {"goalMet", met}});
    table << fmt::format("search {:<9} \"{}\" {} matches{}: api {} | raw fts {} | route statement {} | "
                         "best statement {} | ratio {:.2f} to best, {:.2f} to raw fts (<= 1.5 to "
                         "best, p99 < 10 ms) {}\n",
                         terms[t].kind, terms[t].text, matches[t],
                         same_rows ? "" : " (the best statement's rows DIFFER)",
                         timing_text(search_api[t].to_json()),
                         timing_text(raw_fts.to_json()), timing_text(route.to_json()),
                         timing_text(best.to_json()), ratio, raw_ratio, goal_mark(met));
    // An answer costs at least its statement and a bare request's trip: when the trip alone is more
    // than half the statement, no answer over HTTP comes within 1.5 times the statement.
    const double floor_ms = best.percentile(50) + health_api.percentile(50);
    // For example, a statement of 0.20 ms and a /health of 0.15 ms make 0.35, above the 0.30
    // allowed, so the note is printed. With a statement of 1.00 ms the floor of 1.15 stays under
    // 1.50 and nothing is added.
    if (floor_ms > 1.5 * best.percentile(50)) {
      table << fmt::format("  (not a goal) a bare /health ({:.2f} ms) and the best statement together take "
                           "{:.2f} times the statement; the search costs {:.2f} ms beyond the two\n",
                           health_api.percentile(50), floor_ms / std::max(1e-9, best.percentile(50)),
                           search_api[t].percentile(50) - floor_ms);
    }
  }
  Json lookups_json = Json::array();
  for (size_t c = 0; c < columns.size(); ++c) {
    // One fixed product a third of the way in, index 33333 of 100000, is looked up in every
    // sample.
    const BenchProduct& p = store.products[store.products.size() / 3];
    const std::string code = c == 0 ? p.barcode : p.sku;
    Timing route = time_statement(product_lookup_statement(columns[c]), {tenant_id, code});
    // The plainest look-up by hand, fetching the product row alone, shown beside the route's
    // statement to tell what the route's extra columns or joins cost.
    Timing indexed = time_statement(
        fmt::format("SELECT * FROM products WHERE tenant_id = ?1 AND {} = ?2 LIMIT 1", columns[c]),
        {tenant_id, code});
    // The route statement over the codes the API was asked, in the same order: each names
    // another product, so, as for the API, most rows are read from the file (and decrypted)
    // rather than found in the page cache as the one product above is. Not the goal's figure.
    Timing route_asked;
    {
      Statement s(db, product_lookup_statement(columns[c]));
      // The same number of samples as the API phase took, since one code was stored per request.
      for (const std::string& asked : looked_up_codes[c]) {
        Clock::time_point started = Clock::now();
        s.bind(1, tenant_id);
        s.bind(2, asked);
        if (!s.run_reading_all()) route_asked.samples_ms.clear();
        route_asked.samples_ms.push_back(ms_since(started));
      }
    }
    // A difference in milliseconds instead of a ratio, because the look-up's statement is so short
    // that the fixed cost of a request would swamp any ratio. The other two differences below are
    // information only.
    double over = lookup_api[c].percentile(50) - route.percentile(50);
    double over_asked = lookup_api[c].percentile(50) - route_asked.percentile(50);
    double over_health = alternating_lookup[c].percentile(50) - alternating_health[c].percentile(50);
    bool met = over <= 0.1;
    lookups_json.push_back(Json{{"route", columns[c]}, {"api", lookup_api[c].to_json()},
                                {"routeStatement", route.to_json()}, {"indexed", indexed.to_json()},
                                {"routeStatementAskedCodes", route_asked.to_json()},
                                {"overStatementP50Ms", over},
                                {"overAskedCodesStatementP50Ms", over_asked},
                                {"alternatingApi", alternating_lookup[c].to_json()},
                                {"alternatingHealth", alternating_health[c].to_json()},
                                {"alternatingOverHealthP50Ms", over_health}, {"goalMet", met}});
    table << fmt::format("lookup {:<9} api {} | route statement {} | indexed {} | {:.2f} ms over "
                         "the statement (<= 0.1 ms at p50) {}\n",
                         columns[c], timing_text(lookup_api[c].to_json()), timing_text(route.to_json()),
                         timing_text(indexed.to_json()), over, goal_mark(met));
    table << fmt::format("  (not a goal) the route statement over the codes the API was asked: {} | "
                         "api {:.2f} ms over it\n",
                         timing_text(route_asked.to_json()), over_asked);
    table << fmt::format("  (not a goal) each look-up followed by a /health: api {} | /health {} | "
                         "api {:.3f} ms over /health at p50\n",
                         timing_text(alternating_lookup[c].to_json()),
                         timing_text(alternating_health[c].to_json()), over_health);
  }
  // The threshold applies to the run of /health requests on their own, not to those that alternate
  // with look-ups.
  bool health_api_met = health_api.percentile(50) <= 0.15;
  table << fmt::format("health           api {} (<= 0.15 ms at p50) {}\n",
                       timing_text(health_api.to_json()), goal_mark(health_api_met));
  Json reports_json = Json::array();
  for (size_t r = 0; r < reports.size(); ++r) {
    const ReportCase& report = reports[r];
    const RawTotals& raw_case = report_raw[r];
    bool met = report.api.percentile(50) < 100;
    // Affects the printed line only: a plan that uses this covering index is shortened to two
    // words, and another plan is printed in full. The JSON always holds the whole plan.
    bool covering = raw_case.plan.find("COVERING INDEX orders_report_totals_idx") != std::string::npos;
    // Compared only for cases marked as counting orders by date. A difference is a data error and
    // not a missed goal, so it joins the shortfalls and fails the run; the -1 of an unreadable
    // answer does so too.
    if (report.counts_orders_by_date && report.api_order_count != raw_case.order_count) {
      shortfalls.push_back(fmt::format("{} counted {} of {} orders", report.name,
                                       report.api_order_count, raw_case.order_count));
    }
    reports_json.push_back(Json{{"case", report.name}, {"path", report.target},
                                {"orderCount", raw_case.order_count}, {"api", report.api.to_json()},
                                {"rawTotals", raw_case.timing.to_json()}, {"plan", raw_case.plan},
                                {"orderLoad", raw_case.order_load.to_json()},
                                {"orderLoadPlan", raw_case.order_load_plan}, {"goalMet", met}});
    table << fmt::format("report {:<9} {} orders: api {} | raw totals {} | plan {} | order load "
                         "{} ({}) (p50 < 100 ms) {}\n",
                         report.name, raw_case.order_count, timing_text(report.api.to_json()),
                         timing_text(raw_case.timing.to_json()),
                         covering ? "covering index" : raw_case.plan,
                         timing_text(raw_case.order_load.to_json()), raw_case.order_load_plan,
                         goal_mark(met));
  }
  // Five sorted runs put the median at index 2, so one unusually slow start does not move it far.
  double median_start = sorted_starts[sorted_starts.size() / 2];
  double median_signed_in = sorted_signed_in[sorted_signed_in.size() / 2];
  bool start_met = median_signed_in > 0 && median_signed_in < 300;
  table << fmt::format("start median {:.0f} ms to /health ({}); {:.0f} ms to the first signed-in "
                       "answer ({}; of it the sign-in {}) (< 300 ms) {}\n",
                       median_start, start_runs.dump(), median_signed_in, signed_in_runs.dump(),
                       sign_in_runs.dump(), goal_mark(start_met));
  // A till serving the API alone loads none of the window's libraries.
  bool health_met = median_start > 0 && median_start < 150;
  table << fmt::format("start median {:.0f} ms to /health, {} shared libraries mapped (< 150 ms) {}\n",
                       median_start, idle_libraries, goal_mark(health_met));
  // Only anonymous memory is judged. File-backed pages are shown beside it, but the kernel can
  // drop and reload them, and they include mapped store pages.
  bool memory_met = idle_rss.anon < 40 && after_rss.anon < 120;
  table << fmt::format("memory idle {:.0f} MiB anonymous + {:.0f} MiB file, after the run {:.0f} MiB "
                       "anonymous + {:.0f} MiB file (anonymous < 40 idle, < 120 after) {}\n",
                       idle_rss.anon, idle_rss.file, after_rss.anon, after_rss.file,
                       goal_mark(memory_met));
  // The failure text lists report counts that differ as well as missing sales, lines, tenders and
  // stock.
  table << (shortfalls.empty() ? std::string("check: every sale stored and its stock moved\n")
                               : "check FAILED: " + fmt::format("{}", fmt::join(shortfalls, ", ")) + "\n");

  machine["loadAverageAtSales"] = load_at_start;
  Json results{{"machine", machine},
               {"store", {{"products", options.shape.products}, {"orders", options.shape.orders},
                          {"fileBytes", file_bytes}, {"journalMode", journal_mode},
                          {"synchronous", synchronous}, {"digest", store.digest}}},
               {"sale", {{"api", sale_api_json}, {"raw", sale_raw_json}, {"ratioP50", sale_ratio},
                         {"goalMet", sale_met}, {"verified", shortfalls.empty()}}},
               {"search", search_json},
               {"lookups", lookups_json},
               {"health", {{"api", health_api.to_json()}, {"goalMet", health_api_met}}},
               {"reports", reports_json},
               {"start", {{"runsMs", start_runs}, {"medianMs", median_start},
                          {"signedInRunsMs", signed_in_runs}, {"signedInMedianMs", median_signed_in},
                          {"signInRunsMs", sign_in_runs},
                          {"goalMet", start_met}}},
               {"memory", {{"idleAnonMiB", idle_rss.anon}, {"idleFileMiB", idle_rss.file},
                           {"afterRunAnonMiB", after_rss.anon}, {"afterRunFileMiB", after_rss.file},
                           {"goalMet", memory_met}}}};
  // The start entry carries two goals: goalMet is for the first signed-in answer, and this one for
  // the first /health.
  results["start"]["healthGoalMet"] = health_met;
  results["start"]["librariesMapped"] = idle_libraries;
  // Printed before the files are written, so the figures are on screen even if the folder cannot
  // be created.
  std::cout << table.str();
  std::filesystem::create_directories(options.out);
  // Both files are replaced at each run; a result worth keeping needs its own --out folder.
  std::ofstream(options.out / "bench-results.txt") << table.str();
  std::ofstream(options.out / "bench-results.json") << results.dump(2) << "\n";
  return shortfalls.empty() ? 0 : 1;
}

}  // namespace
}  // namespace pos::bench

// Exit codes: 0 for success or help, 1 for a failed run or check, 2 for wrong arguments.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--micro") {
    // Moves the program name over "--micro", so that argv + 1 looks like an ordinary argument
    // list. With three arguments the library sees two, the program name and its own option.
    argv[1] = argv[0];
    int rest = argc - 1;
    benchmark::Initialize(&rest, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  pos::bench::Options options;
  constexpr const char* kUsage =
      "usage: pos_bench [--seed N] [--products N] [--orders N] [--sale-samples N] [--search-samples N]\n"
      "                 [--report-samples N] [--work FOLDER] [--out FOLDER] [--pos PATH]\n"
      "                 [--keep-work] (leaves the store and its folders in the work folder)\n"
      "       pos_bench --micro [Google Benchmark options]\n";
  // Options come in pairs of name and value, hence the step of 2. A repeated option simply
  // overwrites the earlier value.
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") return std::cout << kUsage, 0;
    if (name == "--keep-work") {
      options.keep_work = true;
      // This switch has no value, so one of the two steps is taken back: from index 1 the loop
      // goes to 0 and then to 2.
      --i;
      continue;
    }
    if (i + 1 >= argc) return std::cerr << name << " needs a value\n" << kUsage, 2;
    std::string value = argv[i + 1];
    // The std::sto functions throw when no number can be read or it does not fit the type. The
    // catch turns both into a usage error instead of ending the program.
    try {
      // The till's path is made absolute, so it still points to the same file if the process is
      // started from another folder.
      if (name == "--seed") options.shape.seed = std::stoull(value);
      else if (name == "--products") options.shape.products = std::stoll(value);
      else if (name == "--orders") options.shape.orders = std::stoll(value);
      else if (name == "--sale-samples") options.sale_samples = std::stoi(value);
      else if (name == "--search-samples") options.search_samples = std::stoi(value);
      else if (name == "--report-samples") options.report_samples = std::stoi(value);
      else if (name == "--out") options.out = value;
      else if (name == "--work") options.work = value;
      else if (name == "--pos") options.pos = std::filesystem::absolute(value);
      else return std::cerr << "unknown option " << name << "\n" << kUsage, 2;
    } catch (const std::exception&) {
      return std::cerr << name << " takes a whole number, not \"" << value << "\"\n", 2;
    }
  }
  // Random picks take a remainder by the number of products, so it must not be zero. At least one
  // sample per phase is needed because the answers' contents are read from the last one.
  if (options.shape.products < 10 || options.sale_samples < 1 || options.search_samples < 1 ||
      options.report_samples < 1) {
    return std::cerr << "too few products or samples\n", 2;
  }
  return pos::bench::run(options);
}
