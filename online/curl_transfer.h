#pragma once
// One HTTP exchange over libcurl, as the request functions need it: the exact
// header lines in order, a body with any verb, a connect time-out and an idle
// time-out, a size cap on the body, the final response's raw header block,
// and which phase a failure happened in.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/text.h"

struct TransferSpec {
    std::string url;
    std::string verb = "GET";
    bool sendBody = false;
    Bytes body;
    // Request header lines in the order they are sent ("Name: value").
    std::vector<std::string> headerLines;
    std::string userAgent;  // empty: no User-Agent unless a header line has one
    bool cookieEngine = false;
    bool followRedirects = true;
    std::string proxy;  // host:port, empty for a direct connection
    bool socksProxy = false;
    std::string user, password, proxyUser, proxyPassword;
    long connectTimeoutMs = 30000;
    long idleTimeoutMs = 30000;
    // The whole exchange, from the start; 0 for none. A reply that trickles
    // in never trips the idle time-out, only this.
    long deadlineMs = 0;
    std::size_t bodyCap = 32u << 20;
    const std::atomic<bool>* stop = nullptr;
    // On the window thread, run the exchange on a helper thread and keep the
    // window's events flowing in a nested event loop until it ends.
    bool allowWindowEvents = false;
};

struct TransferResult {
    // Which set-up step failed, as the numbers of the request functions'
    // failure texts (701 url, 702 session, ... 710 headers); 0 when set-up
    // went through.
    int setupError = 0;
    int curlCode = 0;
    bool connected = false;     // the request was about to be sent
    bool headersDone = false;   // a final response header block arrived
    bool bodyCapped = false;    // the body hit the cap and was cut there
    bool idleTimedOut = false;
    bool deadlinePassed = false;
    std::string headerBlock;  // status line and headers, CR LF each, then CR LF
    Bytes body;
};

TransferResult runTransfer(const TransferSpec& spec);

// How many requests wait in nested event loops on the window thread right now;
// handlers that must not run inside one check it.
int nestedRequestDepth();
