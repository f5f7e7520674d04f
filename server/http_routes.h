#pragma once
// The routes of kelvo-api-server: an httplib::Server whose request processing
// ConnectionServer drives, instead of its own listen loop.

#include <httplib.h>

class HttpRoutes : public httplib::Server {
public:
    bool answer(httplib::Stream& stream, bool closeAfter, bool& clientClosed) {
        return process_request(stream, closeAfter, clientClosed, nullptr);
    }
};
