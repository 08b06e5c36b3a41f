// The PostgreSQL client library, loaded when a server's index is first
// connected to rather than when a tool starts.
//
// libpq brings some twenty shared objects with it (TLS, Kerberos, LDAP, ...);
// loading and relocating them costs a process about 4 ms, more than a whole
// word query over a local index. So the tools are not linked against it:
// this file defines the libpq functions that the server back end calls
// (PostgresStore.cpp), each passing the call on to the library, which is
// opened with dlopen at the first connection. The definitions are hidden,
// so they stay inside the executable and never stand in for the library's
// own.
//
// When the library cannot be loaded, connecting gives no connection, whose
// status is bad and whose error message says why; no other function can be
// reached without a connection.
#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <string>

#pragma GCC visibility push(hidden)
#include <libpq-fe.h>
#pragma GCC visibility pop

#ifndef VESKO_LIBPQ_NAME
#define VESKO_LIBPQ_NAME "libpq.so.5"
#endif

namespace {

// The functions passed on.
// clang-format off
#define VESKO_LIBPQ_FUNCTIONS(X) \
    X(PQcancel) \
    X(PQclear) \
    X(PQcmdTuples) \
    X(PQconnectdbParams) \
    X(PQconsumeInput) \
    X(PQerrorMessage) \
    X(PQexec) \
    X(PQexecParams) \
    X(PQexecPrepared) \
    X(PQfinish) \
    X(PQfreeCancel) \
    X(PQfreemem) \
    X(PQgetCancel) \
    X(PQgetResult) \
    X(PQgetisnull) \
    X(PQgetlength) \
    X(PQgetvalue) \
    X(PQnotifies) \
    X(PQntuples) \
    X(PQprepare) \
    X(PQresultErrorField) \
    X(PQresultErrorMessage) \
    X(PQresultStatus) \
    X(PQsendQueryParams) \
    X(PQsetNoticeProcessor) \
    X(PQsetSingleRowMode) \
    X(PQsocket) \
    X(PQstatus) \
    X(PQtransactionStatus)
// clang-format on

enum Function : std::size_t {
#define VESKO_ENUM(name) k_##name,
    VESKO_LIBPQ_FUNCTIONS(VESKO_ENUM)
#undef VESKO_ENUM
        kFunctions
};

struct Library {
    std::array<void*, kFunctions> functions{};
    bool loaded = false;
    std::string why;  // when not loaded: the first line of PQerrorMessage

    Library() {
        static constexpr std::array<const char*, kFunctions> kNames = {
#define VESKO_NAME(name) #name,
            VESKO_LIBPQ_FUNCTIONS(VESKO_NAME)
#undef VESKO_NAME
        };
        void* handle = dlopen(VESKO_LIBPQ_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = dlerror();
            why = std::string("the PostgreSQL client library cannot be loaded (") + (error ? error : VESKO_LIBPQ_NAME) +
                  ")\n";
            return;
        }
        for (std::size_t i = 0; i < kFunctions; ++i) {
            functions[i] = dlsym(handle, kNames[i]);
            if (!functions[i]) {
                why = std::string("the PostgreSQL client library " VESKO_LIBPQ_NAME " lacks ") + kNames[i] + "\n";
                dlclose(handle);
                return;
            }
        }
        loaded = true;  // the handle stays open for the life of the process
    }
};

const Library& Loaded() {
    static const Library library;
    return library;
}

// The library's function `name`, for a call that needs a connection or a
// result, which only a loaded library gives.
#define VESKO_LIBPQ(name) (reinterpret_cast<decltype(&::name)>(Needed(k_##name)))

void* Needed(Function f) {
    const Library& library = Loaded();
    if (!library.loaded) std::abort();  // unreachable: there is no connection
    return library.functions[f];
}

}  // namespace

extern "C" {

PGconn* PQconnectdbParams(const char* const* keywords, const char* const* values, int expandDbname) {
    if (!Loaded().loaded) return nullptr;
    return VESKO_LIBPQ(PQconnectdbParams)(keywords, values, expandDbname);
}
ConnStatusType PQstatus(const PGconn* conn) {
    if (!Loaded().loaded) return CONNECTION_BAD;
    return VESKO_LIBPQ(PQstatus)(conn);
}
char* PQerrorMessage(const PGconn* conn) {
    if (!Loaded().loaded) return const_cast<char*>(Loaded().why.c_str());
    return VESKO_LIBPQ(PQerrorMessage)(conn);
}
void PQfinish(PGconn* conn) {
    if (Loaded().loaded) VESKO_LIBPQ(PQfinish)(conn);
}

PGTransactionStatusType PQtransactionStatus(const PGconn* conn) { return VESKO_LIBPQ(PQtransactionStatus)(conn); }
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
    return VESKO_LIBPQ(PQsetNoticeProcessor)(conn, proc, arg);
}
PGcancel* PQgetCancel(PGconn* conn) { return VESKO_LIBPQ(PQgetCancel)(conn); }
void PQfreeCancel(PGcancel* cancel) { VESKO_LIBPQ(PQfreeCancel)(cancel); }
int PQcancel(PGcancel* cancel, char* errbuf, int errbufsize) {
    return VESKO_LIBPQ(PQcancel)(cancel, errbuf, errbufsize);
}

PGresult* PQexec(PGconn* conn, const char* query) { return VESKO_LIBPQ(PQexec)(conn, query); }
PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                       int resultFormat) {
    return VESKO_LIBPQ(PQexecParams)(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                                     resultFormat);
}
PGresult* PQprepare(PGconn* conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes) {
    return VESKO_LIBPQ(PQprepare)(conn, stmtName, query, nParams, paramTypes);
}
PGresult* PQexecPrepared(PGconn* conn, const char* stmtName, int nParams, const char* const* paramValues,
                         const int* paramLengths, const int* paramFormats, int resultFormat) {
    return VESKO_LIBPQ(PQexecPrepared)(conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat);
}
int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                      int resultFormat) {
    return VESKO_LIBPQ(PQsendQueryParams)(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                                          resultFormat);
}
int PQsetSingleRowMode(PGconn* conn) { return VESKO_LIBPQ(PQsetSingleRowMode)(conn); }
PGresult* PQgetResult(PGconn* conn) { return VESKO_LIBPQ(PQgetResult)(conn); }

ExecStatusType PQresultStatus(const PGresult* res) { return VESKO_LIBPQ(PQresultStatus)(res); }
char* PQresultErrorMessage(const PGresult* res) { return VESKO_LIBPQ(PQresultErrorMessage)(res); }
char* PQresultErrorField(const PGresult* res, int fieldcode) { return VESKO_LIBPQ(PQresultErrorField)(res, fieldcode); }
int PQntuples(const PGresult* res) { return VESKO_LIBPQ(PQntuples)(res); }
char* PQcmdTuples(PGresult* res) { return VESKO_LIBPQ(PQcmdTuples)(res); }
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
    return VESKO_LIBPQ(PQgetvalue)(res, tup_num, field_num);
}
int PQgetlength(const PGresult* res, int tup_num, int field_num) {
    return VESKO_LIBPQ(PQgetlength)(res, tup_num, field_num);
}
int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
    return VESKO_LIBPQ(PQgetisnull)(res, tup_num, field_num);
}
void PQclear(PGresult* res) { VESKO_LIBPQ(PQclear)(res); }

int PQsocket(const PGconn* conn) { return VESKO_LIBPQ(PQsocket)(conn); }
int PQconsumeInput(PGconn* conn) { return VESKO_LIBPQ(PQconsumeInput)(conn); }
PGnotify* PQnotifies(PGconn* conn) { return VESKO_LIBPQ(PQnotifies)(conn); }
void PQfreemem(void* ptr) { VESKO_LIBPQ(PQfreemem)(ptr); }

}  // extern "C"
