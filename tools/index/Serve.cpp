// The HTTP side of vesko-index serve. See Serve.h; what a search finds and
// counts is ServeSearch.
#include "tools/index/Serve.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mstch/mstch.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/common/Facts.h"
#include "tools/common/JsonText.h"
#include "tools/common/ShownText.h"
#include "tools/index/ServeAssets.h"
#include "tools/index/ServeSearch.h"
#include "tools/indexstore/IndexStore.h"
#include "tools/pictures/Commands.h"
#include "tools/pictures/Paint.h"
#include "tools/pictures/Pictures.h"

namespace vesko::serve {

namespace {

namespace indexstore = vesko::indexstore;
using Json = nlohmann::ordered_json;

// Nothing from elsewhere, no inline script or style, no framing, forms sent
// only here.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
constexpr std::size_t kMaxNodeRows = 200;   // rows of a document's node table
constexpr std::size_t kMaxListValues = 20;  // values of a list fact shown in the facts table

// The workers of the server: a fixed number of threads and a queue of at
// most `pending` connections; past that, the thread that accepts waits (and
// new connections wait in the listening socket's backlog).
class BoundedPool final : public httplib::TaskQueue {
public:
    // The threads start here and use the mutex, the queue and the stop flag at once, which works
    // because members are initialised before the constructor's body runs. The destructor does not
    // join, so shutdown() has to run before the pool is destroyed: destroying a joinable
    // std::thread ends the process.
    BoundedPool(std::size_t threads, std::size_t pending) : pending_(pending) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    }
    // httplib calls this from its accept loop with the work of one connection. Blocking here is
    // what slows accepting down when the workers fall behind.
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait also ends on stopping_, so a caller held up by a full queue is let go when the
        // pool shuts down. A job that comes in that way is queued even past the limit.
        roomy_.wait(lock, [&] { return jobs_.size() < pending_ || stopping_; });
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }
    // Jobs already queued are still run: a worker leaves its loop when it finds the queue empty,
    // not as soon as stopping_ is set. The joins therefore wait for running and queued requests
    // alike.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        // Both conditions are signalled to all waiters, as any number of workers may be asleep on
        // an empty queue and each must see the flag for its join to return.
        ready_.notify_all();
        roomy_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
                // The wait ended with nothing queued, so stopping_ must be set and this worker is
                // finished. Testing the queue rather than the flag is what lets the backlog drain
                // first.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // One place has become free, so one waiting enqueue can go on. The lock is already
            // released here, and the job runs without it, so that workers serve requests in
            // parallel.
            roomy_.notify_one();
            job();
        }
    }

    std::size_t pending_;
    std::mutex mutex_;
    std::condition_variable ready_, roomy_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// Open stores kept for the next request (for a server's index, warm
// connections): one request uses one store at a time, and a store that
// failed is not kept.
class StorePool {
public:
    // `most` limits the idle stores kept, not the stores open at once: Borrow opens another
    // whenever none is idle.
    StorePool(std::string location, indexstore::OpenOptions options, std::size_t most)
        : location_(std::move(location)), options_(options), most_(most) {}

    // Owns a store for the length of one piece of work and hands it back when destroyed, also when
    // an exception unwinds past it. It holds a reference to the pool, so the pool must outlive it.
    class Lease {
    public:
        Lease(StorePool& pool, std::unique_ptr<indexstore::IndexStore> store) : pool_(pool), store_(std::move(store)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            // After Failed() the store is not returned and is destroyed with the lease, so the
            // next request gets another connection instead of the one that went wrong.
            if (store_ && !failed_) pool_.Return(std::move(store_));
        }
        indexstore::IndexStore& operator*() { return *store_; }
        indexstore::IndexStore* operator->() { return store_.get(); }
        void Failed() { failed_ = true; }

    private:
        StorePool& pool_;
        std::unique_ptr<indexstore::IndexStore> store_;
        bool failed_ = false;
    };

    // Takes an idle store if there is one, else opens a new one, and does not wait for others to
    // finish. An IndexError from opening goes to the caller, which then has no lease.
    std::unique_ptr<Lease> Borrow() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                // The store returned last is taken first, so under light load the same few
                // connections stay in use.
                auto store = std::move(idle_.back());
                idle_.pop_back();
                return std::make_unique<Lease>(*this, std::move(store));
            }
        }
        // Opened after the lock is released: a slow open must not hold up requests that could take
        // an idle store or give one back.
        return std::make_unique<Lease>(*this, indexstore::OpenIndexStore(location_, options_));
    }

private:
    void Return(std::unique_ptr<indexstore::IndexStore> store) {
        std::lock_guard<std::mutex> lock(mutex_);
        // With `most_` stores already idle, this one is not kept and is closed as its owner goes
        // out of scope.
        if (idle_.size() < most_) idle_.push_back(std::move(store));
    }

    std::string location_;
    indexstore::OpenOptions options_;
    std::size_t most_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<indexstore::IndexStore>> idle_;
};

// The job library reads documents for the pictures one at a time.
std::mutex gLibraryLock;

// An unknown name gives an empty string rather than an error, so a misspelt template name shows up
// as an empty page.
std::string Asset(std::string_view name) {
    const auto& assets = PageAssets();
    auto it = assets.find(name);
    return it == assets.end() ? std::string() : std::string(it->second);
}

// Text for a page: control characters and bytes that are not UTF-8 as
// escapes (the template then escapes it for HTML).
std::string Shown(const std::string& text) { return tools::ShownText(text); }

std::string RenderPage(const char* name, mstch::map context) {
    // Built at the first page rendered and shared by all later ones. C++ initialises a local
    // static once even when several workers arrive here together, and afterwards it is only read.
    static const std::map<std::string, std::string> partials{{"head", Asset("head.mustache")},
                                                             {"foot", Asset("foot.mustache")}};
    return mstch::render(Asset(std::string(name) + ".mustache"), context, partials);
}

void SendJson(httplib::Response& res, const Json& j, int status = 200) {
    res.status = status;
    res.set_content(tools::JsonText(j) + "\n", "application/json");
}

void SendLine(httplib::Response& res, int status, const std::string& line) {
    res.status = status;
    res.set_content(line + "\n", "text/plain; charset=utf-8");
}

// The first value of each parameter, as the search reads them.
Parameters ParametersOf(const httplib::Request& req) { return Parameters(req.params.begin(), req.params.end()); }

std::string FirstParameter(const httplib::Request& req, const char* name) {
    auto it = req.params.find(name);
    return it == req.params.end() ? std::string() : it->second;
}

// What a failure of the store is as HTTP: a query past its time is the
// server's 503; an index that cannot be read, 500.
int StatusOf(const indexstore::IndexError& e) {
    // A busy store counts as 503 too, since asking again later may work. Every other kind of
    // IndexError becomes 500.
    return e.kind() == indexstore::IndexError::Kind::kTimedOut || e.kind() == indexstore::IndexError::Kind::kBusy ? 503
                                                                                                                  : 500;
}

// Makes a readable label from a fact's name by dropping a known prefix, turning underscores into
// spaces and raising the first letter: com_vesko_job_node_count becomes "Node count". Words run
// together stay so: kMDItemDisplayName becomes "DisplayName".
std::string FactLabel(std::string_view name) {
    std::string label(name);
    for (const char* prefix : {"com_vesko_job_", "kMDItem"})
        if (label.starts_with(prefix)) label = label.substr(std::string_view(prefix).size());
    for (char& c : label)
        if (c == '_') c = ' ';
    // Only ASCII letters are raised, by arithmetic, so the result does not depend on the locale.
    // The check for an empty label covers a name that is nothing but a prefix.
    if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = char(label[0] - 'a' + 'A');
    return label;
}

// Integers are held as doubles and printed without decimals. Other numbers get %g, which keeps six
// significant digits: 2.5 stays 2.5, while 1234567 becomes 1.23457e+06.
std::string NumberText(double n, tools::FactKind kind) {
    char text[64];
    if (kind == tools::FactKind::kInteger)
        std::snprintf(text, sizeof text, "%.0f", n);
    else
        std::snprintf(text, sizeof text, "%g", n);
    return text;
}

// A text fact has its values in `texts`, the other kinds in `numbers`, so the kind must be tested
// before indexing. `i` must be below f.size(); nothing here checks it.
std::string ValueText(const tools::Fact& f, std::size_t i) {
    if (f.kind == tools::FactKind::kText) return Shown(f.texts[i]);
    if (f.kind == tools::FactKind::kDate) return DateText(f.numbers[i]);
    return NumberText(f.numbers[i], f.kind);
}

// Joins the values with commas up to kMaxListValues and says how many were left out: a list of 23
// shows 20 values, then " and 3 more". An empty fact gives an empty string.
std::string FactText(const tools::Fact& f) {
    std::string out;
    const std::size_t n = std::min(f.size(), kMaxListValues);
    for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + ValueText(f, i);
    if (f.size() > n) out += " and " + std::to_string(f.size() - n) + " more";
    return out;
}

// Its handlers run on several workers at once. What they share is the store pool and the cached
// document count, each under its own lock; everything else about a request lives in local
// variables.
class Site {
public:
    Site(StorePool& stores, std::string location) : stores_(stores), location_(std::move(location)) {}

    // The handlers capture `this`, so the Site has to stay where it is for as long as the server
    // may answer requests.
    void Route(httplib::Server& server) {
        server.Get("/", [this](const auto& req, auto& res) { SearchPage(req, res); });
        server.Get("/search", [this](const auto& req, auto& res) { SearchPage(req, res); });
        server.Get("/document", [this](const auto& req, auto& res) { DocumentPage(req, res); });
        server.Get("/search.json", [this](const auto& req, auto& res) { SearchData(req, res, false); });
        server.Get("/facets.json", [this](const auto& req, auto& res) { SearchData(req, res, true); });
        server.Get("/document.json", [this](const auto& req, auto& res) { DocumentData(req, res); });
        server.Get("/status.json", [this](const auto& req, auto& res) { StatusData(req, res); });
        server.Get("/chart.svg", [this](const auto& req, auto& res) { ChartPicture(req, res); });
        server.Get("/timeline.svg", [this](const auto& req, auto& res) { TimelinePicture(req, res); });
        server.Get("/page.css",
                   [](const auto&, auto& res) { res.set_content(Asset("page.css"), "text/css; charset=utf-8"); });
        server.Get("/page.js",
                   [](const auto&, auto& res) { res.set_content(Asset("page.js"), "text/javascript; charset=utf-8"); });
    }

private:
    // Runs `work` with a store; a store's failure becomes `failed` with the
    // status and line, the store not kept.
    template <class Work, class Failed>
    void WithStore(Work work, Failed failed) {
        // Declared outside the try block so that the handler below can still reach it. It is null
        // there when Borrow itself threw. Exceptions other than IndexError pass through, and the
        // lease then puts the store back, as a badly written query says nothing against the
        // connection.
        std::unique_ptr<StorePool::Lease> lease;
        try {
            lease = stores_.Borrow();
            work(**lease);
        } catch (const indexstore::IndexError& e) {
            // Marked before `failed` runs, so the store is dropped even if writing the answer
            // throws.
            if (lease) lease->Failed();
            failed(StatusOf(e), std::string(e.what()));
        }
    }

    // Builds the values that the search, document and error pages share. The order by date gets no
    // hidden field, being what a request without `sort` stands for. Filters are not carried over,
    // so a query sent from the search box starts unfiltered.
    mstch::map Head(const std::string& title, const SearchRequest& request, int64_t documents) {
        mstch::array hidden;
        if (request.sort == SortOrder::kName)
            hidden.push_back(mstch::map{{"name", std::string("sort")}, {"value", std::string("name")}});
        if (request.sort == SortOrder::kPath)
            hidden.push_back(mstch::map{{"name", std::string("sort")}, {"value", std::string("path")}});
        return mstch::map{{"title", Shown(title)},
                          {"query", Shown(request.query)},
                          {"maxQuery", std::to_string(kMaxQueryBytes)},
                          {"hidden", hidden},
                          {"documents", std::to_string(documents)}};
    }

    // Returned unescaped, unlike TextFact, because SearchContext compares it with the known state
    // words first and passes it through Shown only for display.
    static std::string StateOf(const indexstore::DocumentRecord& r) {
        const auto* f = FactOf(r, "com_vesko_job_state");
        return f ? f->texts.front() : std::string();
    }
    static std::string DateFact(const indexstore::DocumentRecord& r, const char* name) {
        const auto* f = FactOf(r, name);
        return f ? DateText(f->numbers.front()) : std::string();
    }
    static std::string TextFact(const indexstore::DocumentRecord& r, const char* name) {
        const auto* f = FactOf(r, name);
        return f ? Shown(f->texts.front()) : std::string();
    }

    // Turns a search result into the template's values. Links are made by copying the request,
    // changing one thing and writing it out with SearchUrl, so the query and the other choices
    // survive each click.
    mstch::map SearchContext(const SearchResult& r, int64_t documents) {
        mstch::map c = Head(r.request.query.empty() ? "Search" : r.request.query, r.request, documents);
        mstch::array hits;
        for (const auto& h : r.hits) {
            std::string state = StateOf(h);
            const auto* nodes = FactOf(h, "com_vesko_job_node_count");
            // A state's CSS class only ever one of the known words.
            std::string stateClass = "unknown";
            // The class is taken from this list and not from the document, so a state outside it
            // is still shown as text but styled as "unknown".
            for (const char* known : {"queued", "launching", "running", "terminated", "aborted"})
                if (state == known) stateClass = known;
            hits.push_back(mstch::map{
                {"href", DocumentUrl("/document", h.path) + BackSuffix(r.request)},
                {"name", Shown(ShownName(h))},
                {"state", Shown(state)},
                {"stateClass", stateClass},
                {"library", TextFact(h, "com_vesko_job_library")},
                {"submitted", DateFact(h, "com_vesko_job_submitted")},
                {"started", DateFact(h, "com_vesko_job_started")},
                {"ended", DateFact(h, "com_vesko_job_ended")},
                {"nodes", nodes ? NumberText(nodes->numbers.front(), tools::FactKind::kInteger) : std::string()},
                {"path", Shown(h.path)},
            });
        }
        c["hits"] = hits;
        mstch::array facets;
        for (const auto& f : r.facets) {
            mstch::array values;
            auto chosen = r.request.filters.find(f.kind.parameter);
            for (const auto& v : f.values) {
                SearchRequest next = r.request;
                // Any change of filter goes back to the first page, since the narrowed or widened
                // result may have fewer pages than the one being looked at.
                next.page = 1;
                const bool isChosen = chosen != r.request.filters.end() && chosen->second == v.value;
                // The link of a chosen value takes its filter away; the link of any other sets it.
                // There is one filter per facet, so picking a second value of the same facet
                // replaces the first, while filters of other facets stay.
                if (isChosen)
                    next.filters.erase(f.kind.parameter);
                else
                    next.filters[f.kind.parameter] = v.value;
                values.push_back(mstch::map{{"href", SearchUrl("/search", next)},
                                            {"facet", std::string(f.kind.parameter)},
                                            {"value", Shown(v.value)},
                                            {"shown", Shown(v.value)},
                                            {"count", std::to_string(v.count)},
                                            {"chosen", isChosen}});
            }
            facets.push_back(mstch::map{{"label", std::string(f.kind.label)}, {"values", values}});
        }
        c["facets"] = facets;
        // Clearing removes the filters but keeps the query and the sort order.
        SearchRequest cleared = r.request;
        cleared.filters.clear();
        cleared.page = 1;
        c["filtersOn"] = !r.request.filters.empty();
        c["clearHref"] = SearchUrl("/search", cleared);
        std::string summary = r.matches == 1 ? "1 document" : std::to_string(r.matches) + " documents";
        if (!r.request.filters.empty()) {
            std::string narrowed;
            for (const auto& [name, value] : r.request.filters)
                narrowed += (narrowed.empty() ? "" : ", ") + name + " " + Shown(value);
            summary += " (" + narrowed + ")";
        }
        c["summary"] = summary;
        mstch::array sorts;
        for (auto [order, label] : {std::pair{SortOrder::kDate, "newest first"}, std::pair{SortOrder::kName, "name"},
                                    std::pair{SortOrder::kPath, "path"}}) {
            SearchRequest s = r.request;
            s.sort = order;
            s.page = 1;
            sorts.push_back(mstch::map{
                {"label", std::string(label)}, {"href", SearchUrl("/search", s)}, {"chosen", order == r.request.sort}});
        }
        c["sorts"] = sorts;
        // The number of the page's first hit, counted from 1: page 1 starts at 1, and page 3 at
        // twice kPerPage plus one. It is computed in 64 bits so that the product has room.
        c["first"] = std::to_string((r.request.page - 1) * int64_t(kPerPage) + 1);
        c["page"] = std::to_string(r.request.page);
        c["pages"] = std::to_string(r.pages);
        // The keys `previous` and `next` are set only when there is such a page, so the template
        // can test for them. On page 2 of 3 both are there; with a single page neither is.
        if (r.request.page > 1) {
            SearchRequest p = r.request;
            --p.page;
            c["previous"] = SearchUrl("/search", p);
        }
        if (r.request.page < r.pages) {
            SearchRequest p = r.request;
            ++p.page;
            c["next"] = SearchUrl("/search", p);
        }
        // Left out when there are no hits, since TimelinePicture would answer such a request with
        // 404. The request includes the page number, so the picture covers the same hits as the
        // list.
        if (!r.hits.empty()) c["timelineSrc"] = SearchUrl("/timeline.svg", r.request);
        return c;
    }

    // The search a document page goes back to, as parameters after its own.
    static std::string BackSuffix(const SearchRequest& r) {
        // The search is encoded twice: SearchUrl encodes its values, then the whole is encoded as
        // the value of `back`. httplib undoes the outer layer and DocumentPage the inner one, so
        // an & within the query does not end the parameter early.
        std::string url = SearchUrl("", r);  // "?q=..."
        return "&back=" + PercentEncoded(url);
    }

    // The error page of a page titled `title`, its search box holding
    // `request`: `heading` above the one line of `why`.
    void ErrorPage(httplib::Response& res, const char* title, const SearchRequest& request, int status,
                   const char* heading, const std::string& why) {
        // The document count is given as 0 instead of being asked for: this page is often sent
        // because the store has just failed.
        mstch::map c = Head(title, request, 0);
        c["heading"] = std::string(heading);
        c["error"] = Shown(why);
        res.status = status;
        res.set_content(RenderPage("error", c), "text/html; charset=utf-8");
    }

    // A bad request can show up at two points. Parameters that do not parse end in the error page,
    // with an empty search box because `request` was never assigned. A query that RunSearch
    // refuses gives the search page again, with status 400.
    void SearchPage(const httplib::Request& req, httplib::Response& res) {
        SearchRequest request;
        auto fail = [&](int status, const std::string& why) {
            ErrorPage(res, "Search", request, status,
                      status == 400 ? "The search cannot be run" : "The index cannot be read", why);
        };
        try {
            request = ParseSearchRequest(ParametersOf(req));
        } catch (const BadRequest& e) {
            return fail(400, e.what());
        }
        WithStore(
            [&](indexstore::IndexStore& store) {
                SearchResult r;
                try {
                    r = RunSearch(store, request);
                } catch (const BadRequest& e) {
                    // The page again, the query in its box to be mended.
                    r.request = request;
                    // `r` holds no hits or facets here, only the request, so the page comes out
                    // with its query, filters and sort links but an empty list. The summary is
                    // replaced below, as a count would suggest that a search was run.
                    mstch::map c = SearchContext(r, Documents(store));
                    c["error"] = Shown(e.what());
                    c["summary"] = std::string("No search");
                    res.status = 400;
                    res.set_content(RenderPage("search", c), "text/html; charset=utf-8");
                    return;
                }
                res.set_content(RenderPage("search", SearchContext(r, Documents(store))), "text/html; charset=utf-8");
            },
            fail);
    }

    // Serves both /search.json and /facets.json; `facets` picks the half of the search that is run
    // and written. A BadRequest from parsing or from RunSearch ends in the catch below, the latter
    // passing through WithStore.
    void SearchData(const httplib::Request& req, httplib::Response& res, bool facets) {
        auto fail = [&](int status, const std::string& why) { SendJson(res, {{"error", why}}, status); };
        try {
            SearchRequest request = ParseSearchRequest(ParametersOf(req));
            WithStore(
                [&](indexstore::IndexStore& store) {
                    SearchResult r = RunSearch(store, request, {.hits = !facets, .facets = facets});
                    SendJson(res, facets ? FacetsJson(r) : SearchJson(r));
                },
                fail);
        } catch (const BadRequest& e) {
            fail(400, e.what());
        }
    }

    // The path a request names, as the index holds paths; BadRequest when
    // there is none or it cannot be one.
    static std::string PathOf(const httplib::Request& req) {
        // The order of the checks matters: path[0] may be read only once the path is known not to
        // be empty. The length is checked before the path gets to the store.
        std::string path = FirstParameter(req, "path");
        if (path.empty()) throw BadRequest("path is missing");
        if (path.size() > kMaxPathBytes)
            throw BadRequest("path is longer than " + std::to_string(kMaxPathBytes) + " bytes");
        if (path[0] != '/') throw BadRequest("path must be absolute");
        return path;
    }

    void DocumentData(const httplib::Request& req, httplib::Response& res) {
        auto fail = [&](int status, const std::string& why) { SendJson(res, {{"error", why}}, status); };
        try {
            std::string path = PathOf(req);
            WithStore(
                [&](indexstore::IndexStore& store) {
                    auto record = store.RecordOf(path);
                    // `fail` here only writes the answer. The work then returns normally, so the
                    // store is kept: a missing document is no failure of the connection.
                    if (!record) return fail(404, "no document with this path is in the index");
                    SendJson(res, DocumentJson(*record));
                },
                fail);
        } catch (const BadRequest& e) {
            fail(400, e.what());
        }
    }

    void StatusData(const httplib::Request&, httplib::Response& res) {
        WithStore([&](indexstore::IndexStore& store) { SendJson(res, StatusJson(store.Status())); },
                  [&](int status, const std::string& why) {
                      SendJson(res, {{"error", why}}, status);
                  });
    }

    void DocumentPage(const httplib::Request& req, httplib::Response& res) {
        SearchRequest back;
        // The search it came from, when its link said.
        std::string backUrl = FirstParameter(req, "back");
        // The text from the request is never used as a link itself. It is parsed as a search, and
        // backHref is then built from the result, so it leads to /search whatever `back` held.
        if (!backUrl.empty() && backUrl[0] == '?') {
            try {
                Parameters p;
                // This is from httplib's internal `detail` namespace, which may change when the
                // library is updated. The leading ? is cut off, as it is not part of the first
                // parameter's name.
                httplib::detail::parse_query_text(backUrl.substr(1), p);
                back = ParseSearchRequest(p);
            } catch (const BadRequest&) {
                // A `back` that does not parse is no reason to refuse the document: the page is
                // shown with a link to an empty search.
                back = {};
            }
        }
        auto fail = [&](int status, const std::string& why) {
            ErrorPage(res, "Document", back, status,
                      status == 404 ? "No such document" : "The document cannot be shown", why);
        };
        std::string path;
        try {
            path = PathOf(req);
        } catch (const BadRequest& e) {
            return fail(400, e.what());
        }
        WithStore(
            [&](indexstore::IndexStore& store) {
                auto record = store.RecordOf(path);
                if (!record) return fail(404, "no document with this path is in the index");
                mstch::map c = DocumentContext(*record, back, Documents(store));
                res.set_content(RenderPage("document", c), "text/html; charset=utf-8");
            },
            fail);
    }

    mstch::map DocumentContext(const indexstore::DocumentRecord& r, const SearchRequest& back, int64_t documents) {
        const std::string name = ShownName(r);
        mstch::map c = Head(name, back, documents);
        c["name"] = Shown(name);
        c["path"] = Shown(r.path);
        c["backHref"] = SearchUrl("/search", back);
        c["jsonHref"] = DocumentUrl("/document.json", r.path);
        c["chartSrc"] = DocumentUrl("/chart.svg", r.path);
        mstch::array facts;
        // Values go into the table as given, so the callers below run text that comes from the
        // record through Shown first.
        auto row = [&](const std::string& label, const std::string& attribute, const std::string& value,
                       const std::string& meaning) {
            facts.push_back(
                mstch::map{{"label", label}, {"attribute", attribute}, {"value", value}, {"meaning", meaning}});
        };
        if (r.displayName) row("Display name", "kMDItemDisplayName", Shown(*r.displayName), "the name shown");
        if (r.fsName) row("File name", "kMDItemFSName", Shown(*r.fsName), "the document's file name");
        for (const auto& f : r.facts) {
            // A list without values gets no row, since there would be nothing to show beside its
            // label.
            if (f.size() == 0) continue;
            // Facts with a known name also get an explanation; an unknown one is still listed,
            // with the explanation empty.
            auto known = tools::FindFactName(f.name);
            row(FactLabel(f.name), Shown(f.name), FactText(f), known ? std::string(known->meaning) : std::string());
        }
        if (r.textContent) row("Text content", "kMDItemTextContent", Shown(*r.textContent), "the words indexed");
        row("Content type", "contentType", Shown(r.contentType), "the type the document was claimed as");
        row("Importer", "importer", Shown(r.importer), "the bundle that imported it");
        if (!r.host.empty()) row("Indexed on", "host", Shown(r.host), "the host that indexed it");
        row("Indexed at", "indexedAt", DateText(double(r.indexedAt)), "when it was indexed");
        c["facts"] = facts;

        // The node table: one row per node, from the per-node lists.
        static const std::vector<std::pair<const char*, const char*>> columns{
            {"com_vesko_job_node_names", "Name"},
            {"com_vesko_job_node_addresses", "Address"},
            {"com_vesko_job_node_processors", "Processor"},
            {"com_vesko_job_node_machines", "Machine"},
            {"com_vesko_job_node_clocks_mhz", "Clock (MHz)"},
            {"com_vesko_job_node_system_versions", "System"},
            {"com_vesko_job_node_states", "State"},
            {"com_vesko_job_node_reported", "Last report"},
        };
        std::size_t rows = 0;
        std::vector<const tools::Fact*> lists;
        mstch::array heads;
        for (const auto& [fact, label] : columns) {
            const tools::Fact* f = FactOf(r, fact);
            // Null is kept for a fact the document lacks, so that position n in `lists` always
            // matches column n and the cells stay under their headings.
            lists.push_back(f);
            heads.push_back(std::string(label));
            // The longest list sets the number of rows, and shorter ones are filled with blanks.
            // With 3 names and 2 clocks there are 3 rows, the last without a clock.
            if (f) rows = std::max(rows, f->size());
        }
        mstch::array nodes;
        for (std::size_t i = 0; i < rows && i < kMaxNodeRows; ++i) {
            mstch::array cells;
            for (const auto* f : lists) cells.push_back(f && i < f->size() ? ValueText(*f, i) : std::string());
            nodes.push_back(mstch::map{{"cells", cells}});
        }
        // For 250 nodes the table has 200 rows and then a single-cell row reading "and 50 more (in
        // the JSON)".
        if (rows > kMaxNodeRows) {
            mstch::array cells{std::string("and " + std::to_string(rows - kMaxNodeRows) + " more (in the JSON)")};
            nodes.push_back(mstch::map{{"cells", cells}});
        }
        c["hasNodes"] = rows > 0;
        c["nodeColumns"] = heads;
        c["nodes"] = nodes;
        return c;
    }

    static void SendSvg(httplib::Response& res, const pictures::Layout& layout) {
        res.set_content(pictures::Render(layout, pictures::Format::Svg), "image/svg+xml");
    }

    // The node chart of a document the index holds, read from its path there.
    void ChartPicture(const httplib::Request& req, httplib::Response& res) {
        std::string path;
        try {
            path = PathOf(req);
        } catch (const BadRequest& e) {
            return SendLine(res, 400, e.what());
        }
        std::optional<indexstore::DocumentRecord> record;
        // The record is copied out and the store given back before the file is read, so a request
        // waiting for gLibraryLock does not keep a connection from others.
        WithStore([&](indexstore::IndexStore& store) { record = store.RecordOf(path); },
                  [&](int status, const std::string& why) { SendLine(res, status, why); });
        // WithStore returns normally after a failure as well; the status its callback set is what
        // tells. Without this test the answer would be overwritten by the 404 below, as `record`
        // is empty in both cases.
        if (res.status >= 400) return;
        if (!record) return SendLine(res, 404, "no document with this path is in the index");
        try {
            // Held through reading, layout and drawing. The file opened is the one the index has a
            // record for, so a path that is not indexed never gets this far.
            std::lock_guard<std::mutex> lock(gLibraryLock);
            SendSvg(res, pictures::LayOutChart(pictures::ReadJobFacts(record->path)));
        } catch (const std::exception&) {
            SendLine(res, 404, "the document cannot be read any more");
        }
    }

    // The timeline of the jobs on one page of a search.
    void TimelinePicture(const httplib::Request& req, httplib::Response& res) {
        SearchResult r;
        try {
            SearchRequest request = ParseSearchRequest(ParametersOf(req));
            // Facets are switched off because the timeline uses only the hits. As in ChartPicture,
            // the store is back in the pool before the library lock is taken.
            WithStore([&](indexstore::IndexStore& store) { r = RunSearch(store, request, {.facets = false}); },
                      [&](int status, const std::string& why) { SendLine(res, status, why); });
        } catch (const BadRequest& e) {
            return SendLine(res, 400, e.what());
        }
        if (res.status >= 400) return;
        std::vector<jobtool::JobFacts> jobs;
        // Taken once for the whole page of documents and held until the answer is written, so a
        // timeline delays other charts and timelines but not the pages or the JSON.
        std::lock_guard<std::mutex> lock(gLibraryLock);
        for (const auto& h : r.hits) {
            try {
                jobs.push_back(pictures::ReadJobFacts(h.path));
            } catch (const std::exception&) {
                // A document gone or changed since it was indexed is left out.
            }
        }
        // One readable document is enough for a picture; 404 is sent only when there is none,
        // which includes a search without hits.
        if (jobs.empty()) return SendLine(res, 404, "none of the documents found can be read");
        try {
            SendSvg(res, pictures::LayOutTimeline(jobs));
        } catch (const std::exception& e) {
            SendLine(res, 500, "the timeline cannot be drawn");
        }
    }

    // The index's documents, for the pages' foot: counted again at most
    // every few seconds, not for each page.
    int64_t Documents(indexstore::IndexStore& store) {
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(countLock_);
            // countedAt_ is empty until the first count, so the first page always counts. After a
            // count begun at second 10, a page at second 14 reuses it and one at second 15 counts
            // again.
            if (countedAt_ && now - *countedAt_ < std::chrono::seconds(5)) return documents_;
        }
        // Counted without the lock, so that a slow count does not block other pages. Two requests
        // may then count at the same time, which costs a query but does no harm: each stores a
        // complete count.
        const int64_t n = store.CountFacets(indexstore::QueryNode{}, {}, 0).documents;
        std::lock_guard<std::mutex> lock(countLock_);
        documents_ = n;
        // The time is from before the count began, so a slow count ages from its start and not
        // from its end.
        countedAt_ = now;
        return n;
    }

    StorePool& stores_;
    std::string location_;
    std::mutex countLock_;
    std::optional<std::chrono::steady_clock::time_point> countedAt_;
    int64_t documents_ = 0;
};

// ADDRESS:PORT or [ADDRESS]:PORT; false when it is neither.
bool ParseListen(const std::string& text, std::string& host, int& port) {
    // The last colon separates the port, which lets an IPv6 address contain colons: [::1]:8080
    // gives host ::1 and port 8080. A text without a colon, or with nothing before it, is refused.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    if (host.front() == '[') {
        // At least three characters are needed, so that [] without an address is refused.
        if (host.back() != ']' || host.size() < 3) return false;
        host = host.substr(1, host.size() - 2);
    }
    std::string digits = text.substr(colon + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The parse must use up all the digits, so 80x is refused, and so is a number that overflows
    // an int. Port 0 is allowed and makes Serve take any free port.
    return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && port >= 0 && port <= 65535;
}

// The text for answers that have no body of their own; see the error handler in Serve.
std::string OneLine(int status) {
    switch (status) {
        case 400: return "bad request: the request cannot be read";
        case 404: return "not found";
        case 405: return "method not allowed: only GET and HEAD";
        case 413: return "the request is too large";
        case 414: return "the request's address is too long";
        case 431: return "the request's headers are too large";
        case 503: return "the server is busy";
        default: return "the request failed (" + std::to_string(status) + ")";
    }
}

}  // namespace

// Runs until the server is stopped. Returns 2 when the listen text does not parse and 1 when the
// address cannot be bound. An IndexError from the first opening of the index is not caught here
// and goes to the caller.
int Serve(const ServeOptions& o, const std::function<void(const std::string&)>& error) {
    std::string host;
    int port = 0;
    if (!ParseListen(o.listen, host, port)) {
        error("--listen " + o.listen + ": not ADDRESS:PORT");
        return 2;
    }
    const indexstore::OpenOptions open{.write = false, .waitSeconds = o.waitSeconds, .querySeconds = o.querySeconds};
    // As many idle stores as workers is enough: a worker handles one request at a time and each
    // request borrows one store, so no more can come back than there are workers.
    StorePool stores(o.db, open, std::size_t(o.workers));
    std::string location;
    {
        // The index is there and readable before the server listens.
        auto first = stores.Borrow();
        location = (*first)->location();
        (*first)->Count(indexstore::QueryNode{});
    }

    // SIGINT and SIGTERM are taken by one thread, which stops the server;
    // the others never see them. A peer that goes away is an error of its
    // write, not a signal.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    // This must come before any thread is started: threads inherit the mask of the one that
    // creates them, and sigwait needs the signals blocked everywhere, or one could be delivered to
    // a worker and end the process.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    const auto workers = std::size_t(o.workers);
    // httplib calls this when it starts to listen and owns the pool it gets. Four connections may
    // wait per worker: with 8 workers, 32 are queued before accepting pauses.
    server.new_task_queue = [workers] { return new BoundedPool(workers, workers * 4); };
    // A kept-alive connection holds a worker: a few requests each, so that
    // waiting connections get their turn.
    server.set_keep_alive_max_count(5);
    // A connection that sends nothing more gives its worker back after a second.
    server.set_keep_alive_timeout(1);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_payload_max_length(1024);
    // Set once for the server, so that the pages, JSON and pictures carry them without each
    // handler adding them.
    server.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"},
                                {"Cache-Control", "no-store"}});
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
        // HTTP asks that a 405 name the methods that are allowed.
        res.set_header("Allow", "GET, HEAD");
        SendLine(res, 405, OneLine(405));
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // httplib comes here for each answer with an error status, including those a handler has
        // already written. Only an empty body is filled, so error pages and JSON errors arrive as
        // they were made.
        if (res.body.empty()) SendLine(res, res.status, OneLine(res.status));
    });
    // Catches what WithStore and the handlers let through. The client gets a fixed line and not
    // the exception's text.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        SendLine(res, 500, "the request failed inside the server");
    });
    // Declared before listening starts and destroyed after it has ended. listen_after_bind returns
    // once the pool is shut down, so no handler is still using the site or the stores by then.
    Site site(stores, location);
    site.Route(server);

    int bound = port;
    if (port == 0)
        bound = server.bind_to_any_port(host);
    else if (!server.bind_to_port(host, port))
        bound = -1;
    // Both ways of binding end in this one test: bind_to_any_port gives the port it got or a
    // negative number, and a failed bind_to_port was turned into -1. The watcher has not been
    // started yet, so there is no thread to join on this way out.
    if (bound <= 0) {
        error(o.listen + ": cannot listen there (the address is taken or not this machine's)");
        pthread_sigmask(SIG_UNBLOCK, &stopping, nullptr);
        return 1;
    }

    std::atomic<bool> signalled = false;
    // An ordinary thread and not a signal handler, so it may call server.stop(), which a handler
    // could not be relied on to do.
    std::thread watcher([&] {
        int signal = 0;
        sigwait(&stopping, &signal);
        signalled = true;
        server.stop();
    });
    // ParseListen took the brackets off an IPv6 address; a URL needs them back, so ::1 is shown as
    // [::1].
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // Prints the port really bound, which for port 0 is the only way to learn it. std::endl
    // flushes, so a program reading this through a pipe gets the line at once.
    std::cout << "listening on http://" << shownHost << ":" << bound << "/ (index: " << location << ")" << std::endl;
    const bool listened = server.listen_after_bind();
    // If listening ended without a signal, the watcher is still in sigwait and the join below
    // would wait for ever. A SIGTERM sent to that thread alone wakes it; being blocked, the signal
    // is taken by sigwait and does not end the process.
    if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    if (!listened && !signalled) {
        error(o.listen + ": the server stopped listening");
        return 1;
    }
    return 0;
}

}  // namespace vesko::serve
