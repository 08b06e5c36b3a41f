// Arbitrary bytes as a query of vesko-mdfind, parsed both as an expression
// and as plain words. A parse gives a tree or a QueryError, nothing else.
// What parses is translated for both back ends and judged on four fixed
// documents twice: by the SQLite back end (a real index made with the real
// schema, asked through the store) and by the in-process evaluator
// (Evaluate.h). The two must find the same documents, for the tree alone
// and for the trees vesko-mdfind makes around it (folders, -name, a NOT);
// a disagreement prints both answers and traps.
//
// Words: what a word is, only the index's tokenizer knows, so the
// evaluator's judge of a word search asks the index's FTS5 table (which
// documents its expression finds); the comparison then checks how word
// searches combine with the rest of a tree, the lone "*" and the store's
// two ways of finding words (the path blocks for words alone, the
// statement otherwise), not the tokenizer itself.
//
// The PostgreSQL translation cannot be run here (no server); it is checked
// for what holds without one: its statement's text depends only on the
// tree's shape, never on a value, and every parameter is used by a
// placeholder, every placeholder has a parameter.
//
// Nesting of any depth is given to the parser, which must refuse what is
// past its bound rather than overflow its stack; a query too complex for
// the SQLite statement is refused by the translation, never by SQLite.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/indexstore/Evaluate.h"
#include "tools/indexstore/FolderRange.h"
#include "tools/indexstore/IndexStore.h"
#include "tools/indexstore/Query.h"
#include "tools/indexstore/postgres/PostgresQuery.h"
#include "tools/indexstore/sqlite/SqliteQuery.h"
#include "tools/indexstore/sqlite/SqliteStore.h"

namespace {

namespace store = vesko::indexstore;
using store::QueryNode;

store::DocumentRecord Record(std::string path, std::string contentType, std::optional<std::string> fsName,
                             std::optional<std::string> displayName, std::optional<std::string> textContent) {
    store::DocumentRecord r;
    r.path = std::move(path);
    r.stamp.inode = 1;
    r.importer = "com.vesko.importer.job";
    r.contentType = std::move(contentType);
    r.fsName = std::move(fsName);
    r.displayName = std::move(displayName);
    r.textContent = std::move(textContent);
    r.indexedAt = 1700000000;
    return r;
}

// Four documents that differ in every way a query can tell: attributes
// present or absent, case, diacritics, a ligature, a byte that is not
// UTF-8, a star and a backslash in a path, and a sibling folder ("render0")
// right after a folder's range.
std::vector<store::DocumentRecord> Documents() {
    return {
        Record("/jobs/render/harbour.job", "com.vesko.job", "harbour.job", "Harbour Flythrough",
               "render the harbour at dawn; frames 1-240 a.out"),
        Record("/jobs/render/\xC3\xA9tudes/\xC3\x89tude 2.job", "com.vesko.job", "\xC3\x89tude 2.job", std::nullopt,
               "\xC3\xA9tudes de lumi\xC3\xA8re, diffusion STRASSE stra\xC3\x9F"
               "e \xEF\xAC\x81le"),
        Record("/jobs/render0/a.out", "public.data", "a.out", "a.out", std::nullopt),
        Record("/scratch/x\\y*.txt", "public.plain-text", std::nullopt,
               "Notes *draft* donn\x8E"
               "es",
               "TODO: render harbour_2 R\xC3\xA9sultats"),
    };
}

struct Index {
    std::filesystem::path folder;
    std::vector<store::DocumentRecord> documents;
    std::unique_ptr<store::IndexStore> reader;
    sqlite3* words = nullptr;  // the word judge's own connection
    std::map<std::string, int64_t> ids;
};

Index& TheIndex() {
    static Index* index = [] {
        auto* x = new Index;
        char folder[] = "/tmp/vesko-fuzz-query-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        x->folder = folder;
        std::atexit([] { std::filesystem::remove_all(TheIndex().folder); });
        std::string file = (x->folder / "index.sqlite").string();
        x->documents = Documents();
        {
            auto writer = store::OpenSqliteStore(file, {.write = true});
            writer->BeginBatch();
            for (const auto& d : x->documents) writer->Put(d);
            writer->CommitBatch();
        }
        x->reader = store::OpenSqliteStore(file, {});
        if (sqlite3_open_v2(file.c_str(), &x->words, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(x->words, "SELECT path, id FROM documents", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            x->ids[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = sqlite3_column_int64(s, 1);
        sqlite3_finalize(s);
        if (x->ids.size() != x->documents.size()) std::abort();
        return x;
    }();
    return *index;
}

// The ids that the FTS5 table finds for a word search; every document
// for one without text (a lone "*").
std::set<int64_t> FoundByWords(const QueryNode& words) {
    Index& x = TheIndex();
    std::set<int64_t> found;
    std::string expression = store::sqlite::FtsExpression(words.words);
    if (expression.empty()) {
        for (const auto& [path, id] : x.ids) found.insert(id);
        return found;
    }
    // Prepared once: the judge asks many times for every input.
    static sqlite3_stmt* s = [&] {
        sqlite3_stmt* p = nullptr;
        if (sqlite3_prepare_v2(x.words, "SELECT rowid FROM documents_text WHERE documents_text MATCH ?", -1, &p,
                               nullptr) != SQLITE_OK)
            std::abort();
        return p;
    }();
    sqlite3_bind_text(s, 1, expression.data(), int(expression.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) found.insert(sqlite3_column_int64(s, 0));
    if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "the word index refuses the expression [%s]: %s\n", expression.c_str(),
                     sqlite3_errmsg(x.words));
        __builtin_trap();
    }
    sqlite3_reset(s);
    return found;
}

std::string Describe(const QueryNode& n) {
    auto quoted = [](const std::string& s) { return "[" + s + "]"; };
    switch (n.kind) {
        case QueryNode::Kind::kAll: return "ALL";
        case QueryNode::Kind::kAnd:
        case QueryNode::Kind::kOr: {
            std::string out = n.kind == QueryNode::Kind::kAnd ? "AND(" : "OR(";
            for (std::size_t i = 0; i < n.children.size(); ++i) out += (i ? ", " : "") + Describe(n.children[i]);
            return out + ")";
        }
        case QueryNode::Kind::kNot: return "NOT(" + (n.children.empty() ? "" : Describe(n.children.front())) + ")";
        case QueryNode::Kind::kCompare:
            return std::string(store::AttributeName(n.attribute)) + (n.equal ? " == " : " != ") + quoted(n.pattern) +
                   store::FlagLetters(n.flags);
        case QueryNode::Kind::kWords: {
            std::string out = "WORDS(";
            for (const auto& w : n.words) out += quoted(w.text) + (w.prefix ? "* " : " ");
            return out + ")";
        }
        case QueryNode::Kind::kPathUnder: return "UNDER" + quoted(n.folder);
        case QueryNode::Kind::kFact:
            return n.fact + " " + store::CompareOpText(n.op) + " " +
                   (n.factKind == vesko::tools::FactKind::kText ? quoted(n.pattern) + store::FlagLetters(n.flags)
                                                                : std::to_string(n.number));
    }
    return "?";
}

std::string Listed(const std::set<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += "  " + p + "\n";
    return out.empty() ? "  (none)\n" : out;
}

[[noreturn]] void Disagree(const QueryNode& q, const char* what, const std::set<std::string>& index,
                           const std::set<std::string>& evaluator) {
    std::fprintf(stderr, "%s: %s\nthe index finds:\n%sthe evaluator finds:\n%s", what, Describe(q).c_str(),
                 Listed(index).c_str(), Listed(evaluator).c_str());
    __builtin_trap();
}

// The tree with every value replaced: the same shape, other texts.
QueryNode Blanked(QueryNode n) {
    n.pattern = n.pattern.empty() ? "" : "blank";
    for (auto& w : n.words) w.text = w.text.empty() ? "" : "blank";
    if (!n.folder.empty() && !store::HoldsEveryPath(n.folder)) n.folder = "/blank";
    for (auto& c : n.children) c = Blanked(std::move(c));
    return n;
}

// The placeholders $1.. that the statement uses.
std::set<std::size_t> Placeholders(const std::string& sql) {
    std::set<std::size_t> used;
    for (std::size_t i = sql.find('$'); i != std::string::npos; i = sql.find('$', i + 1)) {
        std::size_t n = 0, j = i + 1;
        while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') n = n * 10 + std::size_t(sql[j++] - '0');
        if (j == i + 1) __builtin_trap();
        used.insert(n);
    }
    return used;
}

void CheckPostgres(const QueryNode& q) {
    for (bool attributes : {false, true}) {
        store::postgres::Translation t(q, attributes);
        std::set<std::size_t> used = Placeholders(t.select);
        std::size_t n = t.params.values.size();
        if (used.size() != n || (n && (*used.begin() != 1 || *used.rbegin() != n))) {
            std::fprintf(stderr, "PostgreSQL: %zu parameters for the placeholders of %s\n", n, t.select.c_str());
            __builtin_trap();
        }
        std::set<std::size_t> columns;
        for (const auto& [node, column] : t.wordIndex) columns.insert(column);
        if (columns.size() != t.wordIndex.size() || (!columns.empty() && *columns.rbegin() + 1 != columns.size()))
            __builtin_trap();
        store::postgres::Translation blank(Blanked(q), attributes);
        if (blank.select != t.select || blank.params.values.size() != n) {
            std::fprintf(stderr, "PostgreSQL: the statement depends on a value:\n%s\n%s\n", t.select.c_str(),
                         blank.select.c_str());
            __builtin_trap();
        }
    }
}

void CheckSqliteText(const QueryNode& q) {
    store::sqlite::Translation t, blank;
    t.Node(q);
    blank.Node(Blanked(q));
    std::size_t marks = 0;
    for (char c : t.where) marks += c == '?';
    if (blank.where != t.where || marks != t.parameters.size() || blank.parameters.size() != marks) {
        std::fprintf(stderr, "SQLite: %zu parameters for %s (blanked: %s)\n", t.parameters.size(), t.where.c_str(),
                     blank.where.c_str());
        __builtin_trap();
    }
}

// Judges `q` both ways on the fixed documents and compares; with `whole`,
// also the store's other ways to answer (with attributes, a count).
void Compare(const QueryNode& q, bool whole = false) {
    Index& x = TheIndex();
    std::map<const QueryNode*, std::set<int64_t>> judged;
    std::set<std::string> byEvaluator;
    for (const auto& d : x.documents) {
        int64_t id = x.ids.at(d.path);
        auto words = [&](const QueryNode& w) {
            auto it = judged.find(&w);
            if (it == judged.end()) it = judged.emplace(&w, FoundByWords(w)).first;
            return it->second.contains(id);
        };
        if (store::Holds(q, d, words)) byEvaluator.insert(d.path);
    }
    std::set<std::string> byIndex, withAttributes;
    try {
        x.reader->Find(q, false, [&](const store::DocumentRecord& r) {
            if (!byIndex.insert(r.path).second) Disagree(q, "the index finds a document twice", byIndex, {});
        });
        if (whole)
            x.reader->Find(q, true, [&](const store::DocumentRecord& r) {
                withAttributes.insert(r.path);
                for (const auto& d : x.documents)
                    if (d.path == r.path &&
                        (d.fsName != r.fsName || d.displayName != r.displayName || d.textContent != r.textContent ||
                         d.contentType != r.contentType || d.importer != r.importer || d.indexedAt != r.indexedAt))
                        Disagree(q, "the index gives other attributes", {r.path}, {d.path});
            });
        if (whole && x.reader->Count(q) != int64_t(byIndex.size()))
            Disagree(q, "the index counts otherwise", byIndex, byEvaluator);
    } catch (const store::IndexError& e) {
        std::fprintf(stderr, "the index refuses %s: %s\n", Describe(q).c_str(), e.what());
        __builtin_trap();
    }
    if (byIndex != byEvaluator) Disagree(q, "the index and the evaluator disagree", byIndex, byEvaluator);
    if (whole && withAttributes != byIndex)
        Disagree(q, "the index finds otherwise with attributes", withAttributes, byIndex);
}

void Check(const QueryNode& q, std::string_view text) {
    CheckSqliteText(q);
    CheckPostgres(q);
    Compare(q, true);
    // vesko-mdfind's trees around a query: -onlyin folders (any of them),
    // -name, and a NOT for good measure.
    std::vector<QueryNode> folders;
    folders.push_back(store::PathUnder("/jobs/render"));
    folders.push_back(store::PathUnder("/scratch"));
    Compare(store::AllOf({q, store::AnyOf(std::move(folders))}));
    Compare(store::AllOf({q, store::PathUnder("/jobs/render/\xC3\xA9tudes")}));
    if (!text.empty() && text.front() == '/')
        Compare(store::AllOf({q, store::PathUnder(store::NormalPath(std::string(text)))}));
    QueryNode no;
    no.kind = QueryNode::Kind::kNot;
    no.children.push_back(q);
    Compare(no);
    Compare(store::AllOf({store::NameContains(text.substr(0, 8)), q}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A query comes from the command line, where no argument holds a NUL
    // (which would end the word index's expression).
    if (text.find('\0') != std::string_view::npos) return 0;
    for (bool expression : {true, false}) {
        QueryNode q;
        try {
            q = expression ? store::ParseExpression(text) : store::ParseWords(text);
        } catch (const store::QueryError& e) {
            if (e.position() < 1 || e.position() > size + 1) __builtin_trap();
            continue;
        }
        try {
            Check(q, text);
        } catch (const store::QueryTooComplex&) {
            // refused before any statement is made, as vesko-mdfind says
        }
    }
    return 0;
}
