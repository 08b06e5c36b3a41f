// vesko-index serve: the search page and its JSON over HTTP, read only,
// over the index that --db names (docs/page.md):
//
//   /  /search?q=&sort=&page=&state=&library=&year=&node=   the search page
//   /document?path=                                         one document
//   /search.json  /facets.json  /document.json  /status.json  the same as JSON
//   /chart.svg?path=  /timeline.svg?q=...                    the jobs' pictures
//   /page.css  /page.js                                     the page's own files
//
// GET and HEAD only; everything bounded (the request, the query's length and
// time, the results, the workers); every page under one
// Content-Security-Policy that allows nothing from elsewhere and no inline
// script.
#pragma once

#include <functional>
#include <string>

namespace vesko::serve {

struct ServeOptions {
    std::string db;                         // the index's location
    std::string listen = "127.0.0.1:8080";  // ADDRESS:PORT ([ADDRESS]:PORT for IPv6); port 0: any free one
    double waitSeconds = 10;                // for an update that holds the index
    double querySeconds = 5;                // one query's time
    int workers = 8;                        // requests served at once
};

// Serves until SIGINT or SIGTERM; the exit status (0 when stopped by one of
// them, 1 when the index cannot be read or the address taken). Writes the
// line "listening on http://ADDRESS:PORT/ (index: LOCATION)" to standard
// output once it listens; `error` gets each one-line failure.
int Serve(const ServeOptions& options, const std::function<void(const std::string&)>& error);

}  // namespace vesko::serve
