#pragma once
// A value or the error that kept it from being made.

#include <string>
#include <utility>
#include <variant>

namespace engine {

// Error codes the engine reports through errorGetCode(); 0 means the last
// call on this thread succeeded.
enum class ErrorCode : int {
    kOk = 0,
    kMemory = 1,      // out of memory or a size limit was reached
    kFileOpen = 2,    // the file or address could not be opened
    kDriver = 3,      // no audio driver or device
    kHandle = 5,      // not a valid stream or recording handle
    kFormat = 6,      // the data is not in a format that can be decoded
    kPosition = 7,    // the position is outside the stream
    kInit = 8,        // the engine was not started
    kAlready = 14,    // already started
    kIllegalParam = 20,
    kNoNet = 32,      // the address could not be reached or gave an HTTP error
    kCodec = 44,      // no decoder for the stream
    kNotAllowed = 46, // a plug-in outside the program's own folder
    kUnknown = -1,
};

struct Error {
    ErrorCode code = ErrorCode::kUnknown;
    std::string what;  // where and why, for logs and tests; never shown to users
};

template <typename T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    T&& take() { return std::move(std::get<0>(v_)); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

}  // namespace engine
