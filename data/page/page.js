// The search page's one script: searches as one types. The page works
// without it (every page is made on the server); with it, a pause in
// typing fetches the page of the new query and puts its results and facets
// in place of the old, and the address shows the query.
"use strict";
(function () {
  const box = document.getElementById("q");
  if (!box || !document.getElementById("results") || !window.fetch || !window.DOMParser) return;
  let timer = 0;
  let asked = 0;
  box.addEventListener("input", function () {
    clearTimeout(timer);
    timer = setTimeout(search, 350);
  });
  function swap(page, id) {
    const fresh = page.getElementById(id);
    const old = document.getElementById(id);
    if (fresh && old) old.replaceWith(document.adoptNode(fresh));
  }
  function search() {
    const params = new URLSearchParams(new FormData(box.form));
    params.delete("page");
    const url = "/search?" + params.toString();
    const mine = ++asked;
    fetch(url, { credentials: "same-origin" })
      .then(function (r) { return r.text(); })
      .then(function (text) {
        if (mine !== asked) return;
        const page = new DOMParser().parseFromString(text, "text/html");
        swap(page, "results");
        swap(page, "facets");
        history.replaceState(null, "", url);
      })
      .catch(function () {});
  }
})();
